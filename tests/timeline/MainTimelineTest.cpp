/*
 * Tests the main timeline against a project tree: how lane lists are handed to real-time readers,
 * what construction repairs and teardown releases, how nodes become lanes, and how tree changes,
 * clicks and locates reach the rest of the program. A typical case writes nodes, builds the
 * timeline, changes a node or calls a method, and reads the resulting fields directly. Some
 * effects are there at once and others come with a later turn of the message loop, so the place of
 * each pump() is part of what is checked. Process-wide values such as playedSetIndex are shared
 * between cases.
 */
#include "timeline/MainTimeline.h"

#include "app/MainComponent.h"
#include "process/ProcessWideState.h"
#include "engine/AudioEngine.h"
#include "engine/EngineRecords.h"
#include "engine/TrackListPublication.h"
#include "model/Identifiers.h"
#include "support/FakeMidiDevices.h"
#include "tempo/BpmPoint.h"
#include "tracks/ContentBase.h"
#include "tempo/SignaturePoint.h"
#include "timeline/ViewStateSaver.h"
#include "tracks/TrackTestFixture.h"
#include "ui/UiTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <condition_variable>
#include <functional>
#include <optional>
#include <mutex>
#include <thread>

namespace
{
using testing_support::pump;

/** Counts property changes of one node. */
struct ChangeCounter : juce::ValueTree::Listener
{
    // Listeners belong to the ValueTree object they were added to, not to the node behind it, so
    // the counter registers on its own member and removes itself from that same object.
    explicit ChangeCounter (juce::ValueTree n) : node (std::move (n)) { node.addListener (this); }
    ~ChangeCounter() override { node.removeListener (this); }
    // The callback also fires for properties of child nodes. A property that changes twice is
    // listed twice.
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& p) override { changed.add (p.toString()); }
    juce::ValueTree node;
    juce::StringArray changed;
};

/** A thread that takes a reader slot, holds it until released, then drops it. */
class HeldReader
{
public:
    // Returns once the thread has taken its slot, so a case can change the lane list right after
    // construction and be sure that a reader is inside its pass. The publication must outlive this
    // object, as the thread keeps a reference to it.
    HeldReader (TrackListPublication<TimelineTrack>& p, TrackListReader r)
        : thread ([this, &p, r]
          {
              // The slot is taken before `entered` is set. The other way round, the constructor
              // could return while the slot was still empty.
              p.take (r);
              entered = true;
              std::unique_lock<std::mutex> lock (mutex);
              // The predicate covers a release that comes before the wait begins, as well as
              // spurious wake-ups.
              released.wait (lock, [this] { return leave; });
              p.drop (r);
          })
    {
        while (! entered)
            std::this_thread::yield();
    }

    // Lets the reader go and joins its thread, so the slot has been dropped when this returns. A
    // second call would join a thread that is no longer joinable, which throws.
    void release()
    {
        {
            // The flag changes under the mutex, so the change cannot fall between the reader's
            // check of the predicate and its sleep and leave it waiting for a notification that
            // has passed.
            std::lock_guard<std::mutex> lock (mutex);
            leave = true;
        }
        released.notify_one();
        thread.join();
    }

    // Covers a case that leaves early through an ASSERT: destroying a thread that is still
    // joinable would terminate the whole test program.
    ~HeldReader()
    {
        if (thread.joinable())
            release();
    }

private:
    std::mutex mutex;
    std::condition_variable released;
    bool leave = false;
    std::atomic<bool> entered { false };
    // Declared last because members are initialised in declaration order: the mutex, the condition
    // variable and both flags must exist before the thread starts to use them.
    std::thread thread;
};

// Carries just the two atomics that the meter decay works on, so the publication template can be
// tested without building a timeline.
struct FakeLane
{
    std::atomic<double> levelMeter { 0.0 };
    std::atomic<bool> meterRepaintRequested { false };
};
} // namespace

//==============================================================================
// Lane list publication

TEST (TrackListPublication, ReplacedListsLiveExactlyAsLongAsAReaderWalksThem)
{
    TrackListPublication<FakeLane> publication;
    auto a = std::make_shared<FakeLane>(), b = std::make_shared<FakeLane>(), c = std::make_shared<FakeLane>();
    std::weak_ptr<FakeLane> weakA = a, weakB = b;

    // No list yet: the block marks nothing.
    EXPECT_FALSE (publication.markForBlock());
    // The release is paired with a mark that returned false. The slot must still be usable
    // afterwards, which the next mark shows.
    publication.releaseBlock();

    publication.publish ({ a });
    ASSERT_TRUE (publication.markForBlock()); // the audio thread is inside a block on { a }

    // Twice while the block runs: { a } is kept for the audio slot, { b } (walked by
    // nobody) goes at the second publication.
    EXPECT_TRUE (publication.publish ({ b }));
    // Drops the test's own reference, so that the published list is the last owner of this lane
    // and its end can be seen through weakB.
    b.reset();
    // The result speaks of the list just replaced: { b } needed no keeping, so it is false
    // although { a } is still retired. releaseRetired() below answers for all retired lists
    // instead.
    EXPECT_FALSE (publication.publish ({ c }));
    EXPECT_TRUE (weakB.expired());

    // From here the retired list alone keeps this lane alive.
    a.reset();
    EXPECT_FALSE (weakA.expired());
    EXPECT_TRUE (publication.releaseRetired()) << "the reader is still inside its pass";
    EXPECT_FALSE (weakA.expired());

    publication.releaseBlock();
    // With the audio slot empty, this call frees the retired list and reports that none is left.
    EXPECT_FALSE (publication.releaseRetired());
    EXPECT_TRUE (weakA.expired());

    // An idle slot keeps nothing: the replaced list goes inside publish().
    auto d = std::make_shared<FakeLane>();
    std::weak_ptr<FakeLane> weakC = c;
    c.reset();
    EXPECT_FALSE (publication.publish ({ d }));
    EXPECT_TRUE (weakC.expired());
    EXPECT_FALSE (publication.hasRetiredLists());
}

// The decay works on the list that the current block has marked, so it has to run between
// markForBlock() and releaseBlock(). The factor is multiplied into each level: 0.5 x 0.5 = 0.25.
TEST (TrackListPublication, StoppedBlocksDecayTheMetersOfTheMarkedListAndAskForRepaints)
{
    TrackListPublication<FakeLane> publication;
    auto loud = std::make_shared<FakeLane>(), quiet = std::make_shared<FakeLane>();
    loud->levelMeter = 0.5;
    quiet->levelMeter = 0.0001;
    // The null entry checks that the decay steps over an empty place in the list.
    publication.publish ({ loud, quiet, nullptr });

    publication.decayMeters (0.5f); // nothing marked: nothing touched
    EXPECT_EQ (loud->levelMeter.load(), 0.5);

    ASSERT_TRUE (publication.markForBlock());
    publication.decayMeters (0.5f);
    publication.releaseBlock();

    EXPECT_DOUBLE_EQ (loud->levelMeter.load(), 0.25);
    EXPECT_TRUE (loud->meterRepaintRequested.load());
    // The quiet lane decays as well, 0.0001 x 0.5 = 0.00005, but a level this low asks for no
    // repaint.
    EXPECT_DOUBLE_EQ (quiet->levelMeter.load(), 0.00005);
    EXPECT_FALSE (quiet->meterRepaintRequested.load());
}

//==============================================================================
using MainTimelineTest = TrackTest;

TEST_F (MainTimelineTest, TheFirstListIsPublishedOnTheFirstAsyncUpdateAndEveryChangeRepublishes)
{
    addTrackNode (IDs::audioTrackNode, "A");
    addTrackNode (IDs::noteTrackNode, "N");
    auto& t = buildTimeline();

    // Construction builds the lanes but only marks the list as dirty. Readers see no list until
    // the message loop has run.
    EXPECT_EQ (t.playback.trackListPublication.getPublished(), nullptr);
    EXPECT_TRUE (t.trackListDirty);
    pump();
    ASSERT_NE (t.playback.trackListPublication.getPublished(), nullptr);
    EXPECT_EQ (t.playback.trackListPublication.getPublished()->tracks.size(), 2u);
    EXPECT_FALSE (t.trackListDirty);

    // A node of no lane kind builds nothing but still republishes.
    const auto* before = t.playback.trackListPublication.getPublished();
    t.addTrack (regular(), juce::ValueTree ("someOtherNode"));
    EXPECT_TRUE (t.trackListDirty);
    pump();
    // Just the addresses are compared: the old list may have been freed by the new publication, so
    // `before` must not be dereferenced here.
    EXPECT_NE (t.playback.trackListPublication.getPublished(), before);
    EXPECT_EQ (t.playback.trackListPublication.getPublished()->tracks.size(), 2u);
}

TEST_F (MainTimelineTest, ARemovedLaneLivesUntilItsReaderLeavesThePassAndDiesOnTheMessageThread)
{
    auto node = addTrackNode (IDs::triggerTrackNode, "T");
    auto& t = buildTimeline();
    pump();

    // A weak pointer, because a strong one held by the test would itself keep the lane alive and
    // hide the moment of its destruction.
    std::weak_ptr<TimelineTrack> lane = t.findTrack (node);
    ASSERT_FALSE (lane.expired());

    // A test thread stands in for a reader inside its pass. It drives the audio slot:
    // no device runs here, so no other thread owns that slot.
    HeldReader reader (t.playback.trackListPublication, TrackListReader::audio);

    regular().removeChild (node, nullptr);
    // The timeline stops finding the lane as soon as its node goes, while the object itself lives
    // on in the list the reader walks.
    EXPECT_EQ (t.findTrack (node), nullptr);
    pump();
    EXPECT_FALSE (lane.expired()) << "the reader still walks the list holding it";
    EXPECT_TRUE (t.playback.trackListPublication.hasRetiredLists());
    EXPECT_TRUE (t.triggerTracks.size() == 1);

    // release() joins the reader, so its slot is empty before the pump. The turns that follow then
    // find the retired list free to go, and the lane is destroyed on this thread.
    reader.release();
    pump();
    EXPECT_TRUE (lane.expired());
    EXPECT_TRUE (t.triggerTracks.empty()) << "the lane's destructor leaves its kind's list";
}

//==============================================================================
// Construction and teardown

TEST_F (MainTimelineTest, ConstructionRepairsTheProjectWithoutUndoAndStartsTheThreads)
{
    // `withSets` tells whether the project has a masterSets node at all, and `hasSelected` whether
    // the set that node names as selected exists in it.
    struct Case
    {
        const char* name;
        bool withSets;
        int selected;
        bool hasSelected;
    };

    const Case cases[] = {
        { "no masterSets", false, 0, false },
        { "selected set 7 missing", true, 7, false },
        { "selected set present", true, 2, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The previous round's timeline goes first, so that it does not react while its sets are
        // taken out of the tree below.
        timeline.reset();
        timelineNode.removeChild (timelineNode.getChildWithName (IDs::masterSets), nullptr);

        // One flag is present and false, the other is missing. Construction must keep the first
        // and fill in the second with true.
        timelineNode.setProperty (IDs::regionTrackVisible, false, nullptr);
        timelineNode.removeProperty (IDs::bpmTracksVisible, nullptr);

        if (c.withSets)
        {
            juce::ValueTree sets (IDs::masterSets);
            sets.setProperty (IDs::selectedSetIndex, c.selected, nullptr);
            sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 0 }, { IDs::name, "Intro" } }), nullptr);

            if (c.hasSelected)
                sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, c.selected }, { IDs::name, "Act" } }), nullptr);

            timelineNode.appendChild (sets, nullptr);
        }

        // Cleared after the preparation, so that canUndo() further down speaks for construction
        // alone.
        undo.clearUndoHistory();
        auto& t = buildTimeline();

        const auto sets = timelineNode.getChildWithName (IDs::masterSets);
        ASSERT_TRUE (sets.isValid());
        EXPECT_EQ ((int) sets[IDs::selectedSetIndex], c.selected);
        const auto selectedSet = sets.getChildWithProperty (IDs::setIndex, c.selected);
        ASSERT_TRUE (selectedSet.isValid());
        // A missing selected set is created under the index that was asked for. With 7 selected
        // and just set 0 present, set 7 appears as "Main set"; the selection does not fall back to
        // "Intro".
        EXPECT_EQ (selectedSet[IDs::name].toString(), c.hasSelected ? "Act" : "Main set");
        EXPECT_EQ ((int) viewedSetIndex.load(), c.selected);
        EXPECT_EQ ((int) playedSetIndex.load(), c.selected);
        EXPECT_TRUE (t.getSetList()[c.selected].inUse.load());

        EXPECT_TRUE ((bool) timelineNode[IDs::bpmTracksVisible]);
        EXPECT_FALSE ((bool) timelineNode[IDs::regionTrackVisible]);
        EXPECT_TRUE ((bool) timelineNode[IDs::pinnedTracksVisible]);
        EXPECT_NE (t.signatureTrack, nullptr);
        // The region lane exists although its row is hidden: the flag decides on visibility and
        // not on construction.
        EXPECT_NE (t.regionTrack, nullptr);
        EXPECT_FALSE (undo.canUndo());

        // Both real-time threads run passes before any lane list exists.
        const auto start = std::chrono::steady_clock::now();
        // Polls until both threads have made two passes. The five-second limit turns a thread that
        // never starts into a failed expectation instead of a hang.
        while ((t.getSmpteThread().getPassCount() < 2 || t.getEventThread().getPassCount() < 2)
               && std::chrono::steady_clock::now() - start < std::chrono::seconds (5))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        EXPECT_GE (t.getSmpteThread().getPassCount(), 2u);
        EXPECT_GE (t.getEventThread().getPassesWithMidiLock(), 1u);
        EXPECT_EQ (globalTriggerLog.load(), &t.getTriggerLog());
    }
}

// Covers both ways a lane can be held at teardown: the removed lane had been kept back for a
// reader, and the second one is still in the published list when the timeline goes.
TEST_F (MainTimelineTest, TeardownReleasesEveryLaneAndTheProcessWideHandles)
{
    auto node = addTrackNode (IDs::audioTrackNode, "A");
    auto& t = buildTimeline();
    pump();
    std::weak_ptr<TimelineTrack> lane = t.findTrack (node);
    EXPECT_EQ (t.getMainTimeline(), &t) << "a main timeline names itself while it is whole";

    // Readers come and go meanwhile; the audio callback has stopped before teardown
    // (the main component closes the device first).
    {
        HeldReader reader (t.playback.trackListPublication, TrackListReader::audio);
        regular().removeChild (node, nullptr);
        pump();
        EXPECT_FALSE (lane.expired());
        reader.release();
    }

    addTrackNode (IDs::audioTrackNode, "B");
    std::weak_ptr<TimelineTrack> second = t.tracks.back();
    // This turn publishes a list with the second lane in it, so teardown has to let go of that
    // list as well as of its own lanes.
    pump();

    timeline.reset();
    EXPECT_TRUE (lane.expired());
    EXPECT_TRUE (second.expired());
    // Both handles are reachable from the whole process, so they must not go on naming a log or a
    // node of a timeline that is gone.
    EXPECT_EQ (globalTriggerLog.load(), nullptr);
    EXPECT_FALSE (masterSetsNode.isValid());
}

//==============================================================================
// Lane factory

TEST_F (MainTimelineTest, EveryKindWritesItsMissingDefaultsWithoutUndoAndKeepsPresentOnes)
{
    // The first entry of `defaults` has a second use: the preset node below carries that property
    // with a value of its own.
    struct Case
    {
        juce::Identifier type;
        std::vector<std::pair<juce::Identifier, juce::var>> defaults;
        int kind;
    };

    const std::vector<Case> cases {
        { IDs::audioTrackNode, { { IDs::audioOutput, "Stereo 1/2" }, { IDs::trackInClient, false } }, TrackType::audio },
        { IDs::timecodeTrackNode, { { IDs::audioOutput, "Mono 1" }, { IDs::fpsType, "1" }, { IDs::ltcEnabled, false },
                                    { IDs::midiEnabled, false }, { IDs::artnetEnabled, false }, { IDs::ip, "127.0.0.1" } },
          TrackType::timecode },
        { IDs::triggerTrackNode, { { IDs::contentDurationType, 1 }, { IDs::triggerOffsetMs, 0 } }, TrackType::trigger },
        { IDs::noteTrackNode, { { IDs::contentDurationType, 1 }, { IDs::triggerOffsetMs, 0 }, { IDs::trackInClient, true } },
          TrackType::note },
        { IDs::cameraTrackNode, { { IDs::contentDurationType, 3 }, { IDs::triggerOffsetMs, 0 }, { IDs::trackInClient, true },
                                  { IDs::VideoSwitcherConfigurationId, 0 } }, TrackType::camera },
        { IDs::clickTrackNode, { { IDs::beatTickSample, "Quelvo beat tick" }, { IDs::barTickSample, "Quelvo bar tick" },
                                 { IDs::audioOutput, "Stereo 1/2" } }, TrackType::click },
        { IDs::videoTrackNode, { { IDs::audioOutput, "Stereo 1/2" }, { IDs::muteTrack, false }, { IDs::soloTrack, false },
                                 { IDs::ndiFps, 5 }, { IDs::ndiCanvas, 4 } }, TrackType::video },
    };

    auto& t = buildTimeline();
    undo.clearUndoHistory();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type.toString());
        auto bare = addTrackNode (c.type);
        auto built = lane (bare);
        ASSERT_NE (built, nullptr);
        EXPECT_EQ (built->trackType, c.kind);

        for (const auto& [property, value] : c.defaults)
        {
            EXPECT_TRUE (bare.hasProperty (property)) << property.toString();
            // Compared as text, so the stored type does not matter: a number 1 and the string "1"
            // count as equal.
            EXPECT_EQ (bare[property].toString(), value.toString()) << property.toString();
        }

        // A node that names another value keeps it, and nobody hears of it.
        juce::ValueTree preset (c.type);
        preset.setProperty (c.defaults.front().first, "kept", nullptr);
        // Copies of a ValueTree share one node, so the counter also hears what the timeline writes
        // into `preset`. It is attached before the node joins the tree, as the lane is built
        // during appendChild().
        ChangeCounter counter (preset);
        regular().appendChild (preset, nullptr);
        EXPECT_EQ (preset[c.defaults.front().first].toString(), "kept");
        EXPECT_FALSE (counter.changed.contains (c.defaults.front().first.toString()));
    }

    EXPECT_FALSE (undo.canUndo());
    // Each kind was built twice, from the bare node and from the preset one, which makes two
    // entries in the list of each kind.
    EXPECT_EQ (t.triggerTracks.size(), 2u);
    EXPECT_EQ (t.noteTracks.size(), 2u);
    EXPECT_EQ (t.cameraTracks.size(), 2u);
    EXPECT_EQ (t.clickTracks.size(), 2u);
    EXPECT_EQ (t.visualMediaTracks.size(), 2u);
}

TEST_F (MainTimelineTest, AGroupIsBuiltAfterItsChildrenAndMarkersSuppressOneReaction)
{
    juce::ValueTree group (IDs::groupTrackNode);
    for (auto* name : { "one", "two", "three" })
        group.appendChild (juce::ValueTree (IDs::audioTrackNode, { { IDs::name, name } }), nullptr);
    group.setProperty (IDs::name, "G", nullptr);
    regular().appendChild (group, nullptr);

    auto& t = buildTimeline();
    // Three children and the group itself. The group comes last in the list although its node is
    // the parent.
    ASSERT_EQ (t.tracks.size(), 4u);
    EXPECT_EQ (t.tracks[0]->trackNode[IDs::name].toString(), "one");
    EXPECT_EQ (t.tracks[1]->trackNode[IDs::name].toString(), "two");
    EXPECT_EQ (t.tracks[2]->trackNode[IDs::name].toString(), "three");
    EXPECT_EQ (t.tracks[3]->trackNode[IDs::name].toString(), "G");

    // suppressCreation: nothing built, the marker gone.
    juce::ValueTree quiet (IDs::audioTrackNode, { { IDs::suppressCreation, true } });
    // The marker is used up by the one insertion it suppresses, so it does not linger on the node
    // and affect a later one.
    regular().appendChild (quiet, nullptr);
    EXPECT_EQ (lane (quiet), nullptr);
    EXPECT_FALSE (quiet.hasProperty (IDs::suppressCreation));

    // Under any other parent: nothing built.
    timelineNode.appendChild (juce::ValueTree (IDs::audioTrackNode), nullptr);
    EXPECT_EQ (t.tracks.size(), 4u);

    // suppressDeletion: the lane stays, the marker goes.
    auto kept = addTrackNode (IDs::audioTrackNode, "kept");
    auto keptLane = lane (kept);
    kept.setProperty (IDs::suppressDeletion, true, nullptr);
    regular().removeChild (kept, nullptr);
    // The lane is still found through its node, even though that node has left the tree.
    EXPECT_EQ (lane (kept), keptLane);
    EXPECT_FALSE (kept.hasProperty (IDs::suppressDeletion));

    // Removing the group takes its children along.
    regular().removeChild (group, nullptr);
    // Five lanes less the group and its three children leave the one whose deletion was
    // suppressed.
    EXPECT_EQ (t.tracks.size(), 1u);
}

//==============================================================================
// Tree listener

TEST_F (MainTimelineTest, SetsAreReorderedByTimecodeStartAsOneUndoableStepAndUndoRecordsNoMoves)
{
    // The sets start at 0, 10 and 20 seconds. Changing a start through the undo manager makes the
    // timeline move the node too, and both belong to the same undo step.
    juce::ValueTree sets (IDs::masterSets);
    for (int i = 0; i < 3; ++i)
        sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, i }, { IDs::timecodeStart, i * 10.0 } }), nullptr);
    timelineNode.appendChild (sets, nullptr);
    buildTimeline();

    // Reads the set indices in child order, so a moved node shows up as a changed sequence.
    const auto order = [&sets]
    {
        juce::Array<int> indices;
        for (const auto& s : sets)
            indices.add ((int) s[IDs::setIndex]);
        return indices;
    };

    undo.clearUndoHistory();
    undo.beginNewTransaction();
    // Set 2 goes from 20 to 5 seconds, which puts it between set 0 at 0 and set 1 at 10.
    sets.getChild (2).setProperty (IDs::timecodeStart, 5.0, &undo);
    EXPECT_EQ (order(), juce::Array<int> ({ 0, 2, 1 }));

    // Equal starts keep their order.
    undo.beginNewTransaction();
    sets.getChild (2).setProperty (IDs::timecodeStart, 5.0, &undo); // set 1 to 5: ties with set 2 and stays after it
    EXPECT_EQ (order(), juce::Array<int> ({ 0, 2, 1 }));

    // Takes back the tie alone: set 1 returns to 10 seconds and the order stays. The second undo
    // restores both the start of 20 and the old place of set 2.
    undo.undo();
    EXPECT_EQ (order(), juce::Array<int> ({ 0, 2, 1 }));
    undo.undo();
    EXPECT_EQ (order(), juce::Array<int> ({ 0, 1, 2 }));
    EXPECT_DOUBLE_EQ ((double) sets.getChild (2)[IDs::timecodeStart], 20.0);
    // One redo brings back the new start together with the move, so undoing must not have recorded
    // moves of its own in between.
    undo.redo();
    EXPECT_EQ (order(), juce::Array<int> ({ 0, 2, 1 }));
}

TEST_F (MainTimelineTest, TheSetBarRunsAlongTheBottomAndAClickOnABlockShowsThatSet)
{
    // Indices 0 and 4 differ from the child positions 0 and 1, which shows that blocks are looked
    // up by set index and not by position.
    juce::ValueTree sets (IDs::masterSets);
    sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 0 }, { IDs::timecodeStart, 0.0 } }), nullptr);
    sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 4 }, { IDs::timecodeStart, 43200.0 } }), nullptr);
    timelineNode.appendChild (sets, nullptr);
    auto& t = buildTimeline();
    t.setSize (1064, 400);
    pump();

    auto& bar = t.getSetList();
    EXPECT_EQ (bar.getBounds(), juce::Rectangle<int> (t.headerWidth, 375, 1064 - t.headerWidth, 25));

    ui_test::DesktopHost host (t);
    pump();
    // Set 4's block starts half-way along the bar (12 hours of 24).
    const auto onSetFour = juce::Point<float> ((float) t.headerWidth + 600.0f, 387.0f);
    // The bar is at most 1064 wide, so its middle lies at 532 or less and a point 600 along it is
    // surely in the second block. The height 387 is about half-way down the 25-pixel bar, which
    // begins at 375.
    ASSERT_EQ (t.getComponentAt (onSetFour.toInt()), &bar[4]);

    undo.clearUndoHistory();
    host.click (onSetFour);
    EXPECT_EQ ((int) sets[IDs::selectedSetIndex], 4);
    EXPECT_EQ (viewedSetIndex.load(), 4);
    EXPECT_FALSE (undo.canUndo()) << "showing a set is no edit";

    pump(); // the row is laid out again: set 4's block is the taller one
    EXPECT_EQ (bar[4].getY(), 5);
    EXPECT_EQ (bar[0].getY(), 8);

    host.click ({ (float) t.headerWidth + 10.0f, 387.0f });
    EXPECT_EQ ((int) sets[IDs::selectedSetIndex], 0);
}

TEST_F (MainTimelineTest, ALaneIsDeselectedByASecondClickEscapeOrAClickBelowTheLanes)
{
    const auto a = addTrackNode (IDs::noteTrackNode, "a");
    auto& t = buildTimeline();
    t.setSize (1064, 700);
    ui_test::DesktopHost host (t);
    pump();

    auto* strip = lane (a)->strip.get();
    ASSERT_NE (strip, nullptr);

    // A point of the lane's header that none of its controls covers.
    std::optional<juce::Point<float>> free;

    // Tries the header in steps of 5 pixels until the topmost component is the strip itself. A
    // click on one of its controls would go to that control and select nothing.
    for (int y = 5; y < strip->getHeight() && ! free; y += 5)
        for (int x = 5; x < strip->getWidth() && ! free; x += 5)
            if (const auto p = t.getLocalPoint (strip, juce::Point<int> (x, y)); t.getComponentAt (p) == strip)
                free = p.toFloat();

    ASSERT_TRUE (free.has_value());
    const auto onStrip = *free;
    // The single lane ends well above this point, 20 pixels over the lower edge of the viewport.
    // The assertions that follow make sure that it lies inside the viewport and still hits the
    // timeline itself.
    const auto belowLanes = juce::Point<float> ((float) t.headerWidth + 200.0f, (float) t.regularViewport.getBottom() - 20.0f);
    ASSERT_FALSE (strip->isParentOf (t.getComponentAt (belowLanes.toInt())));
    ASSERT_EQ (t.getComponentAt (belowLanes.toInt()), &t) << "no lane or lane area takes it";
    ASSERT_TRUE (t.regularViewport.getBounds().contains (belowLanes.toInt()));

    // An ASSERT inside a lambda leaves just the lambda. If selecting fails, the failure is
    // recorded and the calling loop carries on.
    const auto selectLane = [&]
    {
        host.letTimePass (1000); // no double click
        host.click (onStrip);
        ASSERT_EQ (t.selectedTracks, std::vector<TimelineTrack*> { lane (a).get() });
    };

    struct Case { const char* how; std::function<void()> deselect; };
    const Case cases[] {
        { "a second click on the lane", [&] { host.letTimePass (1000); host.click (onStrip); } },
        { "Escape", [&] { t.grabKeyboardFocus(); host.key (juce::KeyPress (juce::KeyPress::escapeKey)); } },
        { "a click below the lanes", [&] { host.letTimePass (1000); host.click (belowLanes); } },
    };

    for (const auto& c : cases)
    {
        selectLane();
        // Read after selecting, since a selection may ask for a refresh too and would then hide a
        // deselection that asks for none.
        const auto requests = t.trackInfoRefreshRequests;
        c.deselect();
        EXPECT_TRUE (t.selectedTracks.empty()) << c.how;
        EXPECT_GT (t.trackInfoRefreshRequests, requests) << c.how << ": the inspector is told";
    }
}

TEST_F (MainTimelineTest, ThePlayedSetsPlayheadIsDrawnOnlyOnThatSet)
{
    addTrackNode (IDs::noteTrackNode, "a");
    juce::ValueTree sets (IDs::masterSets);
    sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 0 }, { IDs::timecodeStart, 0.0 } }), nullptr);
    sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 1 }, { IDs::timecodeStart, 3600.0 } }), nullptr);
    timelineNode.appendChild (sets, nullptr);
    timelineNode.setProperty (IDs::gridMode, 1, nullptr); // a seconds axis: no tempo lane needed
    // The view range is shared by the whole process. The destructor puts it back on every way out,
    // including an ASSERT that returns early.
    const struct RestoredView { ViewStateSaver saved; ~RestoredView() { saved.restore(); } } restoredView;
    auto& t = buildTimeline();
    t.setSize (1064, 600);
    pump();

    // A third of the way along the view.
    playedSetIndex = 0;
    const double position = viewStartSeconds + (viewEndSeconds - viewStartSeconds) / 3.0;
    t.positionSeconds.store (position);
    const double x = t.getPlayheadXFor (position);
    // The margin of two pixels keeps the three columns read below inside the lanes and inside the
    // image.
    ASSERT_GT (x, (double) t.headerWidth + 2.0);
    ASSERT_LT (x, (double) t.getWidth() - 2.0);

    // The brightest pixel around the playhead's place, half-way down the lanes.
    const auto brightnessAtPlayhead = [&]
    {
        // The playhead's place is fractional, so its line may fall on a neighbouring column. The
        // brightest of three columns finds it either way.
        const auto image = ui_test::render (t);
        float brightest = 0.0f;

        for (int column = (int) x - 1; column <= (int) x + 1; ++column)
            brightest = juce::jmax (brightest, image.getPixelAt (column, t.getHeight() / 2).getBrightness());

        return brightest;
    };

    EXPECT_GT (brightnessAtPlayhead(), 0.7f) << "set 0 plays and is shown";
    EXPECT_TRUE (t.playheadBelongsToViewedSet());

    // The view changes while playedSetIndex stays 0, so the same position now belongs to a set
    // that is not shown.
    t.setViewedSet (1);
    pump();
    EXPECT_FALSE (t.playheadBelongsToViewedSet());
    EXPECT_LT (brightnessAtPlayhead(), 0.3f) << "set 1 is shown, set 0 plays";

    t.setViewedSet (0);
    pump();
    EXPECT_GT (brightnessAtPlayhead(), 0.7f);
}

TEST_F (MainTimelineTest, SoloSummaryCountsOnlyTheSoundLanes)
{
    auto audio = addTrackNode (IDs::audioTrackNode, "A");
    auto note = addTrackNode (IDs::noteTrackNode, "N");
    buildTimeline();

    // A solo on a note lane leaves the summary alone, as that kind makes no sound. The audio
    // lane's solo sets it, and removing that lane has to clear it again, each time without a pump.
    note.setProperty (IDs::soloTrack, true, nullptr);
    EXPECT_FALSE ((bool) timelineNode[IDs::soloInTimeline]);
    audio.setProperty (IDs::soloTrack, true, nullptr);
    EXPECT_TRUE ((bool) timelineNode[IDs::soloInTimeline]);
    regular().removeChild (audio, nullptr);
    EXPECT_FALSE ((bool) timelineNode[IDs::soloInTimeline]);
}

// Sound lanes are numbered in tree order, going down into groups and passing over lanes without
// sound. The numbers are read with no pump after a move, so they have to be right when moveChild()
// returns.
TEST_F (MainTimelineTest, MovingALaneRenumbersTheSoundLanesAtOnce)
{
    // audio A, click B, a note lane, group { audio C }
    auto a = addTrackNode (IDs::audioTrackNode, "A");
    auto b = addTrackNode (IDs::clickTrackNode, "B");
    addTrackNode (IDs::noteTrackNode, "N");
    auto group = addTrackNode (IDs::groupTrackNode, "G");
    auto c = addTrackNode (IDs::audioTrackNode, "C", group);
    buildTimeline();
    pump();

    const auto numbers = [this] (std::initializer_list<juce::ValueTree> nodes)
    {
        std::vector<int> result;
        for (const auto& node : nodes)
            result.push_back (lane (node)->soundIndex);
        return result;
    };

    ASSERT_EQ (numbers ({ a, b, c }), (std::vector<int> { 0, 1, 2 }));

    // The group moves to the top, then B below A's place: each move renumbers before
    // anything else runs, and the sound-lane list follows the new numbers.
    regular().moveChild (regular().indexOf (group), 0, &undo);
    // The group now comes first, so C inside it gets 0, A gets 1 and B gets 2.
    EXPECT_EQ (numbers ({ a, b, c }), (std::vector<int> { 1, 2, 0 }));
    EXPECT_EQ (timeline->soundTracks.front(), lane (c).get());

    // The two moves share one transaction, since none is begun between them. That is why a single
    // undo() further down takes both back.
    regular().moveChild (regular().indexOf (b), 1, &undo);
    EXPECT_EQ (numbers ({ a, b, c }), (std::vector<int> { 2, 1, 0 }));

    // Undoing the moves numbers them back.
    undo.undo();
    EXPECT_EQ (numbers ({ a, b, c }), (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ (timeline->soundTracks, (std::vector<TimelineTrack*> { lane (a).get(), lane (b).get(), lane (c).get() }));
}

TEST_F (MainTimelineTest, MidiOutputsOpenAtStartAndFollowTheirNodes)
{
    // Two devices share the name "Synth", so a match by name could not tell them apart. The
    // identifier stored in the node has to decide which one is opened.
    FakeMidiDevices devices;
    devices.addDevice ("id-a", "Synth");
    devices.addDevice ("id-b", "Synth");
    devices.addDevice ("id-c", "Drums");

    auto outputs = root.getOrCreateChildWithName (IDs::settingsNode, nullptr)
                       .getOrCreateChildWithName (IDs::midiSettings, nullptr)
                       .getOrCreateChildWithName (IDs::midiOutputs, nullptr);
    juce::ValueTree synth (IDs::midiOutput, { { IDs::name, "Synth" }, { IDs::midijuceIdentifier, "id-a" } });
    outputs.appendChild (synth, nullptr);

    auto& t = buildTimeline();
    // A null entry is listed as "(null)", so an output that failed to open shows up in the
    // comparison instead of crashing it.
    const auto identifiers = [&t]
    {
        juce::StringArray ids;
        for (const auto& o : t.getMidiOutputs().getOpenOutputs())
            ids.add (o != nullptr ? o->getIdentifier() : "(null)");
        return ids;
    };

    EXPECT_EQ (identifiers(), juce::StringArray ({ "id-a" }));

    outputs.appendChild (juce::ValueTree (IDs::midiOutput, { { IDs::name, "Drums" }, { IDs::midijuceIdentifier, "id-c" } }), nullptr);
    EXPECT_EQ (identifiers(), juce::StringArray ({ "id-a", "id-c" }));

    synth.setProperty (IDs::midijuceIdentifier, "id-b", nullptr);
    // The output whose identifier changed is closed and opened anew at the end of the list, so
    // "id-b" stands behind "id-c" and not in the place "id-a" had.
    EXPECT_EQ (identifiers(), juce::StringArray ({ "id-c", "id-b" }));

    outputs.removeChild (synth, nullptr);
    EXPECT_EQ (identifiers(), juce::StringArray ({ "id-c" }));
}

TEST_F (MainTimelineTest, TheSpecialTracksToggleShowsAndHidesThePinnedArea)
{
    auto& t = buildTimeline();
    EXPECT_TRUE (t.specialTracksShown);
    // Written straight into the tree, as a project load or another view would do it, so the shown
    // state has to follow the node and not a click.
    timelineNode.setProperty (IDs::specialTracksVisible, false, nullptr);
    pump(); // value listeners hear of changes on a later turn
    EXPECT_FALSE (t.specialTracksShown);
    EXPECT_FALSE (t.pinnedTrackArea.isVisible());
    timelineNode.setProperty (IDs::specialTracksVisible, true, nullptr);
    pump();
    EXPECT_TRUE (t.specialTracksShown);
    EXPECT_TRUE (t.pinnedTrackArea.isVisible());
}

//==============================================================================
// Playhead

TEST_F (MainTimelineTest, ALocateIsClampedAndReachesEveryConsumer)
{
    auto& t = buildTimeline();
    playedSetIndex = 3;
    // Cleared first, so that the check below can be met just by this locate.
    t.jumpFlag = false;

    // The upper limit is one day, 24 x 3600 = 86400 seconds, and the clamped value is the one that
    // all consumers get.
    t.setPlayHeadPositionS (100000.0, true);
    EXPECT_EQ (t.positionSeconds.load(), 86400.0);
    EXPECT_EQ (t.returnPosition.load(), 86400.0);
    EXPECT_TRUE (t.jumpFlag.load());
    const auto record = t.getEventThread().seek.seekRecord.load();
    // The seek record carries the played set along with the seconds, so the event thread knows
    // which set the position belongs to.
    EXPECT_EQ (record.setIndex, 3u);
    EXPECT_EQ (record.seconds, 86400.0);
    EXPECT_NE (t.getEventThread().seek.seekStampMs.load(), 0u);
    EXPECT_EQ ((double) positionDisplayValue.getValue(), 86400.0);
    EXPECT_EQ ((double) timelineNode[IDs::positionS], 86400.0);

    // No lower bound.
    t.setPlayHeadPositionS (-2.0, false);
    EXPECT_EQ (t.positionSeconds.load(), -2.0);
    // This value outlives the case, so it goes back to 0 for those that follow.
    playedSetIndex = 0;
}

TEST_F (MainTimelineTest, ALocateFromAnotherThreadHandsOverAtOnceAndShowsOnTheNextTurn)
{
    auto& t = buildTimeline();
    t.setPlayHeadPositionS (1.0, true);
    ASSERT_EQ ((double) positionDisplayValue.getValue(), 1.0);

    // Joining at once means that the locate is complete while the message loop has had no turn.
    // The atomics must hold the new position already, and the display value must still hold the
    // old one.
    std::thread ([&t] { t.setPlayHeadPositionS (3725.5, false); }).join();
    EXPECT_EQ (t.positionSeconds.load(), 3725.5);
    EXPECT_EQ (t.getEventThread().seek.seekRecord.load().seconds, 3725.5);
    EXPECT_EQ ((double) positionDisplayValue.getValue(), 1.0);

    pump();
    EXPECT_EQ ((double) positionDisplayValue.getValue(), 3725.5);
}

TEST_F (MainTimelineTest, JumpBackGoesToTheRememberedLocateThenTheSetStartThenZero)
{
    // Each jump depends on where the playhead stands. From 12.5 it goes to the locate at 10, from
    // there to the set start at 4, then to 0. From 0 it goes to the set start again, so the last
    // two targets alternate and the locate at 10 does not come back.
    auto& t = buildTimeline();
    t.getSetList()[0].startSeconds = 4.0;

    t.setPlayHeadPositionS (10.0, true);
    t.positionSeconds = 12.5; // played on from the locate

    const double expected[] = { 10.0, 4.0, 0.0, 4.0, 0.0 };

    for (auto target : expected)
    {
        t.returnToStartPosition();
        EXPECT_EQ (t.positionSeconds.load(), target);
    }
}

TEST (MainTimelineDisplays, TempoAndSignatureLookupsFollowTheirSegments)
{
    juce::OwnedArray<BpmPoint> points;
    // With no tempo point at all the lookup falls back to 120 bpm.
    EXPECT_EQ (MainTimeline::tempoAtSeconds (points, 5.0), 120.0);

    auto addPoint = [&points] (double time, double bpm)
    {
        // The array owns the points. Their fields are set directly, so the lookups are tested
        // without a timeline that works them out from the nodes.
        auto* p = points.add (new BpmPoint (juce::ValueTree (IDs::bpmPoint), nullptr));
        p->startTime = time;
        p->bpm = bpm;
    };

    addPoint (0.0, 100.0);
    EXPECT_EQ (MainTimeline::tempoAtSeconds (points, -3.0), 100.0); // the only point, wherever

    addPoint (2.0, 400.0);
    addPoint (4.0, 400.00005);
    // Between two points the tempo follows a power curve: at 1.5 s, three quarters of the way from
    // 0 to 2, it is 100 x 4^0.75, about 282.8. A straight line would give 325.
    const std::pair<double, double> tempoCases[] = {
        { 0.0, 100.0 },
        { 1.0, 200.0 },            // halfway between 100 and 400, geometrically
        { 1.5, 100.0 * std::pow (4.0, 0.75) },
        { 3.0, 400.0 },            // a change below 0.0001 bpm holds the first tempo
        { 4.0, 400.00005 },        // at and after the last point: its tempo
        { -1.0, 400.00005 },       // before every segment: the last point's tempo
    };

    for (auto [seconds, bpm] : tempoCases)
        EXPECT_NEAR (MainTimeline::tempoAtSeconds (points, seconds), bpm, 1e-9) << seconds;

    juce::OwnedArray<SignaturePoint> parts;
    EXPECT_EQ (MainTimeline::signaturePartAtTick (parts, 0), nullptr);

    auto addPart = [&parts] (double startBeat, int numerator)
    {
        auto* p = parts.add (new SignaturePoint (juce::ValueTree (IDs::signaturePoint), nullptr));
        p->startBeat = startBeat;
        p->numerator = numerator;
        return p;
    };

    // There are 480 ticks to a beat, so a part at beat 4 starts at tick 1920. Tick 0 lies before
    // it and still gets this part, as there is no other.
    auto* first = addPart (4.0, 3);
    EXPECT_EQ (MainTimeline::signaturePartAtTick (parts, 0), first); // the only part covers the set

    auto* second = addPart (10.0015, 5); // starts at tick 4800 (4800.72 truncated)
    // A part includes its first tick and ends just before the next part's: 4799 belongs to the
    // first and 4800 to the second.
    const std::pair<int, const SignaturePoint*> partCases[] = {
        { 1920, first }, { 4799, first }, { 4800, second }, { 100000, second },
        { 0, second }, // before the first part: no part covers it, so the last
    };

    for (auto [tick, part] : partCases)
        EXPECT_EQ (MainTimeline::signaturePartAtTick (parts, tick), part) << tick;
}

TEST_F (MainTimelineTest, ALocateWritesTheSharedDisplaysOnlyWhileThisTimelineIsShown)
{
    // Gives set 0 one tempo point of 90 bpm at tick 0, so that the expected musical position
    // follows from the project and not from the default tempo.
    auto specials = timelineNode.getChildWithName (IDs::specialTracksNode);
    juce::ValueTree tempoNode (IDs::tempoTrackNode);
    specials.appendChild (tempoNode, nullptr);
    auto tempoSet = contentSetOf (tempoNode, 0);
    tempoSet.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 90.0 }, { IDs::startTicks, 0 } }), nullptr);

    auto& t = buildTimeline();
    pump(); // the tempo map is rebuilt on the next turn

    t.setPlayHeadPositionS (4.0, true); // 90 bpm: 6 quarter notes, bar 2 beat 3 in 4/4
    EXPECT_EQ ((double) positionDisplayValue.getValue(), 4.0);
    // 4 s x 90 / 60 = 6 quarter notes: one full bar of four and two more, which is the start of
    // beat 3 in bar 2.
    EXPECT_EQ (musicalPositionDisplayValue.toString(), "2.3.1.1");
    EXPECT_EQ ((double) tempoDisplayValue.getValue(), 90.0);
    EXPECT_EQ (signatureDisplayValue.toString(), "4/4");
    EXPECT_EQ ((double) playRateDisplayValue.getValue(), 1.0);

    activeTimelineView = 1; // another timeline's position is shown
    // The locate itself goes ahead, but the shared display keeps the 4.0 of the timeline that
    // wrote it last.
    t.setPlayHeadPositionS (8.0, true);
    EXPECT_EQ ((double) positionDisplayValue.getValue(), 4.0);
    // Put back because the value is process-wide: a case that runs later would otherwise find its
    // displays silent.
    activeTimelineView = 0;
}

TEST_F (MainTimelineTest, TheSpecialLanesMenuTicksAndInvertsEachFlagWithoutUndo)
{
    auto& t = buildTimeline();
    timelineNode.setProperty (IDs::regionTrackVisible, false, nullptr);

    // Builds the menu afresh on each call and writes every item as its id, its text and a star
    // when ticked, so one string compares ids, order and ticks together.
    auto ticks = [&t]
    {
        juce::StringArray result;
        const auto menu = t.makeSpecialLanesMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            result.add (juce::String (it.getItem().itemID) + " " + it.getItem().text + (it.getItem().isTicked ? " *" : ""));
        return result.joinIntoString ("|");
    };

    EXPECT_EQ (ticks(), "1 Tempo track *|2 Signature track *|3 Region track|4 Pinned tracks *");

    // The button opens the menu through the dialog service; choosing an item inverts it.
    scripted->addAnswer ("Pinned tracks");
    // triggerClick() posts the click as a message, so nothing has happened until the pump. The
    // scripted answer is queued before it.
    t.specialTracksMenuButton.triggerClick();
    pump();
    EXPECT_FALSE ((bool) timelineNode[IDs::pinnedTracksVisible]);
    ASSERT_FALSE (scripted->getRequests().empty());
    EXPECT_EQ (scripted->getRequests().back().kind, "menu");

    // The number is the item id from the menu: 3 inverts the region flag, which was false. The
    // pinned flag was already inverted by the click.
    t.applySpecialLanesMenuChoice (3);
    t.applySpecialLanesMenuChoice (0); // dismissed: nothing changes
    EXPECT_EQ (ticks(), "1 Tempo track *|2 Signature track *|3 Region track *|4 Pinned tracks");
    EXPECT_FALSE (undo.canUndo());

    EXPECT_EQ (t.specialTracksToggle.getBounds(), juce::Rectangle<int> (120, 63, 34, 24));
    EXPECT_EQ (t.specialTracksMenuButton.getBounds(), juce::Rectangle<int> (155, 63, 34, 24));
}

TEST_F (MainTimelineTest, TheTimerPurgesRegistryEntriesWhoseItemIsGone)
{
    contentRegistry.clear();
    // operator[] on a map inserts an entry for a key it does not know, which is how entries
    // without an item come about.
    auto gone = contentRegistry["gone"]; // a lookup leaves an empty entry behind
    juce::ignoreUnused (gone);

    buildTimeline();
    pump (100);
    EXPECT_EQ (contentRegistry.count ("gone"), 0u);

    contentRegistry["later"];
    pump (100); // purged at most once a second
    // Still there because the first purge was less than a second ago, so the ticks within this
    // pump pass it over.
    EXPECT_EQ (contentRegistry.count ("later"), 1u);
    // The next pass comes with the first tick a second after the last: the idle
    // display timer ticks four times a second.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([] { return contentRegistry.count ("later") == 0; }, 2000));
}

TEST_F (MainTimelineTest, StoppedEngineBlocksDecayTheMetersOfThePublishedLanes)
{
    auto node = addTrackNode (IDs::audioTrackNode, "A");
    auto& t = buildTimeline();
    // Published by a direct call, so the engine finds a list without waiting for the message loop.
    t.publishTrackList();
    auto lane = t.findTrack (node);
    lane->levelMeter = 0.5;

    engine_test::EngineRecords records;
    records.transportState = 1;
    AudioEngine engine;
    engine.prepare (48000.0, 512);
    // The engine gets the timeline's own publication, so the block marks the very list that holds
    // this lane.
    engine.connect (records.into ({ &t.getSetList(), &t.getEventThread().target, &t.jumpFlag, &t.playback.trackListPublication }));
    engine.engineReady = true;

    std::vector<float> left (512), right (512);
    float* outputs[] = { left.data(), right.data() };
    engine.processBlock (nullptr, 0, outputs, 2, 512);

    // The decay grows with the length of the block: 1 - 512 x 0.00003 = 0.98464, which takes the
    // level from 0.5 to 0.49232.
    EXPECT_NEAR (lane->levelMeter.load(), 0.5 * (1.0 - 512 * 3e-5), 1e-6);
    EXPECT_TRUE (lane->meterRepaintRequested.load());
    EXPECT_FALSE (t.playback.trackListPublication.hasRetiredLists());
}

//==============================================================================
// Trigger log

TEST (TriggerLog, KeepsTheLastThousandEntriesAndCutsLongTexts)
{
    TriggerLog log;
    // MIDI recording is switched on by hand before the first message is logged.
    log.ring.logMidi = true;
    // Five characters repeated 40 times make 200, long enough to be cut by the record's fixed
    // space for the source.
    const auto longName = juce::String::repeatedString ("port-", 40);

    // 1005 MIDI entries and one OSC entry make 1006. The log holds 1000, so the oldest six are
    // gone and the front one is entry 6 with the time 1000 + 6.
    for (int i = 0; i < 1005; ++i)
        log.logMidiMessage (false, true, 1000 + i, longName, juce::MidiMessage::noteOn (1, i % 128, (juce::uint8) 100));

    juce::OSCMessage osc ("/cue/go");
    // The two flags come back below as isInput and handled, in that order.
    log.logOscMessage (true, false, 5000, osc, 0x7f000001u, 9000);

    const auto entries = log.copyEntries();
    ASSERT_EQ (entries.size(), (size_t) TriggerLog::capacity);
    EXPECT_EQ (entries.front().timeMs, 1006);
    ASSERT_NE (entries.front().midiMessage, nullptr);
    // A note-on has three bytes: status, note number and velocity. The second byte is therefore
    // enough to tell which message survived.
    EXPECT_EQ (entries.front().midiMessage->getRawDataSize(), 3);
    EXPECT_EQ (entries.front().midiMessage->getRawData()[1], 6); // note i of entry i = 6
    // A text that does not fit keeps its beginning, and `cut` tells a reader that the rest is
    // missing.
    EXPECT_EQ (entries.front().source, longName.substring (0, TriggerLogRecord::sourceCapacity));
    EXPECT_TRUE (entries.front().cut);

    const auto& last = entries.back();
    EXPECT_EQ (last.kind, TriggerLog::Kind::osc);
    EXPECT_TRUE (last.isInput);
    EXPECT_FALSE (last.handled);
    EXPECT_EQ (last.oscAddress, "/cue/go");
    EXPECT_EQ (last.ipv4, 0x7f000001u);
    EXPECT_EQ (last.port, 9000);
    // Counts everything that was written, including the six entries that have been overwritten, so
    // it can exceed the number of entries held.
    EXPECT_EQ (log.getNumWritten(), 1006u);
}
