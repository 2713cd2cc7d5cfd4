// The hand-overs between the message thread and the audio callback of clips and
// clicks, under ThreadSanitizer: the beat queue filled and reset while the callback
// takes beats; clip players given new sources, cleared and sought on the message
// thread (also sought ahead there) while the callback takes, seeks and pulls and the
// read-ahead thread fills. The click lane's ticks: ClickTicksTsanTest.cpp.

#include "engine/ClickBeatQueue.h"
#include "tracks/BufferedClipPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

/** Runs `body` on its own thread until `stop` is raised. */
template <typename Body>
std::thread loop (std::atomic<bool>& stop, Body body)
{
    return std::thread ([&stop, body]() mutable
    {
        while (! stop.load())
            body();
    });
}

/** A reader of a stereo ramp, instrumented (it is compiled here). */
class SignedRampReader : public juce::AudioFormatReader
{
public:
    SignedRampReader() : juce::AudioFormatReader (nullptr, "ramp")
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
                    reinterpret_cast<float*> (dest[c])[offset + i] = (float) ((start + i) % 1000) * (c == 0 ? 1.0f : -1.0f);

        return true;
    }
};
} // namespace

TEST (AudioHandOverTsan, BeatQueueFilledAndResetWhileTheCallbackTakesBeats)
{
    ClickBeatQueue queue;
    std::atomic<bool> stop { false };
    std::atomic<int> found { 0 };

    auto callback = loop (stop, [&, p0 = 0.0]() mutable
    {
        ClickBeat beat;

        if (queue.findBeatInBlock (p0, p0 + 0.01, beat))
            found.fetch_add (1);

        p0 = p0 > 50.0 ? 0.0 : p0 + 0.01;
    });

    const auto until = Clock::now() + std::chrono::milliseconds (400);

    for (int round = 0; Clock::now() < until; ++round)
    {
        if (round % 7 == 0)
            queue.reset();

        while (queue.size() < ClickBeatQueue::wanted)
            if (! queue.push ({ queue.lastQueuedBeat + 0.25, round % 4 == 0 }))
                break;

        std::this_thread::yield();
    }

    stop = true;
    callback.join();
    EXPECT_GT (found.load(), 0);
}

TEST (AudioHandOverTsan, ClipPlayerSourcesReplacedWhileTheCallbackPulls)
{
    ClipReadAhead readAhead ("audio");

    BufferedClipPlayer player;
    player.setSource (std::make_unique<SignedRampReader>(), readAhead, 10, 48000.0);

    std::atomic<bool> stop { false };
    std::atomic<int> pulls { 0 };

    auto callback = loop (stop, [&, scratch = juce::AudioBuffer<float> (10, 2560), block = 0]() mutable
    {
        if (const auto* stream = player.take())
        {
            if (! player.isPlaying())
                player.start();

            if (++block % 50 == 0)
                stream->setNextReadPosition ((juce::int64) (block * 97) % 400000);

            stream->pull (scratch, 512);
            pulls.fetch_add (1);
        }

        player.drop();
    });

    const auto until = Clock::now() + std::chrono::milliseconds (600);

    for (int round = 0; Clock::now() < until; ++round)
    {
        switch (round % 4)
        {
            case 0: player.setSource (std::make_unique<SignedRampReader>(), readAhead, 10, 48000.0); break;
            case 1:
                if (round % 8 == 1)
                    player.requestSeek (round * 1000);
                else
                    player.seekAhead (round * 1000); // at once while the callback is between blocks
                break;
            case 2: player.prepare (round % 8 == 2 ? 44100.0 : 48000.0); break;
            default: if (round % 16 == 3) player.clearSource(); break;
        }

        player.releaseRetired();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    stop = true;
    callback.join();
    player.clearSource();

    while (player.releaseRetired())
        std::this_thread::yield();

    readAhead.stopThread (-1);
    EXPECT_GT (pulls.load(), 0);
}
