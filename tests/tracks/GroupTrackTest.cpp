/*
 * Checks how a group lane treats the lanes nested in it: stacking them below itself, hiding them
 * when folded, passing its trigger block down, and building, moving or dropping them as nodes come
 * and go. The tests edit the ValueTree and then look at the lane objects, relying on the tree's
 * listeners running inside the edit. Moving a node between parents is a removal plus an insertion,
 * with both suppress markers set first so that its lane survives.
 */
#include "tracks/TrackTestFixture.h"

#include "support/TestSupport.h"
#include "tracks/GroupTrack.h"
#include "tracks/TrackStrip.h"

#include <thread>

using testing_support::runMessageLoopUntil;

namespace
{
// Packed as 0xAARRGGBB: 0xFFFFA500 is opaque orange, 0xFF800080 opaque purple and 0x803C3C3C a
// half-transparent dark grey.
juce::uint32 blockButtonColour (TimelineTrack& t)
{
    return t.strip->triggerBlockButton->findColour (juce::TextButton::buttonColourId).getARGB();
}
} // namespace

TEST_F (TrackTest, GroupLaysOutItsChildrenOneLevelDeeper)
{
    auto groupNode = addTrackNode (IDs::groupTrackNode, "G");
    groupNode.setProperty (IDs::height, 30, nullptr);
    auto first = addTrackNode (IDs::noteTrackNode, "one", groupNode);
    auto second = addTrackNode (IDs::audioTrackNode, "two", groupNode);
    first.setProperty (IDs::height, 50, nullptr);
    second.setProperty (IDs::height, 70, nullptr);
    buildTimeline();
    auto group = lane (groupNode);
    ASSERT_EQ (group->childTracks.size(), 2u);

    // The second argument is the top edge and the result the bottom one: 100 + 30 for the group +
    // 50 + 70 for its children = 250. The middle is that of the group's own row, 100 + 30 / 2 =
    // 115; the children start at 130 and 130 + 50 = 180.
    EXPECT_EQ (group->layoutTrack (0, 100, 400, 0), 250);
    EXPECT_DOUBLE_EQ ((double) groupNode[IDs::trackMidY], 115.0);
    EXPECT_EQ (lane (first)->getY(), 130);
    EXPECT_EQ (lane (second)->getY(), 180);
    EXPECT_EQ (lane (first)->strip->nestingDepth, 1);
    EXPECT_EQ ((int) groupNode[IDs::trackEndY], 250);
    EXPECT_TRUE (lane (second)->isVisible());

    // Folding leaves a relayout pending, so the test runs the layout itself. What remains is the
    // group's own row, 100 + 30 = 130.
    groupNode.setProperty (IDs::groupUnfold, false, &undo);
    EXPECT_TRUE (timeline->isRelayoutPending());
    EXPECT_EQ (group->layoutTrack (0, 100, 400, 0), 130);
    EXPECT_EQ ((int) groupNode[IDs::trackEndY], 130);
    EXPECT_FALSE (lane (first)->isVisible());
    EXPECT_FALSE (lane (second)->strip->isVisible());
}

TEST_F (TrackTest, GroupBlockingCascadesToTriggerLanes)
{
    auto outerNode = addTrackNode (IDs::groupTrackNode, "outer");
    auto triggerNode = addTrackNode (IDs::triggerTrackNode, "t", outerNode);
    auto innerNode = addTrackNode (IDs::groupTrackNode, "inner", outerNode);
    auto innerNoteNode = addTrackNode (IDs::noteTrackNode, "n", innerNode);
    buildTimeline();
    auto outer = lane (outerNode);
    auto trigger = lane (triggerNode);
    auto innerNote = lane (innerNoteNode);

    EXPECT_TRUE (trigger->areTriggersEnabled());

    // The note lane sits two levels down, so this one edit has to pass through the inner group.
    // The lanes' own triggersBlocked property is not set; their effective flag comes from the
    // group.
    outerNode.setProperty (IDs::triggersBlocked, true, &undo);
    EXPECT_TRUE (trigger->triggersBlockedEffective.load());
    EXPECT_TRUE (innerNote->triggersBlockedEffective.load());
    EXPECT_FALSE (trigger->areTriggersEnabled());
    EXPECT_EQ (blockButtonColour (*trigger), 0xFFFFA500u);

    // A nested group that blocks by itself keeps its lanes blocked when the outer one lets go.
    innerNode.setProperty (IDs::triggersBlocked, true, &undo);
    // The trigger lane sits directly in the outer group and comes free, while the note lane still
    // has the inner one above it. Purple marks a group that does not block itself but has a
    // blocking child.
    outerNode.setProperty (IDs::triggersBlocked, false, &undo);
    EXPECT_FALSE (trigger->triggersBlockedEffective.load());
    EXPECT_TRUE (innerNote->triggersBlockedEffective.load());
    EXPECT_TRUE (outer->childTriggersBlocked);
    EXPECT_EQ (blockButtonColour (*outer), 0xFF800080u);

    innerNode.setProperty (IDs::triggersBlocked, false, &undo);
    EXPECT_FALSE (innerNote->triggersBlockedEffective.load());
    EXPECT_FALSE (outer->childTriggersBlocked);
    EXPECT_EQ (blockButtonColour (*outer), 0x803C3C3Cu);
}

TEST_F (TrackTest, LaneAddedToABlockingNestedGroupStaysBlocked)
{
    auto outerNode = addTrackNode (IDs::groupTrackNode, "outer");
    auto innerNode = addTrackNode (IDs::groupTrackNode, "inner", outerNode);
    // Set before the build, so this is the starting state and not a change that lanes react to.
    // The late lane has to derive its state from its ancestors, and one blocking ancestor is
    // enough.
    innerNode.setProperty (IDs::triggersBlocked, true, nullptr);
    buildTimeline();

    auto added = addTrackNode (IDs::triggerTrackNode, "late", innerNode);
    ASSERT_NE (lane (added), nullptr);
    EXPECT_TRUE (lane (added)->blockedByParent) << "the unblocked outer group must not override the inner one";
    EXPECT_FALSE (lane (added)->areTriggersEnabled());
}

TEST_F (TrackTest, ChildBlockingCountsTriggerKindsOnly)
{
    struct Case { const juce::Identifier& kind; bool counts; };

    for (const auto& c : { Case { IDs::audioTrackNode, false }, Case { IDs::timecodeTrackNode, false },
                           Case { IDs::cameraTrackNode, true }, Case { IDs::groupTrackNode, true } })
    {
        juce::ValueTree group (IDs::groupTrackNode);
        juce::ValueTree child (c.kind);
        // The children carry the same flag, so the result depends on their kind: it is ignored on
        // audio and timecode lanes and counts on camera and group lanes.
        child.setProperty (IDs::triggersBlocked, true, nullptr);
        group.appendChild (child, nullptr);
        EXPECT_EQ (GroupTrack::anyChildTriggersBlocked (group), c.counts) << c.kind.toString();
    }

    // The search goes below the direct children: the inner group is not blocked itself, yet the
    // flag on its note reaches the outer one.
    juce::ValueTree outer (IDs::groupTrackNode), inner (IDs::groupTrackNode), note (IDs::noteTrackNode);
    note.setProperty (IDs::triggersBlocked, true, nullptr);
    inner.appendChild (note, nullptr);
    outer.appendChild (inner, nullptr);
    EXPECT_TRUE (GroupTrack::anyChildTriggersBlocked (outer));
}

TEST_F (TrackTest, GroupBuildsAndDropsLanesOfItsChildren)
{
    auto groupNode = addTrackNode (IDs::groupTrackNode, "G");
    auto nestedNode = addTrackNode (IDs::groupTrackNode, "H", groupNode);
    addTrackNode (IDs::noteTrackNode, "deep", nestedNode);
    buildTimeline();
    auto group = lane (groupNode);
    const auto lanesBefore = timeline->tracks.size();
    ASSERT_EQ (lanesBefore, 3u);

    // A node arriving with the move marker keeps its lane: no second object, marker gone.
    auto moved = addTrackNode (IDs::triggerTrackNode, "moved");
    auto movedLane = lane (moved);
    // Both markers go on before the removal, because the callbacks run within removeChild and
    // appendChild. The move uses them up, so another move has to set them again.
    moved.setProperty (IDs::suppressDeletion, true, nullptr);
    moved.setProperty (IDs::suppressCreation, true, nullptr);
    regular().removeChild (moved, &undo);
    groupNode.appendChild (moved, &undo);

    EXPECT_FALSE (moved.hasProperty (IDs::suppressCreation));
    EXPECT_FALSE (moved.hasProperty (IDs::suppressDeletion));
    EXPECT_EQ (lane (moved), movedLane);
    EXPECT_EQ (timeline->tracks.size(), lanesBefore + 1);
    EXPECT_EQ (group->childTracks.back(), movedLane);
    EXPECT_EQ (movedLane->parentTrack.load(), group.get());

    // A plain new child gets a lane of its own.
    auto fresh = addTrackNode (IDs::noteTrackNode, "fresh", groupNode);
    EXPECT_NE (lane (fresh), nullptr);

    // Removing the group takes every descendant's lane out of the timeline.
    regular().removeChild (groupNode, &undo);
    // Five lanes go with this one node: G, H, deep, moved and fresh. No marker is set, so the
    // removal is a real deletion.
    EXPECT_TRUE (timeline->tracks.empty());
}

TEST_F (TrackTest, LaneLeavingABlockedGroupIsNoLongerBlocked)
{
    auto groupNode = addTrackNode (IDs::groupTrackNode, "G");
    groupNode.setProperty (IDs::triggersBlocked, true, nullptr);
    auto noteNode = addTrackNode (IDs::noteTrackNode, "n", groupNode);
    buildTimeline();
    auto note = lane (noteNode);
    EXPECT_TRUE (note->blockedByParent);
    EXPECT_FALSE (note->areTriggersEnabled());

    // The group stays blocked throughout; leaving it is what frees the lane, which has to shed the
    // inherited block and its parent pointer while remaining the same object.
    noteNode.setProperty (IDs::suppressDeletion, true, nullptr);
    noteNode.setProperty (IDs::suppressCreation, true, nullptr);
    groupNode.removeChild (noteNode, &undo);
    regular().appendChild (noteNode, &undo);

    EXPECT_EQ (lane (noteNode), note);
    EXPECT_FALSE (note->blockedByParent);
    EXPECT_TRUE (note->areTriggersEnabled());
    EXPECT_EQ (note->parentTrack.load(), nullptr);
}

TEST_F (TrackTest, EventThreadReadsTheGroupStateWhileLanesRegroup)
{
    auto groupNode = addTrackNode (IDs::groupTrackNode, "G");
    auto noteNode = addTrackNode (IDs::noteTrackNode, "n", groupNode);
    buildTimeline();
    auto group = lane (groupNode);
    auto note = lane (noteNode);

    // What the event thread reads of a lane per pass: whether it may fire and whether
    // it sits in a group (for the "next" special action).
    std::atomic<bool> stop { false };
    std::thread eventThread ([&]
    {
        while (! stop.load())
        {
            const bool enabled = note->areTriggersEnabled() && ! note->silent.load();
            const bool grouped = note->parentTrack != nullptr;
            juce::ignoreUnused (enabled, grouped);
        }
    });

    // Each round takes the lane out of the group and back in, then sets or lifts the group's
    // block, so the values the thread reads keep changing. No undo manager is passed, so 200
    // rounds pile up no history. The last round has i = 199 and ends unblocked, inside the group.
    for (int i = 0; i < 200; ++i)
    {
        noteNode.setProperty (IDs::suppressDeletion, true, nullptr);
        noteNode.setProperty (IDs::suppressCreation, true, nullptr);
        groupNode.removeChild (noteNode, nullptr);
        regular().appendChild (noteNode, nullptr);

        noteNode.setProperty (IDs::suppressDeletion, true, nullptr);
        noteNode.setProperty (IDs::suppressCreation, true, nullptr);
        regular().removeChild (noteNode, nullptr);
        groupNode.appendChild (noteNode, nullptr);
        groupNode.setProperty (IDs::triggersBlocked, i % 2 == 0, nullptr);
    }

    // The flag has to be set before join, or the thread's loop would not end; destroying a
    // std::thread that is still joinable would terminate the program.
    stop = true;
    eventThread.join();

    EXPECT_EQ (lane (noteNode), note);
    EXPECT_TRUE (note->parentTrack == group.get());
}
