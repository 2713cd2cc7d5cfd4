// The transport operations of the main component: play and stop with the followed
// record, the external sync codes, MMC locates and seeks from other threads, and
// the external sync switch.

#include "app/MainComponent.h"
#include "process/ProcessWideState.h"
#include "model/UserFolders.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "timeline/Timeline.h"
#include "timeline/MasterSets.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace
{
juce::ValueTree transportProject()
{
    juce::ValueTree root (IDs::masterNode);
    root.setProperty (IDs::projectName, "Tour", nullptr);
    root.setProperty (IDs::quelvoVersion, "1.5.1", nullptr);
    root.setProperty (IDs::quelvoMinVersion, "1.5.0", nullptr);
    root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);
    return root;
}

std::unique_ptr<MainComponent> openTransportProject()
{
    UserFolders::createAll();
    auto path = testing_support::freshFolder ("Tour").getChildFile ("Tour.qvp").getFullPathName();
    auto component = std::make_unique<MainComponent> (transportProject(), path);
    // The test is the only one to run blocks and move the transport.
    component->deviceManager.closeAudioDevice();
    return component;
}

/** The first set in use of the component's set list. */
int firstSetInUse (MainComponent& component)
{
    auto& sets = component.mainTimeline->getSetList();
    for (int i = 0; i < MasterSets::numSets; ++i)
        if (sets[i].inUse.load())
            return i;
    return -1;
}
} // namespace

//==============================================================================
TEST (MainComponentTransport, SetTransportStateWritesStateFollowedRecordAndChase)
{
    auto component = openTransportProject();
    auto& own = component->engine.ownTransportSource;
    TransportSource external (TransportSource::masterTimeMode);

    struct Case
    {
        const char* what;
        bool externalFollowed, chase;
        int newState;
        bool makeActiveSource;
        bool ownFollowedAfter, chaseAfter;
    };

    const Case cases[] = {
        { "play on the own record",                    false, false, 0, true,  true,  false },
        { "play keeps a followed source and chase",    true,  true,  0, false, false, true },
        { "play taking the transport ends chase",      true,  true,  0, true,  true,  false },
        { "stop taking the transport ends chase",      true,  true,  1, true,  true,  false },
        { "chase stays when the own record was followed", false, true, 1, true, true, true },
        { "stop keeps a followed source",              true,  true,  1, false, false, true },
        { "another state changes only the state",      true,  true,  5, false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        activeTransportSource = c.externalFollowed ? &external : &own;
        component->externalChase = c.chase;
        component->externalPending = true;
        component->mainTimeline->followEnabled = false;
        component->mainTimeline->followPaged = true;

        component->setTransportState (c.newState, c.makeActiveSource);

        EXPECT_EQ (transportState.load(), c.newState);
        EXPECT_EQ (activeTransportSource.load(), c.ownFollowedAfter ? &own : &external);
        EXPECT_EQ (component->externalChase.load(), c.chaseAfter);
        EXPECT_FALSE (component->externalPending.load());
        EXPECT_EQ (activeTransportSource.load()->playState.load(), c.newState) << "the followed record's play state";
        // Playing switches the playhead following on; nothing else touches it.
        EXPECT_EQ (component->mainTimeline->followEnabled, c.newState == 0);
        EXPECT_EQ (component->mainTimeline->followPaged, c.newState != 0);
    }

    component->setTransportState (1, true);
}

TEST (MainComponentTransport, ExternalSyncCodes)
{
    struct Case { bool chase, source, pending; int code; };
    const Case cases[] = {
        { false, false, false, 0 }, { false, false, true, 0 },
        { false, true,  false, 2 }, { false, true,  true, 2 },
        { true,  true,  false, 1 }, { true,  true,  true, 1 },
        { true,  false, false, 3 }, { true,  false, true, 4 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MainComponent::externalSyncStateFor (c.chase, c.source, c.pending), c.code)
            << c.chase << c.source << c.pending;

    // The component reads its own members.
    auto component = openTransportProject();
    TransportSource external;
    component->externalChase = true;
    component->externalPending = true;
    EXPECT_EQ (component->getExternalSyncState(), 4);
    component->externalTransportSource = &external;
    EXPECT_EQ (component->getExternalSyncState(), 1);
    component->externalTransportSource = nullptr;
}

//==============================================================================
TEST (MainComponentTransport, MmcLocatesFromAnotherThreadArePostedAndActOnlyWhileChasing)
{
    auto component = openTransportProject();
    auto& timeline = *component->mainTimeline;
    const auto set = firstSetInUse (*component);
    ASSERT_GE (set, 0);
    const auto timecodeStart = timeline.getSetList()[set].timecodeStart.load();

    const auto locateFromMidiThread = [&] (double masterSeconds)
    {
        std::thread midi ([&] { component->setPlaybackPositionMmc (masterSeconds, true); });
        midi.join();
    };

    // Chase off (a new project starts with it on): the locate only clears the pending
    // flag, on the message thread.
    component->setOpenToTimecode (false);
    timeline.setPlayHeadPositionS (1.0, true);
    component->externalPending = true;
    locateFromMidiThread (timecodeStart + 12.0);
    EXPECT_TRUE (component->externalPending.load()) << "nothing happens on the MIDI thread";
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! component->externalPending.load(); }));
    EXPECT_EQ (timeline.positionSeconds.load(), 1.0);

    // Chasing: the set at that master time plays from the found position; the
    // transport state stays.
    component->externalChase = true;
    const auto stateBefore = transportState.load();
    MasterSets::SetAtMasterTime expected;
    ASSERT_TRUE (timeline.getSetList().findSetAtMasterTime (timecodeStart + 12.0, expected));
    locateFromMidiThread (timecodeStart + 12.0);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return timeline.positionSeconds.load() != 1.0; }));
    EXPECT_EQ (timeline.positionSeconds.load(), expected.position);
    EXPECT_EQ (static_cast<int> (playedSetIndex.load()), expected.setIndex);
    EXPECT_EQ (component->engine.pendingSeek.pendingSeconds(), expected.position);
    EXPECT_EQ (transportState.load(), stateBefore);
}

TEST (MainComponentTransport, LocatesAndSeeksPostedByOtherThreadsDoNothingOnceTheComponentIsGone)
{
    auto component = openTransportProject();
    component->externalChase = true;

    std::thread midi ([&]
    {
        component->setPlaybackPositionMmc (30.0, true);
        component->setPlaybackPosition (4.0, true);
    });
    midi.join();

    // The seek reached the audio side at once; the click queue's refill is posted.
    EXPECT_EQ (component->engine.pendingSeek.pendingSeconds(), 4.0);

    component = nullptr;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (globalMainComponent, nullptr);
}

//==============================================================================
TEST (MainComponentTransport, TheExternalSyncSwitchFollowsTheSourceThatIsThere)
{
    auto component = openTransportProject();
    auto& own = component->engine.ownTransportSource;
    const auto set = firstSetInUse (*component);
    ASSERT_GE (set, 0);
    component->setTransportState (1, true);

    // No source: only the flag (waiting for a source).
    component->setOpenToTimecode (true);
    EXPECT_TRUE (component->externalChase.load());
    EXPECT_EQ (component->getExternalSyncState(), 3);
    EXPECT_EQ (activeTransportSource.load(), &own);

    // Disabling clears the pending flag and leaves the followed record.
    component->externalPending = true;
    component->setOpenToTimecode (false);
    EXPECT_FALSE (component->externalChase.load());
    EXPECT_FALSE (component->externalPending.load());

    // A deck without a set: the own record is followed.
    TransportSource deck (TransportSource::setRelativeMode);
    deck.setIndex = -1;
    component->externalTransportSource = &deck;
    activeTransportSource = &deck;
    component->setOpenToTimecode (true);
    EXPECT_EQ (activeTransportSource.load(), &own);
    EXPECT_EQ (transportState.load(), 1);

    // A deck in a set: followed at once, the set becomes the played one, playback
    // starts through a posted call.
    component->setOpenToTimecode (false);
    deck.setIndex = set;
    deck.anchor.store ({ 1.0f, static_cast<std::uint32_t> (component->getAudioClockMs()), 2000, 0 });
    component->setOpenToTimecode (true);
    EXPECT_EQ (activeTransportSource.load(), &deck);
    EXPECT_EQ (static_cast<int> (playedSetIndex.load()), set);
    EXPECT_EQ (transportState.load(), 1) << "started by the posted call";
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([] { return transportState.load() == 0; }));
    EXPECT_EQ (activeTransportSource.load(), &deck) << "starting does not take the transport";

    // Disabling leaves the deck followed.
    component->setOpenToTimecode (false);
    EXPECT_EQ (activeTransportSource.load(), &deck);

    // A master-time source is taken up on the message thread.
    component->setTransportState (1, true);
    TransportSource external (TransportSource::masterTimeMode);
    external.anchor.store ({ 1.0f, static_cast<std::uint32_t> (component->getAudioClockMs()), 5000, 0 });
    component->externalTransportSource = &external;
    component->setOpenToTimecode (true);
    EXPECT_EQ (activeTransportSource.load(), &own);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([] { return transportState.load() == 0; }));
    EXPECT_EQ (activeTransportSource.load(), &external);
    // The source runs on the clock while the posted call waits.
    EXPECT_NEAR (component->engine.masterTimeSeconds.load(), 5.0, 0.5);
    EXPECT_EQ (component->getExternalSyncState(), 1);

    component->setTransportState (1, true);
    component->externalTransportSource = nullptr;
}

TEST (MainComponentTransport, ClosingTheProjectLeavesNoRecordOfItFollowed)
{
    auto component = openTransportProject();
    TransportSource external;
    component->externalTransportSource = &external;
    activeTransportSource = &external;

    component = nullptr;
    EXPECT_EQ (activeTransportSource.load(), nullptr);

    // A record of another project stays followed.
    TransportSource other;
    activeTransportSource = &other;
    component = openTransportProject();
    activeTransportSource = &other;
    component = nullptr;
    EXPECT_EQ (activeTransportSource.load(), &other);
    activeTransportSource = nullptr;
}

TEST (MainComponentTransport, AfterAStopThePositionDisplaysShowWhereTheCallbackStopped)
{
    auto component = openTransportProject();
    auto& timeline = *component->mainTimeline;
    auto& engine = component->engine;
    auto& poll = static_cast<DisplayPoll::Client&> (timeline);
    const auto shown = [] { return (double) positionDisplayValue.getValue(); };

    // The callback's blocks, played by the test: the open's seek is taken first.
    double openedAt = -1.0;
    ASSERT_TRUE (engine.pendingSeek.take (openedAt));
    component->setTransportState (0, true);
    engine.playPositionSeconds = 10.0;
    poll.pollDisplay();
    EXPECT_EQ (shown(), 10.0);

    // The callback's blocks after the last frame, up to the one that saw the stop.
    component->setTransportState (1, true);
    engine.playPositionSeconds = 10.064;
    poll.pollDisplay();
    EXPECT_EQ (shown(), 10.064);
    EXPECT_EQ (timeline.positionSeconds.load(), 10.064);

    // Once a block was timed stopped, the playhead is left alone again.
    engine.playPositionSeconds = 12.0;
    poll.pollDisplay();
    EXPECT_EQ (shown(), 10.064);
    EXPECT_EQ (timeline.positionSeconds.load(), 10.064);

    // Stopped with a locate on its way: the locate's position stays shown.
    component->setTransportState (0, true);
    poll.pollDisplay();
    component->setTransportState (1, true);
    timeline.setPlayHeadPositionS (3.0, true);
    poll.pollDisplay();
    EXPECT_EQ (shown(), 3.0);
    EXPECT_EQ (timeline.positionSeconds.load(), 3.0);
}

//==============================================================================
TEST (MainComponentTransport, AHandedOverSourceIsFollowedAndItsLossStopsOrRollsOn)
{
    auto component = openTransportProject();
    auto& own = component->engine.ownTransportSource;
    ASSERT_NE (component->getExternalSyncComponent(), nullptr);
    auto syncNode = component->project.getChildWithName (IDs::externalSync);
    ASSERT_TRUE (syncNode.isValid()) << "the project gets its external sync settings";
    EXPECT_TRUE (component->externalChase.load()) << "sync is on by default";

    component->setTransportState (1, true);
    component->setOpenToTimecode (true);

    // A locked source, handed over on another thread as the receive thread does.
    TransportSource source (TransportSource::masterTimeMode);
    source.awaitingHandOver = 0;
    source.anchor.store ({ 1.0f, static_cast<std::uint32_t> (component->getAudioClockMs()), 7000, 0 });
    std::thread ([&] { component->onExternalSourceChanged (&source); }).join();
    EXPECT_EQ (activeTransportSource.load(), &source);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([] { return transportState.load() == 0; }));
    EXPECT_NEAR (component->engine.masterTimeSeconds.load(), 7.0, 0.5) << "the source runs on the clock meanwhile";
    EXPECT_EQ (component->getExternalSyncState(), 1);

    // Stop and play move the transport only: the source's chase state is its own.
    component->setTransportState (1, false);
    component->setTransportState (0, false);
    EXPECT_EQ (source.awaitingHandOver.load(), 0);
    EXPECT_EQ (activeTransportSource.load(), &source);

    // A stopped deck followed: a play and a stop leave it not followable.
    TransportSource deck (TransportSource::setRelativeMode);
    activeTransportSource = &deck;
    component->setTransportState (0, false);
    component->setTransportState (1, false);
    EXPECT_EQ (deck.awaitingHandOver.load(), 1);
    activeTransportSource = &source;
    component->setTransportState (0, false);

    // The offset moves the play-head to the source's time with it.
    syncNode.setProperty (IDs::offset, 2.5, nullptr);
    EXPECT_NEAR (component->engine.masterTimeSeconds.load(), 9.5, 0.5);
    syncNode.setProperty (IDs::offset, 0, nullptr);

    // Lost with infinite post-roll: playback rolls on, on the own clock.
    syncNode.setProperty (IDs::infinityRollEnabled, true, nullptr);
    std::thread ([&] { component->onExternalSourceChanged (nullptr); }).join();
    EXPECT_EQ (activeTransportSource.load(), &own);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return component->externalPending.load(); }));
    EXPECT_EQ (transportState.load(), 0);
    EXPECT_EQ (component->getExternalSyncState(), 4);

    // Found again, then lost without it: the transport stops.
    syncNode.setProperty (IDs::infinityRollEnabled, false, nullptr);
    std::thread ([&] { component->onExternalSourceChanged (&source); }).join();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! component->externalPending.load(); }));
    std::thread ([&] { component->onExternalSourceChanged (nullptr); }).join();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([] { return transportState.load() == 1; }));
    EXPECT_EQ (activeTransportSource.load(), &own);
    EXPECT_EQ (component->getExternalSyncState(), 3);

    // With sync off a source is only remembered.
    syncNode.setProperty (IDs::externalSyncEnabled, false, nullptr);
    EXPECT_FALSE (component->externalChase.load());
    std::thread ([&] { component->onExternalSourceChanged (&source); }).join();
    EXPECT_EQ (activeTransportSource.load(), &own);
    EXPECT_EQ (component->getExternalSyncState(), 2);
    component->externalTransportSource = nullptr;
}

TEST (MainComponentTransport, OnlyAChangeOfThePlayedSetsTempoRefillsTheClickQueue)
{
    auto component = openTransportProject();
    auto& queue = component->engine.clickQueue;
    const int played = (int) playedSetIndex.load();
    const int other = (played + 1) % MasterSets::numSets;

    const auto masterSet = [&] (int setIndex)
    {
        auto sets = component->mainTimeline->masterSets;
        for (auto set : sets)
            if ((int) set.getProperty (IDs::setIndex, 0) == setIndex)
                return set;

        juce::ValueTree set (IDs::masterSet, { { IDs::setIndex, setIndex } });
        sets.appendChild (set, nullptr);
        return set;
    };

    // No block takes beats (the device is closed): a refill's new beats sit beside the
    // dropped ones until the next block, so the free slots show each refill.
    ASSERT_GT (queue.size(), 0) << "the open filled the queue";
    const auto freeSlots = queue.freeSlots();

    masterSet (other).sendPropertyChangeMessage (IDs::tempoChange);
    EXPECT_EQ (queue.freeSlots(), freeSlots) << "another set's tempo left the queue alone";

    masterSet (played).sendPropertyChangeMessage (IDs::tempoChange);
    EXPECT_LT (queue.freeSlots(), freeSlots) << "the played set's tempo refilled the queue";
    EXPECT_GT (queue.size(), 0);
}
