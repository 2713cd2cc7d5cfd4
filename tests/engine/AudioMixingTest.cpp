#include "engine/ClipMixingFixture.h"

#include <gtest/gtest.h>

#include <thread>

#include "sync/TransportSource.h"

using namespace clip_test;

namespace
{
class AudioMixingTest : public ClipMixingTest
{
};
} // namespace

// A stereo WAV clip placed at 1 s plays sample-exactly on its routed channels from
// its trim start: file channel 1 on output 1, channel 2 on output 2, from the block
// in which the play position reaches it, at the lane's and the master volume.
TEST_F (AudioMixingTest, ClipSamplesReachTheirRoutedOutputsExactly)
{
    auto& lane = addLane<AudioTrack> (IDs::audioTrackNode, "Stereo 3/4");
    lane.trackNode.setProperty (IDs::volume, 0.5, nullptr);
    auto& clip = addClip (lane, writeTestWav (folder.getChildFile ("stereo.wav"), 2, 96000, rate), 1.0, 0.25);
    EXPECT_EQ (clip.getStartSeconds(), 1.0);
    EXPECT_EQ (clip.getEndSeconds(), 1.0 + 2.0 - 0.25);

    prime (clip, 1.0);
    play (1.0);
    const auto recorded = record (4096);

    for (int i = 0; i < 4096; ++i)
    {
        ASSERT_EQ (recorded[2][(size_t) i], testSample (0, 12000 + i) * 0.5f) << i;
        ASSERT_EQ (recorded[3][(size_t) i], testSample (1, 12000 + i) * 0.5f) << i;
        ASSERT_EQ (recorded[0][(size_t) i], 0.0f);
    }

    EXPECT_GT (lane.levelMeter.load(), 0.0);
}

// Pan and channel routing: a mono clip routed to output channel 2 of a stereo
// output, panned left: that channel is cut, the other stays silent (no file channel
// maps to it); a route of 0 sends the file channel nowhere.
TEST_F (AudioMixingTest, PanAndChannelRouting)
{
    auto& lane = addLane<AudioTrack> (IDs::audioTrackNode, "Stereo 1/2");
    auto& clip = addClip (lane, writeTestWav (folder.getChildFile ("mono.wav"), 1, 48000, rate), 0.0);
    auto channel = clip.item.getChildWithName (IDs::channelConfiguration).getChild (0);
    channel.setProperty (IDs::routeChannel, 2, nullptr);
    EXPECT_EQ (clip.clip.channelRouting[0].load(), 1);

    struct Case { double pan; float right; };

    for (const auto& c : { Case { 0.0, 1.0f }, Case { 0.5, 1.0f }, Case { -0.5, 0.5f }, Case { -4.0, 0.0f } })
    {
        SCOPED_TRACE (c.pan);
        lane.trackNode.setProperty (IDs::pan, c.pan, nullptr);
        prime (clip, 0.25);
        play (0.25);
        const auto recorded = record (1024);

        for (int i = 0; i < 1024; ++i)
        {
            ASSERT_EQ (recorded[0][(size_t) i], 0.0f);
            ASSERT_EQ (recorded[1][(size_t) i], testSample (0, 12000 + i) * c.right) << i;
        }
    }

    channel.setProperty (IDs::routeChannel, 0, nullptr);
    EXPECT_EQ (clip.clip.channelRouting[0].load(), -1);
    prime (clip, 0.25);
    play (0.25);
    const auto silent = record (1024);
    EXPECT_EQ (juce::FloatVectorOperations::findMaximum (silent[1].data(), 1024), 0.0f);
}

// A clip whose player drifted by 0.4 ms is left alone; by 0.6 ms it is put back,
// within its trim. Outside the clip's span nothing is pulled.
TEST_F (AudioMixingTest, DriftRepositionsBeyondHalfAMillisecond)
{
    auto& lane = addLane<AudioTrack> (IDs::audioTrackNode, "Stereo 1/2");
    auto& clip = addClip (lane, writeTestWav (folder.getChildFile ("drift.wav"), 2, 96000, rate), 0.0, 0.0, 1.5);

    struct Case { double driftSeconds; bool repositioned; };

    for (const auto& c : { Case { 0.0004, false }, Case { 0.0006, true }, Case { -0.0006, true } })
    {
        SCOPED_TRACE (c.driftSeconds);
        prime (clip, 0.5 + c.driftSeconds);
        play (0.5);
        block();

        const auto* stream = clip.clip.transport.take();
        const auto position = stream->getNextReadPosition();
        clip.clip.transport.drop();
        const auto expected = (juce::int64) (0.5 * rate) + (c.repositioned ? 0 : (juce::int64) std::lround (c.driftSeconds * rate)) + 512;
        EXPECT_EQ (position, expected);
    }

    // Past the clip's end (its trim ends at 1.5 s): nothing is pulled.
    prime (clip, 1.0);
    play (1.6);
    block();
    const auto* stream = clip.clip.transport.take();
    EXPECT_EQ (stream->getNextReadPosition(), (juce::int64) rate);
    clip.clip.transport.drop();
}

// At a rate other than 1 the clip reads the block's source samples and spreads them
// over the block; a position that drifts is brought back every block.
TEST_F (AudioMixingTest, OtherRatesSpreadTheSourceSamplesOverTheBlock)
{
    auto& lane = addLane<AudioTrack> (IDs::audioTrackNode, "Stereo 1/2");
    auto& clip = addClip (lane, writeTestWav (folder.getChildFile ("rate.wav"), 2, 96000, rate), 0.0);

    // Chasing a deck whose anchor names exactly the block's start: the block of 480
    // samples runs at (1 - 0.024) × speed 1, reading 468 source samples.
    TransportSource deck (TransportSource::setRelativeMode);
    deck.awaitingHandOver = 0;
    deck.setIndex = 0;
    deck.anchor.store ({ 1.0f, 1010u, 500u, 0 });

    prime (clip, 0.5);
    play (0.5);
    records.transportSource = &deck;
    block (480);
    records.transportSource = &engine.ownTransportSource;
    ASSERT_EQ (engine.sourceSamples, 468);

    const auto* stream = clip.clip.transport.take();
    const auto read = stream->getNextReadPosition();
    clip.clip.transport.drop();
    EXPECT_EQ (read, 24000 + engine.sourceSamples);

    for (int i = 0; i < 480; ++i)
    {
        const auto index = (int) ((float) i * ((float) engine.sourceSamples / 480.0f));
        ASSERT_EQ (outputs[0][(size_t) i], testSample (0, 24000 + index)) << i;
    }
}

// A busy routing lock keeps the old routes: the lane stays on its old output until
// the lock is free again.
TEST_F (AudioMixingTest, BusyRoutingLockKeepsTheOldRoutes)
{
    auto& lane = addLane<AudioTrack> (IDs::audioTrackNode, "Mono 1");
    auto& clip = addClip (lane, writeTestWav (folder.getChildFile ("routes.wav"), 1, 96000, rate), 0.0);
    prime (clip, 0.0);
    play (0.0);
    block();
    EXPECT_NE (outputs[0][100], 0.0f);

    // The new table maps "Mono 1" to channel 3; the callback cannot take it yet.
    OutputRouteTable moved;
    moved.count = 1;
    moved.routes[0].key = juce::String ("Mono 1").hashCode64();
    moved.routes[0].channels[0] = 3;
    moved.routes[0].channelCount = 1;

    {
        engine.setOutputRoutes (moved);
        std::lock_guard<std::mutex> busy (engine.outputRoutesLock);
        block();
        EXPECT_NE (outputs[0][100], 0.0f);
        EXPECT_EQ (outputs[3][100], 0.0f);
    }

    block();
    EXPECT_EQ (outputs[0][100], 0.0f);
    EXPECT_NE (outputs[3][100], 0.0f);
}

// The level meter takes the loudest routed channel at its own channel gain: a stereo
// clip (left at 0.5, right at 0.25) panned left (right channel at half gain) reads
// 0.5, not the left channel's level folded into the right channel's gain.
TEST_F (AudioMixingTest, MeterTakesTheLoudestChannelAtItsOwnGain)
{
    auto& lane = addLane<AudioTrack> (IDs::audioTrackNode, "Stereo 1/2");
    juce::WavAudioFormat wav;
    const auto file = writeTestFile (wav, folder.getChildFile ("levels.wav"), 2, 48000, rate, {},
                                     [] (int channel, juce::int64) { return channel == 0 ? 0.5f : 0.25f; });
    auto& clip = addClip (lane, file, 0.0);
    lane.trackNode.setProperty (IDs::pan, -0.5, nullptr);
    ASSERT_EQ (lane.getChannelGain (0), 1.0f);
    ASSERT_EQ (lane.getChannelGain (1), 0.5f);

    prime (clip, 0.25);
    play (0.25);
    lane.levelMeter = 0.0;
    block();

    ASSERT_NEAR (outputs[0][0], 0.5f, 1e-4);
    ASSERT_NEAR (outputs[1][0], 0.125f, 1e-4);
    EXPECT_NEAR (lane.levelMeter.load(), engine.meterSmoothing * 0.5, 1e-5);
}

// A locate moves the played set's clip readers ahead of the callback: after "locate,
// play" the clip is heard from its due sample with no gap, whether the locate lands
// inside a clip heard before from elsewhere or just before a clip's start, where the
// clip starts at its own sample of the block.
TEST_F (AudioMixingTest, ALocateSeeksTheClipsAheadSoTheyPlayFromTheirDueSample)
{
    auto& lane = addLane<AudioTrack> (IDs::audioTrackNode, "Stereo 1/2");
    auto& clip = addClip (lane, writeTestWav (folder.getChildFile ("cue.wav"), 2, 96000, rate), 10.0);

    // Heard from its start for a while: the reader stands 0.1 s into the file.
    play (10.0);
    record (4800);
    records.transportState = 1;

    struct Case { double locate; int firstSample; juce::int64 firstIndex; };

    for (const auto& c : { Case { 10.5, 0, 24000 }, Case { 9.99, 480, 0 }, Case { 11.0, 0, 48000 } })
    {
        SCOPED_TRACE (c.locate);
        timeline->setPlayHeadPositionS (c.locate, true);
        const auto* stream = clip.clip.transport.getPublished();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([stream] { return stream->getBufferedAhead() >= 16384; }));

        play (c.locate);
        const auto recorded = record (4096);

        for (int i = 0; i < c.firstSample; ++i)
            ASSERT_EQ (recorded[0][(size_t) i], 0.0f) << i;

        for (int i = c.firstSample; i < 4096; ++i)
            ASSERT_EQ (recorded[0][(size_t) i], testSample (0, c.firstIndex + i - c.firstSample)) << i;

        records.transportState = 1;
    }
}

// A small drift is taken in by the reading step: the ring is kept (no seek, so no
// silent block), and the reader ends the block where the clip is.
TEST_F (AudioMixingTest, SmallDriftKeepsTheRing)
{
    auto& lane = addLane<AudioTrack> (IDs::audioTrackNode, "Stereo 1/2");
    auto& clip = addClip (lane, writeTestWav (folder.getChildFile ("keep.wav"), 2, 96000, rate), 0.0);

    prime (clip, 0.5 + 0.002); // 96 samples ahead: beyond half a millisecond, within a quarter block
    play (0.5);
    block();

    const auto* stream = clip.clip.transport.take();
    EXPECT_EQ (stream->getNextReadPosition(), 24000 + 512);
    clip.clip.transport.drop();

    // Heard throughout the block (a seek would have emptied the ring: a silent block).
    const auto heard = std::count_if (outputs[0].begin(), outputs[0].end(), [] (float s) { return s != 0.0f; });
    EXPECT_GE (heard, 500);
}
