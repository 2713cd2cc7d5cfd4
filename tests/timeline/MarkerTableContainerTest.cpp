#include "MarkerTableTestFixture.h"

#include "model/ProjectFile.h"
#include "model/ProjectTreeStream.h"

using testing_support::runMessageLoopUntil;

namespace
{
const juce::StringArray defaultOrder { "Fade Out", "Fade In", "Name", "Status", "Type", "Start", "Track", "Duration" };
}

//==============================================================================
// Layout

TEST_F (MarkerTableTest, HeadersAndRowsOfANewProjectInShowOrder)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    auto regions = addTrackNode (IDs::regionTrackNode, "Parts", specialTracks());
    // Set 1 starts first (10 s), then set 2 (50 s), then set 0 (100 s).
    auto a = addItem (lead, 0, IDs::noteNode, 0);
    auto b = addItem (lead, 1, IDs::noteNode, 960);
    auto c = addItem (regions, 1, IDs::regionContentNode, 480);
    auto d = addItem (lead, 2, IDs::noteNode, 0);
    addItem (addTrackNode (IDs::triggerTrackNode, "FX"), 0, IDs::triggerNodeType, 0);   // not a listed type: no row

    auto& t = show (825, 600);

    EXPECT_EQ (storedColumnOrder(), defaultOrder);
    for (const auto& column : t.tableFilter)
        EXPECT_TRUE (column[IDs::active].isBool() && (bool) column[IDs::active]);

    EXPECT_EQ (shownHeaders(), defaultOrder);
    for (int k = 0; k < defaultOrder.size(); ++k)
        EXPECT_EQ (t.headers.at (defaultOrder[k])->getBounds(), juce::Rectangle<int> (k * 100, 0, 100, 40)) << defaultOrder[k];

    EXPECT_EQ (t.columnButton->getBounds(), juce::Rectangle<int> (800, 0, 25, 40));
    EXPECT_EQ (t.viewport.getBounds(), juce::Rectangle<int> (0, 40, 825, 560));

    ASSERT_EQ (t.entries.size(), 4u);
    EXPECT_EQ (shownItems(), (std::vector<juce::ValueTree> { c, b, d, a }));

    bool shade = true;
    int y = 0;
    for (const auto& item : shownItems())
    {
        auto* row = rowOf (item);
        EXPECT_EQ (row->getBounds(), juce::Rectangle<int> (0, y, 800, 40));
        EXPECT_EQ (row->shaded, shade);
        // Cells line up under their headers.
        for (int k = 0; k < defaultOrder.size(); ++k)
            EXPECT_EQ (row->cells.at (defaultOrder[k])->getBounds(), juce::Rectangle<int> (k * 100, 0, 100, 40));
        y += 40;
        shade = ! shade;
    }

    // Shading drawn: the first row dark, the second not.
    const auto image = ui_test::render (*rowOf (c));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (50, 10), juce::Colour (0xff141414)));

    // 725 px: only seven columns of 100 px fit; the eighth header hides.
    t.setSize (725, 600);
    settle();
    EXPECT_EQ (shownHeaders(), juce::StringArray (defaultOrder.begin(), 7));
    EXPECT_EQ (t.headers.at ("Fade In")->getBounds(), juce::Rectangle<int> (100, 0, 100, 40));
}

TEST_F (MarkerTableTest, MissingColumnsAreAppendedInTheFixedOrder)
{
    juce::ValueTree settings (IDs::tableFilter);
    for (const juce::String name : { "Track", "Name" })
        settings.appendChild (juce::ValueTree (IDs::tableColumn, { { IDs::columnName, name }, { IDs::active, 0 } }), nullptr);
    settings.appendChild (juce::ValueTree (IDs::tableColumn, { { IDs::columnName, "Bogus" }, { IDs::active, true } }), nullptr);
    timelineNode.appendChild (settings, nullptr);

    auto& t = show (1025, 400);

    EXPECT_EQ (storedColumnOrder(),
               juce::StringArray ({ "Track", "Name", "Bogus", "Fade Out", "Fade In", "Status", "Type", "Start", "Duration" }));
    EXPECT_EQ (t.tableFilter, timelineNode.getChildWithName (IDs::tableFilter)) << "the existing node is kept";
    // Two inactive, one unknown: six columns of 1000 / 6 px.
    EXPECT_EQ (t.activeColumnCount, 6);
    EXPECT_EQ (shownHeaders(), juce::StringArray ({ "Fade Out", "Fade In", "Status", "Type", "Start", "Duration" }));
    EXPECT_EQ (t.headers.at ("Fade In")->getBounds(), juce::Rectangle<int> (166, 0, 166, 40));
}

//==============================================================================
// Menus

TEST_F (MarkerTableTest, TypeAndStatusMenusFilterRowsAndStoreTheirChoice)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    auto regions = addTrackNode (IDs::regionTrackNode, "Parts", specialTracks());
    auto todo = addItem (lead, 0, IDs::noteNode, 0, 480, { { IDs::noteStatus, 1 } });
    auto na = addItem (lead, 0, IDs::noteNode, 480, 480, { { IDs::noteStatus, 4 } });
    auto bare = addItem (lead, 0, IDs::noteNode, 960);
    auto region = addItem (regions, 0, IDs::regionContentNode, 1440);

    auto& t = show();
    auto typeColumn = t.tableFilter.getChildWithProperty (IDs::columnName, "Type");
    auto statusColumn = t.tableFilter.getChildWithProperty (IDs::columnName, "Status");

    EXPECT_EQ (chooseFromMenu (t.typeButton, "Region"),
               juce::StringArray ({ "Select all", "Select none", "Note", "Timecode", "Audio", "Visual Media", "Region" }));
    EXPECT_EQ (menus->tickedItems.back(), juce::StringArray ({ "Note", "Timecode", "Audio", "Visual Media", "Region" }));
    EXPECT_EQ (shownItems(), (std::vector<juce::ValueTree> { todo, na, bare }));
    ASSERT_EQ (typeColumn.getNumChildren(), 1);
    EXPECT_EQ (typeColumn.getChild (0)[IDs::filterName].toString(), "regionContentNode");
    EXPECT_TRUE (typeColumn.getChild (0)[IDs::active].isInt());
    EXPECT_EQ ((int) typeColumn.getChild (0)[IDs::active], 0);

    // "N/A" hides the note at 4 and every item without a status.
    EXPECT_EQ (chooseFromMenu (t.statusButton, "N/A"),
               juce::StringArray ({ "Select all", "Select none", "To do", "In progress", "Done", "N/A" }));
    EXPECT_EQ (shownItems(), (std::vector<juce::ValueTree> { todo }));

    // A status stored as text matches its number, in the filter and in the menu.
    statusColumn.getChild (0).setProperty (IDs::filterName, "4", nullptr);
    chooseFromMenu (t.statusButton, "<dismiss>");
    EXPECT_EQ (shownItems(), (std::vector<juce::ValueTree> { todo }));
    EXPECT_EQ (menus->tickedItems.back(), juce::StringArray ({ "To do", "In progress", "Done" }));
    chooseFromMenu (t.statusButton, "N/A");
    EXPECT_EQ (statusColumn.getNumChildren(), 1);
    EXPECT_EQ (shownItems(), (std::vector<juce::ValueTree> { todo, na, bare }));

    // "Select none" then "Select all" on Type.
    chooseFromMenu (t.typeButton, "Select none");
    EXPECT_EQ (typeColumn.getNumChildren(), 5);
    for (const auto& entry : typeColumn)
        EXPECT_TRUE (entry[IDs::active].isBool() && ! (bool) entry[IDs::active]);
    EXPECT_TRUE (shownItems().empty());
    EXPECT_EQ (menus->tickedItems.back(), juce::StringArray ({ "Note", "Timecode", "Audio", "Visual Media" }));

    chooseFromMenu (t.typeButton, "Select all");
    EXPECT_EQ (typeColumn.getNumChildren(), 0);
    chooseFromMenu (t.statusButton, "Select all");
    EXPECT_EQ (shownItems(), (std::vector<juce::ValueTree> { todo, na, bare, region }));
}

TEST_F (MarkerTableTest, TrackMenuListsEachNameWithItemsOnce)
{
    auto first = addTrackNode (IDs::noteTrackNode, "Keys");
    auto second = addTrackNode (IDs::timecodeTrackNode, "Keys");
    addTrackNode (IDs::noteTrackNode, "Empty");
    auto vocals = addTrackNode (IDs::noteTrackNode, "Vox");
    auto a = addItem (first, 0, IDs::noteNode, 0);
    auto b = addItem (second, 0, IDs::timecodeContentNode, 480);
    auto c = addItem (vocals, 0, IDs::noteNode, 960);

    auto& t = show();
    EXPECT_EQ (chooseFromMenu (t.trackButton, "Keys"), juce::StringArray ({ "Select all", "Select none", "Keys", "Vox" }));
    EXPECT_EQ (shownItems(), (std::vector<juce::ValueTree> { c }));

    // Dismissed, the menu still refreshes: a filter edited meanwhile takes effect.
    t.tableFilter.getChildWithProperty (IDs::columnName, "Track").getChild (0).setProperty (IDs::active, true, nullptr);
    EXPECT_EQ (chooseFromMenu (t.trackButton, "<dismiss>").size(), 4);
    EXPECT_EQ (shownItems(), (std::vector<juce::ValueTree> { a, b, c }));
}

TEST_F (MarkerTableTest, ColumnMenuShowsAndHidesColumnsButNeverTheLast)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    auto item = addItem (lead, 0, IDs::noteNode, 0);
    auto& t = show (825, 400);

    EXPECT_EQ (chooseFromMenu (*t.columnButton, "Type"), defaultOrder);
    EXPECT_EQ (menus->tickedItems.back(), defaultOrder);
    auto typeColumn = t.tableFilter.getChildWithProperty (IDs::columnName, "Type");
    EXPECT_TRUE (typeColumn[IDs::active].isInt());
    EXPECT_EQ ((int) typeColumn[IDs::active], 0);
    EXPECT_FALSE (t.typeButton.isVisible());
    EXPECT_FALSE (rowOf (item)->typeCell.isVisible());
    EXPECT_EQ (shownHeaders().size(), 7);
    EXPECT_EQ (t.headers.at ("Fade In")->getWidth(), 800 / 7);

    // Dismissed: nothing changes.
    chooseFromMenu (*t.columnButton, "<dismiss>");
    EXPECT_EQ (shownHeaders().size(), 7);

    // Hide all but "Duration"; the last shown column then stays.
    for (const auto& name : defaultOrder)
        if (name != "Type" && name != "Duration")
            chooseFromMenu (*t.columnButton, name);
    EXPECT_EQ (shownHeaders(), juce::StringArray ({ "Duration" }));
    chooseFromMenu (*t.columnButton, "Duration");
    EXPECT_EQ (shownHeaders(), juce::StringArray ({ "Duration" }));
    EXPECT_EQ (t.headers.at ("Duration")->getBounds(), juce::Rectangle<int> (0, 0, 800, 40));
    EXPECT_EQ (rowOf (item)->durationCell.getBounds(), juce::Rectangle<int> (0, 0, 800, 40));
}

//==============================================================================
// Header drags

TEST_F (MarkerTableTest, DraggingAHeaderMovesItsColumnStepByStep)
{
    auto& t = show (825, 400);
    const auto nameCentre = juce::Point<float> (250.0f, 20.0f);   // "Name" is the third column

    // Half a column to the left of its left edge and a bit: one step left.
    host->dragFromTo (nameCentre, { 140.0f, 20.0f }, 3);
    settle();
    EXPECT_EQ (storedColumnOrder(), juce::StringArray ({ "Fade Out", "Name", "Fade In", "Status", "Type", "Start", "Track", "Duration" }));
    EXPECT_EQ (shownHeaders(), storedColumnOrder());
    EXPECT_TRUE (t.draggedColumn.isEmpty()) << "a release after moving ends the drag";

    // A long drag to the right, with the layout catching up between moves, walks it along.
    host->move ({ 150.0f, 20.0f });
    host->press ({ 150.0f, 20.0f }, juce::ModifierKeys::leftButtonModifier);
    for (float x = 160.0f; x <= 780.0f; x += 20.0f)
    {
        host->drag ({ x, 20.0f });
        settle (15);
    }
    host->release ({ 780.0f, 20.0f });
    settle();
    EXPECT_EQ (storedColumnOrder().indexOf ("Name"), 7) << storedColumnOrder().joinIntoString (",");

    // The last column dragged further right, and the first further left, stay.
    host->dragFromTo ({ 750.0f, 20.0f }, { 900.0f, 20.0f }, 3);
    host->dragFromTo ({ 50.0f, 20.0f }, { -80.0f, 20.0f }, 3);
    settle();
    EXPECT_EQ (storedColumnOrder(), juce::StringArray ({ "Fade Out", "Fade In", "Status", "Type", "Start", "Track", "Duration", "Name" }));
}

TEST_F (MarkerTableTest, DraggingAMenuHeaderMovesItWithoutOpeningTheMenu)
{
    auto& t = show (825, 400);
    const auto typeCentre = t.getLocalArea (&t.typeButton, t.typeButton.getLocalBounds()).getCentre().toFloat();

    host->dragFromTo (typeCentre, typeCentre + juce::Point<float> (160.0f, 0.0f), 2);
    settle();
    EXPECT_EQ (storedColumnOrder().indexOf ("Type"), 5);
    EXPECT_TRUE (scripted->getRequests().empty()) << "released away from the button: no click";

    // A drag starting below the header band moves nothing, even after a header click.
    chooseFromMenu (t.statusButton, "<dismiss>");
    const auto before = storedColumnOrder();
    host->dragFromTo ({ 350.0f, 300.0f }, { 50.0f, 300.0f }, 4);
    settle();
    EXPECT_EQ (storedColumnOrder(), before);
}

//==============================================================================
// Tree edits

TEST_F (MarkerTableTest, RowsFollowItemsSetsAndGroupTracks)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    auto a = addItem (lead, 0, IDs::noteNode, 0);
    auto b = addItem (lead, 2, IDs::noteNode, 0);
    auto& t = show();
    EXPECT_EQ (shownItems(), (std::vector<juce::ValueTree> { b, a }));

    // A note in the earliest set comes first after the next layout.
    auto early = addItem (lead, 1, IDs::noteNode, 4800);
    settle();
    EXPECT_EQ (shownItems(), (std::vector<juce::ValueTree> { early, b, a }));

    // Within a set, by start; a moved item takes its place at the next layout.
    auto earlier = addItem (lead, 1, IDs::noteNode, 0);
    settle();
    EXPECT_EQ (shownItems(), (std::vector<juce::ValueTree> { earlier, early, b, a }));
    early.setProperty (IDs::startTicks, 0, nullptr);
    earlier.setProperty (IDs::startTicks, 100, nullptr);
    settle();
    EXPECT_EQ (shownItems(), (std::vector<juce::ValueTree> { early, earlier, b, a }));

    // A changed set start is taken up at the next layout.
    timelineNode.getChildWithName (IDs::masterSets).getChild (0).setProperty (IDs::timecodeStart, 1.0, nullptr);
    settle();
    a.setProperty (IDs::name, "poke", nullptr);
    settle();
    EXPECT_EQ (shownItems().front(), a);

    // Removing an item, then its whole set.
    early.getParent().removeChild (early, nullptr);
    settle();
    EXPECT_EQ (t.entries.size(), 3u);
    auto set1 = earlier.getParent();
    set1.getParent().removeChild (set1, nullptr);
    settle();
    EXPECT_EQ (shownItems(), (std::vector<juce::ValueTree> { a, b }));

    // A group track arriving with member tracks that hold items, and leaving again.
    juce::ValueTree group (IDs::groupTrackNode, { { IDs::name, "Band" } });
    juce::ValueTree inner (IDs::timecodeTrackNode, { { IDs::name, "TC" } });
    juce::ValueTree nested (IDs::groupTrackNode, { { IDs::name, "Sub" } });
    juce::ValueTree deep (IDs::noteTrackNode, { { IDs::name, "Deep" } });
    auto tc = addItem (inner, 2, IDs::timecodeContentNode, 240);
    auto deepNote = addItem (deep, 2, IDs::noteNode, 120);
    nested.appendChild (deep, nullptr);
    group.appendChild (inner, nullptr);
    group.appendChild (nested, nullptr);
    regular().appendChild (group, nullptr);
    settle();
    EXPECT_EQ (shownItems(), (std::vector<juce::ValueTree> { a, b, deepNote, tc }));
    EXPECT_EQ (rowOf (tc)->trackCell.getText(), "TC");

    // An item added inside the group's member.
    auto more = addItem (deep, 0, IDs::noteNode, 0);
    settle();
    EXPECT_NE (rowOf (more), nullptr);

    regular().removeChild (group, nullptr);
    settle();
    EXPECT_EQ (shownItems(), (std::vector<juce::ValueTree> { a, b }));
    EXPECT_EQ (t.entries.size(), 2u);
}

TEST_F (MarkerTableTest, ATableBuiltOnAGroupHoldingTracksListsTheirItems)
{
    auto group = addTrackNode (IDs::groupTrackNode, "Band");
    auto member = addTrackNode (IDs::noteTrackNode, "Keys", group);
    auto note = addItem (member, 0, IDs::noteNode, 0);
    auto own = addItem (group, 0, IDs::noteNode, 480);
    show();
    EXPECT_EQ (shownItems(), (std::vector<juce::ValueTree> { note, own }));
    EXPECT_EQ (rowOf (note)->trackCell.getText(), "Keys");
    EXPECT_EQ (rowOf (own)->trackCell.getText(), "Band");
}

TEST_F (MarkerTableTest, AnAddedItemKeepsTheFirstRowBelowTheTopInView)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    for (int i = 0; i < 40; ++i)
        addItem (lead, 0, IDs::noteNode, (i + 1) * 480, 480);

    auto& t = show (825, 440);   // ten rows in view
    t.viewport.setViewPosition (0, 400);
    settle();
    const auto firstBelowTop = shownItems()[11];

    // A note placed before everything pushes the rows down by one; the row that was
    // first below the top of the view is now at the top.
    addItem (lead, 0, IDs::noteNode, 0, 10);
    settle();
    EXPECT_EQ (t.viewport.getViewPositionY(), 480);
    EXPECT_EQ (rowOf (firstBelowTop)->getY(), 480);

    // Widening keeps the scroll position.
    t.setSize (1025, 440);
    settle();
    EXPECT_EQ (t.viewport.getViewPositionY(), 480);
}

TEST_F (MarkerTableTest, RowsWalkedGrowLinearlyWithTheItems)
{
    // Per table size: a table built over n items, laid out and scrolled to its end,
    // then n more items arriving one by one before the next layout (a paste, a lane
    // added item by item). Each arrival looks for the row to keep in view; a walk
    // over every row per item costs the square of the items (n * n / 2 and more).
    for (const int n : { 500, 1000, 2000 })
    {
        juce::ValueTree timeline (IDs::timelineNode);
        juce::ValueTree regularTracks (IDs::regularTracksNode);
        timeline.appendChild (regularTracks, nullptr);
        timeline.appendChild (juce::ValueTree (IDs::specialTracksNode), nullptr);

        juce::ValueTree lane (IDs::noteTrackNode, { { IDs::name, "Lead" } });
        regularTracks.appendChild (lane, nullptr);
        auto set = contentSetOf (lane, 0);

        for (int i = 0; i < n; ++i)
            set.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::startTicks, i * 480 }, { IDs::durationTick, 240 } }), nullptr);

        MarkerTableContainer built (timeline, nullptr);
        const auto walkedWhileBuilding = built.rowsWalked;

        built.setSize (825, 400);
        built.handleAsyncUpdate();
        ASSERT_EQ (built.contentHeight, n * MarkerTableContainer::rowHeight);
        built.viewport.setViewPosition (0, built.contentHeight);
        ASSERT_GT (built.viewport.getViewPositionY(), 0);

        const auto walkedBefore = built.rowsWalked;

        for (int i = 0; i < n; ++i)
            set.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::startTicks, (n + i) * 480 }, { IDs::durationTick, 240 } }), nullptr);

        EXPECT_EQ (built.entries.size(), (size_t) (2 * n));
        EXPECT_LE (walkedWhileBuilding, (size_t) n) << n << " items";
        EXPECT_LE (built.rowsWalked - walkedBefore, (size_t) (2 * n)) << n << " items added";

        built.resized();
        built.handleAsyncUpdate();
        EXPECT_EQ (built.contentHeight, 2 * n * MarkerTableContainer::rowHeight);
    }
}

//==============================================================================
// Persistence

TEST_F (MarkerTableTest, SettingsSurviveSaveAndReopenOfTheProjectFile)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    auto tc = addTrackNode (IDs::timecodeTrackNode, "TC");
    addItem (lead, 0, IDs::noteNode, 0, 480, { { IDs::noteStatus, 3 } });
    addItem (lead, 1, IDs::noteNode, 0, 480, { { IDs::noteStatus, 2 } });
    addItem (tc, 0, IDs::timecodeContentNode, 480);

    auto& t = show (825, 400);
    chooseFromMenu (t.statusButton, "Done");
    chooseFromMenu (t.typeButton, "Timecode");
    chooseFromMenu (*t.columnButton, "Fade In");
    host->dragFromTo ({ 350.0f, 20.0f }, { 240.0f, 20.0f }, 3);
    settle();

    const auto shownBefore = shownItems().size();
    const auto headersBefore = shownHeaders();
    const auto settingsBefore = t.tableFilter.createCopy();
    ASSERT_EQ (shownBefore, 1u);

    const auto file = testing_support::freshFolder ("tableSave").getChildFile ("Show.qvp");
    ASSERT_TRUE (ProjectFile::write (root, file).wasOk());

    host.reset();
    table.reset();
    timeline.reset();

    juce::FileInputStream in (file);
    ASSERT_TRUE (in.openedOk());
    root = ProjectTreeStream::readTree (in);
    ASSERT_TRUE (root.isValid());
    timelineNode = root.getChildWithName (IDs::timelineNode);

    auto& reopened = show (825, 400);
    EXPECT_TRUE (reopened.tableFilter.isEquivalentTo (settingsBefore));
    EXPECT_EQ (shownHeaders(), headersBefore);
    EXPECT_EQ (shownItems().size(), shownBefore);
    EXPECT_EQ ((int) shownItems().front()[IDs::noteStatus], 2);
}

//==============================================================================
// Rows in view

/** A few hundred items in a window of ten rows, checked against what a person would
    see: a component for every row in view, none for rows farther than a row away. */
class MarkerTableRowsInViewTest : public MarkerTableTest
{
protected:
    /** `count` notes of set 0 on a track, every `step` ticks from `firstStart`, named
        "<prefix> <i>", their status going round To do, In progress, Done, N/A. */
    static std::vector<juce::ValueTree> addCues (juce::ValueTree track, const juce::String& prefix, int count,
                                                 int firstStart = 480, int step = 480)
    {
        std::vector<juce::ValueTree> notes;

        for (int i = 0; i < count; ++i)
            notes.push_back (addItem (track, 0, IDs::noteNode, firstStart + i * step, 240,
                                      { { IDs::name, prefix + " " + juce::String (i) }, { IDs::noteStatus, i % 4 + 1 } }));

        return notes;
    }

    /** Every shown row intersecting the view has its component, in its place, with its
        item's name and the shading of its place; no component belongs to a row more
        than one row away from the view, to a hidden row or to no row at all. */
    void expectRowsInView (const juce::String& where) const
    {
        SCOPED_TRACE (where.toStdString());
        auto& t = *table;
        const auto items = shownItems();
        const auto view = t.viewport.getViewArea();
        constexpr int h = MarkerTableContainer::rowHeight;

        ASSERT_FALSE (view.isEmpty());
        EXPECT_EQ (t.entryHolder.getHeight(), (int) items.size() * h);
        EXPECT_EQ (t.viewport.getVerticalScrollBar().getMaximumRangeLimit(), (double) items.size() * h);
        EXPECT_EQ (t.entryHolder.getChildren().size(), (int) t.rowComponents.size()) << "a row component the table does not know";

        size_t found = 0;

        for (int k = 0; k < (int) items.size(); ++k)
        {
            const juce::Rectangle<int> place (0, k * h, t.entryHolder.getWidth(), h);
            auto* row = t.rowComponentFor (items[(size_t) k]);

            if (place.intersects (view))
            {
                EXPECT_NE (row, nullptr) << "row " << k << " is in view without a component";
            }

            if (row == nullptr)
                continue;

            ++found;
            EXPECT_TRUE (place.intersects (view.expanded (0, h))) << "row " << k << " is far out of view";
            EXPECT_EQ (row->getBounds(), place) << "row " << k;
            EXPECT_TRUE (row->isVisible()) << "row " << k;
            EXPECT_EQ (row->shaded, k % 2 == 0) << "row " << k;
            EXPECT_EQ (row->nameCell.getText(), items[(size_t) k][IDs::name].toString()) << "row " << k;
        }

        EXPECT_EQ (found, t.rowComponents.size()) << "components of rows not shown";
    }
};

TEST_F (MarkerTableRowsInViewTest, OnlyRowsInViewHaveComponentsWhereverTheViewIs)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    auto pads = addTrackNode (IDs::noteTrackNode, "Pads");
    addCues (lead, "Lead", 150, 480, 960);
    addCues (pads, "Pads", 150, 960, 960);   // between the lead's: the tracks alternate

    auto& t = show (825, 440);   // ten rows in view
    ASSERT_EQ (t.entries.size(), 300u);
    expectRowsInView ("top");
    EXPECT_LE (t.rowComponents.size(), 12u);

    const struct
    {
        const char* where;
        int viewY;
    } cases[] = { { "row 100 at the top", 4000 }, { "half a row on each edge", 6020 }, { "the end", 300 * 40 - 400 },
                  { "a row down", 40 },           { "back at the top", 0 } };

    for (const auto& c : cases)
    {
        t.viewport.setViewPosition (0, c.viewY);
        ASSERT_EQ (t.viewport.getViewPositionY(), c.viewY) << c.where;
        expectRowsInView (c.where);
    }

    // The wheel turned over a row, through the window: the row under the pointer is one
    // of those whose component goes.
    ASSERT_NE (t.rowComponentFor (shownItems().front()), nullptr);
    for (int turns = 0; turns < 400 && t.viewport.getViewPositionY() < 2000; ++turns)
        host->wheel ({ 300.0f, 60.0f }, 0.0f, -1.0f);

    EXPECT_GE (t.viewport.getViewPositionY(), 2000);
    EXPECT_EQ (t.rowComponentFor (shownItems().front()), nullptr);
    expectRowsInView ("after the wheel");

    // Track and status cells of rows coming into view are the items' own.
    t.viewport.setViewPosition (0, 7000);
    const auto items = shownItems();
    auto* row = t.rowComponentFor (items[176]);
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->trackCell.getText(), "Lead");
    EXPECT_EQ (row->statusCell.getText(), "To do");   // "Lead 88"
    EXPECT_EQ (row->nameCell.getText(), "Lead 88");
}

TEST_F (MarkerTableRowsInViewTest, EditsOutOfViewAreShownWhenTheRowComesIntoView)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    const auto notes = addCues (lead, "Cue", 300);
    auto& t = show (825, 440);

    // Edited while nothing shows it.
    auto far = notes[250];
    ASSERT_EQ (t.rowComponentFor (far), nullptr);
    far.setProperty (IDs::name, "Encore", nullptr);
    far.setProperty (IDs::noteStatus, 3, nullptr);
    far.setProperty (IDs::fadeIn, 720, nullptr);
    far.setProperty (IDs::durationTick, 1920, nullptr);
    settle();

    auto* row = rowOf (far);
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->nameCell.getText(), "Encore");
    EXPECT_EQ (row->statusCell.getText(), "Done");
    EXPECT_EQ (row->fadeCells[0]->textLabel.getText(), "1 1/2 qn");
    EXPECT_EQ (row->durationCell.getText(), "2s");
    expectRowsInView ("scrolled to the edited row");

    // Shown, scrolled away, edited, scrolled back.
    t.viewport.setViewPosition (0, 0);
    ASSERT_EQ (t.rowComponentFor (far), nullptr);
    far.setProperty (IDs::noteStatus, 1, nullptr);
    far.setProperty (IDs::name, "Encore 2", nullptr);
    settle();
    row = rowOf (far);
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->statusCell.getText(), "To do");
    EXPECT_EQ (row->nameCell.getText(), "Encore 2");

    // An item below the view moved before every other: the rows in view move down by
    // one and change shading; at the top the moved row comes first, shaded.
    auto moved = notes[290];
    moved.setProperty (IDs::startTicks, 0, nullptr);
    settle();
    EXPECT_EQ (shownItems().front(), moved);
    expectRowsInView ("after a move below the view");

    t.viewport.setViewPosition (0, 0);
    expectRowsInView ("the moved row at the top");
    row = t.rowComponentFor (moved);
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->getY(), 0);
    EXPECT_EQ (row->startCell.getText(), "00:00:00.000");
}

TEST_F (MarkerTableRowsInViewTest, FiltersColumnsAndTheirOrderReachRowsComingIntoViewLater)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    addCues (lead, "Cue", 300);
    auto& t = show (825, 440);

    chooseFromMenu (t.statusButton, "Done");
    chooseFromMenu (*t.columnButton, "Type");
    // "Name" (now the third of seven columns) dragged one step left.
    host->dragFromTo ({ 280.0f, 20.0f }, { 150.0f, 20.0f }, 3);
    settle();
    ASSERT_EQ (shownHeaders(), juce::StringArray ({ "Fade Out", "Name", "Fade In", "Status", "Start", "Track", "Duration" }));

    // The rows shown at the end were never in view while the settings changed.
    t.viewport.setViewPosition (0, t.contentHeight - 400);
    EXPECT_EQ (t.contentHeight, 225 * MarkerTableContainer::rowHeight);
    expectRowsInView ("the end");
    ASSERT_FALSE (t.rowComponents.empty());

    for (const auto& row : t.rowComponents)
    {
        SCOPED_TRACE (row->nameCell.getText().toStdString());
        EXPECT_NE (row->statusCell.getText(), "Done");
        EXPECT_FALSE (row->typeCell.isVisible());

        for (const auto& name : shownHeaders())
        {
            // Seven columns of 800 / 7 px: header and cell may round one pixel apart.
            const auto header = t.headers.at (name)->getBounds();
            const auto cell = row->cells.at (name)->getBounds();
            EXPECT_NEAR (cell.getX(), header.getX(), 1) << name;
            EXPECT_NEAR (cell.getWidth(), header.getWidth(), 1) << name;
            EXPECT_EQ (cell.getHeight(), 40) << name;
        }
    }

    // Shown again: the rows that come into view next show the Type column too.
    chooseFromMenu (*t.columnButton, "Type");
    chooseFromMenu (t.statusButton, "Select all");
    t.viewport.setViewPosition (0, 4000);
    expectRowsInView ("all shown again");
    for (const auto& row : t.rowComponents)
        EXPECT_TRUE (row->typeCell.isVisible());
}

TEST_F (MarkerTableRowsInViewTest, DeletingItemsWhoseRowsAreInViewLeavesNoComponentOfThem)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    auto pads = addTrackNode (IDs::noteTrackNode, "Pads");
    const auto leadNotes = addCues (lead, "Lead", 150, 480, 960);
    addCues (pads, "Pads", 150, 960, 960);
    auto late = addItem (lead, 2, IDs::noteNode, 0, 480, { { IDs::name, "Late" } });
    auto& t = show (825, 440);
    t.viewport.setViewPosition (0, 2000);

    const auto componentsOfItemsNotListed = [&t]
    {
        int count = 0;
        for (auto* child : t.entryHolder.getChildren())
            if (auto* row = dynamic_cast<MarkerTableEntry*> (child); row == nullptr || t.findRow (row->item) == nullptr)
                ++count;
        return count;
    };

    // One item: its component goes with it, before any layout.
    const auto victim = leadNotes[26];   // row 53 (set 2 comes first), in view
    ASSERT_NE (t.rowComponentFor (victim), nullptr);
    lead.getChildWithName (IDs::contentSets).getChild (0).removeChild (victim, nullptr);
    EXPECT_EQ (t.rowComponentFor (victim), nullptr);
    EXPECT_EQ (componentsOfItemsNotListed(), 0);
    settle();
    expectRowsInView ("one item deleted");

    // A whole track with half the rows in view.
    regular().removeChild (pads, nullptr);
    EXPECT_EQ (componentsOfItemsNotListed(), 0);
    settle();
    EXPECT_EQ (t.entries.size(), 150u);
    expectRowsInView ("a track deleted");

    // A whole set: only the item of set 2 is left, and the view goes back to it.
    auto set0 = lead.getChildWithName (IDs::contentSets).getChild (0);
    set0.getParent().removeChild (set0, nullptr);
    EXPECT_EQ (componentsOfItemsNotListed(), 0);
    settle();
    EXPECT_EQ (shownItems(), std::vector<juce::ValueTree> { late });
    expectRowsInView ("a set deleted");
    ASSERT_NE (t.rowComponentFor (late), nullptr);
}

TEST_F (MarkerTableRowsInViewTest, AHiddenTablePlacesItemsThatArrivedMeanwhileWhenShownAgain)
{
    auto lead = addTrackNode (IDs::noteTrackNode, "Lead");
    addCues (lead, "Cue", 30);
    auto& t = show (825, 440);

    t.setVisible (false);
    auto first = addItem (lead, 0, IDs::noteNode, 0, 240, { { IDs::name, "Count-in" } });
    settle();

    t.setVisible (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! shownItems().empty() && shownItems().front() == first; }));
    expectRowsInView ("shown again");
    auto* row = rowOf (first);
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->nameCell.getText(), "Count-in");
}
