#include "engine/AudioEngine.h"

#include "engine/BlockTrackList.h"
#include "engine/DeviceCycle.h"
#include "engine/EngineRecords.h"
#include "engine/EventThreadTarget.h"
#include "timeline/MainTimeline.h"
#include "sync/ExternalSyncSettings.h"
#include "tempo/TempoFixture.h"
#include "timeline/MasterSets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

/** The engine with its later stages replaced by recorders, so that a test can put
    samples into the outputs where lanes will mix theirs. */
class ScriptedEngine : public AudioEngine
{
public:
    using AudioEngine::AudioEngine;
    using AudioEngine::lossConfirmationFrames;

    /** Written into output channel c by the lane mixing (or by the tempo editor's clip). */
    std::vector<std::vector<float>> mixed, editorClip;
    int mixCalls = 0, clickCalls = 0, editorClipCalls = 0, ltcCalls = 0;
    bool lastMixJumped = false, lastClickJumped = false;

protected:
    void decodeLtcInput (const float* const*, int, int) noexcept override { ++ltcCalls; }

    void playTempoEditorClip (float* const* outputs, int numOutputs, int numSamples, double) noexcept override
    {
        ++editorClipCalls;
        write (editorClip, outputs, numOutputs, numSamples);
    }

    void scheduleAndMixClicks (float* const*, int, int, double, double, bool jumped) noexcept override
    {
        ++clickCalls;
        lastClickJumped = jumped;
    }

    void mixTracks (float* const* outputs, int numOutputs, int numSamples, double, bool jumped) noexcept override
    {
        ++mixCalls;
        lastMixJumped = jumped;
        write (mixed, outputs, numOutputs, numSamples);
    }

private:
    static void write (const std::vector<std::vector<float>>& from, float* const* outputs, int numOutputs, int numSamples)
    {
        for (int c = 0; c < numOutputs && c < (int) from.size(); ++c)
            for (int i = 0; i < numSamples && i < (int) from[(size_t) c].size(); ++i)
                outputs[c][i] += from[(size_t) c][(size_t) i];
    }
};

/** Lanes reduced to their level meters. */
struct MeterLanes : BlockTrackList
{
    std::vector<double> meters;
    bool published = true;
    int marks = 0, releases = 0;

    bool markForBlock() noexcept override { ++marks; return published; }
    void decayMeters (float factor) noexcept override { for (auto& m : meters) m *= factor; }
    void releaseBlock() noexcept override { ++releases; }
};

/** An external clock record with a scripted anchor. */
struct ScriptedSource : TransportSource
{
    ScriptedSource (int modeToUse, float speed, std::uint32_t arrivalMs, std::uint32_t timecodeMs, int setIndexToUse = -1)
        : TransportSource (modeToUse)
    {
        awaitingHandOver = 0;
        setIndex = setIndexToUse;
        anchor.store ({ speed, arrivalMs, timecodeMs, 0 });
    }
};

//==============================================================================
/**
    An engine at 48 kHz on a clock the test sets, with its connections: a set list
    over a project at 120 bpm (960 ticks a second), the event thread's target, the
    main timeline's jump flag and lanes with meters. Set 0 is in use (timecode 100 s,
    a 10 s start position) and played; the transport is stopped; the engine follows
    its own clock and both start-up gates are open.
*/
struct AudioEngineTest : ::testing::Test
{
    std::uint32_t clockMs = 5000;
    engine_test::EngineRecords records;
    ScriptedEngine engine { [this] { return clockMs; } };

    tempo_test::ProjectTree tree { 0 };
    tempo_test::TimelineWithMaps maps { tree };
    std::unique_ptr<MasterSets> sets;
    EventThreadTarget eventThread;
    std::atomic<bool> jumpFlag { false };
    MeterLanes lanes;

    std::vector<std::vector<float>> outputs;
    std::vector<float*> outputPointers;

    void SetUp() override
    {
        tree.masterSets.appendChild (tempo_test::makeSet (0, 100.0, 9600, 96000), nullptr);
        sets = std::make_unique<MasterSets> (tree.masterSets);

        playedSetIndex = 0;
        records.transportSource = &engine.ownTransportSource;

        engine.prepare (48000.0, 512);
        engine.connect (records.into ({ sets.get(), &eventThread, &jumpFlag, &lanes }));
        engine.engineReady = true;
        engine.outputEnabled = true;
    }

    void TearDown() override
    {
        playedSetIndex = 0;
    }

    /** One block into two output channels that hold `fill` beforehand. */
    void runBlock (int numSamples = 512, float fill = 0.0f)
    {
        outputs.assign (2, std::vector<float> ((size_t) numSamples, fill));
        outputPointers = { outputs[0].data(), outputs[1].data() };
        engine.processBlock (nullptr, 0, outputPointers.data(), 2, numSamples);
    }

    /** The rate the last block decided, from what it added to the master time. */
    double rateOfBlock (double masterBefore, int numSamples) const
    {
        return (engine.masterTimeSeconds.load() - masterBefore) / (numSamples / 48000.0);
    }

    static bool allEqual (const std::vector<float>& samples, float value)
    {
        return std::all_of (samples.begin(), samples.end(), [value] (float s) { return s == value; });
    }
};
} // namespace

//==============================================================================
TEST_F (AudioEngineTest, BlockClockAdvancesByTheBlockAndIsPulledForwardOnlyWhenMoreThan1MsBehind)
{
    struct Case
    {
        const char* what;
        std::uint32_t prepareAt;
        std::vector<std::uint32_t> clockAtBlocks; // 512 samples: 10.666.. ms each
        double blockStartAfter;
    };

    const Case cases[] = {
        { "clock standing still", 5000, { 5000, 5000, 5000 }, 5000.0 + 3 * 512 / 48.0 },
        { "clock 10 ms on: less than 1 ms behind", 5000, { 5011 }, 5000.0 + 512 / 48.0 },
        { "clock 30 ms on: pulled to the counter less 1 ms", 5000, { 5030 }, 5029.0 },
        { "pulled forward, then advancing by the block again", 5000, { 5030, 5030 }, 5029.0 + 512 / 48.0 },
        { "across the counter's wrap", 0xfffffff0u, { 0xfffffff0u, 0xfffffff0u }, 0xfffffff0u + 2 * 512 / 48.0 - 4294967296.0 },
        { "behind across the wrap", 0xfffffff0u, { 20 }, 19.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        clockMs = c.prepareAt;
        engine.prepare (48000.0, 512);

        for (auto at : c.clockAtBlocks)
        {
            clockMs = at;
            runBlock();
        }

        EXPECT_NEAR (engine.blockStartMs.load(), c.blockStartAfter, 1e-6);
        EXPECT_EQ (engine.blockStartMs.load(), engine.blockEndMs.load());
    }
}

TEST_F (AudioEngineTest, SeekStoredBetweenBlocksAppliesBeforeTheRateDecision)
{
    engine.pendingSeek.request (42.5);
    runBlock();

    EXPECT_FALSE (engine.pendingSeek.isPending());
    EXPECT_EQ (engine.playPositionSeconds.load(), 42.5);
    EXPECT_EQ (readNewerTimingSlot (engine.timingSlots).position, 42.5) << "the block starts at the seek";

    // A chased deck at 1 s: the seek's position is what the chase compares with, so
    // the 41.5 s error relocates the block to the deck instead of keeping the seek.
    ScriptedSource deck (TransportSource::setRelativeMode, 1.0f, (std::uint32_t) engine.blockEndMs.load(), 1000);
    records.transportSource = &deck;
    engine.pendingSeek.request (42.5);
    runBlock();
    EXPECT_NEAR (engine.playPositionSeconds.load(), 1.0, 0.001);
}

TEST_F (AudioEngineTest, RateFollowsTheActiveSource)
{
    // Blocks of 480 samples: 10 ms, k = 0.024. The decided block runs from 5010 to
    // 5020 ms; every scripted anchor arrived at 5020 and names exactly the block's
    // start position, so a chased block runs at (1 - k) x speed. The transport is
    // stopped: the position stays where the seek put it.
    enum Record { own, none, masterTimecode, deck };

    struct Case
    {
        const char* what;
        Record record;
        bool awaitingHandOver, variableSpeed, mutexBusy;
        float speed;
        std::uint32_t timecodeMs;
        int setIndex;
        double position;
        double deviceRate;     // the device's rate after the engine took 48 kHz
        double rate;
        bool chased;
        float followedSpeed;   // 0.5: left alone
    };

    // Master timecode 100 s with a 0.5 s offset, in played set 0 (timecode 100 s, start
    // position 10 s): 100 + 0.5 - 100 + 10 = 10.5 s. A deck's 2 s in set 0: 12 s.
    const Case cases[] = {
        { "own record",                        own,            false, true,  false, 1.0f, 2000,   -1, 0.0,  48000.0, 1.0,          false, 1.0f },
        { "no record",                         none,           false, true,  false, 1.0f, 2000,   -1, 0.0,  48000.0, 1.0,          false, 1.0f },
        { "master timecode not handed over",   masterTimecode, true,  true,  false, 1.3f, 100000, -1, 10.5, 48000.0, 1.0,          false, 1.0f },
        { "master timecode at fixed speed",    masterTimecode, false, false, false, 1.3f, 100000, -1, 10.5, 48000.0, 1.0,          false, 0.5f },
        { "master timecode, variable speed",   masterTimecode, false, true,  false, 1.0f, 100000, -1, 10.5, 48000.0, 0.976,        true,  1.0f },
        { "master timecode at speed 1.5",      masterTimecode, false, true,  false, 1.5f, 100000, -1, 10.5, 48000.0, 0.976 * 1.5,  true,  1.5f },
        { "deck in its set",                   deck,           false, false, false, 1.0f, 2000,   0,  12.0, 48000.0, 0.976,        true,  1.0f },
        { "deck not handed over",              deck,           true,  false, false, 1.0f, 2000,   0,  12.0, 48000.0, 0.976,        true,  1.0f },
        { "deck naming a set not in use",      deck,           false, false, false, 1.0f, 2000,   9,  2.0,  48000.0, 0.976,        true,  1.0f },
        { "deck with the mutex busy",          deck,           false, false, true,  1.0f, 2000,   0,  12.0, 48000.0, 1.0,          false, 0.5f },
        // A deck's expected advance uses the device's rate, master timecode the engine's.
        { "deck after a device rate change",   deck,           false, false, false, 1.0f, 2000,   0,  12.0, 96000.0, 0.976 * 0.5,  true,  1.0f },
        { "master timecode after the change",  masterTimecode, false, true,  false, 1.0f, 100000, -1, 10.5, 96000.0, 0.976,        true,  1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        clockMs = 5000;
        engine.prepare (48000.0, 480);
        engine.pendingSeek.request (c.position);
        runBlock (480); // on the own clock: applies the seek and takes over the rate

        ScriptedSource source (c.record == deck ? TransportSource::setRelativeMode : TransportSource::masterTimeMode,
                               c.speed, 5020, c.timecodeMs, c.setIndex);
        source.awaitingHandOver = c.awaitingHandOver ? 1 : 0;
        records.transportSource = c.record == own ? &engine.ownTransportSource
                              : c.record == none ? nullptr : &source;
        records.syncSettings.variableSpeed = c.variableSpeed;
        records.syncSettings.offsetSeconds = 0.5;
        records.deviceSampleRate = c.deviceRate;
        engine.followedSpeed = 0.5f;
        engine.lastAnchor = {};

        std::unique_lock<std::mutex> held (transportSourceMutex, std::defer_lock);
        if (c.mutexBusy)
            held.lock();

        const auto masterBefore = engine.masterTimeSeconds.load();
        std::thread ([this] { runBlock (480); }).join();

        EXPECT_NEAR (rateOfBlock (masterBefore, 480), c.rate, 1e-6);
        EXPECT_EQ (engine.followedSpeed.load(), c.followedSpeed);
        EXPECT_EQ (engine.lastAnchor.timecodeMs, c.chased ? c.timecodeMs : 0u);
        EXPECT_EQ (engine.playPositionSeconds.load(), c.position);

        records.transportSource = &engine.ownTransportSource;
        records.deviceSampleRate = 44100.0;
    }
}

TEST_F (AudioEngineTest, ChaseBlendFactorGrowsWithTheBlockUpTo0_5)
{
    // An anchor right on the position: the chased rate is 1 - k.
    struct Case { int numSamples; double k; };
    const Case cases[] = { { 512, 0.0256 }, { 4096, 0.2048 }, { 10000, 0.5 }, { 20000, 0.5 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.numSamples);
        clockMs = 5000;
        engine.prepare (48000.0, c.numSamples);
        clockMs = 7000; // the block's end is pulled to 6999

        ScriptedSource deck (TransportSource::setRelativeMode, 1.0f, 6999, 0);
        records.transportSource = &deck;

        const auto masterBefore = engine.masterTimeSeconds.load();
        runBlock (c.numSamples);
        EXPECT_NEAR (rateOfBlock (masterBefore, c.numSamples), 1.0 - c.k, 1e-6);

        records.transportSource = &engine.ownTransportSource;
    }
}

TEST_F (AudioEngineTest, ChaseRateOutside0_2To5RelocatesToTheSource)
{
    // 480 samples from 5000 to 5010 ms, k = 0.024; a deck anchored at 5010 with 10 s:
    // the error is 10 s less the position, the rate 2.4 x error + 0.976, and a
    // relocation goes to where the deck stood at the block's start, 9.99 s.
    struct Case { double rate; bool relocates; };
    const Case cases[] = { { 5.0, false }, { 5.01, true }, { 0.2, false }, { 0.19, true }, { 1.0, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        clockMs = 5000;
        engine.prepare (48000.0, 480);
        const auto position = 10.0 - (c.rate - 0.976) / 2.4;
        engine.pendingSeek.request (position);
        engine.outputRoutesChanged = false;
        engine.pollAudioThreadRequests();
        jumpFlag = false;

        ScriptedSource deck (TransportSource::setRelativeMode, 1.0f, 5010, 10000);
        records.transportSource = &deck;

        const auto masterBefore = engine.masterTimeSeconds.load();
        runBlock (480);
        const auto requests = engine.pollAudioThreadRequests();

        if (c.relocates)
        {
            EXPECT_NEAR (rateOfBlock (masterBefore, 480), 1.0, 1e-9) << "the block runs at the deck's speed";
            EXPECT_NEAR (engine.playPositionSeconds.load(), 9.99, 1e-12);
            EXPECT_TRUE (requests.locate);
            EXPECT_NEAR (requests.locateSeconds, 9.99, 1e-12);
            EXPECT_TRUE (jumpFlag.load());
            EXPECT_FALSE (engine.pendingSeek.isPending()) << "the callback moved itself: no seek to apply again";
        }
        else
        {
            EXPECT_NEAR (rateOfBlock (masterBefore, 480), c.rate, 1e-6);
            EXPECT_EQ (engine.playPositionSeconds.load(), position);
            EXPECT_FALSE (requests.locate);
            EXPECT_FALSE (jumpFlag.load());
        }

        EXPECT_FALSE (requests.showSet);
        EXPECT_FALSE (engine.pollAudioThreadRequests().locate) << "a request is taken once";
        records.transportSource = &engine.ownTransportSource;
    }
}

TEST_F (AudioEngineTest, ExternalTimecodeIsFollowedAcrossSets)
{
    // Set 2 runs 100 s from timecode 1000; set 7 starts at timecode 1200 with a 10 s
    // start position and ends 60 s into its time line. An external source at fixed
    // speed plays at rate 1, so every 480-sample block adds 0.01 s of master time.
    tree.masterSets.removeChild (0, nullptr);
    tree.masterSets.appendChild (tempo_test::makeSet (2, 1000.0, 0, 96000), nullptr);
    tree.masterSets.appendChild (tempo_test::makeSet (7, 1200.0, 9600, 48000), nullptr);
    sets->handleUpdateNowIfNeeded();
    engine.prepare (48000.0, 480);

    ScriptedSource timecode (TransportSource::masterTimeMode, 1.0f, 0, 0);
    ScriptedSource deck (TransportSource::setRelativeMode, 1.0f, 5000, 0, 2);

    struct Case
    {
        const char* what;
        TransportSource* source;   // null: the own record
        int playedBefore;
        double masterTime;          // after the block
        int playedAfter;            // -1: no change
        double position;
    };

    const Case cases[] = {
        { "within set 2",                      &timecode, 2, 1050.0, -1, 0.0 },
        { "past set 2's end, before set 7's pre-roll", &timecode, 2, 1150.0, -1, 0.0 },
        { "within set 7's pre-roll",           &timecode, 2, 1195.0, 7, 5.0 },
        { "after every set",                   &timecode, 2, 1500.0, 7, 310.0 },
        { "back into set 2",                   &timecode, 7, 1020.0, 2, 20.0 },
        { "before every set",                  &timecode, 7, 900.0,  2, -100.0 },
        { "own record: no following",          nullptr,   2, 1195.0, -1, 0.0 },
        { "deck: no following",                &deck,     2, 1195.0, -1, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        records.transportSource = c.source != nullptr ? c.source : &engine.ownTransportSource;
        playedSetIndex = (juce::uint8) c.playedBefore;
        engine.masterTimeSeconds = c.masterTime - 0.01;
        engine.pollAudioThreadRequests();
        jumpFlag = false;

        runBlock (480);
        const auto requests = engine.pollAudioThreadRequests();

        if (c.playedAfter < 0)
        {
            EXPECT_EQ ((int) playedSetIndex.load(), c.playedBefore);
            EXPECT_FALSE (requests.showSet);
            EXPECT_FALSE (engine.pendingSeek.isPending());
        }
        else
        {
            EXPECT_EQ ((int) playedSetIndex.load(), c.playedAfter);
            EXPECT_TRUE (requests.showSet);
            EXPECT_EQ (requests.setIndex, c.playedAfter);
            EXPECT_TRUE (requests.locate);
            EXPECT_NEAR (requests.locateSeconds, c.position, 1e-9);
            EXPECT_FALSE (engine.pendingSeek.isPending()) << "the callback moved itself";
            EXPECT_NEAR (engine.playPositionSeconds.load(), c.position, 1e-9) << "the next block starts there";
            EXPECT_TRUE (jumpFlag.load());
        }
    }
}

TEST_F (AudioEngineTest, OverlappingSetsAreChasedToTheEarlierStartWhateverPlayedBefore)
{
    // Set 2 runs 100 s from timecode 1000; set 5, typed to start at 1050, runs 100 s
    // too. The chase at master time 1060 lies in both.
    tree.masterSets.removeChild (0, nullptr);
    tree.masterSets.appendChild (tempo_test::makeSet (2, 1000.0, 0, 96000), nullptr);
    tree.masterSets.appendChild (tempo_test::makeSet (5, 1050.0, 0, 96000), nullptr);
    sets->handleUpdateNowIfNeeded();
    engine.prepare (48000.0, 480);

    ScriptedSource timecode (TransportSource::masterTimeMode, 1.0f, 0, 0);
    records.transportSource = &timecode;

    struct Case { int playedBefore; double masterTime; int playedAfter; };
    const Case cases[] = {
        { 5, 1060.0, 2 }, // the later set played: the earlier one takes over
        { 2, 1060.0, 2 },
        { 2, 1120.0, 5 }, // set 2 has ended
        { 5, 1120.0, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.playedBefore) + " at " + juce::String (c.masterTime));
        playedSetIndex = (juce::uint8) c.playedBefore;
        engine.masterTimeSeconds = c.masterTime - 0.01;
        engine.pollAudioThreadRequests();

        runBlock (480);
        engine.pollAudioThreadRequests();
        EXPECT_EQ ((int) playedSetIndex.load(), c.playedAfter);
    }

    records.transportSource = &engine.ownTransportSource;
}

TEST_F (AudioEngineTest, SourcePositionMovesByWholeSamples)
{
    records.transportState = 0;

    // At rate 1 and 44.1 kHz from 0.5 s every block reads exactly its own length.
    engine.prepare (44100.0, 512);
    engine.pendingSeek.request (0.5);
    runBlock();
    EXPECT_EQ (engine.sourceSamples, 512);
    EXPECT_EQ (records.playRate.load(), 1.0f);

    // A deck running at 1.001 and followed in step: the count alternates between 512
    // and 513 so that the source keeps pace on average.
    clockMs = 5000;
    engine.prepare (44100.0, 512);
    engine.pendingSeek.request (0.0);
    ScriptedSource deck (TransportSource::setRelativeMode, 1.001f, 5000, 0);
    records.transportSource = &deck;

    long total = 0;
    int shorter = 0, longer = 0;
    const int blocks = 2000;

    for (int b = 0; b < blocks; ++b)
    {
        runBlock();
        total += engine.sourceSamples;
        shorter += engine.sourceSamples == 512 ? 1 : 0;
        longer += engine.sourceSamples == 513 ? 1 : 0;
        ASSERT_EQ (records.playRate.load(), engine.sourceSamples / 512.0f);
    }

    EXPECT_EQ (shorter + longer, blocks);
    EXPECT_NEAR ((double) total, blocks * 512 * 1.001, 1.0);
    EXPECT_EQ (total, std::llround (engine.playPositionSeconds.load() * 44100.0));
}

TEST_F (AudioEngineTest, SilentAndStillUntilReadyThenRunningButSilentUntilOutputIsEnabled)
{
    records.transportState = 0;
    engine.mixed.assign (2, std::vector<float> (512, 0.5f));
    engine.engineReady = false;
    engine.outputEnabled = false;
    engine.pendingSeek.request (3.0);
    const auto blockStart = engine.blockStartMs.load();

    runBlock (512, 0.7f);
    EXPECT_TRUE (allEqual (outputs[0], 0.0f) && allEqual (outputs[1], 0.0f));
    EXPECT_EQ (engine.pendingSeek.pendingSeconds(), 3.0);
    EXPECT_EQ (engine.playPositionSeconds.load(), 0.0);
    EXPECT_EQ (engine.masterTimeSeconds.load(), 0.0);
    EXPECT_EQ (engine.blockStartMs.load(), blockStart);
    EXPECT_EQ (lanes.marks, 0);
    EXPECT_EQ (engine.ltcCalls + engine.mixCalls, 0);
    EXPECT_EQ (engine.timingSlots[0].load().timeMs, 0u);

    engine.engineReady = true;
    runBlock (512, 0.7f);
    EXPECT_EQ (engine.mixCalls, 1);
    EXPECT_NEAR (engine.playPositionSeconds.load(), 3.0 + 512 / 48000.0, 1e-12);
    EXPECT_TRUE (allEqual (outputs[0], 0.0f) && allEqual (outputs[1], 0.0f));

    engine.outputEnabled = true;
    runBlock (512, 0.7f);
    EXPECT_TRUE (allEqual (outputs[0], 0.5f) && allEqual (outputs[1], 0.5f)) << "cleared, then mixed";
    EXPECT_EQ (lanes.marks, 2);
    EXPECT_EQ (lanes.releases, 2);
}

TEST_F (AudioEngineTest, StoppedBlocksDecayMetersAndStopTheEventWindowPlayingBlocksFeedIt)
{
    lanes.meters = { 1.0, 0.5 };
    eventThread.moving = true;

    runBlock();
    const double factor = 1.0 - 512 * 3e-5;
    EXPECT_NEAR (lanes.meters[0], factor, 1e-7);
    EXPECT_NEAR (lanes.meters[1], 0.5 * factor, 1e-7);
    EXPECT_FALSE (eventThread.moving.load());
    EXPECT_EQ (engine.mixCalls, 0);
    EXPECT_EQ (engine.playPositionSeconds.load(), 0.0);

    records.transportState = 0;
    eventThread.moving = true;
    runBlock();
    EXPECT_NEAR (lanes.meters[0], factor, 1e-7) << "a playing block leaves meters to the mixing";
    EXPECT_TRUE (eventThread.moving.load());
    EXPECT_NEAR (eventThread.targetPosition.load(), 512 / 48000.0, 1e-12);
    EXPECT_EQ (engine.mixCalls, 1);
    EXPECT_EQ (engine.clickCalls, 1);

    // Without a published lane list nothing is walked, but the position moves on.
    lanes.published = false;
    runBlock();
    EXPECT_EQ (engine.mixCalls, 1);
    EXPECT_EQ (engine.clickCalls, 1);
    EXPECT_NEAR (engine.playPositionSeconds.load(), 2 * 512 / 48000.0, 1e-12);
    EXPECT_EQ (lanes.marks, lanes.releases + 1) << "an unpublished list is not released";
}

TEST_F (AudioEngineTest, PlayingBlockConsumesTheJumpFlagAStoppedOneKeepsIt)
{
    jumpFlag = true;
    runBlock();
    EXPECT_TRUE (jumpFlag.load());

    records.transportState = 0;
    runBlock();
    EXPECT_TRUE (engine.lastMixJumped);
    EXPECT_TRUE (engine.lastClickJumped);
    EXPECT_FALSE (jumpFlag.load());

    runBlock();
    EXPECT_FALSE (engine.lastMixJumped);
}

// The threads that follow the position extrapolate it from the moment the device
// handed the block over: on the real counter each prepared block of a longer device
// block is stamped with the callback's entry plus the time of the blocks before it,
// not with the moment its own work reached the slot.
TEST_F (AudioEngineTest, TimingSlotsAreStampedWhenTheDeviceHandedTheBlockOver)
{
    ScriptedEngine counted;
    records.transportSource = &counted.ownTransportSource;
    records.transportState = 0;
    counted.prepare (48000.0, 512);
    counted.connect (records.into ({ sets.get(), &eventThread, &jumpFlag, &lanes }));
    counted.engineReady = true;

    std::vector<std::vector<float>> device (2, std::vector<float> (4 * 512));
    float* channels[] = { device[0].data(), device[1].data() };
    const auto before = juce::Time::getMillisecondCounterHiRes();
    counted.processBlock (nullptr, 0, channels, 2, 4 * 512);
    const auto after = juce::Time::getMillisecondCounterHiRes();

    const auto a = counted.timingSlots[0].load(), b = counted.timingSlots[1].load();
    const auto& third = a.blockNumber < b.blockNumber ? a : b;
    const auto& fourth = a.blockNumber < b.blockNumber ? b : a;
    ASSERT_EQ (fourth.blockNumber, 4u);
    // Exactly one block apart, to a nanosecond: the stamps are milliseconds since the
    // machine started, whose last bits in a double are a few nanoseconds apart after
    // some hours of uptime.
    EXPECT_NEAR (fourth.timeMsHiRes - third.timeMsHiRes, 512 / 48.0, 1e-6);

    const auto entry = third.timeMsHiRes - 2 * 512 / 48.0;
    EXPECT_GE (entry, before);
    EXPECT_LE (entry, after);
}

// A device with a frame clock (JACK) tells each block when its first frame passed and
// how many frames its clock ran on since the block before: the blocks are placed on
// that clock, and frames lost move the position on by as much, so nothing after a lost
// cycle plays late. The first block of a run has nothing before it to have lost. A
// cycle that reads the frame of an earlier block again (that block's callback, and on a
// crowded machine the ones after it, ran as the server began the next cycle) takes the
// frames counted lost back, the newest first: the position goes back to where the clock
// stands, and the loss is neither counted nor logged. A loss waits its time (here two
// blocks) for such a cycle before it is counted.
TEST_F (AudioEngineTest, ADeviceFrameClockPlacesTheBlocksAndLostFramesMoveThePositionOn)
{
    ScriptedEngine onDevice;
    records.transportSource = &onDevice.ownTransportSource;
    records.transportState = 0;
    records.deviceSampleRate = 48000.0;
    onDevice.prepare (48000.0, 512);
    EXPECT_EQ (onDevice.lossConfirmationFrames, 4800) << "100 ms";
    onDevice.lossConfirmationFrames = 1024;
    onDevice.connect (records.into ({ sets.get(), &eventThread, &jumpFlag, &lanes }));
    onDevice.engineReady = true;

    std::vector<std::vector<float>> device (2, std::vector<float> (512));
    float* channels[] = { device[0].data(), device[1].data() };
    const auto blockMs = 512 / 48.0;

    struct Cycle
    {
        double firstFrameMs;
        std::int32_t framesLost;
        bool playing;
        double positionAfter, masterAfter;
        std::uint64_t lostCycles;
    };

    const auto block = 512 / 48000.0;
    const Cycle cycles[] = {
        { 1000.0, 4096, true, block, block, 0 },                           // the first of the run: nothing lost
        { 1000.0 + blockMs, 0, true, 2 * block, 2 * block, 0 },
        { 1000.0 + 3 * blockMs, 512, true, 4 * block, 4 * block, 0 },      // one cycle lost, counted two blocks on
        { 1000.0 + 6 * blockMs, 1024, true, 7 * block, 7 * block, 0 },     // two lost in one gap
        { 1000.0 + 8 * blockMs, 512, true, 9 * block, 9 * block, 1 },      // the cycle at 7 read as the one at 8...
        { 1000.0 + 8 * blockMs, -512, true, 9 * block, 9 * block, 2 },     // ...which then reads its frame again
        { 1000.0 + 10 * blockMs, 512, true, 11 * block, 11 * block, 2 },
        { 1000.0 + 10 * blockMs, -1024, true, 11 * block, 11 * block, 2 }, // no more than the 512 still waiting
        { 1000.0 + 12 * blockMs, 512, true, 13 * block, 13 * block, 2 },   // the cycle at 11 read as the one at 12,
        { 1000.0 + 13 * blockMs, 0, true, 14 * block, 14 * block, 2 },     // the one at 12 as the one at 13...
        { 1000.0 + 13 * blockMs, -512, true, 14 * block, 14 * block, 2 },  // ...and a callback in time again
        { 1000.0 + 15 * blockMs, 512, false, 14 * block, 16 * block, 2 },  // stopped: only the master time
        { 1000.0 + 16 * blockMs, 0, false, 14 * block, 17 * block, 2 },
        { 1000.0 + 17 * blockMs, 0, false, 14 * block, 18 * block, 3 },
    };

    for (const auto& c : cycles)
    {
        SCOPED_TRACE (c.firstFrameMs);
        records.transportState = c.playing ? 0 : 1;
        const DeviceCycle cycle { c.firstFrameMs, c.framesLost };
        {
            const ScopedDeviceCycle current (cycle);
            onDevice.processBlock (nullptr, 0, channels, 2, 512);
        }

        EXPECT_NEAR (onDevice.playPositionSeconds.load(), c.positionAfter, 1e-9);
        EXPECT_NEAR (onDevice.masterTimeSeconds.load(), c.masterAfter, 1e-9);
        EXPECT_EQ (onDevice.getNumLostCycles(), c.lostCycles);

        // The block's timing slot is stamped with the cycle's own time, not the callback's.
        const auto slot = onDevice.timingSlots[onDevice.timingSlotIndex].load();
        EXPECT_EQ (slot.timeMsHiRes, c.firstFrameMs);
        EXPECT_EQ (eventThread.timing.load().timeMsHiRes, c.firstFrameMs);
    }

    EXPECT_EQ (onDevice.getNumLostFrames(), 512u + 1024u + 512u);

    // The message thread takes each loss once, oldest first, with its length.
    AudioEngine::LostCycle lost;
    for (const auto& [frames, resumedMs] : { std::pair { 512u, 1000.0 + 3 * blockMs }, std::pair { 1024u, 1000.0 + 6 * blockMs },
                                             std::pair { 512u, 1000.0 + 15 * blockMs } })
    {
        ASSERT_TRUE (onDevice.takeLostCycle (lost));
        EXPECT_EQ (lost.frames, frames);
        EXPECT_EQ (lost.sampleRate, 48000.0);
        EXPECT_EQ (lost.resumedMs, resumedMs);
    }
    EXPECT_FALSE (onDevice.takeLostCycle (lost));
    EXPECT_EQ (MainTimeline::lostCycleLogText (512, 48000.0), "Lost audio cycle: 512 frames (10.67 ms)");

    // A new start of the device: its first block has nothing before it in this run.
    onDevice.prepare (48000.0, 512);
    records.transportState = 0;
    const auto before = onDevice.playPositionSeconds.load();
    {
        const DeviceCycle cycle { 5000.0, 48000 };
        const ScopedDeviceCycle current (cycle);
        onDevice.processBlock (nullptr, 0, channels, 2, 512);
    }
    EXPECT_NEAR (onDevice.playPositionSeconds.load(), before + block, 1e-9);
    EXPECT_EQ (onDevice.getNumLostCycles(), 3u);

    // A device without a frame clock: the blocks are counted, stamped at the callback.
    const auto entry = juce::Time::getMillisecondCounterHiRes();
    onDevice.processBlock (nullptr, 0, channels, 2, 512);
    EXPECT_NEAR (onDevice.playPositionSeconds.load(), before + 2 * block, 1e-9);
    EXPECT_GE (onDevice.timingSlots[onDevice.timingSlotIndex].load().timeMsHiRes, entry);
}

TEST_F (AudioEngineTest, TimingSlotsAlternateAndTheNewerOneIsPublished)
{
    records.transportState = 0;
    engine.pendingSeek.request (7.0);
    clockMs = 6000;
    runBlock();
    clockMs = 6011;
    runBlock();

    EXPECT_EQ (engine.timingSlotIndex, 0);
    const auto first = engine.timingSlots[1].load();
    const auto second = engine.timingSlots[0].load();
    EXPECT_TRUE (first.playing);
    EXPECT_EQ (first.position, 7.0);
    EXPECT_EQ (first.timeMs, 6000u);
    EXPECT_EQ (second.timeMs, 6011u);
    EXPECT_NEAR (second.position, 7.0 + 512 / 48000.0, 1e-12);
    EXPECT_EQ (second.rate, 1.0f);

    TargetTimingHandOver target;
    engine.publishTargetTiming (target);
    {
        TargetTimingHandOver::ScopedRead read (target, 0);
        ASSERT_TRUE (read);
        EXPECT_EQ (read->timeMs, 6011u);
        EXPECT_EQ (read->position, second.position);
        EXPECT_TRUE (read->playing);
    }

    // The slot completed last is published, whatever the millisecond stamps say: two
    // blocks in one millisecond, or across the counter's wrap. A slot older than the
    // last snapshot is never published.
    struct Case { std::uint32_t ms0, ms1; std::uint64_t block0, block1; double published; };
    const Case cases[] = { { 10, 10, 5, 6, 1.0 },
                           { 10, 10, 8, 7, 0.0 },
                           { 11, 10, 9, 10, 1.0 },
                           { 0xfffffff0u, 5, 12, 11, 0.0 },
                           { 5, 0xfffffff0u, 13, 14, 1.0 },
                           { 20, 21, 3, 4, 1.0 } }; // older than block 14: the snapshot stays

    for (const auto& c : cases)
    {
        engine.timingSlots[0].store ({ false, 1.0f, 0.0, c.ms0, c.block0 });
        engine.timingSlots[1].store ({ true, 1.0f, 1.0, c.ms1, c.block1 });
        engine.publishTargetTiming (target);
        TargetTimingHandOver::ScopedRead read (target, 1);
        EXPECT_EQ (read->position, c.published) << c.block0 << " / " << c.block1;
    }

    // A played set that is not in use: no timing, no movement.
    playedSetIndex = 9;
    const auto before = engine.timingSlots[engine.timingSlotIndex].load();
    const auto position = engine.playPositionSeconds.load();
    clockMs = 7000;
    runBlock();
    EXPECT_EQ (engine.timingSlots[engine.timingSlotIndex].load().timeMs, before.timeMs);
    EXPECT_EQ (engine.playPositionSeconds.load(), position);
    EXPECT_EQ (engine.mixCalls, 2);
}

TEST_F (AudioEngineTest, APlayingBlockThatCarriesOnTheAnnouncedTimingIsPublishedButNotAnnounced)
{
    // Each block in turn as the callback completes it, and what its publication
    // tells the "playback" thread: only what the video threads could not have worked
    // out from the timing announced last wakes them.
    struct Case { const char* what; bool playing; float rate; double position; std::uint32_t ms; std::uint64_t block; TimingPublication expected; };
    const Case cases[] = {
        { "stopped",                             false, 1.0f, 0.0,     1000, 1,  TimingPublication::newer },
        { "starts",                              true,  1.0f, 0.0,     2000, 2,  TimingPublication::newer },
        { "plays on",                            true,  1.0f, 0.01067, 2011, 3,  TimingPublication::continued },
        { "the same block again",                true,  1.0f, 0.01067, 2011, 3,  TimingPublication::unchanged },
        { "plays on, stamped 9 ms late",         true,  1.0f, 0.02133, 2030, 4,  TimingPublication::continued },
        { "stamped 11 ms late",                  true,  1.0f, 0.032,   2043, 5,  TimingPublication::newer },
        { "plays on from that one",              true,  1.0f, 0.04267, 2053, 6,  TimingPublication::continued },
        { "a locate 20 ms on",                   true,  1.0f, 0.07333, 2064, 7,  TimingPublication::newer },
        { "another rate",                        true,  1.5f, 0.084,   2075, 8,  TimingPublication::newer },
        { "plays on at that rate",               true,  1.5f, 0.1,     2085, 9,  TimingPublication::continued },
        { "stops",                               false, 1.5f, 0.1,     2096, 10, TimingPublication::newer },
        { "a stopped block where it stopped",    false, 1.5f, 0.1,     2107, 11, TimingPublication::newer },
        { "starts again",                        true,  1.0f, 0.1,     2118, 12, TimingPublication::newer },
    };

    TargetTimingHandOver target;

    for (const auto& c : cases)
    {
        engine.timingSlots[c.block % 2].store ({ c.playing, c.rate, c.position, c.ms, c.block });
        EXPECT_EQ (engine.publishTargetTiming (target), c.expected) << c.what;

        // Published either way: a video thread that wakes for its own reasons reads it.
        TargetTimingHandOver::ScopedRead read (target, 0);
        ASSERT_TRUE (read);
        EXPECT_EQ (read->position, c.position) << c.what;
        EXPECT_EQ (read->timeMs, c.ms) << c.what;
    }
}

TEST_F (AudioEngineTest, OutputStageZeroesEveryNonFiniteSampleAndClampsAllOthers)
{
    records.transportState = 0;
    const std::vector<float> in  { notANumber,  20.0f,  -20.0f, infinity,  -infinity, 3.5f, notANumber,  10.5f, -10.0f };
    const std::vector<float> out { 0.0f, 10.0f, -10.0f, 0.0f, 0.0f, 3.5f, 0.0f, 10.0f, -10.0f };
    engine.mixed = { in, { 1.0f, notANumber, 100.0f } };

    runBlock ((int) in.size());
    EXPECT_EQ (outputs[0], out);
    EXPECT_EQ (outputs[1], (std::vector<float> { 1.0f, 0.0f, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }));

    engine.outputEnabled = false;
    runBlock ((int) in.size());
    EXPECT_TRUE (allEqual (outputs[0], 0.0f) && allEqual (outputs[1], 0.0f));
}

TEST_F (AudioEngineTest, TempoEditorPlayingSoundsOnlyItsClipThroughTheOutputStage)
{
    records.transportState = 0;
    engine.tempoEditorOpen = true;
    engine.tempoEditorJumpFlag = true;
    jumpFlag = true;
    engine.editorClip = { { 20.0f, notANumber, 0.25f, -30.0f } };
    engine.mixed = { { 1.0f, 1.0f, 1.0f, 1.0f } };
    eventThread.targetPosition = -1.0;

    runBlock (4);
    EXPECT_EQ (outputs[0], (std::vector<float> { 10.0f, 0.0f, 0.25f, -10.0f }));
    EXPECT_EQ (engine.editorClipCalls, 1);
    EXPECT_EQ (engine.mixCalls, 0);
    EXPECT_EQ (engine.clickCalls, 1);
    EXPECT_NEAR (engine.playPositionSeconds.load(), 4 / 48000.0, 1e-15) << "advanced once, with the clip";
    EXPECT_FALSE (engine.tempoEditorJumpFlag.load());
    EXPECT_TRUE (jumpFlag.load()) << "the main timeline's flag waits for the main timeline";
    EXPECT_EQ (eventThread.targetPosition.load(), -1.0) << "the event thread follows the main timeline only";

    // The editor plays even when the played set is not in use; stopped it stays still.
    playedSetIndex = 9;
    records.transportState = 1;
    runBlock (4);
    EXPECT_EQ (engine.editorClipCalls, 1);
    EXPECT_NEAR (engine.playPositionSeconds.load(), 4 / 48000.0, 1e-15);
    EXPECT_EQ (engine.ltcCalls, 2);
}

TEST_F (AudioEngineTest, FramesPlayedCountTheBlocksThatMoveThePositionAndRestartAtAConsumedSeek)
{
    engine.pendingSeek.request (12.5);
    runBlock();
    EXPECT_EQ (engine.framesPlayedSinceSeek.load(), 0) << "stopped";

    records.transportState = 0;
    runBlock (512);
    runBlock (480);
    EXPECT_EQ (engine.framesPlayedSinceSeek.load(), 992);
    EXPECT_NEAR (engine.playPositionSeconds.load(), 12.5 + 992 / 48000.0, 0.5 / 48000.0);

    playedSetIndex = 1; // not in use: the position stands, nothing counts
    runBlock();
    EXPECT_EQ (engine.framesPlayedSinceSeek.load(), 992);
    playedSetIndex = 0;

    records.transportState = 1;
    runBlock();
    EXPECT_EQ (engine.framesPlayedSinceSeek.load(), 992);

    engine.pendingSeek.request (3.0);
    EXPECT_EQ (engine.framesPlayedSinceSeek.load(), 992) << "a seek counts once the callback takes it";
    runBlock();
    EXPECT_EQ (engine.framesPlayedSinceSeek.load(), 0);
}

// Every position is a seek, negative ones included: a version marks the seek as
// pending, not the value. A seek is taken once.
TEST_F (AudioEngineTest, NegativeSeeksAreSeeksToo)
{
    for (const double position : { -1.0, -2.5, 0.0, 3.0, -1.0 })
    {
        SCOPED_TRACE (position);
        engine.pendingSeek.request (position);
        EXPECT_EQ (engine.pendingSeek.pendingSeconds(), position);
        runBlock();
        EXPECT_FALSE (engine.pendingSeek.isPending());
        EXPECT_EQ (engine.playPositionSeconds.load(), position);
    }

    // Taken once: the block after plays on from where it is.
    records.transportState = 0;
    runBlock();
    EXPECT_NEAR (engine.playPositionSeconds.load(), -1.0 + 512.0 / 48000.0, 1e-12);
}

// Only the callback writes the played set while it runs blocks: a set asked for is
// taken at the start of the next block, before the seek stored with it, and a locate
// handed over meanwhile already plays in it. With no callback running the set is
// written at once.
TEST_F (AudioEngineTest, PlayedSetChangesAreRequestsTheCallbackTakes)
{
    runBlock();
    ASSERT_TRUE (playedSetRequestsTaken.load());

    requestPlayedSet (3);
    engine.pendingSeek.request (-4.0);
    EXPECT_EQ ((int) playedSetIndex.load(), 0) << "only the callback writes it";
    EXPECT_EQ (playedSetForLocate(), 3);

    runBlock();
    EXPECT_EQ ((int) playedSetIndex.load(), 3);
    EXPECT_EQ (playedSetForLocate(), 3);
    EXPECT_EQ (engine.playPositionSeconds.load(), -4.0);
    EXPECT_EQ (requestedPlayedSetIndex.load(), -1);

    // The device stops: later requests are written at once.
    engine.release();
    requestPlayedSet (5);
    EXPECT_EQ ((int) playedSetIndex.load(), 5);
    EXPECT_EQ (requestedPlayedSetIndex.load(), -1);

    // A request left when the device stops is taken over then.
    runBlock();
    requestPlayedSet (2);
    EXPECT_EQ ((int) playedSetIndex.load(), 5);
    engine.release();
    EXPECT_EQ ((int) playedSetIndex.load(), 2);
}
