// The click lane's tick hand-over under ThreadSanitizer: the message thread rebuilds
// the lane's ticks for other device rates and frees the replaced pairs while a
// stand-in for the audio callback copies ticks into the lane's ring and drains it.
// Every tick the callback copies is whole: as long as one of the published ones.

#include "tracks/ClickTrack.h"

#include "model/Identifiers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

TEST (ClickTicksTsan, TicksRebuiltForOtherRatesWhileTheCallbackCopiesThem)
{
    // A lane of its own, outside any main timeline: the hand-over is the subject (a
    // main timeline's threads are joined inside JUCE, where ThreadSanitizer cannot see).
    juce::ValueTree node (IDs::clickTrackNode, { { IDs::name, "Click" } });
    auto lane = std::make_unique<ClickTrack> (nullptr, node, nullptr);
    auto* click = lane.get();
    ASSERT_NE (click, nullptr);

    // The lengths of every pair published, read on the message thread.
    std::set<int> publishedLengths;
    const auto notePublished = [&]
    {
        const auto* ticks = click->getPublishedTicks();
        ASSERT_NE (ticks, nullptr);
        publishedLengths.insert (ticks->beatTick.getNumSamples());
        publishedLengths.insert (ticks->barTick.getNumSamples());
    };
    click->prepareTickSamples (48000.0);
    notePublished();

    // The callback: a tick pushed (bar and beat in turn), then the ring drained. The
    // lengths copied go into room made before it starts.
    std::atomic<bool> stop { false };
    std::vector<int> copied (1 << 20, -1);
    std::atomic<size_t> numCopied { 0 };

    auto callback = std::thread ([&]
    {
        juce::AudioBuffer<float> scratch (1, ClickTrack::clickFifoCapacity);
        size_t n = 0;

        for (bool bar = false; ! stop.load() && n < copied.size(); bar = ! bar)
        {
            const auto before = click->clickFifoWrite.load();
            const auto after = click->pushTick (bar);
            copied[n++] = (after - before + ClickTrack::clickFifoCapacity) % ClickTrack::clickFifoCapacity;
            click->readSamples (scratch, ClickTrack::clickFifoCapacity);
        }

        numCopied = n;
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

    ASSERT_GT (numCopied.load(), 0u);
    EXPECT_GE (publishedLengths.size(), 4u) << "the rates give ticks of several lengths";

    for (size_t i = 0; i < numCopied.load(); ++i)
        ASSERT_EQ (publishedLengths.count (copied[i]), 1u) << "copy " << i << " of " << copied[i] << " samples";
}
