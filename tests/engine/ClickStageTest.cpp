#include "engine/ClickQueueFill.h"
#include "engine/LaneMixingFixture.h"
#include "tempo/SignatureTrack.h"
#include "tracks/ClickTrack.h"

#include <gtest/gtest.h>

#include <cmath>

//==============================================================================
// The beat queue on its own: which beat a block ticks.
TEST (ClickBeatQueue, ABeatTicksInTheBlockThatHoldsItsTime)
{
    ClickBeatQueue queue;

    for (const auto time : { 0.5, 1.0, 1.5 })
        queue.push ({ time, time == 1.0 });

    ClickBeat beat;
    EXPECT_TRUE (queue.findBeatInBlock (0.0, 0.01, beat));   // the initial current beat {0, downbeat}
    EXPECT_FALSE (queue.findBeatInBlock (0.49, 0.5, beat));  // exactly at p1: not yet
    ASSERT_TRUE (queue.findBeatInBlock (0.5, 0.51, beat));   // exactly at p0: this block
    EXPECT_EQ (beat.time, 0.5);
    EXPECT_FALSE (beat.downbeat);

    // A seek forward past 1.0: the stale beat is dropped on the way to 1.5.
    ASSERT_TRUE (queue.findBeatInBlock (1.49, 1.51, beat));
    EXPECT_EQ (beat.time, 1.5);

    // A seek back: queued beats more than 1 s ahead are dropped; the reset empties it.
    queue.reset();
    EXPECT_EQ (queue.size(), 0);
    EXPECT_EQ (queue.lastQueuedBeat, -1.0);
    queue.push ({ 0.25, true });
    ASSERT_TRUE (queue.findBeatInBlock (0.25, 0.26, beat));
    EXPECT_TRUE (beat.downbeat);
}

// Many seeks while no block runs never leave the queue without room for new beats
// once a block has run.
TEST (ClickBeatQueue, ResetsFreeTheirSlotsAtTheNextBlock)
{
    ClickBeatQueue queue;

    for (int seek = 0; seek < 5; ++seek)
    {
        queue.reset();

        for (int i = 0; i < 20; ++i)
            queue.push ({ seek * 100.0 + i, false });
    }

    queue.service();
    queue.reset();
    queue.service();

    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE (queue.push ({ 1000.0 + i, false }));

    EXPECT_EQ (queue.size(), 20);
}

//==============================================================================
class ClickStageTest : public LaneMixingTest
{
protected:
    void prepareTree() override
    {
        // A tempo lane (120 bpm) for the grid.
        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    }

    ClickTrack& addClickLane (const juce::String& output = "Stereo 1/2")
    {
        return addLane<ClickTrack> (IDs::clickTrackNode, output);
    }
};

// The grid's beats at 120 bpm in 4/4: every half second, a downbeat every bar; in
// 6/8 every eighth; in 2/2 every half note (the integer division would give none).
TEST_F (ClickStageTest, QueueFillsWithTheBeatsOfTheGrid)
{
    struct Case { int numerator, denominator; double spacing; int beatsPerBar; };
    const Case cases[] { { 4, 4, 0.5, 4 }, { 6, 8, 0.25, 6 }, { 2, 2, 1.0, 2 }, { 3, 4, 0.5, 3 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.numerator) + "/" + juce::String (c.denominator));
        auto signatureSets = timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::signatureTrackNode)
                                 .getOrCreateChildWithName (IDs::contentSets, nullptr);
        signatureSets.removeAllChildren (nullptr);
        juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
        set.appendChild (juce::ValueTree (IDs::signaturePoint, { { IDs::numerator, c.numerator }, { IDs::denominator, c.denominator }, { IDs::bars, 1 } }), nullptr);
        signatureSets.appendChild (set, nullptr);
        testing_support::runMessageLoopUntil ([] { return false; }, 20);

        ClickBeatQueue queue;
        fillClickQueue (queue, *timeline, 0, 0.0);
        ASSERT_EQ (queue.size(), 20);

        ClickBeat beat;

        for (int i = 0; i < 20; ++i)
        {
            const auto t = i * c.spacing;
            ASSERT_TRUE (queue.findBeatInBlock (t, t + 0.001, beat)) << i;
            EXPECT_NEAR (beat.time, t, 1e-9);
            EXPECT_EQ (beat.downbeat, i % c.beatsPerBar == 0) << i;
        }
    }
}

// A beat 5 ms into a block starts its tick exactly (int) (5 ms / block length × n)
// samples in; the tick is the built-in beat sound at the device rate, at the lane's
// volume, on both channels of its stereo output, and its tail carries over into
// the following blocks. A downbeat plays the bar sound.
TEST_F (ClickStageTest, TicksStartAtTheBeatsOffsetAndCarryTheirTails)
{
    auto& click = addClickLane();
    engine.mainClickEnabled = true;

    const auto* ticks = click.getPublishedTicks();
    ASSERT_NE (ticks, nullptr);
    ASSERT_EQ (ticks->beatTick.getNumSamples(), 5736);
    ASSERT_EQ (ticks->barTick.getNumSamples(), 4111);
    EXPECT_EQ (click.beatSample.getMagnitude (0, 0, 5270), 1.0f);
    EXPECT_EQ (click.barSample.getMagnitude (0, 0, 3777), 1.0f);

    // Blocks of 375 samples last 2^-7 s: every time below is exact in binary.
    const double p0 = 10.0;
    play (p0);
    engine.clickQueue.reset();
    engine.clickQueue.push ({ p0 + 0.00390625, false });
    engine.clickQueue.push ({ p0 + 0.5, true });

    const int offset = 187; // (int) (2^-8 / 2^-7 × 375)
    const auto recorded = record (30000, 375);

    for (int i = 0; i < offset; ++i)
        ASSERT_EQ (recorded[0][(size_t) i], 0.0f) << i;

    for (int i = 0; i < 5736; ++i)
    {
        ASSERT_EQ (recorded[0][(size_t) (offset + i)], ticks->beatTick.getSample (0, i)) << i;
        ASSERT_EQ (recorded[1][(size_t) (offset + i)], ticks->beatTick.getSample (0, i)) << i;
        ASSERT_EQ (recorded[2][(size_t) (offset + i)], 0.0f);
    }

    // The downbeat at +0.5 s: sample 24000 of the recording (the start of a block).
    for (int i = 0; i < 4111; ++i)
        ASSERT_EQ (recorded[0][(size_t) (24000 + i)], ticks->barTick.getSample (0, i)) << i;

    EXPECT_GT (click.levelMeter.load(), 0.0);
}

// A tick sound longer than the beat: each tick still starts exactly at its beat's
// offset, over the tail of the one before (the two add up), and a third beat while
// both sound starts on time as well.
TEST_F (ClickStageTest, TicksLongerThanABeatStartOnTheirBeats)
{
    auto& click = addClickLane();
    engine.mainClickEnabled = true;

    // 30000 samples at the device rate (0.625 s), a ramp that tells every sample apart.
    constexpr int length = 30000;
    click.beatSample.setSize (1, length);

    for (int i = 0; i < length; ++i)
        click.beatSample.setSample (0, i, (float) (i + 1) / (float) length * 0.5f);

    click.beatSampleRate = rate;
    click.prepareTickSamples (rate);
    const auto& tick = click.getPublishedTicks()->beatTick;
    ASSERT_EQ (tick.getNumSamples(), length);

    const double p0 = 10.0;
    play (p0);
    engine.clickQueue.reset();

    // Beats 0.5 s, then 0.25 s apart, each 2^-8 s into a block of 2^-7 s: 187 samples in.
    const int offsets[] = { 187, 187 + 24000, 187 + 36000 };

    for (const auto after : { 0.0, 0.5, 0.75 })
        engine.clickQueue.push ({ p0 + 0.00390625 + after, false });

    const auto recorded = record (72000, 375);

    for (int n = 0; n < 72000; ++n)
    {
        float expected = 0.0f;

        for (const auto offset : offsets)
            if (n >= offset && n < offset + length)
                expected += tick.getSample (0, n - offset);

        ASSERT_NEAR (recorded[0][(size_t) n], expected, 1e-6f) << "sample " << n;
    }
}

// Pan on a stereo output, and an output with no matching route: silent, meter moving.
TEST_F (ClickStageTest, PanAndRouting)
{
    auto& panned = addClickLane ("Stereo 3/4");
    panned.trackNode.setProperty (IDs::pan, 3.0, nullptr); // clamped to +1: left 0, right 1
    auto& mono = addClickLane ("Mono 1");
    mono.trackNode.setProperty (IDs::pan, -1.0, nullptr); // a mono output ignores pan
    auto& nowhere = addClickLane ("Stereo 9/10");
    engine.mainClickEnabled = true;

    play (0.0);
    engine.clickQueue.reset();
    engine.clickQueue.push ({ 0.0, false });
    const auto recorded = record (2048);
    const auto& tick = panned.getPublishedTicks()->barTick; // time 0 starts a bar

    for (int i = 0; i < 2048; ++i)
    {
        ASSERT_EQ (recorded[2][(size_t) i], 0.0f);
        ASSERT_EQ (recorded[3][(size_t) i], tick.getSample (0, i));
        ASSERT_EQ (recorded[0][(size_t) i], tick.getSample (0, i));
        ASSERT_EQ (recorded[1][(size_t) i], 0.0f);
    }

    EXPECT_GT (nowhere.levelMeter.load(), 0.0);
}

TEST (PanLaw, GainsClampedToTheRange)
{
    struct Case { double pan; float left, right; };
    const Case cases[] {
        { 0.0, 1.0f, 1.0f }, { 1.0, 0.0f, 1.0f }, { -1.0, 1.0f, 0.0f }, { 0.5, 0.5f, 1.0f },
        { 2.5, 0.0f, 1.0f }, { -7.0, 1.0f, 0.0f }, { std::nan (""), 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        const auto gains = panLawGains (c.pan);
        EXPECT_EQ (gains[0], c.left) << c.pan;
        EXPECT_EQ (gains[1], c.right) << c.pan;
    }
}

// Clicks off, or a silenced lane: nothing is ticked, the meter decays.
TEST_F (ClickStageTest, NoTicksWhileClickIsOffOrTheLaneIsMuted)
{
    auto& click = addClickLane();
    click.levelMeter = 0.5;
    play (0.0);
    engine.clickQueue.reset();
    engine.clickQueue.push ({ 0.001, false });

    engine.mainClickEnabled = false;
    auto recorded = record (4096);
    EXPECT_EQ (juce::FloatVectorOperations::findMaximum (recorded[0].data(), 4096), 0.0f);
    EXPECT_LT (click.levelMeter.load(), 0.5);

    engine.mainClickEnabled = true;
    click.trackNode.setProperty (IDs::muteTrack, true, nullptr);
    play (0.0);
    engine.clickQueue.reset();
    engine.clickQueue.push ({ 0.001, false });
    recorded = record (4096);
    EXPECT_EQ (juce::FloatVectorOperations::findMaximum (recorded[0].data(), 4096), 0.0f);
}

// A locate drops the tail of a tick still playing, also when no beat falls into the
// first block after it.
TEST_F (ClickStageTest, ALocateDropsTheTailOfATick)
{
    addClickLane();
    engine.mainClickEnabled = true;

    play (10.0);
    engine.clickQueue.reset();
    engine.clickQueue.push ({ 10.0, false });
    block();
    ASSERT_NE (juce::FloatVectorOperations::findMaximum (outputs[0].data(), 512), 0.0f);

    play (20.2);
    engine.clickQueue.reset();
    block();
    const auto range = juce::FloatVectorOperations::findMinAndMax (outputs[0].data(), 512);
    EXPECT_EQ (range.getStart(), 0.0f);
    EXPECT_EQ (range.getEnd(), 0.0f);
}
