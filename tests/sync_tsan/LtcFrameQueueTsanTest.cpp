#include "sync/LtcDecoderState.h"

#include "support/LtcTestSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Under ThreadSanitizer: any report ends the program and fails the case.

TEST (LtcFrameQueueTsan, FramesCrossWholeAndInOrderWhileBothSidesRun)
{
    constexpr int total = 20000;
    LtcFrameQueue queue;
    std::atomic<bool> producerDone { false };

    // The producer never waits on the audio thread; this one retries a full ring only so
    // that every frame crosses and the order can be checked end to end.
    std::thread producer ([&]
    {
        for (int n = 0; n < total; ++n)
        {
            TimecodeSample sample;
            sample.frame = n;
            sample.timecodeMs = n * 40;
            sample.fps = 25;
            sample.arrivalMs = static_cast<std::uint32_t> (n);

            while (! queue.push (sample))
                std::this_thread::yield();
        }

        producerDone = true;
    });

    int expected = 0;
    bool intact = true;

    while (expected < total)
    {
        TimecodeSample sample;

        if (! queue.pop (sample))
        {
            std::this_thread::yield();
            continue;
        }

        intact = intact && sample.frame == expected && sample.timecodeMs == expected * 40 && sample.fps == 25
                 && sample.arrivalMs == static_cast<std::uint32_t> (expected);
        ++expected;
    }

    producer.join();
    EXPECT_TRUE (intact);
    EXPECT_TRUE (producerDone.load());
    EXPECT_EQ (queue.size(), 0);
}

TEST (LtcFrameQueueTsan, DecoderFedOnOneThreadDrainedOnAnotherReconfiguredOnAThird)
{
    constexpr double rate = 48000.0;
    ltc_test::LtcWriter writer (rate, 30);
    writer.appendFrames ({ 0, 0, 0, 0 }, 600, 30);
    writer.finish();

    LtcDecoderState state;
    state.configure (rate, 30, false);
    std::atomic<bool> audioDone { false };

    std::thread audio ([&]
    {
        const auto& samples = writer.samples;
        std::uint32_t blockStartMs = 1000;

        for (std::size_t offset = 0; offset < samples.size(); offset += 256, blockStartMs += 5)
        {
            const auto size = std::min<std::size_t> (256, samples.size() - offset);
            decodeLtcBlock (state, samples.data() + offset, static_cast<int> (size), blockStartMs);
        }

        audioDone = true;
    });

    // The settings side rewrites the configuration (to the same values) while blocks run.
    std::thread settings ([&]
    {
        while (! audioDone.load())
        {
            state.configure (rate, 30, false);
            std::this_thread::yield();
        }
    });

    std::vector<TimecodeSample> received;
    int lastSeenCount = -1;
    bool countsRise = true;

    for (;;)
    {
        const auto finished = audioDone.load();

        for (TimecodeSample sample; state.frameQueue.pop (sample);)
            received.push_back (sample);

        // What a display on another thread reads of the last frame.
        const auto count = state.frameCount.load();
        countsRise = countsRise && count >= lastSeenCount;
        lastSeenCount = count;
        (void) state.timecodeMs.load();
        (void) state.speedRatio.load();

        if (finished && state.frameQueue.size() == 0)
            break;

        std::this_thread::yield();
    }

    audio.join();
    settings.join();

    // Frames that found the ring full were dropped; those that crossed are whole and in order.
    ASSERT_FALSE (received.empty());
    EXPECT_TRUE (countsRise);

    for (std::size_t n = 0; n < received.size(); ++n)
    {
        EXPECT_EQ (received[n].fps, 30);
        EXPECT_EQ (received[n].timecodeMs, received[n].frame / 30 * 1000 + static_cast<int> (1000.0 / 30.0 * (received[n].frame % 30)));

        if (n > 0)
        {
            EXPECT_GT (received[n].frame, received[n - 1].frame);
        }
    }

    EXPECT_LE (received.back().frame, 599);
}
