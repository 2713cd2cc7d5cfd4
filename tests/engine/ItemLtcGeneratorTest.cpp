#include "engine/ItemLtcGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
/** Everything the generator has ready, drained in blocks of `block` samples. */
std::vector<float> drain (ItemLtcGenerator& gen, int block = 480)
{
    std::vector<float> out;
    std::vector<float> buffer ((size_t) block);

    for (int n; (n = gen.readSamples (buffer.data(), block)) > 0;)
        out.insert (out.end(), buffer.begin(), buffer.begin() + n);

    return out;
}

/** The labels of the frames in `samples`, the k-th frame taken from the sample nearest
    k × spf (each bit read from the middle of its two half-cells). */
std::vector<std::int64_t> labelsIn (const std::vector<float>& samples, double spf, FpsType fps, bool* dropFlags = nullptr)
{
    std::vector<std::int64_t> labels;

    for (std::int64_t k = 0;; ++k)
    {
        const auto start = std::llround ((double) k * spf);
        const auto length = std::llround ((double) (k + 1) * spf) - start;

        if (start + length > (std::int64_t) samples.size())
            break;

        LtcFrameBytes bytes {};

        for (int bit = 0; bit < 80; ++bit)
        {
            const auto first = samples[(size_t) (start + (std::int64_t) ((2 * bit + 0.5) * (double) length / 160.0))];
            const auto second = samples[(size_t) (start + (std::int64_t) ((2 * bit + 1.5) * (double) length / 160.0))];
            setLtcFrameBit (bytes, bit, first != second);
        }

        EXPECT_TRUE (hasLtcSyncWord (bytes)) << "frame " << k;

        if (dropFlags != nullptr)
            *dropFlags = readLtcDropFrameFlag (bytes);

        labels.push_back (labelOfTimecode (readLtcDigits (bytes).fields(), framesPerSecond (fps)));
    }

    return labels;
}
} // namespace

//==============================================================================
TEST (ItemLtcGenerator, WholeFramesWhoseStartsKeepTheAverageLength)
{
    struct Case
    {
        double sampleRate;
        FpsType fps;
        int firstLengths[3];
    };

    // 48000 / 29.97 = 1601.6: lengths 1602, 1601, 1602 ... averaging exactly that.
    const Case cases[] {
        { 48000.0, FpsTypes::fps30, { 1600, 1600, 1600 } },
        { 48000.0, FpsTypes::fps2997DropFrame, { 1602, 1601, 1602 } },
        { 44100.0, FpsTypes::fps25, { 1764, 1764, 1764 } },
        { 44100.0, FpsTypes::fps24, { 1838, 1837, 1838 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fps);
        ItemLtcGenerator gen;
        const double spf = c.sampleRate / exactFramesPerSecond (c.fps);

        // The first pass fills the ring with whole frames, leaving the one free slot.
        const int frames = gen.generate (c.sampleRate, 0.0, c.fps, 0.0);
        EXPECT_EQ (gen.getNumReady(), std::llround (frames * spf));
        EXPECT_LT (ItemLtcGenerator::ringCapacity - 1 - gen.getNumReady(), (int) std::ceil (spf)) << "no room for another";

        for (int k = 0; k < 3; ++k)
            EXPECT_EQ (std::llround ((k + 1) * spf) - std::llround (k * spf), c.firstLengths[k]);

        // Ten minutes, drained in device blocks and topped up every 10 ms: the k-th
        // frame still starts at the sample nearest k × spf.
        std::int64_t drained = 0, generated = frames;
        std::vector<float> block (480);

        while (drained < (std::int64_t) (600.0 * c.sampleRate))
        {
            drained += gen.readSamples (block.data(), (int) block.size());
            generated += gen.generate (c.sampleRate, 0.0, c.fps, 0.0);
            ASSERT_EQ (drained + gen.getNumReady(), std::llround ((double) generated * spf));
        }
    }
}

TEST (ItemLtcGenerator, StartsFromThePositionAndCountsTheRatesLabels)
{
    struct Case
    {
        const char* what;
        FpsType fps;
        double timecodeStart, itemStart, position;
        std::vector<std::int64_t> labels;
        bool dropFlag;
    };

    const double frame1799 = 1799.5 * 1001.0 / 30000.0; // inside real frame 1799: 00:00:59;29
    const double frame17981 = 17981.5 * 1001.0 / 30000.0;  // 00:09:59;29

    const Case cases[] {
        { "drop-frame minute", FpsTypes::fps2997DropFrame, frame1799, 0.0, 0.0, { 1799, 1802, 1803 }, true },
        { "drop-frame ten minutes", FpsTypes::fps2997DropFrame, frame17981, 0.0, 0.0, { 17999, 18000, 18001 }, true },
        { "an hour at 25 fps, 2 s into the item", FpsTypes::fps25, 3600.0, 5.0, 7.0, { 90050, 90051, 90052 }, false },
        { "before the item: its timecode start", FpsTypes::fps24, 10.0, 5.0, 1.0, { 240, 241, 242 }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ItemLtcGenerator gen;
        gen.restart (c.position);
        gen.generate (48000.0, c.itemStart, c.fps, c.timecodeStart);

        bool dropFlag = false;
        const auto labels = labelsIn (drain (gen), 48000.0 / exactFramesPerSecond (c.fps), c.fps, &dropFlag);
        ASSERT_GE (labels.size(), 3u);
        EXPECT_EQ (std::vector<std::int64_t> (labels.begin(), labels.begin() + 3), c.labels);
        EXPECT_EQ (dropFlag, c.dropFlag);
    }
}

TEST (ItemLtcGenerator, RestartDiscardsTheOldPositionsLtc)
{
    ItemLtcGenerator gen;
    gen.followPlayPosition (0.0);
    gen.generate (48000.0, 0.0, FpsTypes::fps25, 0.0);
    std::vector<float> block (1920);
    ASSERT_EQ (gen.readSamples (block.data(), 1920), 1920);
    EXPECT_TRUE (gen.isPrimed());

    // The callback restarts at 10 s; until the LTC thread answers nothing plays.
    gen.restart (10.0);
    EXPECT_FALSE (gen.isPrimed());
    EXPECT_EQ (gen.readSamples (block.data(), 1920), 0);
    gen.followPlayPosition (10.5);
    EXPECT_EQ (gen.getGeneratorPosition(), 10.5);

    gen.generate (48000.0, 0.0, FpsTypes::fps25, 0.0);
    EXPECT_TRUE (gen.isPrimed());
    const auto labels = labelsIn (drain (gen), 1920.0, FpsTypes::fps25);
    ASSERT_FALSE (labels.empty());
    EXPECT_EQ (labels.front(), 262) << "10.5 s at 25 fps: the old frames are gone";

    // A restart that comes while the LTC thread has frames of the old start in flight.
    gen.restart (20.0);
    gen.readSamples (block.data(), 1920);
    gen.restart (30.0);
    gen.generate (48000.0, 0.0, FpsTypes::fps25, 0.0);
    EXPECT_EQ (labelsIn (drain (gen), 1920.0, FpsTypes::fps25).front(), 750);
}

TEST (ItemLtcGenerator, ReadsAtMostWhatIsReady)
{
    ItemLtcGenerator gen;
    gen.generate (48000.0, 0.0, FpsTypes::fps30, 0.0);
    const int ready = gen.getNumReady();

    std::vector<float> dest ((size_t) ready + 100, 7.0f);
    EXPECT_EQ (gen.readSamples (dest.data(), ready + 100), ready);
    EXPECT_EQ (dest[(size_t) ready], 7.0f) << "the rest of the destination is left as it was";
    EXPECT_EQ (std::abs (dest[0]), 1.0f) << "levels of ±1";
    EXPECT_EQ (gen.getNumReady(), 0);
    EXPECT_EQ (gen.readSamples (dest.data(), 10), 0);

    // Full: 29 frames of 1600 leave 1599 writable slots, one short of a frame. A
    // truncated frame never enters the ring; one more sample taken makes room.
    EXPECT_EQ (gen.generate (48000.0, 0.0, FpsTypes::fps30, 0.0), 29);
    EXPECT_EQ (gen.generate (48000.0, 0.0, FpsTypes::fps30, 0.0), 0);
    EXPECT_EQ (gen.getNumReady(), 29 * 1600);
    EXPECT_EQ (gen.readSamples (dest.data(), 1), 1);
    EXPECT_EQ (gen.generate (48000.0, 0.0, FpsTypes::fps30, 0.0), 1);
    EXPECT_EQ (gen.getNumReady(), 29 * 1600 + 1599);

    for (double badRate : { 0.0, -48000.0, std::nan (""), (double) INFINITY })
        EXPECT_EQ (gen.generate (badRate, 0.0, FpsTypes::fps30, 0.0), 0);
}
