// The click lane's tick hand-over under ThreadSanitizer: the message thread rebuilds
// the lane's ticks for other device rates and frees the replaced pairs while a
// stand-in for the audio callback starts ticks and renders each one whole. Every
// tick the callback renders is one of the published ones, sample for sample.

#include "tracks/ClickTrack.h"

#include "model/Identifiers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace
{
/** What identifies a tick's sound: the end of its last non-zero sample, and the sum
    of its samples (added in the same order on both sides, so equal when equal). */
using TickPrint = std::pair<int, double>;

TickPrint printOf (const float* samples, int numSamples)
{
    int end = 0;
    double sum = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        sum += samples[i];

        if (samples[i] != 0.0f)
            end = i + 1;
    }

    return { end, sum };
}
} // namespace

TEST (ClickTicksTsan, TicksRebuiltForOtherRatesWhileTheCallbackCopiesThem)
{
    // A lane of its own, outside any main timeline: the hand-over is the subject (a
    // main timeline's threads are joined inside JUCE, where ThreadSanitizer cannot see).
    juce::ValueTree node (IDs::clickTrackNode, { { IDs::name, "Click" } });
    auto lane = std::make_unique<ClickTrack> (nullptr, node, nullptr);
    auto* click = lane.get();
    ASSERT_NE (click, nullptr);

    // The prints of every pair published, read on the message thread.
    std::set<TickPrint> publishedPrints;
    const auto notePublished = [&]
    {
        const auto* ticks = click->getPublishedTicks();
        ASSERT_NE (ticks, nullptr);

        for (const auto* tick : { &ticks->beatTick, &ticks->barTick })
            publishedPrints.insert (printOf (tick->getReadPointer (0), tick->getNumSamples()));
    };
    click->prepareTickSamples (48000.0);
    notePublished();

    // The callback: a tick started (bar and beat in turn) and rendered whole in one
    // block. The prints go into room made before it starts.
    std::atomic<bool> stop { false };
    std::vector<TickPrint> rendered (1 << 16);
    std::atomic<size_t> numRendered { 0 };

    auto callback = std::thread ([&]
    {
        constexpr int blockLength = 1 << 16; // longer than any tick at these rates
        juce::AudioBuffer<float> block (1, blockLength);
        size_t n = 0;

        for (bool bar = false; ! stop.load() && n < rendered.size(); bar = ! bar)
        {
            click->startTick (bar, 0);
            click->renderTicks (block, blockLength);
            rendered[n++] = printOf (block.getReadPointer (0), blockLength);

            if (click->isTicking())
                break; // a tick longer than the block: the print below fails
        }

        numRendered = n;
    });

    const double rates[] = { 44100.0, 96000.0, 48000.0, 22050.0 };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (400);

    for (int round = 0; std::chrono::steady_clock::now() < until; ++round)
    {
        click->prepareTickSamples (rates[round % 4]);
        notePublished();
        click->handleAsyncUpdate(); // frees the pairs the callback has left
        std::this_thread::yield();
    }

    stop = true;
    callback.join();

    ASSERT_GT (numRendered.load(), 0u);
    EXPECT_GE (publishedPrints.size(), 4u) << "the rates give ticks of several sounds";

    for (size_t i = 0; i < numRendered.load(); ++i)
        ASSERT_EQ (publishedPrints.count (rendered[i]), 1u)
            << "tick " << i << " ends at " << rendered[i].first << " and sums to " << rendered[i].second;
}
