#include "engine/AudioEngine.h"
#include "engine/EventPassFixture.h"

#include "engine/EngineRecords.h"
#include "timeline/MainTimeline.h"
#include "sync/TransportSource.h"
#include "timeline/MasterSets.h"

#include <vector>

namespace
{
//==============================================================================
/**
    The event pass fixture with the real engine feeding the event thread: blocks of
    10 ms (480 samples at 48 kHz) on the scripted clock, each followed by a pass. The
    message thread never runs meanwhile, so nothing takes the requests the callback
    leaves for it: what the event thread learns of a callback's locate, it learns
    from the callback.
*/
class CallbackLocateTest : public EventPassTest
{
protected:
    void SetUp() override
    {
        EventPassTest::SetUp();

        AudioEngine::Connections connections;
        connections.sets = &timeline->getSetList();
        connections.eventThread = &ev().target;
        connections.mainJumpFlag = &timeline->jumpFlag;
        engine.connect (records.into (connections));
        engine.prepare (48000.0, 480);
        engine.engineReady = true;
        engine.outputEnabled = true;
        records.transportSource = &engine.ownTransportSource;
    }

    void TearDown() override
    {
        engine.release();
        playedSetIndex = 0;
        EventPassTest::TearDown();
    }

    /** A locate and the start of playback, as the timeline hands them over. */
    void playFrom (double seconds)
    {
        locate (seconds);
        engine.pendingSeek.request (seconds);
        records.transportState = 0;
    }

    /** `blocks` blocks, each followed by a pass 10 ms later. */
    void run (int blocks)
    {
        std::vector<float> samples (480);
        float* outputs[] = { samples.data() };

        for (int b = 0; b < blocks; ++b)
        {
            engine.processBlock (nullptr, 0, outputs, 1, 480);
            clockMs += 10;
            ev().runPass (clockMs);
        }
    }

    engine_test::EngineRecords records;
    AudioEngine engine { [this] { return clockMs; } };
};
} // namespace

// The callback relocates to a deck 4 s ahead: the event thread jumps with it and the
// cues in between never fire; the cue after the new position does.
TEST_F (CallbackLocateTest, AChaseRelocationFiresNothingBetweenTheOldAndTheNewPosition)
{
    for (const auto& [at, address] : { std::pair { 2.0, "/a" }, std::pair { 3.0, "/b" }, std::pair { 9.0, "/c" } })
        addItemAction (addItemAt (noteTrack, at, 0.05), oscAction (1, address));

    settleAll();
    playFrom (1.0);
    run (10);
    EXPECT_EQ (recorder.take(), Sends {});
    EXPECT_NEAR (ev().getWindowEnd(), 1.1, 0.011);

    TransportSource deck (TransportSource::setRelativeMode);
    deck.awaitingHandOver = 0;
    deck.setIndex = 0;
    deck.anchor.store ({ 1.0f, (std::uint32_t) engine.blockEndMs.load(), 5000u, 0 });
    records.transportSource = &deck;

    run (450);
    EXPECT_NEAR (engine.playPositionSeconds.load(), 9.5, 0.05);
    EXPECT_TRUE (engine.pollAudioThreadRequests().locate) << "left for the message thread, which never ran";
    EXPECT_EQ (recorder.take(), (Sends { "/c" }));
}

// Following master timecode, the callback switches from set 0 to set 1 (timecode 10 s)
// at the start of set 1: the event thread plays set 1 from there, and set 0's cue at
// the same position of its own time line never fires.
TEST_F (CallbackLocateTest, ASetFollowSwitchPlaysTheNewSetFromTheSwitch)
{
    auto sets = timelineNode.getChildWithName (IDs::masterSets);
    ASSERT_TRUE (sets.isValid());

    for (auto set : sets)
        if ((int) set[IDs::setIndex] == 0)
            set.setProperty (IDs::timecodeStart, 0.0, nullptr).setProperty (IDs::startTicks, 0, nullptr)
               .setProperty (IDs::durationTick, 9600, nullptr);

    sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 1 }, { IDs::timecodeStart, 10.0 },
                                                         { IDs::startTicks, 0 }, { IDs::durationTick, 4800 } }),
                      nullptr);
    timeline->getSetList().handleUpdateNowIfNeeded();
    ASSERT_TRUE (timeline->getSetList()[1].inUse.load());

    addItemAction (addItemAt (noteTrack, 0.5, 0.05), oscAction (1, "/old"));
    addItemAction (addItemNode (noteTrack, IDs::noteNode, 1, 240, 24), oscAction (1, "/new")); // 0.5 s at 60 bpm
    settleAll();

    TransportSource timecode (TransportSource::masterTimeMode);
    timecode.awaitingHandOver = 0;
    timecode.anchor.store ({ 1.0f, (std::uint32_t) engine.blockEndMs.load(), 9800u, 0 });
    engine.masterTimeSeconds = 9.8;
    records.transportSource = &timecode;
    playFrom (9.8);

    run (100);
    EXPECT_EQ ((int) playedSetIndex.load(), 1);
    EXPECT_NEAR (engine.playPositionSeconds.load(), 0.8, 1e-9);
    EXPECT_EQ (recorder.take(), (Sends { "/new" }));
}
