// Feeds the LTC reader arbitrary settings and sample blocks: raw floats (NaN,
// infinities and huge values included), 8-bit audio, biphase-mark bit streams of any
// bit length and whole LTC frames whose time digits hold any nibble, with the settings
// changed between blocks and the receive thread's draining left out for a while.
//
// - Nothing may crash, and no undefined behaviour (float-to-int overflow included).
// - The frame queue never holds more than 99 frames, and a drain takes exactly the
//   frames it held.
// - Every decoded field stays within what its bits can carry: frames and hours up to
//   45, minutes and seconds up to 85, the text digits '0' + a nibble with its
//   separators, the label count and milliseconds of those fields, the reported rate
//   24, 25 or 30 (or the chosen rate with variable speed) and the speed estimate
//   within [0.5, 2].

#include "model/FpsType.h"
#include "sync/LtcDecoderState.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_ltc_decoder: %s\n", what);
    std::abort();
}

// The widest fields 4-bit units and 2- or 3-bit tens can carry.
constexpr TimecodeFields widestFields { 45, 85, 85, 45 };
const auto largestCount = labelOfTimecode (widestFields, 30);
// Their seconds, plus up to 45 frames of at most 1000 / 24 ms.
const auto largestMs = (widestFields.hours * 3600 + widestFields.minutes * 60 + widestFields.seconds + 2) * 1000;

struct Settings
{
    double sampleRate = 48000.0;
    int framesPerSecond = 25;
    bool variableSpeed = false;
};

Settings settings (FuzzedDataProvider& in)
{
    static constexpr double deviceRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 8000.0, 22050.0 };
    static constexpr int frameRates[] = { 24, 25, 30 };

    Settings s;
    s.sampleRate = in.ConsumeBool() ? in.PickValueInArray (deviceRates) : in.ConsumeFloatingPoint<double>();
    s.framesPerSecond = in.ConsumeBool() ? in.PickValueInArray (frameRates) : in.ConsumeIntegral<int>();
    s.variableSpeed = in.ConsumeBool();
    return s;
}

constexpr std::size_t maxBlockSamples = 1 << 17;

/** Biphase-mark audio of a bit stream, its level carried from block to block. */
struct BiphaseWriter
{
    bool level = false;

    void appendBit (std::vector<float>& samples, bool bit, double halfBitSamples, float amplitude, double& position)
    {
        for (int half = 0; half < 2; ++half)
        {
            if (half == 0 || bit)
                level = ! level;

            position += halfBitSamples;

            while (static_cast<double> (samples.size()) < position && samples.size() < maxBlockSamples)
                samples.push_back (level ? amplitude : -amplitude);
        }
    }
};

/** The rates the reader may report: 24, 25 and 30, and any rate chosen while variable
    speed was on (the last frame's rate stays until the next frame). */
struct ReportableRates
{
    std::vector<int> chosen;

    void afterConfigure (const LtcDecoderState& state)
    {
        if (state.variableSpeed.load() && chosen.size() < 64)
            chosen.push_back (state.nominalFps.load());
    }

    bool contains (int fps) const
    {
        if (fps == 24 || fps == 25 || fps == 30)
            return true;

        for (auto c : chosen)
            if (c == fps)
                return true;

        return false;
    }
};

void checkState (const LtcDecoderState& state, const ReportableRates& rates)
{
    if (state.frameQueue.size() > LtcFrameQueue::numSlots - 1)
        fail ("the frame queue holds more than 99 frames");

    if (! (state.speedEstimate >= 0.5f && state.speedEstimate <= 2.0f))
        fail ("the speed estimate left [0.5, 2]");

    if (state.samplesSinceEdge < 0 || state.samplesSinceFrame < 0 || state.samplesSinceSwing < 0)
        fail ("a sample counter turned negative");

    if (state.frames > widestFields.frames || state.seconds > widestFields.seconds
        || state.minutes > widestFields.minutes || state.hours > widestFields.hours)
        fail ("a decoded field beyond what its bits carry");

    if (state.newFrame.load())
    {
        const auto& text = state.timecodeText;

        for (int i = 0; i < 11; ++i)
        {
            const auto c = text[static_cast<std::size_t> (i)];
            const bool separator = i == 2 || i == 5 || i == 8;

            if (separator ? c != (i == 8 ? '.' : ':') : (c < '0' || c > '0' + 15))
                fail ("the timecode text holds an unexpected character");
        }

        if (text[11] != '\0')
            fail ("the timecode text is not terminated");
    }

    const auto fps = state.fps.load();

    if (fps != 0 && ! rates.contains (fps))
        fail ("a reported rate other than 24, 25, 30 or one chosen with variable speed");

    if (state.frameCount.load() < 0 || state.frameCount.load() > largestCount)
        fail ("the label count is out of range");

    if (state.timecodeMs.load() < 0 || state.timecodeMs.load() > largestMs)
        fail ("the milliseconds are out of range");
}

void drain (LtcDecoderState& state, const ReportableRates& rates)
{
    const auto waiting = state.frameQueue.size();
    int taken = 0;

    for (TimecodeSample sample; state.frameQueue.pop (sample); ++taken)
    {
        if (sample.frame < 0 || sample.frame > largestCount)
            fail ("a queued label count is out of range");

        if (sample.timecodeMs < 0 || sample.timecodeMs > largestMs)
            fail ("queued milliseconds are out of range");

        if (! rates.contains (sample.fps))
            fail ("a queued frame with a rate that cannot be reported");

        if (sample.arrivalMicros < 0 || sample.arrivalMicros > 999)
            fail ("a queued arrival whose microseconds are not within its millisecond");

        if (sample.reservedByte != 0)
            fail ("a queued frame with its spare field set");
    }

    if (taken != waiting)
        fail ("a drain took another number of frames than the queue held");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzedDataProvider in (data, size);

    LtcDecoderState state;
    ReportableRates rates;
    rates.afterConfigure (state);
    auto current = settings (in);
    state.configure (current.sampleRate, current.framesPerSecond, current.variableSpeed);
    rates.afterConfigure (state);

    auto clock = in.ConsumeIntegral<std::uint32_t>();
    BiphaseWriter writer;
    std::vector<float> samples;

    while (in.remaining_bytes() > 0)
    {
        samples.clear();
        double position = 0.0;

        switch (in.ConsumeIntegralInRange (0, 5))
        {
            case 0: // the panel changes the settings
                current = settings (in);
                state.configure (current.sampleRate, current.framesPerSecond, current.variableSpeed);
                rates.afterConfigure (state);
                continue;

            case 1: // any float at all
                for (auto n = in.ConsumeIntegralInRange (0, 512); n > 0 && in.remaining_bytes() > 0; --n)
                    samples.push_back (in.ConsumeFloatingPoint<float>());
                break;

            case 2: // 8-bit audio
            {
                const auto bytes = in.ConsumeBytes<std::int8_t> (in.ConsumeIntegralInRange (0, 4096));

                for (auto b : bytes)
                    samples.push_back (static_cast<float> (b) / 128.0f);
                break;
            }

            case 3: // a biphase bit stream at any bit length and level
            {
                const auto halfBit = in.ConsumeFloatingPointInRange (1.0, 40.0);
                const auto amplitude = in.ConsumeFloatingPointInRange (-1.0f, 1.0f);

                for (auto byte : in.ConsumeBytes<std::uint8_t> (in.ConsumeIntegralInRange (0, 64)))
                    for (int k = 0; k < 8; ++k)
                        writer.appendBit (samples, ((byte >> k) & 1) != 0, halfBit, amplitude, position);
                break;
            }

            case 4: // whole frames: any time digits and flags, then the sync word
            {
                // The configured half bit (when it is one a block can hold), or any other.
                const auto configured = static_cast<double> (state.halfBitSamples.load());
                const auto halfBit = in.ConsumeBool() && configured >= 1.0 && configured <= 40.0
                                         ? configured
                                         : in.ConsumeFloatingPointInRange (1.0, 40.0);
                const auto amplitude = in.ConsumeFloatingPointInRange (-1.0f, 1.0f);

                LtcFrameBytes frame {};

                for (std::size_t k = 0; k < 8; ++k)
                    frame[k] = in.ConsumeIntegral<std::uint8_t>();

                frame[8] = ltcSyncByte8;
                frame[9] = ltcSyncByte9;

                // Repeated, so that a few blocks without a drain can fill the queue.
                for (auto n = in.ConsumeIntegralInRange (1, 48); n > 0; --n)
                    for (int bit = 0; bit < 80; ++bit)
                        writer.appendBit (samples, ltcFrameBit (frame, bit), halfBit, amplitude, position);
                break;
            }

            default: // the receive thread drains the queue
                drain (state, rates);
                continue;
        }

        decodeLtcBlock (state, samples.data(), static_cast<int> (samples.size()), clock);
        clock += in.ConsumeIntegral<std::uint16_t>();
        checkState (state, rates);
    }

    drain (state, rates);
    return 0;
}
