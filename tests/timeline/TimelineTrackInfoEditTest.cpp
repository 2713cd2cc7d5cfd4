/*
 * Drives the inspector panel with simulated clicks and keys, then checks what reaches the project
 * data, the undo history and the rows on show. A test opens the panel, puts items on lanes,
 * selects some of them, finds a row by its section title and edits it through the host. When
 * several things are selected, the shown node is a shared multiSelection node, and a value written
 * to it is passed on to the selected things it suits. Many tests begin a transaction by hand
 * before an edit, so that one undo takes back that edit. Some updates arrive as posted messages,
 * so these are pumped or flushed before the rows are read.
 */
#include "InspectorFixture.h"

#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "tempo/MasterSetsNode.h"
#include "ui/WarningColours.h"

#include <gtest/gtest.h>

namespace
{
// The order matters to the colour test: the row shows its buttons last preset first, so button 0
// stands for the third text.
const juce::StringArray presetColours { "#ff9722ab", "#ff2dd197", "#ff1280d3" };

/** The colour presets the colour rows offer, for the length of a test. */
struct ColourPresets
{
    // The presets member is initialised before this body runs, so the loop can already append to
    // it.
    ColourPresets()
    {
        for (const auto& colour : presetColours)
            presets.appendChild (juce::ValueTree (IDs::colorPreset, { { IDs::color, colour } }), nullptr);

        // A ValueTree is a handle to shared data, so the global and the member refer to the same
        // node and nothing is copied.
        globalColorPresets = presets;
    }

    // Empties the global again, so a later test without this member does not find the presets of
    // an earlier one.
    ~ColourPresets() { globalColorPresets = {}; }

    juce::ValueTree presets { IDs::colorPresets };
};

// Builds a set node with its start in seconds, so 3600.0 is 01:00:00. The index identifies the set
// for selectedSetIndex and for content lookups; it says nothing about the set's place in the list.
juce::ValueTree masterSet (int index, const juce::String& name, double timecodeStart)
{
    return juce::ValueTree (IDs::masterSet, { { IDs::setIndex, index }, { IDs::name, name }, { IDs::timecodeStart, timecodeStart } });
}

// Lets colours be compared by value and not by spelling: fromString reads the hex digits, so a
// leading # or a difference in letter case does not make equal colours differ.
juce::Colour colourOf (const juce::var& text)
{
    return juce::Colour::fromString (text.toString());
}
} // namespace

//==============================================================================
// Several things selected

class InspectorMultiSelectionTest : public InspectorSectionsTest
{
protected:
    // Filled before the test body and cleared after it while the base fixture still exists, since
    // a derived member is built after its base and destroyed before it.
    ColourPresets colourPresets;
};

// Runs one selection after another in the same panel and compares the whole description of its
// sections. A trailing * stands for a shaded row. Shading follows the rows present: without Total
// Duration the name row moves up one place and loses its shade, and the comment row gets it
// instead.
TEST_F (InspectorMultiSelectionTest, CountsTotalDurationAndShadingFollowWhatIsSelected)
{
    open();
    auto* a = addItem (note, IDs::noteNode, 0, 9600);       // 10 s
    auto* b = addItem (note, IDs::noteNode, 9600, 19200);   // 20 s
    // Notes on the Go lane alone give no Total Duration row, while a shot selected beside such a
    // note brings the row back.
    auto* goA = addItem (noteGo, IDs::noteNode, 0, 960);
    auto* goB = addItem (noteGo, IDs::noteNode, 1920, 960);
    auto* shot = addItem (camera, IDs::cameraNode, 0, 960);

    // One selection with the sections it should give; an empty items or tracks list means that
    // nothing of that kind is selected.
    struct Case
    {
        const char* what;
        std::vector<ContentBase*> items;
        std::vector<TimelineTrack*> tracks;
        std::vector<SectionView> expected;
    };

    const std::vector<Case> cases {
        { "two notes of 10 s and 20 s", { a, b }, {},
          { { "Multiselection", true, { "text:Tracks", "text:Items *", "text:Total Duration", "name *",
                                        "multiline:Comment", "colour" } } } },
        { "two notes on a Go lane", { goA, goB }, {},
          { { "Multiselection", true, { "text:Tracks", "text:Items *", "name", "multiline:Comment *", "colour" } } } },
        { "a shot and a note", { shot, goA }, {},
          { { "Multiselection", true, { "text:Tracks", "text:Items *", "text:Total Duration", "name *",
                                        "multiline:Comment", "colour" } },
            { "Video switcher shots", true, { "VideoSwitcherSourcePicker" } } } },
        { "two tracks", {}, { laneObject (note), laneObject (audio) },
          { { "Multiselection", true, { "text:Tracks", "text:Items *", "name", "multiline:Comment *", "colour" } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Replaces the former selection and does not add to it: the two-track case follows three
        // cases with items and must still count 2 tracks and 0 items.
        select (c.items, c.tracks);
        EXPECT_EQ (shown(), c.expected);
        // Several things share one node of its own type in the panel. It holds no properties at
        // first, so the value of one selected thing is not presented as common to the rest.
        EXPECT_TRUE (inspector->shownNode.hasType (IDs::multiSelection));
        EXPECT_EQ (inspector->shownNode.getNumProperties(), 0) << "its rows start empty";
        // The index given to findRow counts from zero among the rows of that class in the section:
        // 0 is Tracks, 1 is Items and, where present, 2 is Total Duration.
        EXPECT_EQ (findRow<ZorPropertyComponent> ("Multiselection", 0)->valueLabel.getText(), juce::String ((int) c.tracks.size()));
        EXPECT_EQ (findRow<ZorPropertyComponent> ("Multiselection", 1)->valueLabel.getText(), juce::String ((int) c.items.size()));
    }

    // 9600 and 19200 ticks add up to 28800, which at 960 ticks a second is 30.0 seconds.
    select ({ a, b });
    EXPECT_EQ (findRow<ZorPropertyComponent> ("Multiselection", 2)->valueLabel.getText(), formatDuration (30.0, false));
}

// Colours a lane and one of its items through the same row and checks that they change, undo and
// redo together. The trigger on another lane is the control: it is not selected and must stay as
// it was.
TEST_F (InspectorMultiSelectionTest, AColourChosenForATrackAndAnItemRecoloursBothAsOneUndoableStep)
{
    open();
    auto* item = addItem (note, IDs::noteNode, 0, 960);
    // Two different starting colours, set without the undo manager, let the undo check tell
    // whether lane and item each got their own old colour back.
    note.setProperty (IDs::color, "#ff000000", nullptr);
    item->item.setProperty (IDs::color, "#ff101010", nullptr);
    auto* other = addItem (triggerLane, IDs::triggerNodeType, 0, 960);
    const auto otherColour = other->item[IDs::color];
    // An empty history is needed for the canUndo() checks below, which then depend on the click
    // and on nothing done during setup.
    undo.clearUndoHistory();

    select ({ item }, { laneObject (note) });
    auto* colourRow = findRow<ZorColorPropertyComponent> ("Multiselection");
    ASSERT_NE (colourRow, nullptr);
    ASSERT_EQ (colourRow->getPresetButtons().size(), presetColours.size());

    undo.beginNewTransaction();
    host->click (centreOf (*colourRow->getPresetButtons()[0])); // the last preset comes first
    ui_test::pump (30);

    // There are three presets, so this is index 2, the colour behind button 0.
    const auto chosen = colourOf (presetColours[presetColours.size() - 1]);
    EXPECT_EQ (colourOf (note[IDs::color]), chosen);
    EXPECT_EQ (colourOf (item->item[IDs::color]), chosen);
    EXPECT_EQ (other->item[IDs::color], otherColour) << "what is not selected keeps its colour";

    ASSERT_TRUE (undo.canUndo());
    undo.undo();
    EXPECT_EQ (colourOf (note[IDs::color]), juce::Colour (0xff000000));
    EXPECT_EQ (colourOf (item->item[IDs::color]), juce::Colour (0xff101010));
    // Had lane and item been written in separate transactions, one of them would still be left to
    // undo here.
    EXPECT_FALSE (undo.canUndo()) << "one step";

    undo.redo();
    EXPECT_EQ (colourOf (note[IDs::color]), chosen);
    EXPECT_EQ (colourOf (item->item[IDs::color]), chosen);
}

// A value that suits just part of the selection: the shared node takes the source index and passes
// it to the camera shot, while the note must not gain the property at all.
TEST_F (InspectorMultiSelectionTest, ASourceChosenForSeveralThingsReachesTheShotsOnly)
{
    open();
    auto* shot = addItem (camera, IDs::cameraNode, 0, 960);
    auto* noteItem = addItem (note, IDs::noteNode, 0, 960);
    select ({ shot, noteItem });
    // Kept as a var and not as an int, so a property that was absent before the change can be
    // compared as absent after the undo.
    const auto before = shot->item[IDs::videoSwitcherSourceIndex];

    // What the source picker writes when a source is chosen.
    undo.beginNewTransaction();
    inspector->shownNode.setProperty (IDs::videoSwitcherSourceIndex, 3, &undo);
    EXPECT_EQ ((int) shot->item[IDs::videoSwitcherSourceIndex], 3);
    EXPECT_FALSE (noteItem->item.hasProperty (IDs::videoSwitcherSourceIndex));

    undo.undo();
    EXPECT_EQ (shot->item[IDs::videoSwitcherSourceIndex], before);
}

using InspectorMultiSelectionKeyboardTest = InspectorMultiSelectionTest;

// Types into the name and comment rows of a selection that also holds a lane. Each edit has its
// own transaction, so the two undos at the end take back first the comment and then both names.
TEST_F (InspectorMultiSelectionKeyboardTest, ANameAndACommentTypedThereReachEverySelectedItemAsUndoableSteps)
{
    open();
    auto* a = addItem (note, IDs::noteNode, 0, 960);
    auto* b = addItem (triggerLane, IDs::triggerNodeType, 0, 960);
    note.setProperty (IDs::name, "Lane", nullptr);
    select ({ a, b }, { laneObject (note) });

    // Index 3 relies on a Total Duration row being present: Tracks is 0, Items 1, Total Duration 2
    // and the name 3.
    auto* nameRow = findRow<ZorPropertyComponent> ("Multiselection", 3);
    ASSERT_NE (nameRow, nullptr);
    ASSERT_TRUE (nameRow->isNameField);
    undo.beginNewTransaction();
    ASSERT_TRUE (ui_test::openEditor (*host, *inspector, nameRow->valueLabel));
    ui_test::typeText (*host, "Verse");
    ui_test::pressKey (*host, juce::KeyPress::returnKey);

    EXPECT_EQ (a->item[IDs::name].toString(), "Verse");
    EXPECT_EQ (b->item[IDs::name].toString(), "Verse");
    EXPECT_EQ (note[IDs::name].toString(), "Lane") << "names go to items only";

    auto* comment = findRow<MutliLinePropertyComponent> ("Multiselection");
    ASSERT_NE (comment, nullptr);
    undo.beginNewTransaction();
    host->click (centreOf (comment->getEditor()));
    ui_test::typeText (*host, "cue");
    host->click (centreOf (*findRow<ZorPropertyComponent> ("Multiselection", 0))); // a click elsewhere ends the edit
    ui_test::pump (30);
    EXPECT_EQ (a->item[IDs::contentComment].toString(), "cue");
    EXPECT_EQ (b->item[IDs::contentComment].toString(), "cue");

    undo.undo();
    // The property must be gone, not left behind as an empty text, because the item had no comment
    // before.
    EXPECT_FALSE (a->item.hasProperty (IDs::contentComment));
    undo.undo();
    EXPECT_EQ (a->item[IDs::name].toString(), "item");
    EXPECT_EQ (b->item[IDs::name].toString(), "item");
}

//==============================================================================
// One thing selected: edits, and refreshes while it stays selected

using InspectorKeyboardTest = InspectorSectionsTest;

// Selecting the same item again, or refreshing, must reuse the rows, since a rebuild would take
// away the label with its open text editor. Three things show it: an unchanged rebuild count, the
// same row pointer and an editor that still exists.
TEST_F (InspectorKeyboardTest, ARefreshWhileTheSameItemStaysSelectedKeepsATextEditInProgress)
{
    open();
    auto* item = addItem (note, IDs::noteNode, 0, 960);
    select ({ item });

    auto* nameRow = findRow<ZorPropertyComponent> ("General", 0);
    ASSERT_NE (nameRow, nullptr);
    ASSERT_TRUE (ui_test::openEditor (*host, *inspector, nameRow->valueLabel));
    ui_test::typeText (*host, "Intro");

    const int rebuilds = inspector->rebuildCount;
    select ({ item }); // the same item selected again
    refresh();
    refresh();
    EXPECT_EQ (inspector->rebuildCount, rebuilds);
    ASSERT_EQ (findRow<ZorPropertyComponent> ("General", 0), nameRow);
    ASSERT_NE (nameRow->valueLabel.getCurrentTextEditor(), nullptr) << "the edit goes on";

    // Begun after the typing, as the text reaches the item when Return is pressed; the undo below
    // then restores the old name.
    undo.beginNewTransaction();
    ui_test::pressKey (*host, juce::KeyPress::returnKey);
    EXPECT_EQ (item->item[IDs::name].toString(), "Intro");
    ASSERT_TRUE (undo.canUndo());
    undo.undo();
    EXPECT_EQ (item->item[IDs::name].toString(), "item");
}

// A typed start is read as clock time and stored in ticks: 1:30 is 90 s, and 90 times 960 is
// 86400; 1:02:03.5 is 3723.5 s, which gives 3574560. The cases build on one another, so their
// order matters: a refused text expects the ticks and the label left by the case before it.
TEST_F (InspectorKeyboardTest, AClipIsPlacedAtATypedStartAsOneUndoableStep)
{
    open();
    auto* clip = addItem (audio, IDs::audioFileNode, 960, 960);
    select ({ clip });

    auto* start = findRow<ZorPropertyComponent> ("General", 1);
    ASSERT_NE (start, nullptr);
    ASSERT_EQ (start->nameLabel.getText(), "Start");
    EXPECT_EQ (start->valueLabel.getText(), "00:00:01.000");

    // 960 ticks a second at 120 bpm; refused texts move nothing.
    const struct { const char* typed; int ticks; const char* shown; } cases[] {
        { "1:30", 86400, "00:01:30.000" },
        { "1:02:03.5", 3574560, "01:02:03.500" },
        { "later", 3574560, "01:02:03.500" },
        { "25:00:00", 3574560, "01:02:03.500" },
        { "0.25", 240, "00:00:00.250" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        undo.beginNewTransaction();
        ASSERT_TRUE (ui_test::openEditor (*host, *inspector, start->valueLabel));
        // Selects the text already in the editor, so the typed text replaces it instead of being
        // added to it.
        host->key (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
        ui_test::typeText (*host, c.typed);
        ui_test::pressKey (*host, juce::KeyPress::returnKey);
        EXPECT_EQ ((int) clip->item[IDs::startTicks], c.ticks);
        EXPECT_EQ (start->valueLabel.getText(), c.shown);
    }

    undo.undo();
    // The last case moved the clip to tick 240; one undo returns it to the place given by
    // 1:02:03.5, the last text accepted before that.
    EXPECT_EQ ((int) clip->item[IDs::startTicks], 3574560) << "one step per typed start";
    ui_test::flushPostedMessages();
    EXPECT_EQ (start->valueLabel.getText(), "01:02:03.500") << "the row follows the item, however it moved";
}

// Checks the input filter first and the stored value second. Of -120x45 the x is dropped, the 4
// fills the fifth and last place and the 5 no longer fits, which leaves -1204.
TEST_F (InspectorKeyboardTest, ATriggerOffsetTypedAsMinus120IsTakenWithoutAnUndoStep)
{
    open();
    select ({}, { laneObject (note) });
    auto* offset = findRow<ZorPropertyComponent> ("Track properties", 0);
    ASSERT_NE (offset, nullptr);
    ASSERT_EQ (offset->nameLabel.getText(), "Trigger offset (ms)");

    undo.clearUndoHistory();
    ASSERT_TRUE (ui_test::openEditor (*host, *inspector, offset->valueLabel));
    ui_test::typeText (*host, "-120x45");
    ASSERT_NE (offset->valueLabel.getCurrentTextEditor(), nullptr);
    EXPECT_EQ (offset->valueLabel.getCurrentTextEditor()->getText(), "-1204") << "five characters of -0123456789";

    host->key (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    ui_test::typeText (*host, "-120");
    ui_test::pressKey (*host, juce::KeyPress::returnKey);
    EXPECT_EQ (note[IDs::triggerOffsetMs].toString(), "-120");
    // The history was emptied before the typing, so this shows that the offset was written without
    // the undo manager.
    EXPECT_FALSE (undo.canUndo());
}

//==============================================================================
// Nothing selected: the viewed set and the list of sets

class InspectorSetViewTest : public InspectorSectionsTest
{
protected:
    /** The set view with its "Sets" section opened by a click on its header. */
    void showSets()
    {
        select ({});
        auto* sets = section ("Sets");
        // The ASSERT macros return from the enclosing function without a value, so this helper has
        // to return void.
        ASSERT_NE (sets, nullptr);

        // A click on the header toggles the section, so clicking one that is already open would
        // close it.
        if (! sets->isOpen)
        {
            host->click (headerToggleOf (*sets));
            ui_test::pump (20);
        }

        ASSERT_TRUE (sets->isOpen);
    }

    // Looks the row up afresh on each call, because the buttons themselves cause rebuilds and a
    // pointer kept from before may no longer belong to a row on show.
    TwoFunctionsButtonPropertyComponent* buttons() { return findRow<TwoFunctionsButtonPropertyComponent> ("Sets"); }

    // Counts the set nodes of the timeline, not the rows of the panel, so the data can be checked
    // apart from the display.
    int setCount() const
    {
        int n = 0;
        for (const auto& set : timeline->masterSets)
            n += set.hasType (IDs::masterSet) ? 1 : 0;
        return n;
    }
};

// The sets are appended with starts of 600, 0 and 300 s, so neither child order nor index order
// gives the expected list; it has to come from the start times. The selected index 2 makes
// "Middle" the viewed set.
TEST_F (InspectorSetViewTest, ShowsTheViewedSetAndEverySetInTimecodeOrder)
{
    auto sets = timelineNode.getOrCreateChildWithName (IDs::masterSets, nullptr);
    sets.setProperty (IDs::selectedSetIndex, 2, nullptr);
    sets.appendChild (masterSet (0, "Late", 600.0), nullptr);
    sets.appendChild (masterSet (1, "Early", 0.0), nullptr);
    sets.appendChild (masterSet (2, "Middle", 300.0), nullptr);
    open();
    showSets();

    EXPECT_EQ (shown(), (std::vector<SectionView> {
        { "Set properties", true, { "name", "colour", "timeOfDay:Timecode Start *" } },
        { "Sets", true, { "set:Early", "set:Middle", "set:Late", "buttons:Delete|Duplicate|Add" } } }));
    EXPECT_EQ (inspector->shownNode[IDs::name].toString(), "Middle");
}

// Both buttons rebuild the panel they sit in while their click is still being handled. The counts
// are read before any pump, so a rebuild put off to a later message would fail here.
TEST_F (InspectorSetViewTest, AddAndDuplicateRebuildThePanelUnderTheirOwnClick)
{
    open();
    showSets();
    // With no sets prepared there is one after open(). For a single set the first button reads
    // "Clear", since the last set is emptied and not removed.
    ASSERT_EQ (setCount(), 1);
    ASSERT_EQ (describeRow (buttons()), "buttons:Clear|Duplicate|Add");

    const int rebuilds = inspector->rebuildCount;
    host->click (centreOf (buttons()->button3));
    EXPECT_EQ (setCount(), 2);
    EXPECT_EQ (inspector->rebuildCount, rebuilds + 1) << "rebuilt at once, inside the click";
    ASSERT_NE (buttons(), nullptr);
    EXPECT_EQ (describeRow (buttons()), "buttons:Delete|Duplicate|Add");
    EXPECT_TRUE (section ("Sets")->isOpen);
    // Two sets and the row of buttons make three rows; the duplicate below brings them to four.
    EXPECT_EQ (section ("Sets")->propertyComps.size(), 3);
    ui_test::pump (30);

    host->click (centreOf (buttons()->button2));
    EXPECT_EQ (setCount(), 3);
    EXPECT_EQ (inspector->rebuildCount, rebuilds + 2);
    EXPECT_EQ (section ("Sets")->propertyComps.size(), 4);
    // The fallback of -1 keeps a missing index from passing as set 0.
    EXPECT_EQ ((int) viewedSetIndex.load(), readStoredInt (inspector->shownNode[IDs::setIndex], -1))
        << "the copy is the viewed set and is shown";
    ui_test::pump (30);
}

// The first button has two effects: with two sets it deletes the viewed one together with its
// items, with one set it empties it and keeps it. The note in set 0 must outlive the deletion of
// set 1 and go with the clearing.
TEST_F (InspectorSetViewTest, DeleteRemovesTheShownSetWithItsItemsAndClearEmptiesTheLastOne)
{
    open();
    addItem (note, IDs::noteNode, 0, 960);
    showSets();
    host->click (centreOf (buttons()->button3)); // "Add": set 1, now viewed
    ui_test::pump (30);
    ASSERT_EQ ((int) viewedSetIndex.load(), 1);

    // An item in the new set, then "Delete" on it.
    contentSetOf (note, 1).appendChild (juce::ValueTree (IDs::noteNode, { { IDs::guid, juce::Uuid().toString() },
                                                                         { IDs::startTicks, 0 }, { IDs::durationTick, 960 } }),
                                        nullptr);
    ui_test::pump (20);
    // The set buttons are on show while nothing is selected, so the selection is dropped before
    // the refresh.
    deselectAll();
    undo.clearUndoHistory();
    refresh();
    ASSERT_EQ (describeRow (buttons()), "buttons:Delete|Duplicate|Add");
    host->click (centreOf (buttons()->button1));
    ui_test::pump (50);

    EXPECT_EQ (setCount(), 1);
    EXPECT_EQ (itemCount (note, 1), 0);
    EXPECT_EQ (itemCount (note, 0), 1);
    EXPECT_EQ ((int) viewedSetIndex.load(), 0) << "the first set is viewed again";

    refresh();
    ASSERT_EQ (describeRow (buttons()), "buttons:Clear|Duplicate|Add");
    host->click (centreOf (buttons()->button1));
    ui_test::pump (50);
    EXPECT_EQ (setCount(), 1);
    EXPECT_EQ (itemCount (note, 0), 0);
}

using InspectorSetViewKeyboardTest = InspectorSetViewTest;

// The start is stored in seconds: 1:30 gives 90.0 and 1:00:05 gives 3600 + 5 = 3605.0. The text
// 25:00:00 is refused, so it expects the 90.0 of the case before it.
TEST_F (InspectorSetViewKeyboardTest, ATimecodeStartIsTypedAsATimeOfDay)
{
    open();
    select ({});
    auto* start = findRow<ZorSimpleTimePropertyComponent> ("Set properties");
    ASSERT_NE (start, nullptr);

    const struct { const char* typed; double stored; } cases[] { { "1:30", 90.0 }, { "25:00:00", 90.0 }, { "1:00:05", 3605.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        ASSERT_TRUE (ui_test::openEditor (*host, *inspector, start->valueLabel));
        host->key (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
        ui_test::typeText (*host, c.typed);
        ui_test::pressKey (*host, juce::KeyPress::returnKey);
        EXPECT_EQ ((double) inspector->shownNode[IDs::timecodeStart], c.stored);
    }

    EXPECT_EQ (start->valueLabel.getText(), "01:00:05");
}


// Takes an overlap through typing, undo, redo and a direct write to the tree. An overlapping start
// is accepted and marked, not refused, and the marks follow the data. "Opener" covers 0 to 600 s,
// so "Song 2" is clear of it at 3600 and overlaps it at 300.
TEST_F (InspectorSetViewKeyboardTest, AStartThatOverlapsAnotherSetIsKeptAndMarkedWhateverWroteIt)
{
    // "Opener" runs ten minutes from 00:00:00 (the default length at 120 bpm).
    auto sets = timelineNode.getOrCreateChildWithName (IDs::masterSets, nullptr);
    sets.setProperty (IDs::selectedSetIndex, 1, nullptr);
    sets.appendChild (masterSet (0, "Opener", 0.0), nullptr);
    sets.appendChild (masterSet (1, "Song 2", 3600.0), nullptr);
    open();
    showSets();

    auto* start = findRow<ZorSimpleTimePropertyComponent> ("Set properties");
    ASSERT_NE (start, nullptr);

    // Sums up the marks as one text: "start" or "-" for the timecode field, then the marked sets
    // in row order. The start pointer serves the whole test, so that row has to survive the edits,
    // while the set rows are looked up on each call.
    const auto marks = [this, start]
    {
        std::string text = start->isMarked() ? "start" : "-";

        for (auto* row : section ("Sets")->propertyComps)
            if (auto* set = dynamic_cast<ZorSetListItemPropertyComponent*> (row))
                text += set->isMarked() ? " " + set->nameButton.getButtonText().toStdString() : "";

        return text;
    };

    EXPECT_EQ (marks(), "-");

    // Typed: the value is kept and marked, in the inspector and in the set list.
    ASSERT_TRUE (ui_test::openEditor (*host, *inspector, start->valueLabel));
    host->key (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    ui_test::typeText (*host, "00:05:00");
    ui_test::pressKey (*host, juce::KeyPress::returnKey);
    ui_test::flushPostedMessages();
    EXPECT_EQ ((double) inspector->shownNode[IDs::timecodeStart], 300.0);
    EXPECT_EQ (marks(), "start Opener Song 2");
    EXPECT_EQ (start->valueLabel.findColour (juce::Label::textColourId), setStartWarningColour);
    // Row 1 is "Song 2", as "Opener" starts at 0 s and "Song 2" now at 300 s.
    const auto songRow = findRow<ZorSetListItemPropertyComponent> ("Sets", 1);
    ASSERT_NE (songRow, nullptr);
    EXPECT_EQ (songRow->nameButton.findColour (juce::TextButton::textColourOffId), setStartWarningColour);

    // Undone: clear again; redone: marked again.
    undo.undo();
    ui_test::flushPostedMessages();
    EXPECT_EQ ((double) inspector->shownNode[IDs::timecodeStart], 3600.0);
    EXPECT_EQ (marks(), "-");
    EXPECT_NE (start->valueLabel.findColour (juce::Label::textColourId), setStartWarningColour);
    undo.redo();
    ui_test::flushPostedMessages();
    EXPECT_EQ (marks(), "start Opener Song 2");
    // Goes back to 3600 s, so the direct write below begins from an unmarked state.
    undo.undo();
    ui_test::flushPostedMessages();
    ASSERT_EQ (marks(), "-");

    // Written by remote control (straight into the project): the other set moved onto
    // this one marks both.
    findMasterSet (sets, 0).setProperty (IDs::timecodeStart, 3900.0, nullptr);
    ui_test::flushPostedMessages();
    // "Opener" now runs from 3900 to 4500 s and "Song 2" from 3600 to 4200 s, so they share 300 s.
    // "Song 2" is the viewed set, and its field is marked although its own start did not change.
    EXPECT_EQ (marks(), "start Opener Song 2");
}
