#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

//==============================================================================
/*
    A small LTC writer for tests: 80-bit frames (BCD time, drop-frame flag, forward
    sync word) as biphase-mark audio, at any sample rate, frame rate and speed.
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

    /** The next label at `fps`; drop-frame skips frames 0 and 1 at every minute but
        every tenth. */
    Timecode next (int fps) const
    {
        auto t = *this;

        if (++t.frames < fps)
            return t;

        t.frames = 0;

        if (++t.seconds == 60)
        {
            t.seconds = 0;

            if (++t.minutes == 60)
            {
                t.minutes = 0;
                t.hours = (t.hours + 1) % 24;
            }

            if (t.dropFrame && t.minutes % 10 != 0)
                t.frames = 2;
        }

        return t;
    }
};

/** The 80 bits of one frame in transmission order (bit 0 first). */
inline std::array<bool, 80> frameBits (const Timecode& tc)
{
    std::array<bool, 80> bits {};
    const auto put = [&bits] (int first, int count, int value)
    {
        for (int k = 0; k < count; ++k)
            bits[static_cast<std::size_t> (first + k)] = ((value >> k) & 1) != 0;
    };

    put (0, 4, tc.frames % 10);
    put (8, 2, tc.frames / 10);
    put (10, 1, tc.dropFrame ? 1 : 0);
    put (16, 4, tc.seconds % 10);
    put (24, 3, tc.seconds / 10);
    put (32, 4, tc.minutes % 10);
    put (40, 3, tc.minutes / 10);
    put (48, 4, tc.hours % 10);
    put (56, 2, tc.hours / 10);

    static constexpr int syncWord[16] = { 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1 };

    for (int k = 0; k < 16; ++k)
        bits[static_cast<std::size_t> (64 + k)] = syncWord[k] != 0;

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
