#include "engine/AudioEngine.h"

#include "engine/EngineRecords.h"
#include "engine/EventThreadTarget.h"
#include "timeline/MainTimeline.h"
#include "tempo/TempoFixture.h"
#include "timeline/MasterSets.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
/** One engine on a standing clock with its own records, jump flag and event thread
    target, over a shared set list. */
struct EngineUnderTest
{
    explicit EngineUnderTest (const MasterSets& sets)
    {
        engine.connect (records.into ({ &sets, &eventThread, &jumpFlag }));
    }

    void runBlock (int numSamples)
    {
        samples.assign ((size_t) numSamples, 0.0f);
        float* outputs[] = { samples.data() };
        engine.processBlock (nullptr, 0, outputs, 1, numSamples);
    }

    engine_test::EngineRecords records;
    EventThreadTarget eventThread;
    std::atomic<bool> jumpFlag { false };
    AudioEngine engine { [] { return std::uint32_t { 5000 }; } };
    std::vector<float> samples;
};

/** Set 0 in use and played, over a project at 120 bpm with a 10 s start position. */
struct TwoEnginesTest : ::testing::Test
{
    tempo_test::ProjectTree tree { 0 };
    tempo_test::TimelineWithMaps maps { tree };
    std::unique_ptr<MasterSets> sets;

    void SetUp() override
    {
        tree.masterSets.appendChild (tempo_test::makeSet (0, 100.0, 9600, 96000), nullptr);
        sets = std::make_unique<MasterSets> (tree.masterSets);
        playedSetIndex = 0;
    }

    void TearDown() override
    {
        playedSetIndex = 0;
    }
};
} // namespace

// Two engines in one process, blocks interleaved: A plays its own clock at 48 kHz,
// B is stopped at 44.1 kHz and follows a standing deck. Each one's position, play
// rate, device rate and timing follow its own records only.
TEST_F (TwoEnginesTest, EachEngineFollowsOnlyItsOwnTransportSourceAndRates)
{
    EngineUnderTest a (*sets), b (*sets);

    a.engine.prepare (48000.0, 480);
    b.engine.prepare (44100.0, 441);
    EXPECT_EQ (a.records.deviceSampleRate.load(), 48000.0);
    EXPECT_EQ (b.records.deviceSampleRate.load(), 44100.0);

    // A deck of set 0 standing at 3 s: B relocates there once and plays at rate 0.
    TransportSource deck (TransportSource::setRelativeMode);
    deck.awaitingHandOver = 0;
    deck.setIndex = 0;
    deck.anchor.store ({ 0.0f, 5000u, 3000u, 0 });

    a.records.transportSource = &a.engine.ownTransportSource;
    a.records.transportState = 0;
    b.records.transportSource = &deck;
    b.records.transportState = 1;

    a.engine.pendingSeek.request (1.0);
    b.engine.pendingSeek.request (1.0);
    a.engine.engineReady = b.engine.engineReady = true;

    const auto deckPosition = (*sets)[0].startSeconds.load() + 3.0;
    const int blocks = 50;

    for (int n = 1; n <= blocks; ++n)
    {
        SCOPED_TRACE (n);
        a.runBlock (480);
        b.runBlock (441);

        // A moves by 10 ms of its own rate every block; B stands at the deck.
        ASSERT_NEAR (a.engine.playPositionSeconds.load(), 1.0 + n * 0.01, 1e-9);
        ASSERT_EQ (a.engine.engineSampleRate, 48000.0);
        ASSERT_EQ (a.records.playRate.load(), 1.0f);
        ASSERT_EQ (a.engine.sourceSamples, 480);

        ASSERT_NEAR (b.engine.playPositionSeconds.load(), deckPosition, 1e-9);
        ASSERT_EQ (b.engine.engineSampleRate, 44100.0);
        ASSERT_EQ (b.records.playRate.load(), 0.0f);
        ASSERT_EQ (b.engine.sourceSamples, 0);
    }

    EXPECT_EQ (a.records.deviceSampleRate.load(), 48000.0);
    EXPECT_EQ (b.records.deviceSampleRate.load(), 44100.0);

    // Each event thread hears of its own engine only.
    const auto timingA = a.eventThread.timing.load();
    const auto timingB = b.eventThread.timing.load();
    EXPECT_TRUE (timingA.playing);
    EXPECT_EQ (timingA.rate, 1.0f);
    EXPECT_FALSE (timingB.playing);
    EXPECT_EQ (timingB.rate, 0.0f);
    EXPECT_NEAR (a.eventThread.targetPosition.load(), 1.0 + blocks * 0.01, 1e-9);
    EXPECT_FALSE (b.eventThread.moving.load());

    // Only B's deck moved B, and only B's jump flag says so.
    EXPECT_FALSE (a.engine.pollAudioThreadRequests().locate);
    EXPECT_TRUE (b.engine.pollAudioThreadRequests().locate);
    EXPECT_FALSE (a.jumpFlag.load());
    EXPECT_TRUE (b.jumpFlag.load());
    EXPECT_EQ (a.engine.followedSpeed.load(), 1.0f);
    EXPECT_EQ (b.engine.followedSpeed.load(), 0.0f);

    // B plays on its own clock and A stops: B moves from the deck's position, A stays.
    b.records.transportSource = &b.engine.ownTransportSource;
    b.records.transportState = 0;
    a.records.transportState = 1;
    const auto aStoppedAt = a.engine.playPositionSeconds.load();

    for (int n = 1; n <= blocks; ++n)
    {
        SCOPED_TRACE (n);
        a.runBlock (480);
        b.runBlock (441);
        ASSERT_EQ (a.engine.playPositionSeconds.load(), aStoppedAt) << "A was stopped";
        ASSERT_NEAR (b.engine.playPositionSeconds.load(), deckPosition + n * 0.01, 1e-9);
        ASSERT_EQ (b.records.playRate.load(), 1.0f);
    }
}

// An engine connected to no records is stopped, follows its own clock at rate 1 and
// keeps the device rate it was prepared with to itself, while the process-wide
// transport plays a standing deck; none of the process-wide records changes.
TEST_F (TwoEnginesTest, AnEngineWithoutRecordsIsStoppedOnItsOwnClock)
{
    TransportSource deck (TransportSource::setRelativeMode);
    deck.awaitingHandOver = 0;
    deck.setIndex = 0;
    deck.anchor.store ({ 0.0f, 5000u, 3000u, 0 });

    struct ProcessWideRecords
    {
        ProcessWideRecords() { transportState = 0; }
        ~ProcessWideRecords() { transportState = transport; activeTransportSource = source; }

        const int transport = transportState.load();
        TransportSource* const source = activeTransportSource.load();
    } restore;

    activeTransportSource = &deck;
    const auto rateBefore = deviceSampleRate.load();
    const auto playRateBefore = playRate.load();

    EventThreadTarget eventThread;
    AudioEngine engine ([] { return std::uint32_t { 5000 }; });
    engine.connect ({ sets.get(), &eventThread });
    // A rate the process-wide record does not hold.
    engine.prepare (rateBefore == 96000.0 ? 88200.0 : 96000.0, 960);
    const auto prepared = engine.engineSampleRate;
    engine.engineReady = true;
    engine.pendingSeek.request (2.0);

    std::vector<float> samples (960);
    float* outputs[] = { samples.data() };

    for (int n = 1; n <= 20; ++n)
    {
        engine.processBlock (nullptr, 0, outputs, 1, 960);
        ASSERT_EQ (engine.playPositionSeconds.load(), 2.0) << n;
        ASSERT_EQ (engine.engineSampleRate, prepared) << n;
        ASSERT_NEAR (engine.masterTimeSeconds.load(), n * 960.0 / prepared, 1e-9) << n;
    }

    const auto timing = eventThread.timing.load();
    EXPECT_FALSE (timing.playing);
    EXPECT_EQ (timing.rate, 1.0f);
    EXPECT_EQ (engine.followedSpeed.load(), 1.0f);

    EXPECT_EQ (deviceSampleRate.load(), rateBefore);
    EXPECT_EQ (playRate.load(), playRateBefore);
}
