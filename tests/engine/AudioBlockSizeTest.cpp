#include "engine/ClipMixingFixture.h"
#include "sync/TransportSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace clip_test;

// Built into engine_tests and, under AddressSanitizer, into engine_asan_tests: every
// read of the engine's scratch buffers is checked there.
namespace
{
class AudioBlockSizeTest : public ClipMixingTest
{
protected:
    /** Plays the clip from 0.25 s in blocks of `blockSize` until `samples` are recorded. */
    std::vector<std::vector<float>> playFrom (AudioFile& clip, int samples, int blockSize)
    {
        prime (clip, 0.25);
        play (0.25);
        auto recorded = record (samples, blockSize);

        for (auto& channel : recorded)
            channel.resize ((size_t) samples);

        return recorded;
    }
};
} // namespace

// A device block larger than the prepared one (JACK's buffer size changed while the
// device runs, with no new start) plays as prepared blocks, one after the other: the
// outputs equal the same material played in prepared blocks, and no scratch buffer
// (five prepared blocks long) is read past its end.
TEST_F (AudioBlockSizeTest, BlocksLongerThanThePreparedOnePlayAsPreparedBlocks)
{
    auto& lane = addLane<AudioTrack> (IDs::audioTrackNode, "Stereo 1/2");
    auto& clip = addClip (lane, writeTestWav (folder.getChildFile ("long.wav"), 2, 96000, rate), 0.0);
    engine.prepare (rate, 128);

    const auto reference = playFrom (clip, 8192, 128);

    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ (reference[0][(size_t) i], testSample (0, 12000 + i)) << i;

    for (const int blockSize : { 1024, 4096 })
    {
        SCOPED_TRACE (blockSize);
        const auto recorded = playFrom (clip, 8192, blockSize);

        for (int c = 0; c < numOutputs; ++c)
            EXPECT_EQ (recorded[(size_t) c], reference[(size_t) c]) << "output " << c;
    }
}

// A chased source standing, running backwards or without a usable speed stops the
// block at the source's position: rate 0, no source samples, no media pulled, and
// at most one relocation per tenth of a second (one in all for a standing source,
// none while its position is not a number).
TEST_F (AudioBlockSizeTest, ASourceAtSpeedZeroNegativeOrNotFiniteStopsTheBlock)
{
    auto& lane = addLane<AudioTrack> (IDs::audioTrackNode, "Stereo 1/2");
    auto& clip = addClip (lane, writeTestWav (folder.getChildFile ("stopped.wav"), 2, 96000, rate), 0.0);

    struct Case
    {
        const char* what;
        float speed;
        int fewestLocates, mostLocates;
        double position; // after a second of blocks (from 0.51 s), NaN: not checked
    };

    const Case cases[] = {
        { "standing",  0.0f,                                      1, 1,  1.0 },
        { "backwards", -1.0f,                                     5, 11, std::numeric_limits<double>::quiet_NaN() },
        { "no number", std::numeric_limits<float>::quiet_NaN(),   0, 0,  0.51 },
        { "infinite",  std::numeric_limits<float>::infinity(),    0, 0,  0.51 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        prime (clip, 0.5);
        play (0.5);
        block (480);
        engine.pollAudioThreadRequests();

        // A deck of set 0 reporting 1 s, anchored at the next block's start.
        TransportSource deck (TransportSource::setRelativeMode);
        deck.awaitingHandOver = 0;
        deck.setIndex = 0;
        deck.anchor.store ({ c.speed, (std::uint32_t) engine.blockEndMs.load(), 1000u, 0 });
        records.transportSource = &deck;

        const auto* stream = clip.clip.transport.take();
        const auto readBefore = stream->getNextReadPosition();
        clip.clip.transport.drop();
        int locates = 0;

        for (int b = 0; b < 100; ++b)
        {
            block (480);
            ASSERT_EQ (engine.sourceSamples, 0) << b;
            ASSERT_EQ (records.playRate.load(), 0.0f) << b;
            ASSERT_EQ (juce::FloatVectorOperations::findMaximum (outputs[0].data(), 480), 0.0f) << b;
            ASSERT_EQ (juce::FloatVectorOperations::findMinimum (outputs[0].data(), 480), 0.0f) << b;
            locates += engine.pollAudioThreadRequests().locate ? 1 : 0;
        }

        records.transportSource = &engine.ownTransportSource;

        EXPECT_GE (locates, c.fewestLocates);
        EXPECT_LE (locates, c.mostLocates);
        EXPECT_TRUE (std::isfinite (engine.playPositionSeconds.load()));

        if (! std::isnan (c.position))
        {
            EXPECT_NEAR (engine.playPositionSeconds.load(), c.position, 1e-9);
        }

        stream = clip.clip.transport.take();
        EXPECT_EQ (stream->getNextReadPosition(), readBefore) << "no media pulled";
        clip.clip.transport.drop();
    }
}
