/*
 * Checks lanes of trigger and note items as a whole: the action record a trigger lane publishes
 * for its items, the lengths it gives them, and whether a lane may fire inside or outside a
 * blocked group. Each case edits the value tree, calls settle() where the result comes from a
 * later update, and then looks at the lane. As with single items, each record taken from the lane
 * is dropped again after use.
 */
#include "tracks/ItemLaneTestFixture.h"

#include "tracks/GroupTrack.h"

//==============================================================================
TEST_F (ItemLaneTest, TriggerItemsFireTheLanesOwnActions)
{
    auto& l = triggers();
    settle (l);
    // A lane without actions still publishes a record, so null would mean that nothing was
    // compiled yet.
    const auto* none = l.takeTrackTriggers();
    ASSERT_NE (none, nullptr) << "compiled by the first update";
    EXPECT_TRUE (none->isEmpty());
    l.dropTrackTriggers();

    auto actions = triggerTrack.getChildWithName (IDs::triggersNode);
    ASSERT_TRUE (actions.isValid()) << "made with the lane";
    actions.appendChild (juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, 2 }, { IDs::triggerMoment, 1 },
                                                                { IDs::oscMessage, "/$trackname/go" } }),
                         &undo);
    settle (l);
    const auto* record = l.takeTrackTriggers();
    ASSERT_NE (record, nullptr);
    ASSERT_EQ (record->oscActions[0].size(), 1u);
    // The lane is named "FX", which replaces the placeholder when the record is compiled.
    EXPECT_EQ (record->oscActions[0][0].message, "/FX/go");
    l.dropTrackTriggers();

    // An item added changes nothing of the lane's actions; an edited action recompiles.
    actions.getChild (0).setProperty (IDs::oscMessage, "/b", &undo);
    settle (l);
    EXPECT_EQ (l.takeTrackTriggers()->oscActions[0][0].message, "/b");
    l.dropTrackTriggers();

    auto item = addItemNode (triggerTrack, IDs::triggerNodeType, 0, 0, 480);
    settle (l);
    // The item itself has no record to give; its lane holds the actions.
    EXPECT_EQ (l.getItemsByStart (0)[0]->takeTriggerInfo(), nullptr) << "trigger items carry no actions";
    l.getItemsByStart (0)[0]->dropTriggerInfo();
    EXPECT_FALSE (item.hasProperty (IDs::name));
}

//==============================================================================
TEST_F (ItemLaneTest, TriggerLaneSpanRunsTheLastItemToTheSetsEnd)
{
    auto setNode = timeline->masterSets.getChild (0);
    setNode.setProperty (IDs::startTicks, 0, nullptr);
    setNode.setProperty (IDs::durationTick, 7680, nullptr);
    ASSERT_TRUE (timeline->getSetList()[0].inUse.load());

    // The same three items go into a set in use and into one that is not. Only the item at 960 has
    // a fade-in.
    for (int set : { 0, 12 })
        for (int start : { 0, 960, 1920 })
            addItemNode (triggerTrack, IDs::triggerNodeType, set, start, 10, { { IDs::fadeIn, start == 960 ? 120 : 0 } });

    auto& l = triggers();
    settle (l);
    triggerTrack.setProperty (IDs::contentDurationType, 3, &undo);
    settle (l);

    // The first item ends at 960 + 120 = 1080, the second at 1920 because the next has no fade-in,
    // and the last at the set's end, 7680.
    EXPECT_EQ (spansOf (l.getItemsByStart (0)), (Spans { { 0, 1080 }, { 960, 1920 }, { 1920, 7680 } }))
        << "into the next item's fade-in; the last to the end of its set in use";
    // One bar is 1920 ticks here, so the last item ends at 1920 + 1920 = 3840.
    EXPECT_EQ (spansOf (l.getItemsByStart (12)), (Spans { { 0, 1080 }, { 960, 1920 }, { 1920, 3840 } }))
        << "a set not in use: one bar";

    // Adding an item does not re-time its neighbours; an edit of the set does.
    addItemNode (triggerTrack, IDs::triggerNodeType, 0, 480, 10);
    settle (l);
    // Still 1080, although an item now starts at 480.
    EXPECT_EQ (l.getItemsByStart (0)[0]->durationTicks, 1080);
    // The 5 written here does not last: the edit re-times the set, and the first item now ends
    // where the new one starts, at 480.
    contentSetOf (triggerTrack, 0).getChild (0).setProperty (IDs::durationTick, 5, nullptr);
    settle (l);
    EXPECT_EQ (l.getItemsByStart (0)[0]->durationTicks, 480);

    triggerTrack.setProperty (IDs::contentDurationType, 2, &undo);
    settle (l);
    EXPECT_EQ (spansOf (l.getItemsByStart (12)), (Spans { { 0, 1 }, { 960, 961 }, { 1920, 1921 } }));

    triggerTrack.setProperty (IDs::contentDurationType, 1, &undo);
    settle (l);
    // Each item gets 1920 ticks from its own start, so neighbours may overlap: 960 + 1920 = 2880.
    EXPECT_EQ (spansOf (l.getItemsByStart (12)), (Spans { { 0, 1920 }, { 960, 2880 }, { 1920, 3840 } }))
        << "leaving one-tick items makes each one bar long";
}

//==============================================================================
TEST_F (ItemLaneTest, LaneLeavingABlockedGroupFiresAgain)
{
    for (auto type : { IDs::triggerTrackNode, IDs::noteTrackNode })
    {
        SCOPED_TRACE (type.toString());
        auto groupNode = addTrackNode (IDs::groupTrackNode, "G " + type.toString());
        auto laneNode = addTrackNode (type, "in " + type.toString(), groupNode);
        auto& l = laneOf (laneNode);
        groupNode.setProperty (IDs::triggersBlocked, true, &undo);
        // The lane's own property is not set; it is the group that blocks it.
        ASSERT_FALSE (l.areTriggersEnabled());

        // The strip's drag: the lane object stays, its node moves to the top level.
        laneNode.setProperty (IDs::suppressDeletion, true, nullptr);
        // Both flags are set before the node leaves the group, so that removing and adding it
        // keeps the same lane object.
        laneNode.setProperty (IDs::suppressCreation, true, nullptr);
        groupNode.removeChild (laneNode, &undo);
        regular().appendChild (laneNode, &undo);

        EXPECT_EQ (&laneOf (laneNode), &l);
        // The block inherited from the group must be cleared by the move itself, as no update is
        // run here.
        EXPECT_FALSE (l.blockedByParent);
        EXPECT_TRUE (l.areTriggersEnabled());

        // Its own blocking still counts.
        laneNode.setProperty (IDs::triggersBlocked, true, &undo);
        EXPECT_FALSE (l.areTriggersEnabled());
    }
}
