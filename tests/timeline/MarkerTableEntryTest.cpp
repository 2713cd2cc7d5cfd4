/*
 * Checks table rows in both directions: how an item's values become cell texts and underlines, and
 * how text typed into a cell goes back to the item. The tests build tracks and items as trees,
 * show the table and fetch rows with rowOf, which scrolls a row into view if it has no component
 * yet. Cells follow tree edits only after settle(). The typing tests send clicks and keys through
 * the window and clear the undo history after the setup, so that one undo reaches exactly the
 * typed edit. In the expected numbers, 960 ticks make a second and 480 a quarter note.
 */
#include "MarkerTableTestFixture.h"

using testing_support::runMessageLoopUntil;

//==============================================================================
TEST (MarkerTableEntryDurationText, UnitsAreReadMillisecondsFirst)
{
    // "2m 500ms" shows why the order matters: were minutes looked for first, the m of "500ms"
    // could pass for minutes, while here the result is 120 + 0.5 s. A number without a unit counts
    // as 0, "5ms5ms" counts once, and letter case and white space make no difference.
    const struct
    {
        const char* text;
        double seconds;
    } cases[] = {
        { "1h30m", 5400.0 },   { "90s", 90.0 },       { "1m30s", 90.0 },    { "1.5s", 1.5 },
        { "500ms", 0.5 },      { "2m 500ms", 120.5 }, { "250ms", 0.25 },    { "1H 2M", 3720.0 },
        { "1h 0m 5.25s", 3605.25 }, { "5ms5ms", 0.005 }, { "ms", 0.0 },      { "250", 0.0 },
        { "abc", 0.0 },        { "", 0.0 },           { " 3\ts\n", 3.0 },   { "2m0s", 120.0 },
    };

    // Values such as 0.005 have no exact binary form, so the comparison allows the last few bits
    // to differ.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (MarkerTableEntry::parseDurationText (c.text), c.seconds) << '"' << c.text << '"';
}

//==============================================================================
TEST_F (MarkerTableTest, CellsShowTheItemAndFollowItsTrack)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    lead.setProperty (IDs::color, "ff00ff00", nullptr);
    auto regions = addTrackNode (IDs::regionTrackNode, "Parts", specialTracks());

    const struct
    {
        // A var, so that a status can be a number or text: "3" must read like 3. Values outside 1
        // to 4, here 0 and 5, give an empty cell.
        juce::var status;
        // In ticks: 720 is 480 + 240, hence "1 1/2 qn", and 481 leaves one tick over, hence "1
        // 1/480 qn". Zero and negative fades show nothing.
        int fade;
        const char* statusText;
        const char* fadeText;
    } cases[] = {
        { 1, 720, "To do", "1 1/2 qn" }, { 2, 240, "In progress", "1/2 qn" }, { 3, 960, "Done", "2 qn" },
        { 4, 0, "N/A", "" },             { 0, 481, "", "1 1/480 qn" },         { 5, -10, "", "" },
        { "3", 1440, "Done", "3 qn" },
    };

    std::vector<juce::ValueTree> notes;
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        juce::NamedValueSet extra { { IDs::fadeIn, cases[i].fade }, { IDs::fadeOut, cases[i].fade }, { IDs::name, "n" + juce::String (i) },
                                    { IDs::color, "ffff0000" }, { IDs::startSeconds, 62.5 } };
        extra.set (IDs::noteStatus, cases[i].status);
        // The length is 3456480 ticks, or 3600.5 s, which must come out as "1h0m0.5s": the zero
        // minutes between hours and seconds are kept.
        notes.push_back (addItem (lead, 0, IDs::noteNode, 60000, 1920 * 1800 + 480, extra));
    }
    auto region = addItem (regions, 0, IDs::regionContentNode, 0, 1920);
    // Call this only after show(), since rowOf looks rows up in the shown table.
    const auto rows = [this, &notes] (int i) { return rowOf (notes[(size_t) i]); };

    show (825, 600);

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        SCOPED_TRACE (i);
        auto* row = rows (i);
        EXPECT_EQ (row->nameCell.getText(), "n" + juce::String (i));
        EXPECT_EQ (row->typeCell.getText(), "Note");
        EXPECT_EQ (row->trackCell.getText(), "Lead");
        EXPECT_EQ (row->statusCell.getText(), cases[i].statusText);
        EXPECT_EQ (row->fadeCells[0]->textLabel.getText(), cases[i].fadeText);
        EXPECT_EQ (row->fadeCells[1]->textLabel.getText(), cases[i].fadeText);
        EXPECT_EQ (row->startCell.getText(), "00:01:02.500");
        EXPECT_EQ (row->durationCell.getText(), "1h0m0.5s");

        // The texts read without a row (the table listing of the test control) are the row's own.
        for (int cell = 0; cell < MarkerTableEntry::columnNames().size(); ++cell)
        {
            auto* component = row->cells.at (MarkerTableEntry::columnNames()[cell]);
            auto* label = dynamic_cast<juce::Label*> (component);
            // A fade cell is not a juce::Label itself, so the first cast gives null for it and the
            // text is taken from the label inside.
            if (auto* fade = dynamic_cast<QuarterNoteLabel*> (component))
                label = &fade->textLabel;
            ASSERT_NE (label, nullptr);
            EXPECT_EQ (MarkerTableEntry::cellText (notes[(size_t) i], cell), label->getText()) << MarkerTableEntry::columnNames()[cell];
        }
    }

    auto* regionRow = rowOf (region);
    EXPECT_EQ (regionRow->typeCell.getText(), "Region");
    EXPECT_EQ (regionRow->durationCell.getText(), "2s");
    EXPECT_FALSE (regionRow->durationCell.isEditableOnSingleClick());
    EXPECT_TRUE (rows (0)->durationCell.isEditableOnSingleClick());

    // Edits made elsewhere reach the cells.
    notes[0].setProperty (IDs::noteStatus, 3, nullptr);
    // 960 ticks are one second, and the start of 1200 ticks set next is 1.25 s.
    notes[0].setProperty (IDs::durationTick, 960, nullptr);
    notes[0].setProperty (IDs::startTicks, 1200, nullptr);   // the item's model brings startSeconds along
    settle();
    EXPECT_EQ (rows (0)->statusCell.getText(), "Done");
    EXPECT_EQ (rows (0)->durationCell.getText(), "1s");
    EXPECT_EQ (rows (0)->startCell.getText(), "00:00:01.250");

    // Underlines in the item's and the track's colour; a track recoloured and
    // renamed through its lane reaches every row of it.
    auto* row = rows (1);
    const auto underlineY = row->getHeight() - 2;   // the lowest line is the row separator
    // Cell bounds are relative to the row, as are the pixels of the rendered image. With eight
    // columns of 100 px, this is x = 250 for the name and 650 for the track.
    const auto nameX = row->nameCell.getBounds().getCentreX();
    const auto trackX = row->trackCell.getBounds().getCentreX();
    // Item and track have different colours, red and green, so an underline drawn in the other
    // one's colour fails here.
    EXPECT_TRUE (ui_test::colourNear (ui_test::render (*row).getPixelAt (nameX, underlineY), juce::Colour (0xffff0000)));
    EXPECT_TRUE (ui_test::colourNear (ui_test::render (*row).getPixelAt (trackX, underlineY), juce::Colour (0xff00ff00)));

    lead.setProperty (IDs::color, "ff0000ff", nullptr);
    lead.setProperty (IDs::name, "Keys", nullptr);
    settle();
    EXPECT_TRUE (ui_test::colourNear (ui_test::render (*row).getPixelAt (trackX, underlineY), juce::Colour (0xff0000ff)));
    for (int i = 0; i < (int) std::size (cases); ++i)
        EXPECT_EQ (rows (i)->trackCell.getText(), "Keys");
}

TEST_F (MarkerTableTest, ARowNarrowerThanOneColumnKeepsItsCellsWhereTheyWere)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    auto note = addItem (lead, 0, IDs::noteNode, 0);
    auto& t = show();

    // A row of its own, outside the table, so that its width can be set freely. It still needs the
    // table's column settings, which exist once show() has run.
    MarkerTableEntry row (note, &undo);
    row.applyColumns (t.tableFilter);
    // Below 100 px not even one column fits, so no cell is placed and the bounds stay empty.
    row.setSize (90, 40);
    EXPECT_TRUE (row.nameCell.getBounds().isEmpty());

    row.setSize (800, 40);
    const auto wide = row.nameCell.getBounds();
    EXPECT_EQ (wide, juce::Rectangle<int> (200, 0, 100, 40));
    row.setSize (99, 40);
    EXPECT_EQ (row.nameCell.getBounds(), wide);

    // Three columns fit in 350 px; the shown columns after them lie past the right edge.
    row.setSize (350, 40);
    // The three columns share 350 px, about 116.67 each. The third starts at 233 and takes the
    // rounding remainder, so it ends exactly at 350.
    EXPECT_EQ (row.nameCell.getBounds(), juce::Rectangle<int> (233, 0, 117, 40));
    EXPECT_GE (row.statusCell.getX(), 350);
    EXPECT_GE (row.durationCell.getX(), 350);
}

//==============================================================================
/** Cells typed into through the window's peer. */
class MarkerTableEntryKeyboardTest : public MarkerTableTest
{
protected:
    /** Clicks a cell of a row, types `text` and presses Return; false when no editor opened. */
    bool typeInto (juce::Label& cell, const juce::String& text)
    {
        // JUCE joins quick clicks on one spot into a double click; the pause keeps this click
        // apart from that of an earlier call on the same cell.
        host->letTimePass (1000);
        // The cell sits several components deep, so its centre is converted to the table's
        // coordinates. The row must be in view, which callers ensure through rowOf.
        host->click (table->getLocalArea (&cell, cell.getLocalBounds()).getCentre().toFloat());

        // A label that is not editable, such as a region's duration, uses up the whole wait before
        // false is returned, and no key is sent.
        if (! runMessageLoopUntil ([&] { return cell.getCurrentTextEditor() != nullptr; }, 1000))
            return false;

        auto* editor = cell.getCurrentTextEditor();
        // EXPECT, not ASSERT: a fatal assertion returns without a value and would not compile in a
        // function returning bool.
        EXPECT_EQ (editor->getJustificationType(), juce::Justification::centred);
        // With everything selected, the first character replaces the old text. An empty `text`
        // would leave the old text to be confirmed unchanged.
        editor->selectAll();

        for (auto ch : text)
            host->key (juce::KeyPress (0, 0, ch));

        // Return closes the editor, so `editor` must not be used from here on. The true returned
        // below means that an editor opened, not that the text was accepted.
        host->key (juce::KeyPress (juce::KeyPress::returnKey));
        settle();
        return true;
    }
};

TEST_F (MarkerTableEntryKeyboardTest, StartTypedMovesTheItemThroughTheUndoManager)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    auto note = addItem (lead, 0, IDs::noteNode, 480, 480, { { IDs::startSeconds, 0.5 } });
    show();
    undo.clearUndoHistory();
    auto* row = rowOf (note);

    ASSERT_TRUE (typeInto (row->startCell, "1:02.5"));
    // 1:02.5 is 62.5 s, times 960 ticks.
    EXPECT_EQ ((int) note[IDs::startTicks], 60000);
    EXPECT_EQ (row->startCell.getText(), "00:01:02.500");

    undo.undo();
    EXPECT_EQ ((int) note[IDs::startTicks], 480);

    // Rejected texts leave the item alone and show its start again.
    for (const juce::String text : { "abc", "25:00:00", "24:00:00" })
    {
        SCOPED_TRACE (text);
        // Taken from the item before typing, so the check holds for whatever start the note has.
        // "24:00:00" is the limit case: a full day is already rejected.
        const auto shownStart = formatTime ((double) note[IDs::startSeconds], true);
        ASSERT_TRUE (typeInto (row->startCell, text));
        EXPECT_EQ ((int) note[IDs::startTicks], 480);
        EXPECT_EQ (row->startCell.getText(), shownStart);
    }
}

TEST_F (MarkerTableEntryKeyboardTest, DurationTypedSetsTheLengthWithoutUndo)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    auto regions = addTrackNode (IDs::regionTrackNode, "Parts", specialTracks());
    auto note = addItem (lead, 0, IDs::noteNode, 480, 480);
    auto region = addItem (regions, 0, IDs::regionContentNode, 960, 480);
    show();
    undo.clearUndoHistory();
    auto* row = rowOf (note);

    // Unlike a bad start, a text without a unit is not rejected: "12" sets the length to 0. The
    // cell then shows its own spelling, so "1m 30s" loses its space.
    const struct
    {
        const char* text;
        int ticks;
        const char* shown;
    } cases[] = { { "2s", 1920, "2s" }, { "250ms", 240, "0.25s" }, { "1m 30s", 86400, "1m30s" }, { "12", 0, "0s" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        ASSERT_TRUE (typeInto (row->durationCell, c.text));
        EXPECT_EQ ((int) note[IDs::durationTick], c.ticks);
        EXPECT_EQ (row->durationCell.getText(), c.shown);
    }

    // The history was emptied after the setup, so an entry here could only come from the typed
    // durations.
    EXPECT_FALSE (undo.canUndo());

    // A region's length is not typed here.
    EXPECT_FALSE (typeInto (rowOf (region)->durationCell, "5s"));
    EXPECT_EQ ((int) region[IDs::durationTick], 480);
}

TEST_F (MarkerTableEntryKeyboardTest, NameTypedIsOneUndoableEdit)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    auto note = addItem (lead, 0, IDs::noteNode, 0, 480, { { IDs::name, "Intro" } });
    show();
    undo.clearUndoHistory();

    ASSERT_TRUE (typeInto (rowOf (note)->nameCell, "Chorus"));
    EXPECT_EQ (note[IDs::name].toString(), "Chorus");
    // A single undo must bring back the whole old name, not take away one typed letter. The tree
    // has it at once; the cell is read after settle().
    undo.undo();
    EXPECT_EQ (note[IDs::name].toString(), "Intro");
    settle();
    EXPECT_EQ (rowOf (note)->nameCell.getText(), "Intro");
}

TEST_F (MarkerTableEntryKeyboardTest, ARowBeingTypedIntoKeepsItsEditorWhenScrolledOutOfView)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    std::vector<juce::ValueTree> notes;
    for (int i = 0; i < 100; ++i)
        notes.push_back (addItem (lead, 0, IDs::noteNode, i * 480, 480, { { IDs::name, "Cue " + juce::String (i) } }));
    auto& t = show (825, 440);
    undo.clearUndoHistory();

    auto* row = rowOf (notes[2]);
    ASSERT_NE (row, nullptr);
    // typeInto is not used here because it presses Return, and this test needs the editor left
    // open while the view moves.
    host->click (t.getLocalArea (&row->nameCell, row->nameCell.getLocalBounds()).getCentre().toFloat());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return row->nameCell.getCurrentTextEditor() != nullptr; }, 1000));
    row->nameCell.getCurrentTextEditor()->selectAll();
    for (auto ch : juce::String ("Pre"))
        host->key (juce::KeyPress (0, 0, ch));

    // Scrolled far away, a layout on the way: the row keeps its editor and its place.
    t.viewport.setViewPosition (0, 2000);
    // At 2000 px rows 50 to 59 are in view, so row 60 is the one just beyond the lower edge. The
    // edit passes no undo manager, which leaves the typed name as the only thing to undo.
    notes[60].setProperty (IDs::name, "Elsewhere", nullptr);
    settle();
    // It must be the same component, not a new one for the same item, or the typed but unconfirmed
    // text would be lost.
    ASSERT_EQ (t.rowComponentFor (notes[2]), row);
    EXPECT_NE (row->nameCell.getCurrentTextEditor(), nullptr);
    EXPECT_EQ (row->getY(), 2 * MarkerTableContainer::rowHeight);
    EXPECT_EQ (t.rowComponents.size(), 13u) << "ten rows in view, one beyond each edge and the one being typed into";

    host->key (juce::KeyPress (juce::KeyPress::returnKey));
    // From the settle() after this wait on, `row` points to a component that is gone, so the row
    // has to be looked up again.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return notes[2][IDs::name].toString() == "Pre"; }, 1000));
    settle();
    EXPECT_EQ (t.rowComponentFor (notes[2]), nullptr) << "typing over, the row out of view has no component";

    undo.undo();
    EXPECT_EQ (notes[2][IDs::name].toString(), "Cue 2");
    // rowOf scrolls back to the note, and the component made for it reads the restored name from
    // the tree.
    EXPECT_EQ (rowOf (notes[2])->nameCell.getText(), "Cue 2");
}
