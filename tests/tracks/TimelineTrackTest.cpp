/*
 * Exercises TimelineTrack on a whole timeline: the defaults it writes into its node, its content
 * sets, mute and solo, restriction to one set, re-timing, layout, pinning and the reading of
 * damaged numbers. The usual order is to fill the project tree, call buildTimeline, fetch the lane
 * with lane(), then change node properties and check both node and lane. Effects on other lanes
 * and questions to the user pass through the message loop, so such tests run it before they check.
 * The viewed and played set and the default durations are state outside the lanes that tests set
 * themselves.
 */
#include "tracks/TrackTestFixture.h"

#include "support/TestSupport.h"
#include "tempo/SignatureTrack.h"
#include "timeline/ViewStateSaver.h"
#include "tracks/TrackStrip.h"
#include "tracks/ViewAxis.h"

#include <limits>

using testing_support::runMessageLoopUntil;

namespace
{
/** Item with the fields the re-timing reads; fitToNext as the item model does it. */
struct RetimedItem
{
    int startTicks = 0, durationTick = 0, fadeIn = 0, fadeOut = 0;
    bool last = false;

    void fitToNext (int endTick, int fadeOutTicks, bool isLast)
    {
        // The item runs past endTick by its fade-out, so that it overlaps the next one while
        // fading. A start of 0 with endTick 480 and a fade-out of 30 gives 510.
        durationTick = endTick + fadeOutTicks - startTicks;
        // Re-timing can make an item shorter than its fade-in, which is then cut to the new
        // length.
        fadeIn = juce::jmin (fadeIn, durationTick);
        fadeOut = fadeOutTicks;
        last = isLast;
    }
};

using ItemList = std::vector<std::shared_ptr<RetimedItem>>;

// Each triple is start, length and fade-in, while fadeOut and last keep their defaults. Items stay
// in the order given, which the calls below make ascending by start, as re-timing looks at
// neighbours.
ItemList makeItems (std::initializer_list<std::array<int, 3>> startLengthFadeIn)
{
    ItemList items;

    for (auto& [start, length, fadeIn] : startLengthFadeIn)
        items.push_back (std::make_shared<RetimedItem> (RetimedItem { start, length, fadeIn }));

    return items;
}

// One ARGB number lets a check compare alpha and colour together.
juce::uint32 buttonColour (juce::Button& b)
{
    return b.findColour (juce::TextButton::buttonColourId).getARGB();
}
} // namespace

//==============================================================================
TEST_F (TrackTest, ConstructionFillsMissingPropertiesAndNames)
{
    // Takes the plain default name before the timeline is built, so the note lane added below has
    // to become "note track 2".
    addTrackNode (IDs::noteTrackNode, "note track");
    buildTimeline();

    struct Case
    {
        const juce::Identifier& type;
        juce::String expectedName;
        bool expectsPinDefault;
    };

    const Case cases[] {
        { IDs::noteTrackNode, "note track 2", true },
        { IDs::cameraTrackNode, "video switcher track", true },
        { IDs::groupTrackNode, "group", true },
        { IDs::regionTrackNode, "Untitled ", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type.toString());
        auto node = c.type == IDs::regionTrackNode
                      ? addTrackNode (c.type, {}, timelineNode.getChildWithName (IDs::specialTracksNode))
                      : addTrackNode (c.type);
        auto track = timeline->findTrack (node);

        if (track == nullptr) // special lanes are not built from the regular list
        {
            track = std::make_shared<TimelineTrack> (timeline.get(), node, &undo);
            // Stored in the timeline's row list, so the lane lives on after this pass of the loop.
            timeline->specialTrackRows.push_back (track);
        }

        EXPECT_EQ (node[IDs::name].toString(), c.expectedName);
        EXPECT_TRUE (node[IDs::guid].toString().isNotEmpty());
        EXPECT_FALSE ((bool) node[IDs::trackSetRestricted]);
        // -1 means no restriction: the lane is shown in every set.
        EXPECT_EQ ((int) node[IDs::trackVisibleInSet], -1);
        EXPECT_EQ (node[IDs::color].toString(), "ff2d2d41");
        EXPECT_TRUE ((bool) node[IDs::track]);
        EXPECT_EQ (node.hasProperty (IDs::pinToTop), c.expectsPinDefault);
        // The group is the one type in the table that gets no contentSets child.
        EXPECT_EQ (node.getChildWithName (IDs::contentSets).isValid(), c.type != IDs::groupTrackNode);
    }
}

TEST_F (TrackTest, DetachedNodeIsAttachedWithUndo)
{
    buildTimeline();
    juce::ValueTree detached (IDs::triggerTrackNode);
    undo.beginNewTransaction();
    // The constructor itself appends a node without a parent to the timeline node, and does so
    // through the undo manager. The transaction begun above keeps that as a step the undo below
    // can take back.
    TimelineTrack track (timeline.get(), detached, &undo);

    EXPECT_EQ (detached.getParent(), timelineNode);
    undo.undo();
    EXPECT_FALSE (detached.getParent().isValid());
}

TEST_F (TrackTest, ContentSetLookupAddsOnlyWhenAsked)
{
    auto noteNode = addTrackNode (IDs::noteTrackNode);
    auto groupNode = addTrackNode (IDs::groupTrackNode);
    buildTimeline();
    // Viewed and played set differ, so the index in the returned node shows what the first
    // argument chose: false the viewed set, true the played one.
    viewedSetIndex = 7;
    playedSetIndex = 3;

    auto note = lane (noteNode);
    auto sets = noteNode.getChildWithName (IDs::contentSets);

    auto viewed = note->getContentSet (false, false);
    EXPECT_EQ ((int) viewed[IDs::setIndex], 7);
    // A missing set comes back as a loose node with the right index. Reading from it is fine, but
    // nothing written to it reaches the project, so a caller that wants to store items has to pass
    // true as the second argument.
    EXPECT_FALSE (viewed.getParent().isValid());
    EXPECT_EQ (sets.getNumChildren(), 0);

    undo.beginNewTransaction();
    auto played = note->getContentSet (true, true);
    EXPECT_EQ ((int) played[IDs::setIndex], 3);
    EXPECT_EQ (played.getParent(), sets);
    EXPECT_EQ (note->getContentSet (true, true), played) << "an existing set is found, not added twice";
    undo.undo();
    EXPECT_EQ (sets.getNumChildren(), 0);

    // A group has no contentSets, and a lookup that may not add must leave it that way. Comparing
    // the XML catches a change anywhere in the node.
    const auto before = groupNode.toXmlString();
    EXPECT_FALSE (lane (groupNode)->getContentSet (true, false).getParent().isValid());
    EXPECT_EQ (groupNode.toXmlString(), before);
}

TEST_F (TrackTest, BaseDefaultsForRangeDurationAndTriggers)
{
    auto node = addTrackNode (IDs::triggerTrackNode);
    buildTimeline();
    auto track = lane (node);

    const auto range = track->getContentRange();
    // Without content the range runs backwards, its start far above its end.
    EXPECT_EQ (range.start, 1410065408);
    EXPECT_EQ (range.end, 0);

    for (int kind : { (int) TrackType::note, (int) TrackType::trigger, (int) TrackType::camera })
        EXPECT_EQ (track->getDefaultContentDuration (kind, 960), 480);

    defaultTriggerDuration = { 0, 2.5f };
    // With 0 as first field the value counts quarter notes of 480 ticks: 2.5 * 480 = 1200. Notes
    // have a setting of their own and stay at 480.
    EXPECT_EQ (track->getDefaultContentDuration (TrackType::trigger, 0), 1200);
    EXPECT_EQ (track->getDefaultContentDuration (TrackType::note, 0), 480);
    defaultTriggerDuration = {};
}

TEST_F (TrackTest, DefaultDurationInSecondsGoesThroughTheTempoMap)
{
    // The tempo node has to be in the tree before the build, which makes the bpmTrack from it.
    timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    auto node = addTrackNode (IDs::noteTrackNode);
    buildTimeline();
    ASSERT_NE (timeline->bpmTrack, nullptr);

    defaultNoteDuration = { 1, 1.5f }; // seconds
    const int start = 960;
    // A length in seconds becomes ticks only relative to its start: 960 ticks are 1 s at 120 bpm,
    // adding 1.5 gives 2.5 s or tick 2400, and 2400 - 960 = 1440. With tempo changes the same
    // seconds would give other lengths at other starts.
    const int expected = currentSecondsToTicks (-1, currentTicksToSeconds (start, -1) + 1.5) - start;
    EXPECT_EQ (expected, 1440) << "120 bpm: one and a half seconds are three quarter notes";
    EXPECT_EQ (lane (node)->getDefaultContentDuration (TrackType::note, start), expected);
    defaultNoteDuration = {};
}

TEST_F (TrackTest, MainTimelineBuildsTheSpecialLanesOfANewProject)
{
    // A new project's special list holds only the tempo node: the main timeline makes
    // the signature and region nodes it builds its lanes on.
    auto special = timelineNode.getChildWithName (IDs::specialTracksNode);
    special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    buildTimeline();

    const auto signatureNode = special.getChildWithName (IDs::signatureTrackNode);
    const auto regionNode = special.getChildWithName (IDs::regionTrackNode);
    ASSERT_TRUE (signatureNode.isValid());
    ASSERT_TRUE (regionNode.isValid());

    ASSERT_NE (timeline->signatureTrack, nullptr);
    EXPECT_EQ (timeline->signatureTrack->getTrackNode(), signatureNode);
    // Tempo, signature and region. The count after this makes sure that the region node got one
    // lane and not two.
    EXPECT_EQ (timeline->specialTrackRows.size(), 3u);
    EXPECT_EQ (std::count_if (timeline->specialTrackRows.begin(), timeline->specialTrackRows.end(),
                              [&] (const auto& t) { return t->getTrackNode() == regionNode; }), 1);

    // The viewed set gets its 4/4 part, which the main timeline's snapping reads.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! timeline->signatureTrack->partsOf (-1).isEmpty(); }));
    // A 4/4 bar is 4 * 480 = 1920 ticks. Tick 1000 is 1000 away from bar start 0 but only 920 from
    // 1920, so it snaps forwards.
    EXPECT_EQ (timeline->signatureTrack->snapToNearestBar (1000), 1920);
}

//==============================================================================
TEST_F (TrackTest, MuteAndSoloExcludeEachOtherAndSoloSilencesOthers)
{
    auto aNode = addTrackNode (IDs::audioTrackNode, "A");
    auto bNode = addTrackNode (IDs::audioTrackNode, "B");
    buildTimeline();
    auto a = lane (aNode);
    auto b = lane (bNode);

    aNode.setProperty (IDs::muteTrack, true, &undo);
    EXPECT_TRUE (a->silent.load());
    // Solo takes the lane's own mute away within the same property change, so both checks follow
    // without a message loop.
    aNode.setProperty (IDs::soloTrack, true, &undo);
    EXPECT_FALSE ((bool) aNode[IDs::muteTrack]);
    EXPECT_FALSE (a->silent.load());

    // The main timeline raised soloInTimeline: B is soloed out.
    runMessageLoopUntil ([&] { return b->silent.load(); }, 2000);
    EXPECT_TRUE ((bool) timelineNode[IDs::soloInTimeline]);
    EXPECT_TRUE (b->silent.load());
    // B was not muted itself: its own property is untouched, yet its mute button shows that
    // another lane's solo silences it.
    EXPECT_EQ (buttonColour (*b->strip->muteButton), 0xCCFFA500u);

    // Muting the soloed lane ends its solo. As it was the only one, soloInTimeline falls too, and
    // B sounds again while A is now silent by its own mute.
    aNode.setProperty (IDs::muteTrack, true, &undo);
    EXPECT_FALSE ((bool) aNode[IDs::soloTrack]);
    EXPECT_FALSE ((bool) timelineNode[IDs::soloInTimeline]);
    runMessageLoopUntil ([&] { return ! b->silent.load(); }, 2000);
    EXPECT_FALSE (b->silent.load());
    EXPECT_EQ (buttonColour (*b->strip->muteButton), 0x803C3C3Cu);
    EXPECT_TRUE (a->silent.load());
}

TEST_F (TrackTest, LaneLoadedWhileAnotherIsSoloedIsSilent)
{
    auto soloed = addTrackNode (IDs::audioTrackNode, "solo");
    soloed.setProperty (IDs::soloTrack, true, nullptr);
    auto untouched = addTrackNode (IDs::audioTrackNode, "never toggled");
    timelineNode.setProperty (IDs::soloInTimeline, true, nullptr);
    buildTimeline();

    EXPECT_FALSE (lane (soloed)->silent.load());
    // No property changes after the build, so this lane has to work out its silence from the
    // stored soloInTimeline while it is being set up.
    EXPECT_TRUE (lane (untouched)->silent.load());
    EXPECT_TRUE (lane (untouched)->soloedOut);
}

TEST_F (TrackTest, CachedStateFollowsTheNode)
{
    auto node = addTrackNode (IDs::audioTrackNode);
    addItems (node, 0, IDs::audioFileNode, 2);
    buildTimeline();
    auto track = lane (node);

    struct Recorder : juce::ValueTree::Listener
    {
        juce::StringArray seen;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& p) override { seen.add (p.toString()); }
    } recorder;

    auto item = node.getChildWithName (IDs::contentSets).getChild (0).getChild (1);
    // A JUCE listener belongs to this ValueTree object and not to the shared node behind it, so
    // item has to stay alive for as long as the recorder should hear changes.
    item.addListener (&recorder);

    node.setProperty (IDs::color, "ff102030", &undo);
    node.setProperty (IDs::name, "Drums", &undo);
    node.setProperty (IDs::volume, 0.25, &undo);
    node.setProperty (IDs::audioOutput, "Stereo 3", &undo);
    node.setProperty (IDs::height, 77, &undo);

    EXPECT_EQ (track->colourArgb, 0xff102030u);
    EXPECT_EQ (track->colourText, "ff102030");
    EXPECT_DOUBLE_EQ (track->volumeGain.load(), 0.25);
    EXPECT_EQ (track->audioOutputHash.load(), juce::String ("Stereo 3").hashCode64());
    EXPECT_EQ (track->laneHeight, 77);
    // Of the five changes above, only colour and name are passed on to the items, in the order
    // they were made. Volume, output and height stay with the lane.
    EXPECT_EQ (recorder.seen, (juce::StringArray { "parent_color", "parent_trackName" }));
    EXPECT_FALSE (item.hasProperty (IDs::parent_color)) << "notifications are never stored";
    item.removeListener (&recorder);
}

//==============================================================================
TEST_F (TrackTest, RestrictingToTheViewedSet)
{
    struct Case
    {
        const char* what;
        int otherSetItems;
        const char* answer;
        bool restricted;
        int itemsLeftInOtherSet;
        bool asked;
    };

    // The question comes up only when another set would lose items. Cancelling takes the
    // restriction back and keeps both items of set 4, while confirming deletes them and keeps the
    // restriction.
    const Case cases[] {
        { "only the viewed set has items", 0, nullptr, true, 0, false },
        { "cancelled", 2, "Cancel", false, 2, true },
        { "confirmed", 2, "Continue and delete Content", true, 0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto node = addTrackNode (IDs::noteTrackNode);
        addItems (node, 1, IDs::noteNode, 3);
        addItems (node, 4, IDs::noteNode, c.otherSetItems);
        buildTimeline();
        viewedSetIndex = 1;
        auto track = lane (node);
        // Requests pile up over the rows of the table, so a new question is recognised by a
        // growing count and not by the list being filled.
        const auto requestsBefore = scripted->getRequests().size();

        if (c.answer != nullptr)
            scripted->addAnswer (c.answer);

        node.setProperty (IDs::trackSetRestricted, true, &undo);
        // Ends at once when no question is expected. The 50 ms after it let an answer take effect
        // and give an unexpected question time to show up.
        runMessageLoopUntil ([&] { return scripted->getRequests().size() > requestsBefore || ! c.asked; }, 2000);
        runMessageLoopUntil ([] { return false; }, 50);

        EXPECT_EQ (scripted->getRequests().size() > requestsBefore, c.asked);

        if (c.asked)
        {
            EXPECT_EQ (scripted->getRequests().back().title, "Delete Content?");
        }

        EXPECT_EQ ((bool) node[IDs::trackSetRestricted], c.restricted);
        // The lane is tied to the set viewed when the restriction was switched on, here 1.
        EXPECT_EQ ((int) node[IDs::trackVisibleInSet], c.restricted ? 1 : -1);
        EXPECT_EQ (track->restrictedSetIndex, c.restricted ? 1 : -1);
        EXPECT_EQ (itemCount (node, 1), 3);
        EXPECT_EQ (itemCount (node, 4), c.itemsLeftInOtherSet);

        // Hidden in other sets, shown in its own.
        track->updateVisibility (true);
        EXPECT_TRUE ((bool) node[IDs::trackVisible]);
        viewedSetIndex = 0;
        track->updateVisibility (true);
        EXPECT_EQ ((bool) node[IDs::trackVisible], ! c.restricted);

        if (c.itemsLeftInOtherSet == 0 && c.otherSetItems > 0)
        {
            undo.undo();
            EXPECT_EQ (itemCount (node, 4), c.otherSetItems) << "the deletion is undoable";
        }

        // The timeline goes first, so it does not respond to its nodes being removed, and the next
        // row starts from an empty list.
        timeline.reset();
        regular().removeAllChildren (nullptr);
    }
}

TEST_F (TrackTest, RestrictionWithdrawnWhileTheQuestionIsOpenDeletesNothing)
{
    auto node = addTrackNode (IDs::noteTrackNode);
    addItems (node, 1, IDs::noteNode, 1);
    addItems (node, 4, IDs::noteNode, 2);
    buildTimeline();
    viewedSetIndex = 1;
    auto track = lane (node);

    // The answer arrives later through the message loop; the tree may change meanwhile.
    scripted->addAnswer ("Continue and delete Content");
    node.setProperty (IDs::trackSetRestricted, true, &undo);
    // Both writes come before the message loop runs, so the confirming answer meets a lane that is
    // no longer restricted. The lane has to look at the restriction again when the answer arrives,
    // or the two items of set 4 would be lost.
    node.setProperty (IDs::trackSetRestricted, false, &undo);
    runMessageLoopUntil ([this] { return ! scripted->getRequests().empty(); }, 2000);
    runMessageLoopUntil ([] { return false; }, 50);

    EXPECT_EQ (itemCount (node, 4), 2);
    EXPECT_FALSE ((bool) node[IDs::trackSetRestricted]);
    EXPECT_EQ ((int) node[IDs::trackVisibleInSet], -1);
    EXPECT_EQ (track->restrictedSetIndex, -1);
}

TEST_F (TrackTest, RestrictingAnAlreadyRestrictedTrackChangesNothing)
{
    auto node = addTrackNode (IDs::noteTrackNode);
    node.setProperty (IDs::trackSetRestricted, true, nullptr);
    node.setProperty (IDs::trackVisibleInSet, 5, nullptr);
    addItems (node, 2, IDs::noteNode, 1);
    buildTimeline(); // the load replays trackSetRestricted once

    // Repeats by hand the change that the load has already replayed. Taking it for a new
    // restriction would tie the lane to the viewed set in place of 5, or ask about the item in set
    // 2.
    lane (node)->handleTrackPropertyChange (node, IDs::trackSetRestricted);
    runMessageLoopUntil ([] { return false; }, 30);

    EXPECT_TRUE (scripted->getRequests().empty());
    EXPECT_EQ ((int) node[IDs::trackVisibleInSet], 5);
    EXPECT_EQ (lane (node)->restrictedSetIndex, 5);
    EXPECT_EQ (itemCount (node, 2), 1);
}

//==============================================================================
TEST_F (TrackTest, CopyingTheViewedSetReplacesTheTargetWithFreshGuids)
{
    auto node = addTrackNode (IDs::triggerTrackNode);
    addItems (node, 0, IDs::triggerNodeType, 2);
    addItems (node, 3, IDs::triggerNodeType, 5);
    buildTimeline();
    auto track = lane (node);

    undo.beginNewTransaction();
    // Set 3 exists with five items, which the copy must replace and not add to. Set 9 does not
    // exist and has to be created.
    track->copyViewedSetContentsTo (3);
    track->copyViewedSetContentsTo (9);

    const auto sets = node.getChildWithName (IDs::contentSets);
    EXPECT_EQ (itemCount (node, 3), 2);
    EXPECT_EQ (itemCount (node, 9), 2);
    EXPECT_EQ (sets.getNumChildren(), 3);

    juce::StringArray guids;
    for (const auto& set : sets)
        for (const auto& item : set)
            guids.addIfNotAlreadyThere (item[IDs::guid].toString());
    // Three sets of two items give six different guids. An item copied with its old guid would be
    // left out by addIfNotAlreadyThere and lower the count.
    EXPECT_EQ (guids.size(), 6);

    undo.undo();
    // Both copies lie in one transaction, so a single undo restores the five items and removes set
    // 9, leaving sets 0 and 3.
    EXPECT_EQ (itemCount (node, 3), 5);
    EXPECT_EQ (sets.getNumChildren(), 2);
}

TEST_F (TrackTest, ItemsOfOlderProjectsMoveIntoTheFirstSet)
{
    auto node = addTrackNode (IDs::noteTrackNode);
    for (int i = 0; i < 3; ++i)
        node.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::startTicks, i } }), nullptr);
    buildTimeline();

    // The startTicks 0, 1 and 2 mark the place of each item, so the last check also catches a move
    // that loses the order.
    lane (node)->moveContentIntoSets (IDs::noteNode);

    EXPECT_FALSE (node.getChildWithName (IDs::noteNode).isValid());
    ASSERT_EQ (itemCount (node, 0), 3);
    const auto set = node.getChildWithName (IDs::contentSets).getChild (0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ ((int) set.getChild (i)[IDs::startTicks], i);
}

//==============================================================================
TEST_F (TrackTest, ContentDurationTypeRetimesASet)
{
    auto node = addTrackNode (IDs::noteTrackNode);
    buildTimeline();
    auto track = lane (node);

    // Span: items at 0 (length 100), 480 (fade-in 30) and 960 (length 200).
    auto items = makeItems ({ { 0, 100, 0 }, { 480, 50, 30 }, { 960, 200, 0 } });
    track->contentDurationType = 2;
    applyContentDurationType (*track, items, 0);
    // An item reaches to the start of the next plus that one's fade-in: 480 + 30 - 0 = 510 for the
    // first, 960 + 0 - 480 = 480 for the second. The last has no next item and keeps its 200
    // without a fade-out.
    EXPECT_EQ (items[0]->durationTick, 510);
    EXPECT_EQ (items[0]->fadeOut, 30);
    EXPECT_EQ (items[1]->durationTick, 480);
    EXPECT_EQ (items[2]->durationTick, 200);
    EXPECT_EQ (items[2]->fadeOut, 0);
    EXPECT_TRUE (items[2]->last);

    struct Case { int type, previous, expectedLength; };
    // Type 1 cuts items to one tick. The way back to type 0 depends on the type before: after 1
    // the old lengths are gone and items get 1920, after 2 they keep what they have, here 77.
    for (const auto& c : { Case { 1, 0, 1 }, Case { 0, 1, 1920 }, Case { 0, 2, 77 } })
    {
        auto list = makeItems ({ { 0, 77, 0 }, { 960, 77, 0 } });
        track->contentDurationType = c.type;
        applyContentDurationType (*track, list, c.previous);
        EXPECT_EQ (list[0]->durationTick, c.expectedLength);
        EXPECT_EQ (list[1]->durationTick, c.expectedLength);
    }
}

//==============================================================================
TEST_F (TrackTest, LayoutWritesGeometryAndSkipsLanesOfOtherSets)
{
    auto node = addTrackNode (IDs::noteTrackNode);
    node.setProperty (IDs::height, 60, nullptr);
    buildTimeline();
    auto track = lane (node);

    // The result is the y at which the next lane can start: 40 + 60 = 100. The middle written to
    // the node is 40 + 60 / 2 = 70.
    EXPECT_EQ (track->layoutTrack (0, 40, 500, 2), 100);
    EXPECT_EQ (track->getBounds(), juce::Rectangle<int> (0, 40, 500, 60));
    EXPECT_EQ ((int) node[IDs::trackEndY], 100);
    EXPECT_DOUBLE_EQ ((double) node[IDs::trackMidY], 70.0);
    EXPECT_EQ (track->strip->nestingDepth, 2);

    // Takes the top of the lane but stores its middle, so 40 becomes 70 with the height of 60.
    track->setTrackY (40);
    EXPECT_DOUBLE_EQ ((double) node[IDs::trackY], 70.0);

    node.setProperty (IDs::trackVisibleInSet, 3, nullptr);
    // A lane restricted to a set that is not viewed takes up no room: y comes back unchanged, so
    // the next lane moves up into its place.
    EXPECT_EQ (track->layoutTrack (0, 40, 500, 0), 40);
    EXPECT_FALSE (track->isVisible());
}

TEST_F (TrackTest, PinningMovesLaneAndStripToThePinnedArea)
{
    auto node = addTrackNode (IDs::audioTrackNode);
    buildTimeline();
    auto track = lane (node);
    EXPECT_EQ (track->getParentComponent(), &timeline->regularTrackArea);
    EXPECT_EQ (track->strip->getParentComponent(), timeline->regularHeaderColumn.get());

    node.setProperty (IDs::pinToTop, true, &undo);
    EXPECT_TRUE (track->pinnedToTop);
    EXPECT_EQ (track->getParentComponent(), &timeline->pinnedTrackArea);
    EXPECT_EQ (track->strip->getParentComponent(), timeline->specialHeaderColumn.get());
    // Lane and strip change their parents at once, while their new positions wait for a relayout
    // that is only requested here.
    EXPECT_TRUE (timeline->isRelayoutPending());

    undo.undo();
    EXPECT_EQ (track->getParentComponent(), &timeline->regularTrackArea);
}

TEST_F (TrackTest, ClearSetCommandOnMasterSetsReachesTheTrack)
{
    struct ClearingTrack : TimelineTrack
    {
        using TimelineTrack::TimelineTrack;
        // Records the index and clears nothing, so the tests can see which set the command was
        // meant for.
        void clearSet (int setIndex) override { cleared.push_back (setIndex); }
        std::vector<int> cleared;
    };

    buildTimeline();
    ClearingTrack track (timeline.get(), juce::ValueTree (IDs::noteTrackNode), &undo);
    timeline->masterSets.setProperty (IDs::selectedSetIndex, 4, nullptr);

    // clearSet works as a command: the set to clear comes from selectedSetIndex on the same node,
    // here 4. A change of selectedSetIndex itself must clear nothing, so one entry remains.
    track.handleTrackPropertyChange (timeline->masterSets, IDs::clearSet);
    track.handleTrackPropertyChange (timeline->masterSets, IDs::selectedSetIndex);
    EXPECT_EQ (track.cleared, std::vector<int> { 4 });
}

TEST_F (TrackTest, MarkedRangeIsRememberedWhilePaintedAndClearedOnceDropped)
{
    auto node = addTrackNode (IDs::noteTrackNode);
    buildTimeline(); // track area 1000 pixels wide
    auto track = lane (node);
    track->setSize (1000, 80);
    resetViewState();
    // 10000 ticks over 1000 pixels make 10 ticks per pixel, which the expected rectangle below
    // relies on.
    viewEndTicks = 10000;

    const auto paint = [&]
    {
        juce::Image image (juce::Image::ARGB, 1000, 80, true);
        juce::Graphics g (image);
        track->paintLaneBackground (g);
    };

    track->rangeActive = true;
    track->rangeStartTick = 3000;
    track->rangeEndTick = 1000; // dragged leftwards
    paint();
    // Tick 3000 lies at x 300 and tick 1000 at x 100. The bounds are put in order, giving x 100
    // and width 200 although the drag ran leftwards.
    EXPECT_EQ (track->rangeBounds, (juce::Rectangle<double> (100.0, 0.0, 200.0, 80.0)));

    track->rangeActive = false;
    track->hoverActive = true;
    paint();
    // Painting is what brings rangeBounds up to date, so the first paint after the range is
    // dropped has to empty it, even while the hover is still active.
    EXPECT_TRUE (track->rangeBounds.isEmpty());
    resetViewState();
}

//==============================================================================
TEST_F (TrackTest, DamagedStoredNumbersReadWithinRange)
{
    const auto notANumber = std::numeric_limits<double>::quiet_NaN();
    auto node = addTrackNode (IDs::audioTrackNode);
    node.setProperty (IDs::height, 1.0e300, nullptr);
    node.setProperty (IDs::trackVisibleInSet, notANumber, nullptr);
    addItems (node, 0, IDs::audioFileNode, 1);

    // A set far outside 0..255 is no set: lookups and the restriction pass it by.
    juce::ValueTree farSet (IDs::contentSet, { { IDs::setIndex, 1.0e20 } });
    farSet.appendChild (juce::ValueTree (IDs::audioFileNode), nullptr);
    node.getChildWithName (IDs::contentSets).appendChild (farSet, nullptr);
    buildTimeline();
    auto track = lane (node);

    // Numbers out of range go to the nearest limit: 1.0e300 to 65536 here, and -5 to 0 further
    // down. NaN is near neither limit and gives the height 100 instead.
    EXPECT_EQ (track->laneHeight, 1 << 16);
    EXPECT_EQ (track->restrictedSetIndex, -1) << "no number: shown in every set";
    EXPECT_EQ (track->getContentSet (false, false), contentSetOf (node, 0));

    node.setProperty (IDs::height, notANumber, nullptr);
    EXPECT_EQ (track->laneHeight, 100);
    node.setProperty (IDs::height, -5, nullptr);
    EXPECT_EQ (track->laneHeight, 0);
    node.setProperty (IDs::trackVisibleInSet, 1.0e300, nullptr);
    // Unlike NaN, which lifts the restriction, a huge number stays a restriction, to an index
    // beyond the last set, 255.
    EXPECT_EQ (track->restrictedSetIndex, std::numeric_limits<int>::max()) << "shown in no set";

    // A viewed set beyond the last is the last, for the timeline and the clear command.
    struct ClearingTrack : TimelineTrack
    {
        using TimelineTrack::TimelineTrack;
        void clearSet (int setIndex) override { cleared.push_back (setIndex); }
        std::vector<int> cleared;
    };

    ClearingTrack clearing (timeline.get(), juce::ValueTree (IDs::noteTrackNode), &undo);
    timeline->masterSets.setProperty (IDs::selectedSetIndex, 1.0e300, nullptr);
    clearing.handleTrackPropertyChange (timeline->masterSets, IDs::clearSet);
    EXPECT_EQ (clearing.cleared, std::vector<int> { 255 });
    // The clear command and viewedSetIndex each take their value from the stored property, so the
    // limit has to hold on both ways.
    EXPECT_EQ (viewedSetIndex.load(), 255);
}
