// The tempo editor's clip under ThreadSanitizer: the message thread (and a second
// thread, as a seek from another thread would) repositions the clip and replaces or
// drops its source while the callback plays it block by block, as the audio
// callback does while the editor plays, and the read-ahead thread fills it.

#include "engine/TempoEditorClipPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

/** A stereo ramp of 10 s at 48 kHz: sample i is (i % 1000) on channel 0. */
class RampReader : public juce::AudioFormatReader
{
public:
    RampReader() : juce::AudioFormatReader (nullptr, "ramp")
    {
        sampleRate = 48000.0;
        numChannels = 2;
        lengthInSamples = 480000;
        usesFloatingPointData = true;
        bitsPerSample = 32;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override
    {
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < count; ++i)
                    reinterpret_cast<float*> (dest[c])[offset + i] = (float) ((start + i) % 1000);

        return true;
    }
};
} // namespace

TEST (TempoEditorClipTsan, RepositionedAndReplacedWhileTheCallbackPlaysIt)
{
    ClipReadAhead readAhead ("audio");

    TempoEditorClipPlayer clip;
    clip.setSource (std::make_unique<RampReader>(), readAhead, 48000.0);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread callback ([&]
    {
        juce::AudioBuffer<float> scratch (10, 2560), out (2, 512);

        while (! stop.load())
        {
            out.clear();
            clip.render (out.getArrayOfWritePointers(), out.getNumChannels(), out.getNumSamples(), scratch);
            blocks.fetch_add (1);
            std::this_thread::yield();
        }
    });

    // Seeks from a thread other than the message thread only store their request.
    std::thread otherSeeker ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            clip.seekSeconds ((double) (i % 90) * 0.1);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    const auto until = Clock::now() + std::chrono::milliseconds (700);

    for (int round = 0; Clock::now() < until; ++round)
    {
        switch (round % 5)
        {
            case 0: clip.seekSeconds (round * 0.01); break;
            case 1: if (round % 20 == 1) clip.setSource (std::make_unique<RampReader>(), readAhead, 48000.0); break;
            case 2: clip.prepare (round % 10 == 2 ? 44100.0 : 48000.0); break;
            case 3: if (round % 40 == 3) clip.clearSource(); break;
            default: if (! clip.hasSource()) clip.setSource (std::make_unique<RampReader>(), readAhead, 48000.0); break;
        }

        clip.releaseRetired();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    stop = true;
    otherSeeker.join();
    callback.join();

    // A request is applied by the next block, which then plays on from there.
    clip.setSource (std::make_unique<RampReader>(), readAhead, 48000.0);
    clip.seekSeconds (2.5);
    EXPECT_EQ (clip.getPendingSample(), 120000);

    juce::AudioBuffer<float> scratch (10, 2560), out (2, 512);
    out.clear();
    clip.render (out.getArrayOfWritePointers(), 2, 512, scratch);
    EXPECT_EQ (clip.getPendingSample(), -1);
    EXPECT_EQ (clip.getLastReadPosition(), 120000 + 512);

    clip.clearSource();
    while (clip.releaseRetired())
        std::this_thread::yield();

    readAhead.stopThread (-1);
    EXPECT_GT (blocks.load(), 0);
}
