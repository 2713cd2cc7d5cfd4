/*
 * Runs the editing commands of the timeline: duplicate, split, insert at the cursor and select
 * all. Each test adds item nodes to the lanes, sets the selection, the edit cursor or the
 * playhead, calls one command and compares the lanes' spans, written as start and end ticks.
 * addItemNode takes a start and a duration instead, so the two notations differ. The cursor is
 * shared state that outlives a command, which is why set-up and teardown both clear it.
 */
#include "timeline/EditingCommands.h"

#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tracks/ItemLaneTestFixture.h"
#include "tracks/RegionTrack.h"

#include <gtest/gtest.h>

#include <algorithm>

/** The item fixture with a region lane; items are chosen by node. */
class EditingCommandsTest : public ItemLaneTest
{
protected:
    // Starts from TrackTest and adds the lanes itself, so that the tempo and region lanes are in
    // the tree before buildTimeline runs. Lanes needed by a new test belong above that call.
    void SetUp() override
    {
        TrackTest::SetUp();

        // One tempo point of 120 bpm at tick 0 makes a second 960 ticks long, which the playhead
        // positions in seconds rely on.
        juce::ValueTree tempo (IDs::tempoTrackNode);
        auto special = timelineNode.getChildWithName (IDs::specialTracksNode);
        special.appendChild (tempo, nullptr);
        contentSetOf (tempo, 0).appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 120.0 }, { IDs::startTicks, 0 } }), nullptr);
        special.appendChild (regionTrack, nullptr);

        noteTrack = addTrackNode (IDs::noteTrackNode, "Lead");
        triggerTrack = addTrackNode (IDs::triggerTrackNode, "FX");
        timecodeTrack = addTrackNode (IDs::timecodeTrackNode, "TC");
        buildTimeline();
        undo.clearUndoHistory();
        cursorTrack = nullptr;
    }

    void TearDown() override
    {
        cursorTrack = nullptr;
        ItemLaneTest::TearDown();
    }

    // Takes objects from the registry by guid, so the nodes must already be in a lane. The sort
    // keeps the selection in pointer order.
    void select (std::initializer_list<juce::ValueTree> nodes)
    {
        timeline->clearSelection();

        for (const auto& n : nodes)
        {
            const auto found = contentRegistry.find (n[IDs::guid].toString());
            ASSERT_NE (found, contentRegistry.end());
            timeline->selectedItems.push_back (found->second.lock().get());
        }

        std::sort (timeline->selectedItems.begin(), timeline->selectedItems.end());
    }

    juce::ValueTree regionTrack { IDs::regionTrackNode };
};

// The selection spans 0 to 1920, so every copy moves by 1920: the note to 1920 and the trigger
// from 1440 to 3360. The gap of 480 between the two is kept.
TEST_F (EditingCommandsTest, ADuplicateFollowsTheSpanOfTheSelectionUnselected)
{
    const auto a = addItemNode (noteTrack, IDs::noteNode, 0, 0, 960);
    const auto b = addItemNode (triggerTrack, IDs::triggerNodeType, 0, 1440, 480);
    select ({ a, b });

    timeline->duplicateSelection();

    EXPECT_EQ (nodeSpans (noteTrack, 0), (Spans { { 0, 960 }, { 1920, 2880 } }));
    EXPECT_EQ (nodeSpans (triggerTrack, 0), (Spans { { 1440, 1920 }, { 3360, 3840 } }));
    EXPECT_NE (contentSetOf (noteTrack, 0).getChild (1)[IDs::guid], a[IDs::guid]);

    for (auto* item : timeline->selectedItems)
        EXPECT_NE (item->item, a) << "the sources are no longer selected";
}

TEST_F (EditingCommandsTest, SplitSelectedCutsOnlyTheChosenItemsAtTheEditPosition)
{
    const auto a = addItemNode (noteTrack, IDs::noteNode, 0, 0, 1920);
    const auto b = addItemNode (triggerTrack, IDs::triggerNodeType, 0, 0, 1920);
    select ({ a });
    // The cursor stands on the trigger lane while the selected item is on the note lane. Only its
    // tick counts here: the note is cut at 960 and the trigger below the cursor stays whole.
    cursorTrack = lane (triggerTrack).get();
    cursorTick = 960;

    timeline->splitSelected();

    EXPECT_EQ (nodeSpans (noteTrack, 0), (Spans { { 0, 960 }, { 960, 1920 } }));
    EXPECT_EQ (nodeSpans (triggerTrack, 0), (Spans { { 0, 1920 } }));
    juce::ignoreUnused (b);
}

// An item is cut only if the playhead lies strictly inside it and it belongs to the viewed set.
// The trigger from 480 to 1440 becomes 480 to 960 and 960 to 1440.
TEST_F (EditingCommandsTest, SplitAllCutsEveryItemUnderThePlayheadOnceRegionsIncluded)
{
    addItemNode (noteTrack, IDs::noteNode, 0, 0, 1920);
    addItemNode (noteTrack, IDs::noteNode, 0, 960, 1920);       // starts there: untouched
    addItemNode (noteTrack, IDs::noteNode, 1, 0, 1920);         // another set
    addItemNode (triggerTrack, IDs::triggerNodeType, 0, 480, 960);
    addItemNode (regionTrack, IDs::regionContentNode, 0, 0, 3840);
    timeline->setPlayHeadPositionS (1.0, true); // tick 960 at 120 bpm
    undo.clearUndoHistory();
    const auto before = root.createCopy();

    // All the cuts, across three lanes, have to fall into one transaction for the single undo to
    // restore the tree.
    undo.beginNewTransaction();
    timeline->splitAll();

    EXPECT_EQ (nodeSpans (noteTrack, 0), (Spans { { 0, 960 }, { 960, 1920 }, { 960, 2880 } }));
    EXPECT_EQ (nodeSpans (noteTrack, 1), (Spans { { 0, 1920 } }));
    EXPECT_EQ (nodeSpans (triggerTrack, 0), (Spans { { 480, 960 }, { 960, 1440 } }));
    EXPECT_EQ (nodeSpans (regionTrack, 0), (Spans { { 0, 960 }, { 960, 3840 } }));

    undo.undo();
    EXPECT_TRUE (root.isEquivalentTo (before));
}

TEST_F (EditingCommandsTest, InsertAtCursorAddsTheLaneKindOverAMarkedRangeAtItsEnd)
{
    timeline->insertAtCursor();
    EXPECT_EQ (itemCount (noteTrack, 0), 0) << "no cursor lane: nothing";

    auto* notes = lane (noteTrack).get();
    cursorTrack = notes;
    cursorTick = 1920;
    notes->rangeActive = true;
    // The range is marked backwards, as when dragged to the left, and the new item still has to
    // run from the lower tick to the higher.
    notes->rangeStartTick = 3840;
    notes->rangeEndTick = 1920;

    timeline->insertAtCursor();
    EXPECT_EQ (nodeSpans (noteTrack, 0), (Spans { { 1920, 3840 } })) << "the cursor sits on the range's end";

    // With no active range the item starts at the cursor, and the lane under the cursor decides
    // its kind.
    notes->rangeActive = false;
    cursorTrack = lane (triggerTrack).get();
    cursorTick = 480;
    timeline->insertAtCursor();
    ASSERT_EQ (itemCount (triggerTrack, 0), 1);
    EXPECT_EQ ((int) contentSetOf (triggerTrack, 0).getChild (0)[IDs::startTicks], 480);
    EXPECT_TRUE (contentSetOf (triggerTrack, 0).getChild (0).hasType (IDs::triggerNodeType));
}

TEST_F (EditingCommandsTest, SelectAllTakesTheViewedSetOfEveryLane)
{
    addItemNode (noteTrack, IDs::noteNode, 0, 0, 480);
    addItemNode (triggerTrack, IDs::triggerNodeType, 0, 0, 480);
    addItemNode (noteTrack, IDs::noteNode, 1, 0, 480);
    timeline->clearSelection();

    timeline->selectAll();
    EXPECT_EQ (timeline->selectedItems.size(), 2u);
    // The other commands expect the selection in pointer order, so selectAll has to leave it
    // sorted too.
    EXPECT_TRUE (std::is_sorted (timeline->selectedItems.begin(), timeline->selectedItems.end()));
}
