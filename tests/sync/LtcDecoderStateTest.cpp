/*
 * Checks an LTC decoder from its single-bit step up to whole audio streams. Most tests write a
 * signal with LtcWriter, configure a LtcDecoderState, feed it block by block through
 * decodeLtcBlock, then pop the decoded frames and compare them with the labels that were written.
 * Two tests skip the audio and hand bits straight to decodeLtcBit, with the frame's sample count
 * set beforehand. The state keeps its counters, speed estimate and latest timecode between calls,
 * so a fresh state must be configured before the first block, and feeding it twice continues the
 * same stream. The last part fills, empties and wraps the frame queue, which holds 99 frames.
 */
#include "sync/LtcDecoderState.h"

#include "model/FpsType.h"

#include "support/LtcTestSignal.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using ltc_test::LtcWriter;
using ltc_test::Timecode;

namespace
{
// Nonzero, so an arrival time that left out the block's start would miss by 70 seconds and fail
// the comparison.
constexpr std::uint32_t streamBaseMs = 70000;

/** Block sizes a device might hand over, in turn: single samples, odd sizes, large blocks. */
const std::vector<int> blockSizes { 1, 7, 64, 333, 512, 1, 1024, 4096, 2 };

/** Feeds `samples` in blocks of the given sizes, in turn; each block's start time is the
    clock at its first sample. */
void feed (LtcDecoderState& state, const std::vector<float>& samples, double sampleRate,
           const std::vector<int>& sizes = blockSizes, std::uint32_t startMs = streamBaseMs)
{
    std::size_t offset = 0;

    // Ends when every sample is handed over, so `sizes` must not be empty and must hold a positive
    // size: a list of zeros would never advance.
    for (std::size_t n = 0; offset < samples.size(); ++n)
    {
        // The last block is cut to what is left, so the decoder is not handed samples past the end
        // of the vector.
        const auto size = std::min<std::size_t> (static_cast<std::size_t> (sizes[n % sizes.size()]), samples.size() - offset);
        // Worked out from the total offset, not added up block by block, so rounding does not
        // build up. It stays fractional: at 48000 Hz the sample at offset 1 is at 70000.0208 ms.
        const auto blockStart = startMs + static_cast<double> (offset) / sampleRate * 1000.0;
        decodeLtcBlock (state, samples.data() + offset, static_cast<int> (size), blockStart);
        offset += size;
    }
}

// Empties the queue, oldest frame first. A stream of more than 99 frames must be drained along the
// way, or its later frames are missing here.
std::vector<TimecodeSample> drain (LtcDecoderState& state)
{
    std::vector<TimecodeSample> frames;

    // The pop is the loop's condition: it fills `sample` and returns false once the queue is
    // empty.
    for (TimecodeSample sample; state.frameQueue.pop (sample);)
        frames.push_back (sample);

    return frames;
}

// The text belongs to the latest decoded frame, whether or not that frame is still in the queue.
std::string textOf (const LtcDecoderState& state)
{
    return state.timecodeText.data();
}

/** Frames really played from 00:00:00:00 up to `label`, counted label by label. */
int playedFramesBefore (const Timecode& label, int fps)
{
    Timecode t;
    // The flag decides which labels are skipped on the way. With it, 00:01:00:02 follows
    // 00:00:59:29 and comes out as 1800 played frames, though its label count is 1802.
    t.dropFrame = label.dropFrame;
    int played = 0;

    // Stops on an exact match alone, so `label` must be one that counting reaches: a label skipped
    // by drop-frame, such as 00:01:00:00, would be passed by.
    for (; t.hours != label.hours || t.minutes != label.minutes || t.seconds != label.seconds || t.frames != label.frames;
         t = t.next (fps))
        ++played;

    return played;
}
} // namespace

//==============================================================================
struct LtcStreamCase
{
    double sampleRate;
    // Labels per second, not the playing speed: a drop-frame case has 30 here and is written at
    // 29.97.
    int fps;
    bool dropFrame;
    Timecode first;
};

// ctest names each case after gtest's listing, which otherwise prints the case's
// bytes, padding included, so the names would change from build to build.
void PrintTo (const LtcStreamCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, " << c.fps << (c.dropFrame ? " fps drop-frame" : " fps");
}

class LtcStreamDecode : public ::testing::TestWithParam<LtcStreamCase>
{
};

TEST_P (LtcStreamDecode, EveryFrameDecodesWhateverTheBlockSizes)
{
    const auto c = GetParam();
    auto first = c.first;
    first.dropFrame = c.dropFrame;

    // Drop-frame signal runs at 29.97 frames a second while its labels count to 30, so the writer
    // takes the real rate and appendFrames the label rate. Forty frames stay below the queue's 99,
    // so none is dropped before the drain.
    LtcWriter writer (c.sampleRate, c.dropFrame ? 29.97 : c.fps);
    const auto written = writer.appendFrames (first, 40, c.fps);
    writer.finish();

    LtcDecoderState state;
    state.configure (c.sampleRate, c.fps, false);
    feed (state, writer.samples, c.sampleRate);

    const auto frames = drain (state);
    ASSERT_EQ (frames.size(), written.size());

    // Often not a whole number: 48000 / 29.97 is about 1601.6. Multiplying the unrounded length by
    // n keeps the expected start times from drifting.
    const auto frameSamples = c.sampleRate / (c.dropFrame ? 29.97 : c.fps);

    for (std::size_t n = 0; n < frames.size(); ++n)
    {
        const auto& label = written[n];
        const auto seconds = label.hours * 3600 + label.minutes * 60 + label.seconds;
        SCOPED_TRACE (label.text());

        EXPECT_EQ (frames[n].fps, c.fps);
        // Counts labels as if none were skipped, drop-frame included: 01:02:03:20 at 24 fps is
        // 3723 × 24 + 20 = 89372.
        EXPECT_EQ (frames[n].frame, label.frames + seconds * c.fps) << "label count";
        EXPECT_EQ (frames[n].reservedByte, 0);

        // Drop-frame milliseconds come from the frames really played, 1001 / 30 ms each. The other
        // rates take whole seconds plus the frame's share, cut to a whole number: frame 20 at 24
        // fps gives 833 ms.
        if (c.dropFrame)
            EXPECT_EQ (frames[n].timecodeMs, static_cast<int> (playedFramesBefore (label, 30) * 1001LL / 30));
        else
            EXPECT_EQ (frames[n].timecodeMs, seconds * 1000 + static_cast<int> (label.frames * 1000.0 / c.fps));

        // A frame is decoded at the edge that ends its last bit, and arrives at its first
        // bit, the time its label names, to the sample: the writer puts each edge on the
        // nearest whole sample. The stream's first sample has no edge before it to be
        // seen: the first bit counts it too.
        const auto startMs = streamBaseMs + static_cast<double> (n) * frameSamples / c.sampleRate * 1000.0;
        // The arrival is split into whole milliseconds and a remainder in microseconds, which must
        // stay within 0 to 999 for the sum to be unambiguous.
        const auto arrivalMs = frames[n].arrivalMs + frames[n].arrivalMicros * 0.001;
        EXPECT_GE (frames[n].arrivalMicros, 0);
        EXPECT_LT (frames[n].arrivalMicros, 1000);
        // Half a sample is about 0.0104 ms at 48000 Hz; the extra 0.001 ms allows for the arrival
        // being kept in whole microseconds.
        EXPECT_NEAR (arrivalMs, startMs, (n == 0 ? 1.0 : 0.5) * 1000.0 / c.sampleRate + 0.001) << "to the microsecond";
    }

    // From here on the state's own fields are checked; they describe the last frame decoded.
    EXPECT_EQ (textOf (state), written.back().text());
    EXPECT_EQ (state.dropFrame, c.dropFrame);
    EXPECT_EQ (state.fps.load(), c.fps);
    EXPECT_TRUE (state.newFrame.load());
    // Speed is measured against the configured 30 fps, so a drop-frame signal at its proper pace
    // reads 29.97 / 30 = 0.999.
    EXPECT_NEAR (state.speedRatio.load(), c.dropFrame ? 0.999 : 1.0, 0.005);
    EXPECT_EQ (state.frameCount.load(), frames.back().frame);
    EXPECT_EQ (state.timecodeMs.load(), frames.back().timecodeMs);
}

// The start labels make the forty frames cross boundaries: 23:59:58:25 runs past midnight,
// 00:00:59:20 passes a minute where drop-frame skips two labels, and 00:09:59:15 passes a tenth
// minute where it skips none.
INSTANTIATE_TEST_SUITE_P (RatesAndFrameRates, LtcStreamDecode,
                          ::testing::Values (LtcStreamCase { 48000.0, 24, false, { 1, 2, 3, 20 } },
                                             LtcStreamCase { 48000.0, 25, false, { 10, 59, 59, 10 } },
                                             LtcStreamCase { 48000.0, 30, false, { 23, 59, 58, 25 } },
                                             LtcStreamCase { 48000.0, 30, true, { 0, 0, 59, 20 } },
                                             LtcStreamCase { 44100.0, 24, false, { 0, 0, 0, 0 } },
                                             LtcStreamCase { 44100.0, 25, false, { 2, 30, 15, 5 } },
                                             LtcStreamCase { 44100.0, 30, false, { 12, 34, 56, 0 } },
                                             LtcStreamCase { 44100.0, 30, true, { 0, 9, 59, 15 } }),
                          [] (const ::testing::TestParamInfo<LtcStreamCase>& info)
                          {
                              const auto& c = info.param;
                              // gtest accepts letters, digits and underscores in these names and
                              // needs each to be unique, so the rate loses its decimal point and
                              // the drop-frame case, which shares 30 fps with another, gets its
                              // own ending.
                              return std::to_string (static_cast<int> (c.sampleRate)) + "Hz_" + std::to_string (c.fps)
                                     + (c.dropFrame ? "fpsDropFrame" : "fps");
                          });

TEST (LtcDecoder, BlockSplitsDoNotChangeTheFrames)
{
    LtcWriter writer (48000.0, 25);
    writer.appendFrames ({ 5, 6, 7, 8 }, 20, 25);
    writer.finish();

    // Each split starts from a new state, so nothing carried over from an earlier one can hide a
    // difference.
    const auto decodeIn = [&writer] (std::vector<int> sizes)
    {
        LtcDecoderState state;
        state.configure (48000.0, 25, false);
        feed (state, writer.samples, 48000.0, sizes);
        return drain (state);
    };

    // The whole stream as one block is the reference for the splits below.
    const auto whole = decodeIn ({ static_cast<int> (writer.samples.size()) });
    ASSERT_EQ (whole.size(), 20u);

    // A frame is 1920 samples here. Blocks of 1920 keep step with the frames, while 3 + 1919 =
    // 1922 shifts the block edges by two samples a frame, so they fall at many places within a
    // bit.
    for (const auto& sizes : { std::vector<int> { 1 }, std::vector<int> { 3, 1919 }, std::vector<int> { 1920 }, std::vector<int> { 11, 13, 17 } })
    {
        const auto split = decodeIn (sizes);
        ASSERT_EQ (split.size(), whole.size());

        for (std::size_t n = 0; n < whole.size(); ++n)
        {
            EXPECT_EQ (split[n].frame, whole[n].frame);
            EXPECT_EQ (split[n].timecodeMs, whole[n].timecodeMs);
            // The start time is reckoned from a different block in each split, so a tiny rounding
            // difference may tip the whole milliseconds over to the next.
            EXPECT_NEAR (static_cast<double> (split[n].arrivalMs), static_cast<double> (whole[n].arrivalMs), 1.0);
        }
    }
}

// LTC carries its bits in the spacing of the level changes, not in their direction or height, so
// inverting, clipping or weakening the signal must leave the labels as they were.
TEST (LtcDecoder, InvertedOrOverdrivenSignalDecodesTheSame)
{
    for (const auto gain : { -1.0f, 6.0f, -6.0f, 0.05f })
    {
        SCOPED_TRACE (gain);
        LtcWriter writer (44100.0, 30);
        const auto written = writer.appendFrames ({ 0, 0, 1, 0 }, 10, 30);
        writer.finish();

        auto samples = writer.samples;

        for (auto& s : samples)
            s = std::clamp (s * gain, -1.0f, 1.0f); // a hot input clips to a square at full scale

        LtcDecoderState state;
        state.configure (44100.0, 30, false);
        feed (state, samples, 44100.0);

        const auto frames = drain (state);
        ASSERT_EQ (frames.size(), written.size());
        // 00:00:01:00 at 30 fps is label 30, and the tenth frame is label 39.
        EXPECT_EQ (frames.front().frame, 30);
        EXPECT_EQ (frames.back().frame, 39);
        EXPECT_EQ (textOf (state), "00:00:01.09");
    }
}

//==============================================================================
struct FieldCase
{
    const char* name;
    double sampleRate;
    int nominalFps;
    bool variableSpeed;
    // Stands in for the counted length of the frame. The measured rate is sampleRate divided by
    // this: 48000 / 1920 = 25 fps.
    int samplesInFrame;
    Timecode label;
    int fps, frame, timecodeMs;
    const char* text;
};

TEST (LtcDecoder, FrameFieldsRateAndMilliseconds)
{
    // The drop-frame row at the end of the day has label 2591999 but 2589407 real frames, and
    // 2589407 × 1001 / 30 gives 86399880 ms; that product is beyond 32 bits signed. In the
    // variable speed row 48000 / 2000 measures 24 fps, yet the nominal 25 is reported: 2 × 25 + 3
    // = 53.
    const FieldCase cases[] = {
        { "24 fps", 48000.0, 24, false, 2000, { 1, 0, 0, 12 }, 24, 86412, 3600500, "01:00:00.12" },
        { "25 fps", 48000.0, 24, false, 1920, { 0, 0, 1, 24 }, 25, 49, 1960, "00:00:01.24" },
        { "30 fps", 48000.0, 24, false, 1600, { 0, 0, 10, 29 }, 30, 329, 10966, "00:00:10.29" },
        { "drop-frame: count by label, milliseconds by real frames", 48000.0, 30, false, 1600, { 0, 1, 0, 2, true }, 30, 1802, 60060, "00:01:00.02" },
        { "drop-frame at the end of the day", 48000.0, 30, false, 1600, { 23, 59, 59, 29, true }, 30, 2591999, 86399880, "23:59:59.29" },
        { "drop bit ignored at 25 fps", 48000.0, 25, false, 1920, { 0, 1, 0, 2, true }, 25, 1502, 60080, "00:01:00.02" },
        { "27.5 fps: the tie goes to 30", 55000.0, 24, false, 2000, { 0, 0, 0, 1 }, 30, 1, 33, "00:00:00.01" },
        { "24.5 fps: the tie goes to 25", 49000.0, 24, false, 2000, { 0, 0, 0, 1 }, 25, 1, 40, "00:00:00.01" },
        { "24.4 fps snaps to 24", 48800.0, 30, false, 2000, { 0, 0, 0, 1 }, 24, 1, 41, "00:00:00.01" },
        { "variable speed reports the nominal rate", 48000.0, 25, true, 2000, { 0, 0, 2, 3 }, 25, 53, 2120, "00:00:02.03" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LtcDecoderState state;
        state.configure (c.sampleRate, c.nominalFps, c.variableSpeed);
        // Bits given directly do not advance the sample counter, so the frame's length has to be
        // in place before the last bit completes it.
        state.samplesSinceFrame = c.samplesInFrame;

        const auto bits = ltc_test::frameBits (c.label);

        for (std::size_t k = 0; k < bits.size(); ++k)
        {
            // Checked before each bit, so the frame can appear at the last bit and no sooner.
            EXPECT_TRUE (state.frameQueue.size() == 0) << "complete before bit " << k;
            decodeLtcBit (state, bits[k], 4321u);
        }

        TimecodeSample sample;
        ASSERT_TRUE (state.frameQueue.pop (sample));
        EXPECT_EQ (sample.fps, c.fps);
        EXPECT_EQ (sample.frame, c.frame);
        EXPECT_EQ (sample.timecodeMs, c.timecodeMs);
        EXPECT_EQ (sample.arrivalMs, 4321u);
        EXPECT_EQ (textOf (state), c.text);
        EXPECT_EQ (state.dropFrame, c.label.dropFrame);
        // The ratio uses the nominal rate, not the one the frame snapped to: a 1920-sample frame
        // at 48000 Hz with 24 nominal gives 2000 / 1920, about 1.04.
        EXPECT_FLOAT_EQ (state.speedRatio.load(), static_cast<float> (c.sampleRate / c.nominalFps / c.samplesInFrame));
        // Counter and register start again from zero after a frame, so its bits and its length
        // cannot run into the next one.
        EXPECT_EQ (state.samplesSinceFrame, 0);
        EXPECT_TRUE (std::all_of (state.frameRegister.begin(), state.frameRegister.end(), [] (auto b) { return b == 0; }));
    }
}

// A damaged frame whose time digits all hold their widest values (nibbles of 15, tens
// of 3 or 7): every field is 10 × tens + units, every text digit '0' + its nibble.
TEST (LtcDecoder, DigitsBeyondNineAreTakenAsTheyCome)
{
    LtcDecoderState state;
    state.configure (48000.0, 30, false);
    state.samplesSinceFrame = 1600;

    LtcFrameBytes frame;
    frame.fill (0xff);
    // The sync bytes go in after the fill, since a frame completes on its sync pattern, which all
    // ones would not match.
    frame[8] = ltcSyncByte8;
    frame[9] = ltcSyncByte9;

    for (int k = 0; k < 80; ++k)
        decodeLtcBit (state, ltcFrameBit (frame, k), 0u);

    TimecodeSample sample;
    ASSERT_TRUE (state.frameQueue.pop (sample));
    // '?' is the character 15 places after '0', so a nibble of 15 shows as '?'.
    EXPECT_EQ (textOf (state), "3?:7?:7?.3?");
    // 10 × 3 + 15 = 45 for hours and frames, 10 × 7 + 15 = 85 for minutes and seconds.
    EXPECT_EQ (state.hours, 45);
    EXPECT_EQ (state.minutes, 85);
    EXPECT_EQ (state.seconds, 85);
    EXPECT_EQ (state.frames, 45);
    EXPECT_TRUE (state.dropFrame);

    // Drop-frame at 30: the label count, and the milliseconds of its real frames.
    const int wholeSeconds = 45 * 3600 + 85 * 60 + 85;
    const int label = 45 + 30 * wholeSeconds;
    EXPECT_EQ (sample.frame, label);
    // Two labels are taken off for each minute and given back for each tenth: 5015595 − 2 × 2786 +
    // 2 × 278 = 5010579 real frames, or 167186319 ms. The LL constants keep the product, about 5 ×
    // 10⁹, in 64 bits.
    EXPECT_EQ (sample.timecodeMs, static_cast<int> ((label - 2LL * (label / 1800) + 2LL * (label / 18000)) * 1001 / 30));
}

TEST (LtcDecoder, ThresholdsFollowTheSampleRate)
{
    LtcDecoderState state;
    // A state that was never configured already has usable values.
    EXPECT_EQ (state.decoderSampleRate.load(), 44100.0);
    EXPECT_EQ (state.nominalFps.load(), 24);
    EXPECT_EQ (state.minSamples.load(), 4);
    EXPECT_EQ (state.shortMaxSamples.load(), 14);
    EXPECT_EQ (state.longMinSamples.load(), 15);

    state.configure (48000.0, 30, true);
    // The longest short interval lies one below the shortest long one, so no length falls between
    // them. At 48000 Hz a half bit takes 10 samples at 30 fps and 12.5 at 24, a whole bit 20 and
    // 25, so one split at 16 / 17 serves every rate.
    EXPECT_EQ (state.minSamples.load(), 5);
    EXPECT_EQ (state.shortMaxSamples.load(), 16);
    EXPECT_EQ (state.longMinSamples.load(), 17);
    // A frame has 80 bits, so 160 half bits: 48000 / (30 × 160) = 10.
    EXPECT_FLOAT_EQ (state.halfBitSamples.load(), 10.0f);
    EXPECT_TRUE (state.variableSpeed.load());

    state.configure (96000.0, 25, false);
    EXPECT_EQ (state.longMinSamples.load(), 34);
    EXPECT_FLOAT_EQ (state.halfBitSamples.load(), 24.0f);

    // Nonsense leaves the old values: no division by zero on the audio thread, and no
    // threshold or arrival time beyond the range of its integer.
    for (const auto rate : { 0.0, -48000.0, 999.0, 1.0e7 + 1.0, 3.0e286, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN() })
    {
        // The frame rate of 0 is bad as well; the half bit staying at 96000 / (25 × 160) = 24
        // shows that none of the call was taken.
        state.configure (rate, 0, false);
        EXPECT_EQ (state.decoderSampleRate.load(), 96000.0) << rate;
        EXPECT_EQ (state.longMinSamples.load(), 34) << rate;
        EXPECT_FLOAT_EQ (state.halfBitSamples.load(), 24.0f) << rate;
    }

    // The ends of the range are taken.
    state.configure (1000.0, 25, false);
    EXPECT_EQ (state.decoderSampleRate.load(), 1000.0);
    state.configure (1.0e7, 25, false);
    EXPECT_EQ (state.longMinSamples.load(), 3541);
}

//==============================================================================
struct SpeedCase
{
    double sampleRate;
    int fps;
    double speed;
    // False where the speed pushes intervals over the 16 / 17 split. At 0.6 × 30 fps a half bit is
    // 16.7 samples and can pass for a whole one; at 1.5 × 24 fps a whole bit is 16.7 and can pass
    // for a half.
    bool decodesWithFixedThresholds;
};

TEST (LtcDecoder, VariableSpeedMeasuresTheSpeedAndScalesTheThresholds)
{
    const SpeedCase cases[] = {
        { 48000.0, 30, 0.9, true },  { 48000.0, 30, 1.1, true }, { 44100.0, 25, 0.9, true },
        { 44100.0, 24, 1.1, true },  { 48000.0, 30, 0.6, false }, { 48000.0, 24, 1.5, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, " << c.fps << " fps at " << c.speed);
        LtcWriter writer (c.sampleRate, c.fps, c.speed);
        const auto written = writer.appendFrames ({ 0, 10, 0, 0 }, 12, c.fps);
        writer.finish();

        LtcDecoderState state;
        state.configure (c.sampleRate, c.fps, true);
        feed (state, writer.samples, c.sampleRate);

        // The speed settles during the first frames; from then on every frame decodes.
        const auto frames = drain (state);
        // At most two frames may be lost while the speed settles.
        ASSERT_GE (frames.size(), written.size() - 2);
        // Any missing frames must be the first ones: frame n is compared with written frame n +
        // offset, so a gap later on fails.
        const auto offset = written.size() - frames.size();

        for (std::size_t n = 0; n < frames.size(); ++n)
        {
            EXPECT_EQ (frames[n].frame, 600 * c.fps + static_cast<int> (n + offset));
            EXPECT_EQ (frames[n].fps, c.fps);
        }

        EXPECT_NEAR (state.speedRatio.load(), c.speed, 0.01);
        // The estimate is the inverse of the speed, a stretch of the interval lengths: at 0.6 it
        // is near 1.67.
        EXPECT_NEAR (state.speedEstimate, 1.0 / c.speed, 0.05);

        // Without variable speed the fixed limits miss bits of the slowest and fastest ones.
        LtcDecoderState fixed;
        fixed.configure (c.sampleRate, c.fps, false);
        feed (fixed, writer.samples, c.sampleRate);
        const auto fixedFrames = drain (fixed);

        if (c.decodesWithFixedThresholds)
            EXPECT_EQ (fixedFrames.size(), written.size());
        else
            EXPECT_TRUE (fixedFrames.empty());

        // Compared exactly: without variable speed the estimate must not move at all from 1.
        EXPECT_EQ (fixed.speedEstimate, 1.0f);
    }
}

//==============================================================================
TEST (LtcDecoder, NoiseSilenceAndBrokenInputGiveNoFrame)
{
    constexpr double rate = 48000.0;
    constexpr int length = 96000;
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random (1234);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    const auto make = [&] (auto generator)
    {
        std::vector<float> samples (length);
        for (auto& s : samples) s = generator();
        return samples;
    };

    LtcWriter quiet (rate, 30, 1.0, 0.014f); // below the decoder's ±0.015
    quiet.appendFrames ({ 1, 0, 0, 0 }, 60, 30);

    // Reversed LTC still has valid bit spacing, but its sync word reads differently backwards, so
    // no frame may complete.
    LtcWriter backwards (rate, 25);
    backwards.appendFrames ({ 1, 0, 0, 0 }, 50, 25);
    std::reverse (backwards.samples.begin(), backwards.samples.end());

    const std::pair<const char*, std::vector<float>> inputs[] = {
        { "silence", std::vector<float> (length, 0.0f) },
        { "quiet LTC", quiet.samples },
        { "backwards LTC", backwards.samples },
        { "noise", make ([&] { return 0.3f * uniform (random); }) },
        { "clipped noise", make ([&] { return uniform (random) < 0.0f ? -1.0f : 1.0f; }) },
        { "NaN", std::vector<float> (length, std::numeric_limits<float>::quiet_NaN()) },
        { "infinities", make ([&] { return uniform (random) < 0.0f ? -std::numeric_limits<float>::infinity()
                                                                     : std::numeric_limits<float>::infinity(); }) },
        { "denormals and extremes", make ([&] { return uniform (random) < 0.0f ? std::numeric_limits<float>::denorm_min()
                                                                                 : -std::numeric_limits<float>::max(); }) },
    };

    for (const auto variable : { false, true })
    {
        for (const auto& [name, samples] : inputs)
        {
            SCOPED_TRACE (testing::Message() << name << (variable ? ", variable speed" : ""));
            LtcDecoderState state;
            state.configure (rate, 30, variable);
            feed (state, samples, rate);

            EXPECT_EQ (state.frameQueue.size(), 0);
            EXPECT_FALSE (state.newFrame.load());
            // Whatever the input, the estimate stays between half and double, which keeps the
            // scaled thresholds usable.
            EXPECT_GE (state.speedEstimate, 0.5f);
            EXPECT_LE (state.speedEstimate, 2.0f);

            // The input leaves nothing behind that keeps good LTC from decoding.
            LtcWriter writer (rate, 30);
            writer.appendFrames ({ 2, 0, 0, 0 }, 6, 30);
            writer.finish();
            // Goes into the same state on purpose, so leftover counters, bits and speed from the
            // bad input are still there.
            feed (state, writer.samples, rate);

            const auto frames = drain (state);
            // One of the six frames may be lost to those leftovers; the last must be right: 7200 ×
            // 30 + 5.
            ASSERT_GE (frames.size(), 5u);
            EXPECT_EQ (frames.back().frame, 7200 * 30 + 5);
            EXPECT_EQ (textOf (state), "02:00:00.05");
        }
    }
}

TEST (LtcDecoder, CountersHoldAtTheirTopThroughEndlessSilence)
{
    LtcDecoderState state;
    state.configure (48000.0, 25, false);
    const auto top = std::numeric_limits<int>::max();
    // Ten short of the top, so the 100 silent samples would overflow a plain increment, which is
    // undefined for a signed integer.
    state.samplesSinceFrame = state.samplesSinceEdge = state.samplesSinceSwing = top - 10;

    const std::vector<float> silence (100, 0.0f);
    feed (state, silence, 48000.0);
    EXPECT_EQ (state.samplesSinceFrame, top);
    EXPECT_EQ (state.samplesSinceEdge, top);

    LtcWriter writer (48000.0, 25);
    writer.appendFrames ({ 0, 0, 3, 0 }, 3, 25);
    writer.finish();
    feed (state, writer.samples, 48000.0);

    const auto frames = drain (state);
    ASSERT_EQ (frames.size(), 3u);
    // The sample counter stood at its top when the first frame began, so the second frame is the
    // first with a length measured from its own start. Its label is 3 × 25 + 1 = 76.
    EXPECT_EQ (frames[1].frame, 76);
    EXPECT_EQ (frames[1].fps, 25);
}

//==============================================================================
TEST (LtcFrameQueue, HoldsNinetyNineFramesDropsTheHundredthAndNeverOverwrites)
{
    LtcFrameQueue queue;
    TimecodeSample sample;
    EXPECT_FALSE (queue.pop (sample));

    for (int n = 0; n < 99; ++n)
    {
        sample.frame = n;
        EXPECT_TRUE (queue.push (sample)) << n;
    }

    EXPECT_EQ (queue.size(), 99);
    sample.frame = 99;
    // A full queue refuses the new frame and says so by returning false; the pops below show that
    // the 99 older ones are untouched and in order.
    EXPECT_FALSE (queue.push (sample));
    EXPECT_EQ (queue.size(), 99);

    for (int n = 0; n < 99; ++n)
    {
        ASSERT_TRUE (queue.pop (sample));
        EXPECT_EQ (sample.frame, n);
    }

    EXPECT_FALSE (queue.pop (sample));

    // Round and round the ring: order holds across the wrap.
    int next = 0, expected = 0;

    // 350 frames pass through, several times the capacity. Seven divides neither 99 nor 100, so
    // the wrap falls at different points within a batch.
    for (int round = 0; round < 50; ++round)
    {
        for (int k = 0; k < 7; ++k)
        {
            sample.frame = next++;
            ASSERT_TRUE (queue.push (sample));
        }

        for (int k = 0; k < 7; ++k)
        {
            ASSERT_TRUE (queue.pop (sample));
            EXPECT_EQ (sample.frame, expected++);
        }
    }
}

TEST (LtcFrameQueue, AFullQueueDropsNewDecodedFramesButTheFieldsStillUpdate)
{
    LtcWriter writer (48000.0, 24);
    // Six frames more than the queue holds, and nothing pops during the feed.
    const auto written = writer.appendFrames ({ 0, 0, 0, 0 }, 105, 24);
    writer.finish();

    LtcDecoderState state;
    state.configure (48000.0, 24, false);
    feed (state, writer.samples, 48000.0);

    EXPECT_EQ (state.frameQueue.size(), 99);
    // The latest-frame fields move on to label 104 although that frame never got into the queue.
    EXPECT_EQ (state.frameCount.load(), 104);
    EXPECT_EQ (textOf (state), written.back().text());

    const auto frames = drain (state);
    ASSERT_EQ (frames.size(), 99u);
    EXPECT_EQ (frames.front().frame, 0);
    EXPECT_EQ (frames.back().frame, 98) << "the first 99 stay, later ones are dropped";
}
