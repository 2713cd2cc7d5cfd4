// Our LTC generators against libltc's decoder, an independent reader: ten minutes of
// item LTC and of set-timecode LTC decode frame after frame in the rate's counting,
// with the labels and drop-frame flag our helpers give, and the item LTC does not
// drift from the timeline. Our own reader decodes the item LTC too.

#include "engine/ItemLtcGenerator.h"
#include "engine/SetTimecodeLtc.h"
#include "model/FpsType.h"
#include "sync/LtcDecoderState.h"

#include <ltc.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
struct DecoderDeleter
{
    void operator() (LTCDecoder* decoder) const { ltc_decoder_free (decoder); }
};

struct DecodedFrame
{
    std::int64_t label;
    bool dropFlag;
    std::int64_t offStart;
};

/** libltc's decoder, fed block by block, collecting what it reads. */
class PeerReader
{
public:
    PeerReader (double sampleRate, FpsType fps)
        : labelsPerSecond (framesPerSecond (fps)),
          decoder (ltc_decoder_create ((int) (sampleRate / exactFramesPerSecond (fps)), 64))
    {
    }

    void write (std::vector<float>& block, int n)
    {
        ltc_decoder_write_float (decoder.get(), block.data(), (size_t) n, position);
        position += n;

        for (LTCFrameExt frame; ltc_decoder_read (decoder.get(), &frame) > 0;)
        {
            SMPTETimecode time {};
            ltc_frame_to_time (&time, &frame.ltc, 0);
            const TimecodeFields fields { time.hours, time.mins, time.secs, time.frame };
            frames.push_back ({ labelOfTimecode (fields, labelsPerSecond), frame.ltc.dfbit != 0, frame.off_start });
        }
    }

    std::vector<DecodedFrame> frames;

private:
    const int labelsPerSecond;
    std::unique_ptr<LTCDecoder, DecoderDeleter> decoder;
    ltc_off_t position = 0;
};

/** Every frame the one after the previous in the rate's counting, with the rate's flag. */
void expectConsecutive (const std::vector<DecodedFrame>& frames, FpsType fps)
{
    for (size_t k = 1; k < frames.size(); ++k)
    {
        ASSERT_EQ (frames[k].label, nextLabel (fps, frames[k - 1].label)) << "frame " << k;
        ASSERT_EQ (frames[k].dropFlag, isDropFrame (fps)) << "frame " << k;
    }
}

struct GeneratorCase
{
    double sampleRate;
    FpsType fps;
};

void PrintTo (const GeneratorCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, type " << c.fps;
}

std::string generatorCaseName (const ::testing::TestParamInfo<GeneratorCase>& info)
{
    static const char* const rates[] = { "24fps", "25fps", "29_97fpsDropFrame", "30fps" };
    return std::to_string ((int) info.param.sampleRate) + "Hz_" + rates[info.param.fps];
}

constexpr double tenMinutes = 600.0;
constexpr int blockSize = 480;
} // namespace

//==============================================================================
class ItemLtcToLibltc : public ::testing::TestWithParam<GeneratorCase>
{
};

// From 00:55:00 (across the hour and a ten-minute boundary), generated in 10 ms passes
// and drained in device blocks, faster than real time.
TEST_P (ItemLtcToLibltc, TenMinutesDecodeFrameAfterFrameWithoutDrift)
{
    const auto c = GetParam();
    const double spf = c.sampleRate / exactFramesPerSecond (c.fps);
    const double timecodeStart = 3300.0;

    ItemLtcGenerator generator;
    PeerReader peer (c.sampleRate, c.fps);

    LtcDecoderState ours;
    ours.configure (c.sampleRate, framesPerSecond (c.fps), false);
    std::vector<TimecodeSample> ourFrames;

    std::vector<float> block (blockSize);
    const auto total = (std::int64_t) (tenMinutes * c.sampleRate);

    for (std::int64_t done = 0; done < total;)
    {
        generator.generate (c.sampleRate, 0.0, c.fps, timecodeStart);

        for (int pass = 0; pass < 10; ++pass) // about 10 ms of blocks per pass
        {
            const int n = generator.readSamples (block.data(), blockSize);
            ASSERT_GT (n, 0) << "the ring never runs dry";
            peer.write (block, n);
            decodeLtcBlock (ours, block.data(), n, (std::uint32_t) (done * 1000 / (std::int64_t) c.sampleRate));
            done += n;

            for (TimecodeSample s; ours.frameQueue.pop (s);)
                ourFrames.push_back (s);
        }
    }

    const auto& frames = peer.frames;
    ASSERT_GE ((double) frames.size(), tenMinutes * exactFramesPerSecond (c.fps) - 2.0);
    EXPECT_EQ (frames.front().label, labelAtOrAfterRealFrame (c.fps, (std::int64_t) std::floor (timecodeStart * exactFramesPerSecond (c.fps)))
)
        << "the first frame is the timecode start";
    expectConsecutive (frames, c.fps);

    // The k-th frame starts at k × spf after the first. libltc places a frame's start
    // from its edge detection, a few samples either way where a half-cell is not a
    // whole number of samples; averaged over a thousand frames at either end of the
    // ten minutes that jitter is gone, and any drift (14 ms, some 670 samples, with one
    // length per pass) would remain.
    const auto deviation = [&] (size_t k)
    {
        return (double) (frames[k].offStart - frames[0].offStart) - (double) k * spf;
    };

    double first = 0.0, last = 0.0, spread = 0.0;

    for (size_t k = 0; k < 1000; ++k)
    {
        first += deviation (k) / 1000.0;
        last += deviation (frames.size() - 1 - k) / 1000.0;
    }

    for (size_t k = 0; k < frames.size(); ++k)
        spread = std::max (spread, std::abs (deviation (k) - first));

    EXPECT_LE (std::abs (last - first), 1.0) << "no drift from the timeline";
    EXPECT_LE (spread, spf / 160.0 + 1.0) << "no frame further off than libltc's half-cell quantisation";

    // Our reader: every frame, in order.
    ASSERT_GE (ourFrames.size() + 2, frames.size());

    for (size_t k = 1; k < ourFrames.size(); ++k)
        ASSERT_EQ (ourFrames[k].frame, nextLabel (c.fps, ourFrames[k - 1].frame)) << k;
}

INSTANTIATE_TEST_SUITE_P (Rates, ItemLtcToLibltc,
                          ::testing::Values (GeneratorCase { 48000.0, FpsTypes::fps24 }, GeneratorCase { 48000.0, FpsTypes::fps25 },
                                             GeneratorCase { 48000.0, FpsTypes::fps2997DropFrame },
                                             GeneratorCase { 48000.0, FpsTypes::fps30 },
                                             GeneratorCase { 44100.0, FpsTypes::fps2997DropFrame }),
                          generatorCaseName);

//==============================================================================
class SetTimecodeLtcToLibltc : public ::testing::TestWithParam<GeneratorCase>
{
};

// The lane's rates, the set's timecode starting at 00:55:00, blocks of 512 at rate 1.
TEST_P (SetTimecodeLtcToLibltc, TenMinutesDecodeFrameAfterFrame)
{
    const auto c = GetParam();
    PeerReader peer (c.sampleRate, c.fps);
    std::vector<float> block (512);
    float* channels[] { block.data() };
    const auto total = (std::int64_t) (tenMinutes * c.sampleRate);

    for (std::int64_t done = 0; done < total; done += 512)
    {
        std::fill (block.begin(), block.end(), 0.0f);
        const double t = SetTimecodeLtc::blockTimecodeSeconds (true, 3300.0, 0.0, (double) done / c.sampleRate);
        SetTimecodeLtc::synthesise (c.fps, t, 1.0, c.sampleRate, channels, 1, 512);
        peer.write (block, 512);
    }

    ASSERT_GE ((double) peer.frames.size(), tenMinutes * exactFramesPerSecond (c.fps) - 2.0);
    expectConsecutive (peer.frames, c.fps);
}

INSTANTIATE_TEST_SUITE_P (Rates, SetTimecodeLtcToLibltc,
                          ::testing::Values (GeneratorCase { 48000.0, FpsTypes::fps24 }, GeneratorCase { 48000.0, FpsTypes::fps25 },
                                             GeneratorCase { 48000.0, FpsTypes::fps2997DropFrame },
                                             GeneratorCase { 48000.0, FpsTypes::fps30 }),
                          generatorCaseName);
