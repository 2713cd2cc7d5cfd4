// Our LTC reader against LTC written by libltc, an independent encoder: every frame
// that libltc encodes reaches the frame queue, in order, with its label count and
// milliseconds; and our LTC frame layout is bit for bit the one libltc builds.

#include "model/FpsType.h"
#include "sync/LtcDecoderState.h"

#include <ltc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
struct EncoderDeleter
{
    void operator() (LTCEncoder* encoder) const { ltc_encoder_free (encoder); }
};

enum LTC_TV_STANDARD standardOf (FpsType type)
{
    switch (type)
    {
        case FpsTypes::fps24: return LTC_TV_FILM_24;
        case FpsTypes::fps25: return LTC_TV_625_50;
        default:              return LTC_TV_525_60;
    }
}

SMPTETimecode smpteTimecode (const TimecodeFields& time)
{
    SMPTETimecode t {};
    std::strcpy (t.timezone, "+0000");
    t.hours = static_cast<unsigned char> (time.hours);
    t.mins = static_cast<unsigned char> (time.minutes);
    t.secs = static_cast<unsigned char> (time.seconds);
    t.frame = static_cast<unsigned char> (time.frames);
    return t;
}

std::string text (const TimecodeFields& t)
{
    char buffer[24];
    std::snprintf (buffer, sizeof (buffer), "%02d:%02d:%02d:%02d", t.hours, t.minutes, t.seconds, t.frames);
    return buffer;
}

/** LTC from libltc as float samples, and what it encoded. */
struct EncodedStream
{
    std::vector<float> samples;
    std::vector<TimecodeFields> frames;
    /** The sample after the last one of each frame. */
    std::vector<std::size_t> frameEnds;
};

/** libltc encodes `count` frames from each start, one run after the other in one
    stream, at `dBFS`, inverted when asked; one frame more ends the stream, so that the
    last counted frame's final bit has an edge after it. */
EncodedStream encodeWithLibltc (double sampleRate, FpsType type, const std::vector<TimecodeFields>& starts, int count,
                                double dBFS, bool inverted)
{
    std::unique_ptr<LTCEncoder, EncoderDeleter> encoder (
        ltc_encoder_create (sampleRate, exactFramesPerSecond (type), standardOf (type), 0));
    EXPECT_NE (encoder, nullptr);
    EXPECT_EQ (ltc_encoder_set_volume (encoder.get(), dBFS), 0);

    EncodedStream stream;

    const auto encodeOne = [&]
    {
        ltc_encoder_encode_frame (encoder.get());
        ltcsnd_sample_t* buffer = nullptr;
        const auto size = ltc_encoder_get_bufferptr (encoder.get(), &buffer, 1);

        // 8-bit unsigned samples around 128.
        for (int i = 0; i < size; ++i)
        {
            const auto sample = (static_cast<float> (buffer[i]) - 128.0f) / 128.0f;
            stream.samples.push_back (inverted ? -sample : sample);
        }
    };

    for (const auto& start : starts)
    {
        auto timecode = smpteTimecode (start);
        ltc_encoder_set_timecode (encoder.get(), &timecode);

        for (int n = 0; n < count; ++n)
        {
            SMPTETimecode current {};
            ltc_encoder_get_timecode (encoder.get(), &current);
            stream.frames.push_back ({ current.hours, current.mins, current.secs, current.frame });
            encodeOne();
            stream.frameEnds.push_back (stream.samples.size());
            ltc_encoder_inc_timecode (encoder.get());
        }
    }

    encodeOne();
    return stream;
}

/** The count and milliseconds the reader gives a label, worked out here in the
    textbook form: drop-frame drops two frames in each minute but every tenth. */
struct ExpectedFrame
{
    int frameCount, timecodeMs;
};

ExpectedFrame expectedFrame (const TimecodeFields& t, FpsType type)
{
    const auto rate = framesPerSecond (type);
    const auto seconds = t.hours * 3600 + t.minutes * 60 + t.seconds;
    const auto count = t.frames + rate * seconds;

    if (isDropFrame (type))
    {
        const long long minutes = t.hours * 60 + t.minutes;
        const auto played = count - 2 * (minutes - minutes / 10);
        return { count, static_cast<int> (played * 1001 / 30) };
    }

    return { count, seconds * 1000 + static_cast<int> (t.frames * 1000.0 / rate) };
}

constexpr std::uint32_t baseMs = 1000000;

struct PeerCase
{
    double sampleRate;
    FpsType type;
    double dBFS;
    bool inverted;
};

// Readable, and the same in every build (gtest would print the bytes, padding included).
void PrintTo (const PeerCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, type " << static_cast<int> (c.type) << ", " << c.dBFS << " dBFS"
        << (c.inverted ? ", inverted" : "");
}

std::string caseName (const ::testing::TestParamInfo<PeerCase>& info)
{
    static const char* const rates[] = { "24fps", "25fps", "29_97fpsDropFrame", "30fps" };
    const auto& c = info.param;
    return std::to_string (static_cast<int> (c.sampleRate)) + "Hz_" + rates[c.type]
         + (c.dBFS < -10.0 ? "_low" : "") + (c.inverted ? "_inverted" : "");
}
} // namespace

//==============================================================================
class LtcFromLibltc : public ::testing::TestWithParam<PeerCase>
{
};

// Three runs in one stream: across the first minute, across ten minutes and across
// midnight, each 10 frames before the boundary to 15 after it.
TEST_P (LtcFromLibltc, EveryFrameReachesTheQueueInOrder)
{
    const auto c = GetParam();
    const auto rate = framesPerSecond (c.type);
    const std::vector<TimecodeFields> starts { { 0, 0, 59, rate - 10 }, { 0, 9, 59, rate - 10 }, { 23, 59, 59, rate - 10 } };
    const auto stream = encodeWithLibltc (c.sampleRate, c.type, starts, 25, c.dBFS, c.inverted);
    ASSERT_EQ (stream.frames.size(), 75u);

    LtcDecoderState state;
    state.configure (c.sampleRate, rate, false);

    // Device-sized blocks, the receive thread draining the queue after each one.
    std::vector<TimecodeSample> received;
    const int blockSizes[] = { 512, 256, 1, 441, 1024 };

    for (std::size_t offset = 0, n = 0; offset < stream.samples.size(); ++n)
    {
        const auto size = std::min<std::size_t> (static_cast<std::size_t> (blockSizes[n % 5]), stream.samples.size() - offset);
        const auto startMs = baseMs + static_cast<std::uint32_t> (static_cast<double> (offset) / c.sampleRate * 1000.0);
        decodeLtcBlock (state, stream.samples.data() + offset, static_cast<int> (size), startMs);
        offset += size;

        for (TimecodeSample sample; state.frameQueue.pop (sample);)
            received.push_back (sample);
    }

    ASSERT_EQ (received.size(), stream.frames.size());

    for (std::size_t n = 0; n < received.size(); ++n)
    {
        const auto& label = stream.frames[n];
        SCOPED_TRACE (text (label));
        const auto expected = expectedFrame (label, c.type);

        EXPECT_EQ (received[n].frame, expected.frameCount);
        EXPECT_EQ (received[n].timecodeMs, expected.timecodeMs);
        EXPECT_EQ (received[n].fps, rate);

        // Decoded at the edge after its last bit, the frame arrives at its first bit (the
        // time its label names): the start of its samples, give or take libltc's rise
        // time, the millisecond cut of block and offset and the rounded frame length.
        const auto frameStart = n == 0 ? std::size_t { 0 } : stream.frameEnds[n - 1];
        const auto startMs = baseMs + static_cast<double> (frameStart) / c.sampleRate * 1000.0;
        EXPECT_GE (static_cast<double> (received[n].arrivalMs), startMs - 2.5);
        EXPECT_LE (static_cast<double> (received[n].arrivalMs), startMs + 1.5);
    }

    // The first frame of each run after the boundary, as the labels name it.
    EXPECT_EQ (text (stream.frames[10]), isDropFrame (c.type) ? "00:01:00:02" : "00:01:00:00");
    EXPECT_EQ (text (stream.frames[35]), "00:10:00:00");
    EXPECT_EQ (text (stream.frames[60]), "00:00:00:00");
    EXPECT_EQ (received[60].frame, 0);
    EXPECT_EQ (received[60].timecodeMs, 0);
    EXPECT_EQ (state.dropFrame, isDropFrame (c.type));
}

std::vector<PeerCase> peerCases()
{
    std::vector<PeerCase> cases;

    for (const auto sampleRate : { 48000.0, 44100.0 })
        for (FpsType type = FpsTypes::fps24; type <= FpsTypes::fps30; ++type)
        {
            cases.push_back ({ sampleRate, type, -3.0, false }); // libltc's own level
            cases.push_back ({ sampleRate, type, -30.0, false });
            cases.push_back ({ sampleRate, type, -3.0, true });
        }

    return cases;
}

INSTANTIATE_TEST_SUITE_P (RatesLevelsAndPolarity, LtcFromLibltc, ::testing::ValuesIn (peerCases()), caseName);

//==============================================================================
// The frame layout of our helpers, polarity bit included, against libltc's frames.
TEST (LtcFrameLayout, MatchesLibltcBitForBit)
{
    const TimecodeFields times[] = { { 0, 0, 0, 0 },    { 0, 0, 59, 29 }, { 0, 1, 0, 2 },  { 0, 10, 0, 0 },
                                     { 12, 34, 56, 17 }, { 19, 48, 27, 9 }, { 23, 59, 59, 23 }, { 7, 7, 7, 7 } };

    for (FpsType type = FpsTypes::fps24; type <= FpsTypes::fps30; ++type)
        for (const auto& time : times)
        {
            SCOPED_TRACE (testing::Message() << "rate " << type << ", " << text (time));

            LTCFrame frame;
            ltc_frame_reset (&frame);
            frame.dfbit = isDropFrame (type) ? 1 : 0;
            auto timecode = smpteTimecode (time);
            ltc_time_to_frame (&frame, &timecode, standardOf (type), 0);

            // The struct is padded to whole ints; its first 10 bytes are the 80 bits.
            static_assert (sizeof (LTCFrame) >= sizeof (LtcFrameBytes));
            LtcFrameBytes theirs {};
            std::memcpy (theirs.data(), &frame, theirs.size());

            auto ours = makeLtcFrame (time, isDropFrame (type));
            setLtcPolarityBit (ours, type);

            EXPECT_EQ (ours, theirs);
            EXPECT_EQ (readLtcDigits (theirs).fields(), time);
        }
}
