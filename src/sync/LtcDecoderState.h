#pragma once

#include "sync/LtcFrameQueue.h"

#include <array>
#include <atomic>
#include <cstdint>

//==============================================================================
/**
    The LTC reader of one audio input: SMPTE linear timecode (biphase mark code,
    80-bit frames that end in the forward sync word) decoded sample by sample by
    the audio callback, every decoded frame queued for the timecode receive thread.

    The external sync panel owns the state, configures it through configure() when
    the audio device or its LTC settings change, and drains `frameQueue`. Only the
    audio thread runs the decoder (decodeLtcBlock, decodeLtcBit) and touches the
    edge detection, speed tracker and frame assembly fields; other threads read the
    atomics and the queue.
*/
struct LtcDecoderState
{
    LtcDecoderState() noexcept;

    /** Message thread: the device rate, the panel's frame rate (24, 25 or 30) and its
        variable-speed switch. Sets the interval thresholds (5, 16 and 17 samples at
        48 kHz, scaled with the rate) and the nominal half-bit length. A rate outside
        minDeviceSampleRate..maxDeviceSampleRate (NaN included), or a frame rate that
        is not positive, leaves the old value. */
    void configure (double sampleRate, int framesPerSecond, bool variableSpeedEnabled) noexcept;

    /** The device rates taken: 1 kHz to 10 MHz. */
    static constexpr double minDeviceSampleRate = 1000.0;
    static constexpr double maxDeviceSampleRate = 1.0e7;

    //==============================================================================
    // Configuration: written by the message thread, read once per block.

    std::atomic<double> decoderSampleRate { 44100.0 };
    /** Interval limits in samples: ignored at or below `minSamples`, a half bit below
        `shortMaxSamples`, a whole bit above `longMinSamples` (all times `speedEstimate`). */
    std::atomic<int> minSamples { 0 };
    std::atomic<int> shortMaxSamples { 0 };
    std::atomic<int> longMinSamples { 0 };
    /** The frame rate chosen in the panel: reported with variable speed, and the
        reference of `speedRatio`. */
    std::atomic<int> nominalFps { 24 };
    /** decoderSampleRate / 160 / nominalFps: half a bit at nominal speed, in samples. */
    std::atomic<float> halfBitSamples { 0.0f };
    /** Thresholds follow the measured speed, and the nominal rate is reported. */
    std::atomic<bool> variableSpeed { false };

    //==============================================================================
    // Edge detection and speed tracking (audio thread).

    /** Largest excursion of the current positive and negative half-wave (input × 10). */
    double positivePeak = 0.0;
    double negativePeak = 0.0;
    int samplesSinceEdge = 0;
    /** One short interval seen: the second half of a 1 is awaited. */
    bool halfBitPending = false;
    bool swingLow = true;
    int samplesSinceSwing = 0;
    /** Measured length of the signal's intervals against their nominal length, kept in
        [0.5, 2]; scales the thresholds while variable speed is on, 1 otherwise. */
    float speedEstimate = 1.0f;

    //==============================================================================
    // Frame assembly (audio thread).

    /** The last 80 bits: byte k holds bits 8k..8k+7; the newest bit enters at bit 79,
        so after a whole frame the first bit received is bit 0. */
    std::array<std::uint8_t, 10> frameRegister {};
    int samplesSinceFrame = 0;
    /** Samples since the last bit was decoded, and the lengths of the last 80 bits (a
        frame's worth: their sum reaches back from a frame's end to its first bit). */
    int samplesSinceBit = 0;
    std::array<int, 80> bitLengths {};
    int nextBitLength = 0;
    std::int64_t lengthOfLast80Bits = 0;

    //==============================================================================
    // The last decoded frame.

    /** 24, 25 or 30. */
    std::atomic<int> fps { 0 };
    /** Measured frame rate / nominalFps. */
    std::atomic<float> speedRatio { 1.0f };
    /** Audio thread. */
    std::uint8_t frames = 0, seconds = 0, minutes = 0, hours = 0;
    bool dropFrame = false;
    /** "HH:MM:SS.FF", each digit '0' plus its BCD nibble (audio thread). */
    std::array<char, 12> timecodeText {};
    std::atomic<int> frameCount { 0 };
    std::atomic<int> timecodeMs { 0 };
    std::atomic<bool> newFrame { false };

    /** Every decoded frame, in order, for the timecode receive thread. */
    LtcFrameQueue frameQueue;
};

//==============================================================================
/** Audio thread: decodes one block of the LTC input channel. `blockStartMs` is the
    millisecond clock at the block's first sample, to the fraction (its whole part
    counts on the millisecond counter, wrapping with it); a frame's arrival is the time
    of its first bit (its label's time), worked out to the sample from the sample that
    completed it less the length of its 80 bits. A NaN sample moves only the counters. */
void decodeLtcBlock (LtcDecoderState& state, const float* samples, int numSamples, double blockStartMs) noexcept;

/** Audio thread: shifts one bit into the frame register, `arrivalMs` being the time
    it ended (milliseconds, to the fraction); when the register ends in the sync word,
    decodes the frame into the state's fields and queues it (dropped when the queue is
    full), arriving at its first bit: `arrivalMs` less the samples the last 80 bits took
    (`samplesSinceBit` counts each, up to three whole bits, so silence before a frame
    adds nothing), as whole milliseconds of the counter and microseconds past them. */
void decodeLtcBit (LtcDecoderState& state, bool bit, double arrivalMs) noexcept;
