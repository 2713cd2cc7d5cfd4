#include "sync/LtcDecoderState.h"

#include "model/FpsType.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
/** Counters stop at their top instead of wrapping: over half a day of silence at
    48 kHz would otherwise turn them negative. */
void countSample (int& counter) noexcept
{
    if (counter < std::numeric_limits<int>::max())
        ++counter;
}

float clampSpeed (float ratio) noexcept
{
    return std::clamp (ratio, 0.5f, 2.0f);
}

/** A swing of the other polarity after `samples` samples: a half bit (short) or a
    whole bit (long) of the signal; the estimate moves toward whichever reading of
    it lies on the far side. */
void updateSpeed (LtcDecoderState& state, int samples, float halfBit) noexcept
{
    const auto c = static_cast<float> (samples);

    if (const auto asHalfBit = c / halfBit; state.speedEstimate > asHalfBit)
        state.speedEstimate = 0.9f * state.speedEstimate + 0.1f * clampSpeed (asHalfBit);

    if (const auto asWholeBit = c / (2.0f * halfBit); asWholeBit > state.speedEstimate)
        state.speedEstimate = 0.9f * state.speedEstimate + 0.1f * clampSpeed (asWholeBit);
}

struct Thresholds
{
    int minSamples, shortMaxSamples, longMinSamples;
};

/** A transition `samplesSinceEdge` after the previous one: two short intervals make
    a 1, a long one a 0; others are noise. */
void classifyTransition (LtcDecoderState& state, const Thresholds& limits, double arrivalMs) noexcept
{
    const auto c = static_cast<float> (state.samplesSinceEdge);
    const auto e = state.speedEstimate;

    if (c > static_cast<float> (limits.minSamples) * e && c < static_cast<float> (limits.shortMaxSamples) * e)
    {
        state.halfBitPending = ! state.halfBitPending;

        if (! state.halfBitPending)
            decodeLtcBit (state, true, arrivalMs);
    }
    else if (c > static_cast<float> (limits.longMinSamples) * e)
    {
        decodeLtcBit (state, false, arrivalMs);
    }

    state.samplesSinceEdge = 0;
}

/** Nearest of 24, 25 and 30; the higher one on a tie. */
int snapFrameRate (double measured) noexcept
{
    if (measured >= 27.5)
        return 30;

    return measured >= 24.5 ? 25 : 24;
}
} // namespace

//==============================================================================
LtcDecoderState::LtcDecoderState() noexcept
{
    configure (44100.0, 24, false);
}

void LtcDecoderState::configure (double sampleRate, int framesPerSecond, bool variableSpeedEnabled) noexcept
{
    // Outside the rates of audio devices the thresholds would not fit an int and a
    // sample's arrival in a block not the millisecond counter.
    if (sampleRate >= minDeviceSampleRate && sampleRate <= maxDeviceSampleRate)
        decoderSampleRate.exchange (sampleRate);

    if (framesPerSecond > 0)
        nominalFps.exchange (framesPerSecond);

    const auto rate = decoderSampleRate.load();
    const auto scale = rate / 48000.0;
    minSamples.exchange (static_cast<int> (5.0 * scale));
    shortMaxSamples.exchange (static_cast<int> (16.0 * scale));
    longMinSamples.exchange (static_cast<int> (17.0 * scale));
    halfBitSamples.exchange (static_cast<float> (rate / 160.0 / nominalFps.load()));
    variableSpeed.exchange (variableSpeedEnabled);
}

//==============================================================================
void decodeLtcBlock (LtcDecoderState& state, const float* samples, int numSamples, double blockStartMs) noexcept
{
    if (samples == nullptr || numSamples <= 0)
        return;

    const auto sampleRate = state.decoderSampleRate.load (std::memory_order_relaxed);
    const auto halfBit = state.halfBitSamples.load (std::memory_order_relaxed);
    const auto variable = state.variableSpeed.load (std::memory_order_relaxed);
    const Thresholds limits { state.minSamples.load (std::memory_order_relaxed),
                              state.shortMaxSamples.load (std::memory_order_relaxed),
                              state.longMinSamples.load (std::memory_order_relaxed) };

    // The arrival of sample i, to the fraction of a millisecond.
    const auto arrivalOf = [&] (int i) noexcept
    {
        return blockStartMs + i / sampleRate * 1000.0;
    };

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = static_cast<double> (samples[i]) * 10.0;

        countSample (state.samplesSinceFrame);
        countSample (state.samplesSinceBit);
        countSample (state.samplesSinceEdge);
        countSample (state.samplesSinceSwing);

        if (x > 0.0)
        {
            if (! variable)
            {
                state.samplesSinceSwing = 0;
                state.speedEstimate = 1.0f;
            }
            else if (x > 0.1 && state.swingLow)
            {
                state.swingLow = false;
                updateSpeed (state, state.samplesSinceSwing, halfBit);
                state.samplesSinceSwing = 0;
            }

            if (state.negativePeak < -0.15)
                classifyTransition (state, limits, arrivalOf (i));

            state.negativePeak = 0.0;
            state.positivePeak = std::max (state.positivePeak, x);
        }
        else if (x < 0.0)
        {
            if (! variable)
            {
                state.samplesSinceSwing = 0;
                state.speedEstimate = 1.0f;
            }
            else if (x < -0.1 && ! state.swingLow)
            {
                state.swingLow = true;
                updateSpeed (state, state.samplesSinceSwing, halfBit);
                state.samplesSinceSwing = 0;
            }

            if (state.positivePeak > 0.15)
                classifyTransition (state, limits, arrivalOf (i));

            state.positivePeak = 0.0;
            state.negativePeak = std::min (state.negativePeak, x);
        }
    }
}

void decodeLtcBit (LtcDecoderState& state, bool bit, double arrivalMs) noexcept
{
    // A bit is at most a whole bit at half speed, with room to spare; longer is the
    // silence or noise before it.
    const auto longestBit = 3.0 * std::max (1, state.longMinSamples.load (std::memory_order_relaxed))
                          * std::max (1.0f, state.speedEstimate);
    const auto bitLength = static_cast<int> (std::min (static_cast<double> (state.samplesSinceBit), longestBit));
    auto& slot = state.bitLengths[static_cast<std::size_t> (state.nextBitLength)];
    state.lengthOfLast80Bits += bitLength - slot;
    slot = bitLength;
    state.nextBitLength = (state.nextBitLength + 1) % static_cast<int> (state.bitLengths.size());
    state.samplesSinceBit = 0;

    auto& bytes = state.frameRegister;

    for (std::size_t k = 0; k < 9; ++k)
        bytes[k] = static_cast<std::uint8_t> ((bytes[k] >> 1) | ((bytes[k + 1] & 1) << 7));

    bytes[9] = static_cast<std::uint8_t> ((bytes[9] >> 1) | (bit ? 0x80 : 0));

    if (! hasLtcSyncWord (bytes))
        return;

    const auto sampleRate = state.decoderSampleRate.load (std::memory_order_relaxed);
    const auto nominal = state.nominalFps.load (std::memory_order_relaxed);
    const auto samplesInFrame = static_cast<double> (std::max (1, state.samplesSinceFrame));

    state.speedRatio.store (static_cast<float> (sampleRate / nominal / samplesInFrame));
    const auto fps = state.variableSpeed.load (std::memory_order_relaxed) ? nominal
                                                                          : snapFrameRate (sampleRate / samplesInFrame);
    state.fps.store (fps);
    state.samplesSinceFrame = 0;

    // The digits as they came: a damaged frame may carry nibbles above 9.
    const auto digits = readLtcDigits (bytes);
    const auto time = digits.fields();

    state.frames = static_cast<std::uint8_t> (time.frames);
    state.seconds = static_cast<std::uint8_t> (time.seconds);
    state.minutes = static_cast<std::uint8_t> (time.minutes);
    state.hours = static_cast<std::uint8_t> (time.hours);
    state.dropFrame = readLtcDropFrameFlag (bytes);

    const int pairs[][2] = { { digits.hourTens, digits.hourUnits }, { digits.minuteTens, digits.minuteUnits },
                             { digits.secondTens, digits.secondUnits }, { digits.frameTens, digits.frameUnits } };
    auto* text = state.timecodeText.data();

    for (int pair = 0; pair < 4; ++pair)
    {
        *text++ = static_cast<char> ('0' + pairs[pair][0]);
        *text++ = static_cast<char> ('0' + pairs[pair][1]);

        if (pair < 3)
            *text++ = pair < 2 ? ':' : '.';
    }

    *text = '\0';

    // The count is the frame's label at 24, 25 or 30 labels a second (drop-frame counts
    // its labels at 30, and so does any other rate reported with variable speed).
    const auto labelsPerSecond = (fps == 24 || fps == 25) ? fps : 30;
    const auto label = labelOfTimecode (time, labelsPerSecond);
    const auto count = static_cast<int> (label);
    const auto wholeSeconds = time.hours * 3600 + time.minutes * 60 + time.seconds;
    int milliseconds = 0;

    if (labelsPerSecond == 30 && state.dropFrame)
    {
        // The milliseconds follow the frames really played, truncated; a day of frames
        // times 1001 needs 64 bits.
        milliseconds = static_cast<int> (realFrameOfLabel (FpsTypes::fps2997DropFrame, label) * 1001 / 30);
    }
    else
    {
        milliseconds = wholeSeconds * 1000 + static_cast<int> (time.frames * (1000.0 / labelsPerSecond));
    }

    state.frameCount.store (count);
    state.timecodeMs.store (milliseconds);
    state.newFrame.store (true);
    bytes.fill (0);

    // The label is the time of the frame's first bit, which began 80 bits before now:
    // kept to the microsecond, its whole milliseconds wrapping with the counter.
    const auto firstBitMs = arrivalMs - static_cast<double> (state.lengthOfLast80Bits) * 1000.0 / sampleRate;
    const auto firstBit = CounterTime::ofMicros (std::llround (firstBitMs * 1000.0));

    TimecodeSample sample;
    sample.frame = count;
    sample.timecodeMs = milliseconds;
    sample.fps = fps;
    sample.arrivalMs = firstBit.ms;
    sample.arrivalMicros = firstBit.micros;
    state.frameQueue.push (sample);
}
