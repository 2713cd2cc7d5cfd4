#pragma once

#include "model/FpsType.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

//==============================================================================
/*
    A small LTC writer for tests: 80-bit frames (BCD time, drop-frame flag, forward
    sync word, laid out by the shared frame helpers, which are checked against
    libltc) as biphase-mark audio, at any sample rate, frame rate and speed.
    Free of JUCE so that sanitizer programs can use it.
*/
namespace ltc_test
{
struct Timecode
{
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    bool dropFrame = false;

    /** "HH:MM:SS.FF" */
    std::string text() const
    {
        char buffer[16];
        std::snprintf (buffer, sizeof (buffer), "%02d:%02d:%02d.%02d", hours, minutes, seconds, frames);
        return buffer;
    }

    /** The next label at `fps` (24, 25 or 30); drop-frame skips frames 0 and 1 at every
        minute but every tenth. */
    Timecode next (int fps) const
    {
        const FpsType type = dropFrame ? FpsTypes::fps2997DropFrame
                                       : (fps == 24 ? FpsTypes::fps24 : fps == 25 ? FpsTypes::fps25 : FpsTypes::fps30);
        const auto label = nextLabel (type, labelOfTimecode ({ hours, minutes, seconds, frames }, fps));
        const auto time = timecodeOfLabel (label, fps);

        auto t = *this;
        t.hours = time.hours;
        t.minutes = time.minutes;
        t.seconds = time.seconds;
        t.frames = time.frames;
        return t;
    }
};

/** The 80 bits of one frame in transmission order (bit 0 first). */
inline std::array<bool, 80> frameBits (const Timecode& tc)
{
    const auto frame = makeLtcFrame ({ tc.hours, tc.minutes, tc.seconds, tc.frames }, tc.dropFrame);
    std::array<bool, 80> bits {};

    for (int k = 0; k < 80; ++k)
        bits[static_cast<std::size_t> (k)] = ltcFrameBit (frame, k);

    return bits;
}

/** Biphase-mark audio: the level flips at every bit boundary and in the middle of
    every 1. Edges fall on whole samples; their spacing follows the exact bit length. */
class LtcWriter
{
public:
    /** `speed` 1 plays at `fps`; 0.9 plays 10 % slower (longer bits). */
    LtcWriter (double sampleRate, double fps, double speedToUse = 1.0, float amplitudeToUse = 0.5f)
        : halfBitSamples (sampleRate / (fps * 160.0) / speedToUse), amplitude (amplitudeToUse)
    {
    }

    void appendFrame (const Timecode& tc)
    {
        for (auto bit : frameBits (tc))
        {
            level = ! level;
            appendHalfBit();

            if (bit)
                level = ! level;

            appendHalfBit();
        }
    }

    /** Frames from `first` on, one after another. */
    std::vector<Timecode> appendFrames (Timecode first, int count, int fps)
    {
        std::vector<Timecode> written;

        for (int n = 0; n < count; ++n, first = first.next (fps))
        {
            appendFrame (first);
            written.push_back (first);
        }

        return written;
    }

    /** The edge that opens the bit after the last frame: a reader completes a frame
        when it sees the last bit end. */
    void finish()
    {
        level = ! level;
        appendHalfBit();
    }

    void appendSilence (int numSamples) { samples.insert (samples.end(), static_cast<std::size_t> (numSamples), 0.0f); position += numSamples; }

    /** Samples written so far. */
    std::vector<float> samples;

private:
    void appendHalfBit()
    {
        position += halfBitSamples;

        while (static_cast<double> (samples.size()) < std::round (position))
            samples.push_back (level ? amplitude : -amplitude);
    }

    double halfBitSamples;
    float amplitude;
    double position = 0.0;
    bool level = false;
};
} // namespace ltc_test
