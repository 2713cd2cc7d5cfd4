/*
 * Note lanes and trigger lanes are driven here through the ItemLaneTest fixture: a test edits
 * ValueTree nodes or calls the lane, lets settle run the lane's pending update, then compares the
 * lane's sorted lists, the published snapshots and the tree. Lists and snapshots are read after a
 * settle, while some effects are checked straight after the edit because the lane applies them on
 * the spot. A list or trigger taken from a lane has to be dropped again before a later update can
 * free it. The timeline, the undo manager and the played and viewed set indices are shared by the
 * steps of a test, so several tests reset them between cases.
 */
#include "tracks/ItemLaneTestFixture.h"

#include "process/ProcessWideState.h"

#include <array>

//==============================================================================
// Lists of every set, for both item lanes

TEST_F (ItemLaneTest, ItemsOfEverySetAreListedByStartAndByEndAndPublished)
{
    // The starts are added out of order, and the item at 0 is long enough to end after the one at
    // 960 (2000 against 1060). Sorting by start and by end therefore gives different lists, and
    // neither matches the order of adding.
    const auto fill = [] (juce::ValueTree trackNode)
    {
        const auto type = itemTypeOf (trackNode);

        for (auto [start, length] : { std::pair { 960, 100 }, std::pair { 0, 2000 }, std::pair { 1920, 480 } })
            addItemNode (trackNode, type, 0, start, length);

        // A single item in set 7 shows that the sets are kept apart: it must not turn up in the
        // lists of set 0.
        addItemNode (trackNode, type, 7, 480, 480);
    };

    // One lane of each kind loads its items with the project, the other gets them live.
    juce::ValueTree loadedNotes, loadedTriggers;

    for (bool loaded : { true, false })
    {
        SCOPED_TRACE (loaded ? "loaded" : "added live");

        if (loaded)
        {
            // The timeline goes before the nodes are added and is built again once they are
            // filled, so these lanes meet their items while loading and not through change
            // callbacks.
            timeline.reset();
            loadedNotes = addTrackNode (IDs::noteTrackNode, "Loaded notes");
            loadedTriggers = addTrackNode (IDs::triggerTrackNode, "Loaded triggers");
            fill (loadedNotes);
            fill (loadedTriggers);
            buildTimeline();
        }
        else
        {
            fill (noteTrack);
            fill (triggerTrack);
        }

        for (auto trackNode : loaded ? std::vector { loadedNotes, loadedTriggers } : std::vector { noteTrack, triggerTrack })
        {
            SCOPED_TRACE (trackNode.getType().toString());
            auto& l = laneOf (trackNode);
            settle (l);

            EXPECT_EQ (spansOf (l.getItemsByStart (0)), (Spans { { 0, 2000 }, { 960, 1060 }, { 1920, 2400 } }));
            // By end the order is 1060, 2000, 2400, so the item starting at 960 comes ahead of the
            // one starting at 0.
            EXPECT_EQ (spansOf (l.getItemsByEnd (0)), (Spans { { 960, 1060 }, { 0, 2000 }, { 1920, 2400 } }));
            EXPECT_EQ (spansOf (l.getItemsByStart (7)), (Spans { { 480, 960 } }));
            EXPECT_EQ (publishedSpans (l, 0), spansOf (l.getItemsByStart (0)));
            EXPECT_EQ (publishedSpans (l, 7), (Spans { { 480, 960 } }));
            EXPECT_EQ (l.takeItems (3), nullptr) << "a set that never had items publishes nothing";
            // The drop closes the take above even though that returned null, so each take in this
            // test has its drop.
            l.dropItems (3);

            for (auto& item : l.getItemsByStart (0))
                EXPECT_EQ (item->track, &l);

            // A moved item is re-sorted in both lists by the next update.
            contentSetOf (trackNode, 0).getChild (0).setProperty (IDs::startTicks, 3000, nullptr);
            settle (l);
            // Child 0 is the first node added, 960 with a length of 100. Moving its start to 3000
            // keeps the length, so it ends at 3100 and goes from the middle to the end by start,
            // and from the front to the end by end.
            EXPECT_EQ (spansOf (l.getItemsByStart (0)), (Spans { { 0, 2000 }, { 1920, 2400 }, { 3000, 3100 } }));
            EXPECT_EQ (spansOf (l.getItemsByEnd (0)), (Spans { { 0, 2000 }, { 1920, 2400 }, { 3000, 3100 } }));

            const auto range = l.getContentRange();
            EXPECT_EQ (range.start, 0);
            EXPECT_EQ (range.end, 3100);
        }
    }

    // The range depends on the viewed set, and set 3 has no items. Its start then lies above its
    // end, so end minus start is no usable length for an empty set. The index goes back to 0
    // afterwards.
    viewedSetIndex = 3;
    EXPECT_EQ (notes().getContentRange().start, 1410065408) << "an empty viewed set has the nothing-range";
    EXPECT_EQ (notes().getContentRange().end, 0);
    viewedSetIndex = 0;
}

// A set node whose index is out of range must neither reach a list nor be written to. Both ways in
// are covered: sets already stored when the lane is built, and sets added to a live lane.
TEST_F (ItemLaneTest, SetIndexOutsideTheSetsIsSkippedAndLeftUntouched)
{
    // The item is built by hand with just a start and a duration. Those two properties are the
    // baseline for the count checked below: a lane that adopted the item would add a guid and
    // more, and the count would rise above 2.
    const auto damagedSet = [] (juce::ValueTree trackNode, int setIndex)
    {
        juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, setIndex } });
        set.appendChild (juce::ValueTree (itemTypeOf (trackNode), { { IDs::startTicks, 0 }, { IDs::durationTick, 480 } }), nullptr);
        // The set gets its item before it is attached, so a live lane is told about the set and
        // its content in a single addition.
        trackNode.getOrCreateChildWithName (IDs::contentSets, nullptr).appendChild (set, nullptr);
        return set;
    };

    // Stored with the project, and added while it is open.
    timeline.reset();
    auto loadedNotes = addTrackNode (IDs::noteTrackNode, "Loaded");
    // Cut to eight bits, 256 would become 0. The healthy item therefore sits in set 0, where a
    // wrongly adopted second item would show up in the list.
    std::vector<juce::ValueTree> damaged { damagedSet (loadedNotes, 256), damagedSet (loadedNotes, -1) };
    addItemNode (loadedNotes, IDs::noteNode, 0, 0, 480);
    buildTimeline();

    for (auto trackNode : { noteTrack, triggerTrack })
        for (int index : { 300, -5, 1 << 20 })
            damaged.push_back (damagedSet (trackNode, index));

    for (auto& set : damaged)
    {
        const auto item = set.getChild (0);
        EXPECT_EQ (item.getNumProperties(), 2) << "no guid, colour or seconds written";
    }

    auto& loaded = laneOf (loadedNotes);
    settle (loaded);
    EXPECT_EQ (spansOf (loaded.getItemsByStart (0)), (Spans { { 0, 480 } }));

    for (int set = 1; set < TimelineTrack::numSets; ++set)
        EXPECT_TRUE (loaded.getItemsByStart (set).empty()) << set;

    // Edits and removals inside a damaged set reach no list either.
    damaged[2].getChild (0).setProperty (IDs::startTicks, 960, &undo);
    // Entries 0 and 1 of the vector are the stored sets, so entry 2 is the first one added live:
    // index 300 in the note lane. Cut to eight bits that is 300 - 256 = 44, the set checked below.
    damaged[2].removeAllChildren (&undo);
    settle (notes());
    EXPECT_FALSE (notes().hasContent (44)) << "300 is not set 44";
}

//==============================================================================
// Inserting and removing time, for both item lanes

TEST_F (ItemLaneTest, RemovingTimeCutsEveryItemInTheRange)
{
    // What lies inside [960, 1920) is cut out and what lies behind it moves 960 ticks to the left.
    // In the first case 480-1440 loses its tail and becomes 480-960, 1200-1500 vanishes, 1800-2400
    // keeps its last 480 ticks as 960-1440, and 2400-2880 moves to 1440-1920.
    struct Case
    {
        const char* name;
        // Both lists are written in order of start, because they are compared directly with
        // getItemsByStart.
        Spans before, after;
    };

    // Removing [960, 1920).
    const Case cases[] {
        { "the lane's own example",
          { { 0, 480 }, { 480, 1440 }, { 1200, 1500 }, { 1800, 2400 }, { 2400, 2880 } },
          { { 0, 480 }, { 480, 960 }, { 960, 1440 }, { 1440, 1920 } } },
        { "a long item before one that ends before the range is still cut",
          { { 0, 1500 }, { 100, 200 } },
          { { 0, 960 }, { 100, 200 } } },
        { "an item starting exactly at the end of the range moves",
          { { 0, 480 }, { 1920, 2400 } },
          { { 0, 480 }, { 960, 1440 } } },
        { "an item ending exactly at the end of the range is trimmed",
          { { 480, 1920 }, { 2000, 2100 } },
          { { 480, 960 }, { 1040, 1140 } } },
        { "across the whole range it gets shorter",
          { { 0, 2400 } },
          { { 0, 1440 } } },
        { "starting inside and ending after it starts at the range",
          { { 1200, 2400 } },
          { { 960, 1440 } } },
        { "inside the range, ends included, it goes",
          { { 960, 1920 }, { 1000, 1000 } },
          {} },
        { "ending exactly at the range's start it stays",
          { { 0, 960 } },
          { { 0, 960 } } },
    };

    for (auto trackNode : { noteTrack, triggerTrack })
    {
        auto& l = laneOf (trackNode);
        trackNode.setProperty (IDs::contentDurationType, 1, nullptr); // free lengths: nothing re-timed

        for (const auto& c : cases)
        {
            SCOPED_TRACE (trackNode.getType().toString() + ": " + c.name);
            auto set = contentSetOf (trackNode, 2);
            set.removeAllChildren (nullptr);

            for (auto [start, end] : c.before)
                addItemNode (trackNode, itemTypeOf (trackNode), 2, start, end - start);

            settle (l);
            // Clearing the history and opening a new transaction leaves removeTime as the content
            // of the step. Without this the undo below could also take back the setup and would
            // not end at the case's starting spans.
            undo.clearUndoHistory();
            undo.beginNewTransaction();
            l.removeTime (2, 960, 1920);
            settle (l);

            EXPECT_EQ (nodeSpans (trackNode, 2), c.after);
            EXPECT_EQ (spansOf (l.getItemsByStart (2)), c.after);
            EXPECT_EQ (publishedSpans (l, 2), c.after);

            undo.undo();
            settle (l);
            EXPECT_EQ (nodeSpans (trackNode, 2), c.before) << "one undo step restores the set";
            EXPECT_EQ (spansOf (l.getItemsByStart (2)), c.before);
        }
    }
}

// An item moves by delta when its start is greater than the given tick. An item starting exactly
// at the tick stays where it is, and lengths do not change.
TEST_F (ItemLaneTest, InsertingTimeMovesItemsStartingAfterTheTick)
{
    struct Case
    {
        int atTick, delta;
        Spans after;
    };

    // With tick 480 the item at 480 stays, while 960 becomes 1200 and 1500 becomes 1740. Moving
    // the item at 0 as well takes a tick of -1. With tick 1500 nothing starts later, so the set is
    // unchanged.
    const Spans before { { 0, 480 }, { 480, 960 }, { 960, 1200 }, { 1500, 1600 } };
    const Case cases[] {
        { 480, 240, { { 0, 480 }, { 480, 960 }, { 1200, 1440 }, { 1740, 1840 } } },
        { -1, 100, { { 100, 580 }, { 580, 1060 }, { 1060, 1300 }, { 1600, 1700 } } },
        { 1500, 480, before },
    };

    for (auto trackNode : { noteTrack, triggerTrack })
    {
        auto& l = laneOf (trackNode);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (trackNode.getType().toString() + " at " + juce::String (c.atTick));
            // The set is refilled for each case, since the insertion before it is not undone and
            // would shift the starting positions.
            contentSetOf (trackNode, 0).removeAllChildren (nullptr);

            for (auto [start, end] : before)
                addItemNode (trackNode, itemTypeOf (trackNode), 0, start, end - start);

            settle (l);
            l.insertTime (0, c.atTick, c.delta);
            settle (l);
            EXPECT_EQ (nodeSpans (trackNode, 0), c.after);
            EXPECT_EQ (spansOf (l.getItemsByStart (0)), c.after);
        }
    }
}

//==============================================================================
// Item objects by guid

TEST_F (ItemLaneTest, ItemsKeepTheirObjectAcrossDeleteUndoRedoAndMovesBetweenLanes)
{
    for (auto trackNode : { noteTrack, triggerTrack })
    {
        SCOPED_TRACE (trackNode.getType().toString());
        auto& l = laneOf (trackNode);
        auto otherNotes = addTrackNode (trackNode.getType(), "Other");
        auto& other = laneOf (otherNotes);
        auto set = contentSetOf (trackNode, 0);
        auto first = addItemNode (trackNode, itemTypeOf (trackNode), 0, 0, 480);
        auto node = addItemNode (trackNode, itemTypeOf (trackNode), 0, 960, 480);
        settle (l);

        const auto guid = node[IDs::guid].toString();
        ASSERT_EQ (guid.length(), 32) << "given by the object the lane made";
        // The item at 960 sorts after the one at 0, hence index 1. This shared pointer keeps the
        // object alive for the whole pass, which the redo step below relies on, and it is released
        // only at the end.
        auto object = l.getItemsByStart (0)[1];
        ASSERT_EQ (object->item, node);
        // The registry holds weak references, so it can find an object by guid without keeping it
        // alive.
        EXPECT_EQ (contentRegistry[guid].lock(), object);

        // Deleted and undone before the lane's next update: same object, same place.
        undo.beginNewTransaction();
        set.removeChild (node, &undo);
        // A removed item is parked under its guid until the next update. An undo that comes first
        // takes it out of there again, which is why removedItems is empty after the settle below.
        EXPECT_EQ (l.removedItems.count (guid), 1u);
        undo.undo();
        settle (l);
        EXPECT_EQ (l.getItemsByStart (0)[1], object);
        EXPECT_EQ (l.getItemsByStart (0).size(), 2u);
        EXPECT_TRUE (l.removedItems.empty());

        // Redo, then undo after the update: the registry hands the object back while
        // something still holds it.
        std::weak_ptr<TriggerNoteBase> watch = object;
        undo.redo();
        // This update ends the parking, so from here on it is the test's own pointer that lets the
        // registry find the object when the undo brings the node back with the same guid.
        settle (l);
        EXPECT_EQ (spansOf (l.getItemsByStart (0)), (Spans { { 0, 480 } }));
        EXPECT_EQ (publishedSpans (l, 0), (Spans { { 0, 480 } }));
        EXPECT_FALSE (watch.expired()) << "the test still holds it";
        undo.undo();
        settle (l);
        EXPECT_EQ (l.getItemsByStart (0)[1], object);

        // Moved to another set of the same lane before the update.
        set.removeChild (node, &undo);
        // A ValueTree node has one parent at a time, so it leaves set 0 before it joins set 4.
        // Both steps happen before the update, and the lane must treat the pair as a move: the
        // object stays and its setIndex changes.
        contentSetOf (trackNode, 4).appendChild (node, &undo);
        settle (l);
        EXPECT_EQ (l.getItemsByStart (4).size(), 1u);
        EXPECT_EQ (l.getItemsByStart (4)[0], object);
        EXPECT_EQ (object->setIndex, 4);
        EXPECT_EQ (spansOf (l.getItemsByStart (0)), (Spans { { 0, 480 } }));
        EXPECT_EQ (spansOf (l.getItemsByEnd (4)), (Spans { { 960, 1440 } }));

        // Moved to another lane: the same object, now that lane's.
        contentSetOf (trackNode, 4).removeChild (node, &undo);
        contentSetOf (otherNotes, 0).appendChild (node, &undo);
        // The object changes its owner as soon as the node is appended, before either lane has
        // updated. The lists catch up later, which is why both lanes are settled before they are
        // compared.
        EXPECT_EQ (object->track, &other);
        settle (l);
        settle (other);
        EXPECT_TRUE (l.getItemsByStart (4).empty());
        ASSERT_EQ (other.getItemsByStart (0).size(), 1u);
        EXPECT_EQ (other.getItemsByStart (0)[0], object);
        EXPECT_EQ (publishedSpans (other, 0), (Spans { { 960, 1440 } }));

        // Deleted without undo: gone from every list at the next update, and destroyed.
        contentSetOf (otherNotes, 0).removeChild (node, nullptr);
        settle (other);
        EXPECT_TRUE (other.getItemsByStart (0).empty());
        EXPECT_TRUE (publishedSpans (other, 0).empty());
        // The weak pointer is taken before the last strong one is reset. If a list, a published
        // snapshot or the parking place of either lane still held the object, it would not expire
        // here.
        std::weak_ptr<TriggerNoteBase> gone = object;
        object.reset();
        EXPECT_TRUE (gone.expired()) << "no lane holds it any more";
        EXPECT_EQ (spansOf (l.getItemsByStart (0)), (Spans { { 0, 480 } })) << "the other item stayed";
        EXPECT_EQ (l.getItemsByStart (0)[0]->item, first);
    }
}

// Here the node removed is the set, so no removal is reported for the single items, and the lane
// has to clear them from both lists itself.
TEST_F (ItemLaneTest, SetRemovedAsAWholeTakesItsItemsAlong)
{
    auto& l = notes();
    addItemNode (noteTrack, IDs::noteNode, 5, 0, 480);
    addItemNode (noteTrack, IDs::noteNode, 5, 480, 480);
    settle (l);
    std::weak_ptr<TriggerNoteBase> watch = l.getItemsByStart (5)[0];

    auto set = contentSetOf (noteTrack, 5);
    set.getParent().removeChild (set, &undo);
    settle (l);
    EXPECT_TRUE (l.getItemsByStart (5).empty());
    EXPECT_TRUE (l.getItemsByEnd (5).empty());
    EXPECT_TRUE (watch.expired());

    // The old objects are already destroyed, as the expired pointer shows, so the lane has to make
    // new ones from the nodes the undo brings back.
    undo.undo();
    settle (l);
    EXPECT_EQ (spansOf (l.getItemsByStart (5)), (Spans { { 0, 480 }, { 480, 960 } }));
}

//==============================================================================
// Hand-over to the event thread

TEST_F (ItemLaneTest, ListTheEventThreadWalksOutlivesItsReplacement)
{
    for (auto trackNode : { noteTrack, triggerTrack })
    {
        SCOPED_TRACE (trackNode.getType().toString());
        auto& l = laneOf (trackNode);
        addItemNode (trackNode, itemTypeOf (trackNode), 0, 0, 480);
        settle (l);

        const auto* walked = l.takeItems (0); // the event thread is inside this list
        ASSERT_NE (walked, nullptr);
        // Only a weak reference is kept, so the item's life depends on the list being walked and
        // not on the test.
        std::weak_ptr<TriggerNoteBase> first = (*walked)[0];

        contentSetOf (trackNode, 0).removeAllChildren (nullptr);
        addItemNode (trackNode, itemTypeOf (trackNode), 0, 960, 480);
        settle (l);

        // The tree no longer contains the item at 0, yet the retired list still owns it, so the
        // reader can finish its pass with the old values.
        EXPECT_TRUE (l.contentSlots[0].handOver.hasRetiredSnapshots());
        ASSERT_EQ (walked->size(), 1u) << "still readable";
        EXPECT_EQ ((*walked)[0]->startTicks, 0);
        EXPECT_FALSE (first.expired()) << "the list the reader holds keeps its items";

        l.dropItems (0);
        // The drop tells the lane that the reader is out, and this update then lets the retired
        // list go, along with the last hold on its item.
        settle (l);
        EXPECT_FALSE (l.contentSlots[0].handOver.hasRetiredSnapshots()) << "freed by the lane's next update";
        EXPECT_TRUE (first.expired());
        EXPECT_EQ (publishedSpans (l, 0), (Spans { { 960, 1440 } }));

        // The lane's own actions and the console target are released the same way.
        trackNode.setProperty (IDs::trackIsMa3, true, nullptr);
        settle (l);
        // Both are taken before the rename and dropped after it, so the new versions are published
        // while the old ones are still in use.
        const auto* actions = l.takeTrackTriggers();
        const auto* console = l.takeMa3Trigger();
        ASSERT_NE (actions, nullptr);
        ASSERT_NE (console, nullptr);

        trackNode.setProperty (IDs::name, trackNode[IDs::name].toString() + "!", nullptr); // recompiles both
        settle (l);
        EXPECT_TRUE (l.publishedTrackTriggers.hasRetiredSnapshots());
        EXPECT_TRUE (l.consoleTarget.hasRetiredSnapshots());
        EXPECT_EQ (console->datapool, "Default") << "still readable";

        l.dropTrackTriggers();
        l.dropMa3Trigger();
        settle (l);
        EXPECT_FALSE (l.publishedTrackTriggers.hasRetiredSnapshots()) << "freed by the lane's next update";
        EXPECT_FALSE (l.consoleTarget.hasRetiredSnapshots());
        juce::ignoreUnused (actions);
    }
}

//==============================================================================
// Lane settings

TEST_F (ItemLaneTest, TriggerOffsetIsHeldWithinOneSecond)
{
    struct Case
    {
        // A juce::var lets the table hold text too: a stored "-40" must come out as the number
        // -40.
        juce::var stored;
        int kept;
    };

    const Case cases[] { { 2500, 1000 }, { -1000, -1000 }, { 1000, 1000 }, { -3000, -1000 }, { 250, 250 }, { "-40", -40 } };

    for (auto trackNode : { noteTrack, triggerTrack })
    {
        auto& l = laneOf (trackNode);
        EXPECT_EQ ((int) trackNode[IDs::triggerOffsetMs], 0) << "written when missing";

        for (const auto& c : cases)
        {
            SCOPED_TRACE (trackNode.getType().toString() + " " + c.stored.toString());
            trackNode.setProperty (IDs::triggerOffsetMs, c.stored, &undo);
            EXPECT_EQ (l.getTriggerOffsetMs(), c.kept);
            EXPECT_EQ ((int) trackNode[IDs::triggerOffsetMs], c.kept);
        }
    }
}

// The lane adds the console node when trackIsMa3 is switched on and removes it when it is switched
// off, within the same undo step. Since undo restores the node itself, the lane must not add a
// second one when it hears the property change back.
TEST_F (ItemLaneTest, ConsoleNodeFollowsTrackIsMa3WithoutDoublingOnUndo)
{
    for (auto trackNode : { noteTrack, triggerTrack })
    {
        SCOPED_TRACE (trackNode.getType().toString());
        auto& l = laneOf (trackNode);
        // The children are counted, not just looked up, because a lookup by type would find the
        // first node and miss a double.
        const auto count = [&] { int n = 0; for (const auto& c : trackNode) n += c.hasType (IDs::ma3Node) ? 1 : 0; return n; };

        undo.beginNewTransaction();
        trackNode.setProperty (IDs::trackIsMa3, true, &undo);
        ASSERT_EQ (count(), 1);
        const auto ma3 = trackNode.getChildWithName (IDs::ma3Node);
        EXPECT_EQ (ma3[IDs::datapool].toString(), "Default");
        EXPECT_EQ (ma3[IDs::sequence].toString(), trackNode[IDs::name].toString());
        EXPECT_EQ ((int) ma3[IDs::actionType], 23);
        EXPECT_TRUE ((bool) ma3[IDs::trackNameAsSequence]);

        // This calls the listeners although the value has not changed, so the lane sees trackIsMa3
        // as true a second time while its node is already there.
        trackNode.sendPropertyChangeMessage (IDs::trackIsMa3);
        EXPECT_EQ (count(), 1) << "switching on again does nothing";

        settle (l);
        const auto* target = l.takeMa3Trigger();
        ASSERT_NE (target, nullptr);
        EXPECT_EQ (target->datapool, "Default");
        EXPECT_EQ (target->sequence, trackNode[IDs::name].toString());
        EXPECT_EQ (target->actionType, 23);
        l.dropMa3Trigger();

        // The sequence is the lane's name as long as it follows it.
        trackNode.setProperty (IDs::name, "Renamed " + trackNode[IDs::name].toString(), &undo);
        settle (l);
        EXPECT_EQ (l.takeMa3Trigger()->sequence, trackNode[IDs::name].toString());
        l.dropMa3Trigger();
        // Cuts the added prefix off again, so the lane gets its former name back for the steps
        // that follow.
        trackNode.setProperty (IDs::name, trackNode[IDs::name].toString().fromFirstOccurrenceOf ("Renamed ", false, false), &undo);

        // A new transaction keeps the switch-off apart from the renames, so one undo brings back
        // just the property and its node.
        undo.beginNewTransaction();
        trackNode.setProperty (IDs::trackIsMa3, false, &undo);
        EXPECT_EQ (count(), 0);
        settle (l);
        EXPECT_EQ (l.takeMa3Trigger(), nullptr);
        l.dropMa3Trigger();

        undo.undo();
        EXPECT_EQ (count(), 1) << "undo restores the node, the lane adds none";
        undo.redo();
        EXPECT_EQ (count(), 0);
        undo.undo();
        EXPECT_EQ (count(), 1);
        undo.clearUndoHistory();
        // Switched off without undo and with the history already cleared, the lane is left without
        // a console node, and the next lane's pass starts with an empty history.
        trackNode.setProperty (IDs::trackIsMa3, false, nullptr);
    }
}

//==============================================================================
// Live recording

TEST_F (ItemLaneTest, LiveRecordingByDurationTypeAndFixedLength)
{
    struct Case
    {
        juce::ValueTree* trackNode;
        int durationTypeProperty;
        bool fixedLength;
        // Ticks between press and release. An open item released after 10 ticks still gets 40,
        // while 100 stays 100. For an item finished at the press the release changes nothing, so
        // type 2 keeps its length of 1.
        int releaseAfter;
        int expectedLength; // -1: the lane's default length for the kind
        bool recorded;      // an open item that grows until the release
    };

    const Case cases[] {
        { &noteTrack, 1, false, 10, 40, true },
        { &noteTrack, 1, false, 100, 100, true },
        { &noteTrack, 1, true, 100, -1, false },
        { &noteTrack, 2, false, 100, 1, false },
        { &noteTrack, 2, true, 100, 1, false },
        { &noteTrack, 3, false, 100, -1, false }, // span notes get a finished length
        { &triggerTrack, 1, false, 10, 40, true },
        { &triggerTrack, 1, true, 100, -1, false },
        { &triggerTrack, 2, false, 100, 1, false },
        { &triggerTrack, 3, false, 300, 300, true }, // span does not force one on trigger items
    };

    // Played and viewed set differ on purpose: a recording that went to the viewed set would leave
    // set 6 empty and fail the count below.
    playedSetIndex = 6;
    viewedSetIndex = 0;

    for (const auto& c : cases)
    {
        auto trackNode = *c.trackNode;
        SCOPED_TRACE (trackNode.getType().toString() + " type " + juce::String (c.durationTypeProperty)
                      + (c.fixedLength ? " fixed" : ""));
        auto& l = laneOf (trackNode);
        trackNode.setProperty (IDs::contentDurationType, c.durationTypeProperty, nullptr);
        contentSetOf (trackNode, 6).removeAllChildren (nullptr);
        undo.clearUndoHistory();

        undo.beginNewTransaction();
        // The item lands in set 6 although 99 is passed here, so the set comes from playedSetIndex
        // and not from this argument.
        l.inputPressed (960, 99, c.fixedLength);
        EXPECT_EQ (l.isRecording(), c.recorded);
        ASSERT_EQ (itemCount (trackNode, 6), 1) << "in the played set";
        const auto item = contentSetOf (trackNode, 6).getChild (0);
        EXPECT_EQ ((int) item[IDs::startTicks], 960);
        EXPECT_EQ (item[IDs::name].toString(), trackNode == noteTrack ? "Untitled note" : "");

        l.inputReleased (960 + c.releaseAfter);
        EXPECT_FALSE (l.isRecording());
        // The default length is asked of the lane for the same start tick, so the table does not
        // repeat a number that depends on the lane.
        const int expected = c.expectedLength >= 0 ? c.expectedLength : l.getDefaultContentDuration (l.trackType, 960);
        EXPECT_EQ ((int) item[IDs::durationTick], expected);

        settle (l);
        ASSERT_EQ (l.getItemsByStart (6).size(), 1u);
        EXPECT_EQ (l.getItemsByStart (6)[0]->item, item);
        // The history was cleared before the press, so what can be undone now comes from the
        // recording.
        EXPECT_TRUE (undo.canUndo());
    }

    // A second press closes the open item first.
    noteTrack.setProperty (IDs::contentDurationType, 1, nullptr);
    contentSetOf (noteTrack, 6).removeAllChildren (nullptr);
    notes().inputPressed (0, 6, false);
    // The press at 1000 ends the item begun at 0, giving it 1000 ticks, and opens another. The
    // release at 1500 closes that one with 1500 - 1000 = 500.
    notes().inputPressed (1000, 6, false);
    EXPECT_EQ ((int) contentSetOf (noteTrack, 6).getChild (0)[IDs::durationTick], 1000);
    EXPECT_TRUE (notes().isRecording());
    notes().inputReleased (1500);
    EXPECT_EQ ((int) contentSetOf (noteTrack, 6).getChild (1)[IDs::durationTick], 500);

    playedSetIndex = 0;
}

// Set 9 does not exist at first, so the press makes the set and its item in one transaction. The
// fixed length finishes the item at once, so no recording is left open when the undo takes it
// away.
TEST_F (ItemLaneTest, MissingSetIsMadeForARecordingWithOneUndoStep)
{
    playedSetIndex = 9;
    undo.beginNewTransaction();
    notes().inputPressed (480, 9, true);
    EXPECT_EQ (itemCount (noteTrack, 9), 1);
    undo.undo();
    EXPECT_EQ (itemCount (noteTrack, 9), 0);
    settle (notes());
    EXPECT_TRUE (notes().getItemsByStart (9).empty());
    playedSetIndex = 0;
}

//==============================================================================
// Note lane

TEST_F (ItemLaneTest, NoteLaneSortsAndRetimesEachSetWhenLoaded)
{
    timeline.reset();
    auto span = addTrackNode (IDs::noteTrackNode, "Span");
    span.setProperty (IDs::contentDurationType, 3, nullptr);

    // Stored out of order, with lengths that do not span.
    for (auto [start, length, fadeIn] : { std::array { 1920, 480, 240 }, std::array { 0, 100, 0 }, std::array { 960, 100, 0 } })
        addItemNode (span, IDs::noteNode, 1, start, length, { { IDs::fadeIn, fadeIn } });

    buildTimeline();
    auto& l = laneOf (span);
    settle (l);
    // The note at 960 ends at 1920 + 240 = 2160, overlapping the next one by its fade-in. The
    // first ends at 960 because the second has no fade-in, and the last has no successor and keeps
    // 1920 + 480 = 2400.
    EXPECT_EQ (spansOf (l.getItemsByStart (1)), (Spans { { 0, 960 }, { 960, 2160 }, { 1920, 2400 } }))
        << "each note reaches the next one's fade-in; the last keeps its end";

    // A changed fade-in re-fits the note before it at once.
    contentSetOf (span, 1).getChild (0).setProperty (IDs::fadeIn, 480, nullptr);
    // Child 0 is still the node at 1920, since sorting the lists leaves the order in the tree
    // alone. Its new fade-in of 480 stretches the note at 960 to 2400, a length of 1440, and no
    // settle is needed for that.
    EXPECT_EQ (l.getItemsByStart (1)[1]->durationTicks, 1920 - 960 + 480);
}

// The message travels as a property change on the note lane's node, which a listener on the parent
// also hears. Nothing is stored under that name, so the message leaves no trace in the project.
TEST_F (ItemLaneTest, NoteLaneTellsItsGroupWhenItsContentChanges)
{
    struct Watcher : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& p) override
        {
            // Adding items sets other properties as well, and those changes reach this listener
            // too, so just the one identifier is counted.
            messages += p == IDs::groupContentChangeMessage ? 1 : 0;
        }

        int messages = 0;
    };

    Watcher watcher;
    // The handle stays in a named variable until the listener is removed. A listener added to a
    // temporary handle would be gone with it, and the count would stay at 0.
    auto tracksNode = regular(); // listeners belong to the handle
    tracksNode.addListener (&watcher);
    addItemNode (noteTrack, IDs::noteNode, 0, 0, 480);
    addItemNode (triggerTrack, IDs::triggerNodeType, 0, 0, 480);
    settle (notes());
    settle (triggers());
    EXPECT_EQ (watcher.messages, 1) << "note lanes only";
    EXPECT_FALSE (noteTrack.hasProperty (IDs::groupContentChangeMessage)) << "nothing stored";
    tracksNode.removeListener (&watcher);
}
