/*
 * Draws set-timecode LTC into memory and checks the samples, both as decoded frames and as raw
 * levels. One helper renders a mono block from a given timecode time; the other turns a frame of
 * it back into LTC bytes, whose sync word, digits and parity can then be checked. The remaining
 * tests compare samples directly: the silence between frames, blocks against one long render, and
 * a buffer that bad input must leave untouched.
 */
#include "engine/SetTimecodeLtc.h"

#include "model/FpsType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
/** One block of set-timecode LTC at 48 kHz, rate 1, from timecode time `t0`. */
std::vector<float> render (int fpsIndex, double t0, int numSamples)
{
    std::vector<float> samples ((size_t) numSamples, 0.0f);
    float* channels[] { samples.data() };
    SetTimecodeLtc::synthesise (fpsIndex, t0, 1.0, 48000.0, channels, 1, numSamples);
    return samples;
}

/** The bits of the frame drawn from sample `start`, `halfCell` samples a half-cell. */
LtcFrameBytes bitsAt (const std::vector<float>& samples, double start, double halfCell)
{
    LtcFrameBytes bytes {};

    // A bit spans two half-cells, and a one changes level between them while a zero holds it.
    // Sampling mid-half-cell keeps clear of the edges: with 12 samples a half-cell, bit 0 is read
    // at samples 6 and 18, bit 1 at 30 and 42. The last read is 159.5 half-cells after the start,
    // so the whole frame must be in the buffer.
    for (int bit = 0; bit < 80; ++bit)
    {
        const auto first = samples[(size_t) (start + (2 * bit + 0.5) * halfCell)] > 0.0f;
        const auto second = samples[(size_t) (start + (2 * bit + 1.5) * halfCell)] > 0.0f;
        setLtcFrameBit (bytes, bit, first != second);
    }

    return bytes;
}
} // namespace

//==============================================================================
TEST (SetTimecodeLtc, FramesCarryTheirPolarityBitAndLevelsOfOneAndAHalf)
{
    struct Case
    {
        int fpsIndex;
        int polarityBit, otherBit;
        double samplesPerFrame;
    };

    // Frame lengths are 48000 / 25, 48000 / 24 and 48000 / 30 samples. At 25 fps the polarity bit
    // is 59, at the others 27.
    for (const auto& c : { Case { 1, 59, 27, 1920.0 }, Case { 0, 27, 59, 2000.0 }, Case { 3, 27, 59, 1600.0 } })
    {
        SCOPED_TRACE (c.fpsIndex);
        // From a frame boundary of 01:00:00:00, eight frames.
        const auto t0 = 3600.0;
        const auto samples = render (c.fpsIndex, t0, (int) (8 * c.samplesPerFrame));
        EXPECT_EQ (std::abs (samples[10]), 1.5f);
        bool polaritySeen = false;

        for (int k = 0; k < 7; ++k)
        {
            const auto bytes = bitsAt (samples, k * c.samplesPerFrame, c.samplesPerFrame / 160.0);
            ASSERT_TRUE (hasLtcSyncWord (bytes)) << k;
            EXPECT_EQ (readLtcDigits (bytes).fields(), (TimecodeFields { 1, 0, 0, k })) << k;

            int zeros = 0;

            for (int bit = 0; bit < 80; ++bit)
                zeros += ltcFrameBit (bytes, bit) ? 0 : 1;

            // The level flips at the start of all 80 cells and once more inside each one, so an
            // even count of zeros means an even count of flips.
            EXPECT_EQ (zeros % 2, 0) << "every frame starts at the same level";
            EXPECT_FALSE (ltcFrameBit (bytes, c.otherBit));
            // The bit is set only in frames that need it for parity, so one sighting in the seven
            // is enough.
            polaritySeen = polaritySeen || ltcFrameBit (bytes, c.polarityBit);
        }

        EXPECT_TRUE (polaritySeen);
    }
}

TEST (SetTimecodeLtc, RatesOffByOnePerMilleLeaveAGapAfterEachFrame)
{
    // 23.976: 2000 samples of frame every 2002 samples; 29.97 non-drop: 1600 every 1601.6.
    struct Case
    {
        int fpsIndex;
        double drawn, spacing;
    };

    for (const auto& c : { Case { 4, 2000.0, 2002.0 }, Case { 5, 1600.0, 1601.6 } })
    {
        SCOPED_TRACE (c.fpsIndex);
        const auto samples = render (c.fpsIndex, 0.0, (int) (20 * c.spacing));
        int silent = 0;

        // Leaves out the first and last frame, so 18 whole spacings are counted.
        for (size_t i = (size_t) c.spacing; i < (size_t) (19 * c.spacing); ++i)
            silent += samples[i] == 0.0f ? 1 : 0;

        // Expects 18 * 2 = 36 silent samples at 23.976 and 18 * 1.6 = 28.8 at 29.97, give or take
        // one per frame.
        EXPECT_NEAR (silent, 18 * (c.spacing - c.drawn), 18.0);
        EXPECT_GT (silent, 0);
    }
}

TEST (SetTimecodeLtc, BlocksJoinWithoutSeams)
{
    for (int fpsIndex : { 0, 1, 2, 3 })
    {
        SCOPED_TRACE (fpsIndex);
        const double t0 = 599.5; // across ten minutes at drop-frame
        const auto whole = render (fpsIndex, t0, 48000);
        std::vector<float> joined;

        for (int offset = 0; offset < 48000; offset += 512)
        {
            // Each block works out its time afresh from the offset; the last one holds only 384
            // samples.
            const auto part = render (fpsIndex, t0 + offset / 48000.0, std::min (512, 48000 - offset));
            joined.insert (joined.end(), part.begin(), part.end());
        }

        // A sample that falls exactly on a half-cell boundary may land on either side
        // with the block's own rounding; nothing more may differ.
        int longestRun = 0;

        for (size_t i = 0, run = 0; i < whole.size(); ++i)
        {
            run = whole[i] != joined[i] ? run + 1 : 0;
            longestRun = std::max (longestRun, (int) run);
        }

        EXPECT_LE (longestRun, 1);
    }
}

TEST (SetTimecodeLtc, NothingForBadInput)
{
    // A non-zero fill shows up even a write of silence.
    std::vector<float> samples (512, 0.25f);
    float* channels[] { samples.data(), nullptr };

    SetTimecodeLtc::synthesise (1, std::nan (""), 1.0, 48000.0, channels, 2, 512);
    SetTimecodeLtc::synthesise (1, 10.0, 1.0, 0.0, channels, 2, 512);
    SetTimecodeLtc::synthesise (1, 10.0, INFINITY, 48000.0, channels, 2, 512);
    SetTimecodeLtc::synthesise (1, 1.0e300, 1.0, 48000.0, channels, 2, 512);

    for (auto s : samples)
        ASSERT_EQ (s, 0.25f);

    // A huge play rate is bounded work, and the second (null) channel is skipped.
    SetTimecodeLtc::synthesise (1, 10.0, 1.0e6, 48000.0, channels, 2, 512);

    // Following the set gives 3600 + (12.5 - 10) = 3602.5; otherwise the play position comes back
    // as it is.
    EXPECT_DOUBLE_EQ (SetTimecodeLtc::blockTimecodeSeconds (true, 3600.0, 10.0, 12.5), 3602.5);
    EXPECT_DOUBLE_EQ (SetTimecodeLtc::blockTimecodeSeconds (false, 3600.0, 10.0, 12.5), 12.5);
}
