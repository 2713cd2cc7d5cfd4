// The clip read-ahead thread sleeps while every ring is full and wakes when it is
// given work: the reader (the audio callback) freeing a chunk's room, a seek from the
// message thread, or one the callback applies. Wake-ups are counted as the kernel
// counts them (voluntary context switches of the thread), never timed.

#include "tracks/BufferedClipPlayer.h"

#include "support/ThreadWakeUps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace
{
constexpr int fileRate = 48000;
constexpr auto threadName = "clip fill test";

/** A mono ramp of a minute: sample i is (i % 1000) / 1000. */
class ClipRampReader : public juce::AudioFormatReader
{
public:
    ClipRampReader() : juce::AudioFormatReader (nullptr, "ramp")
    {
        sampleRate = fileRate;
        numChannels = 1;
        lengthInSamples = 60 * fileRate;
        usesFloatingPointData = true;
        bitsPerSample = 32;
    }

    static float at (juce::int64 i) { return (float) (i % 1000) / 1000.0f; }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override
    {
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < count; ++i)
                    reinterpret_cast<float*> (dest[c])[offset + i] = start + i < lengthInSamples ? at (start + i) : 0.0f;

        return true;
    }
};

bool becomesTrue (const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

class ClipReadAheadThread : public ::testing::Test
{
protected:
    ClipReadAheadThread() { player.setSource (std::make_unique<ClipRampReader>(), readAhead, 1, fileRate); }

    static constexpr int full = ClipStream::ringSize - 4; // the ring less its margin
    /** The filler reads in chunks of this many samples, once a whole chunk's room is free. */
    static constexpr int chunk = 8192;

    const ClipStream& stream() const { return *player.getPublished(); }

    /** Until the ring holds `ahead` samples and the thread has gone to sleep (its
        wake-ups stop moving between two looks 50 ms apart). */
    void waitUntilFilledAndAsleep (int ahead = full)
    {
        ASSERT_TRUE (becomesTrue ([this, ahead] { return stream().getBufferedAhead() >= ahead; }));
        ASSERT_TRUE (becomesTrue ([]
        {
            const auto before = testing_support::wakeUpsOfThreadNamed (threadName);
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            return testing_support::wakeUpsOfThreadNamed (threadName) == before;
        }));
    }

    /** The callback's blocks of 512, as the audio thread plays the clip. */
    void playBlocks (int blocks)
    {
        juce::AudioBuffer<float> out (1, 512);

        for (int i = 0; i < blocks; ++i)
        {
            if (const auto* s = player.take())
                s->pull (out, 512);

            player.drop();
        }
    }

    /** The wake-ups of the thread while the ring stays as it is, over `ms`. */
    static std::int64_t wakeUpsWhileLeftAlone (int ms)
    {
        const auto before = testing_support::wakeUpsOfThreadNamed (threadName);
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
        return testing_support::wakeUpsOfThreadNamed (threadName) - before;
    }

    ClipReadAhead readAhead { threadName };
    BufferedClipPlayer player;
};
} // namespace

TEST_F (ClipReadAheadThread, SleepsWhileTheRingIsFullAndRefillsOnceWokenByTheReaderOrASeek)
{
    ASSERT_NO_FATAL_FAILURE (waitUntilFilledAndAsleep());
    ASSERT_GE (testing_support::wakeUpsOfThreadNamed (threadName), 0) << "the read-ahead thread runs";

    // Full and nothing playing: asleep. A filler polling every 10 ms woke 50 times.
    EXPECT_EQ (wakeUpsWhileLeftAlone (500), 0);

    // The reader frees more than a chunk's room: the thread wakes and fills it, up to
    // less than a chunk short of full (a filler left asleep stays 9,216 short).
    playBlocks (18);
    ASSERT_EQ (stream().getNextReadPosition(), 18 * 512);
    ASSERT_NO_FATAL_FAILURE (waitUntilFilledAndAsleep (full - chunk + 1)) << "refilled after the reader moved on";
    EXPECT_EQ (wakeUpsWhileLeftAlone (300), 0) << "asleep again once full";

    // A seek from the message thread: the ring refills from the new position.
    struct Seek
    {
        const char* what;
        juce::int64 to;
        bool byCallback;
    };

    for (const auto& seek : { Seek { "a seek ahead", 30 * fileRate + 17, false },
                              Seek { "a seek the callback applies", 5 * fileRate + 3, true } })
    {
        if (seek.byCallback)
        {
            player.requestSeek (seek.to);
            playBlocks (1);
        }
        else
        {
            player.seekAhead (seek.to);
        }

        const auto at = seek.to + (seek.byCallback ? 512 : 0);
        EXPECT_EQ (stream().getNextReadPosition(), at) << seek.what;
        EXPECT_TRUE (becomesTrue ([&] { return stream().getBufferedAhead() >= full - (int) (at - seek.to); })) << seek.what;

        juce::AudioBuffer<float> out (1, 512);
        const auto* s = player.take();
        ASSERT_NE (s, nullptr);
        s->pull (out, 512);
        player.drop();
        EXPECT_EQ (out.getSample (0, 0), ClipRampReader::at (at)) << seek.what;
        EXPECT_EQ (out.getSample (0, 511), ClipRampReader::at (at + 511)) << seek.what;
    }
}
