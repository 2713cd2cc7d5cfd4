// Everything that crosses threads around the audio callback's transport work, at
// once, for a few seconds: the callback (seeks, followed record, routing take-over,
// timing slots), the 1 ms "playback" publisher, two video readers of the snapshot,
// a sync thread swapping external records and writing their anchors, a MIDI thread
// seeking, and the message thread toggling the transport and rebuilding routing.
// ThreadSanitizer must report nothing, and no reader may see the published clock
// step back.

#include "engine/OutputRoutes.h"
#include "engine/TargetTiming.h"
#include "engine/TimingSlot.h"
#include "sync/TransportSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
/** The shared state as the main component and its engine hold it. */
struct Transport
{
    std::atomic<int> state { 1 };
    std::atomic<TransportSource*> followed { nullptr };
    std::atomic<double> pendingSeekSeconds { -1.0 };
    std::atomic<double> playPosition { 0.0 };
    std::atomic<bool> externalChase { false };

    TransportSource own;
    TransportSource externals[2];

    TimingSlotPair slots;
    TargetTimingHandOver snapshot;

    OutputRouteTable pendingRoutes;
    std::mutex routingLock;
    std::atomic<bool> routingChanged { false };
};

/** A table whose every route carries `generation` in its key and channels. */
void fillRoutes (OutputRouteTable& table, int generation) noexcept
{
    table.count = 1 + generation % 64;

    for (int i = 0; i < table.count; ++i)
    {
        auto& route = table.routes[(size_t) i];
        route.key = generation * 1000 + i;
        route.channelCount = 1 + i % 2;
        route.channels[0] = generation;
        route.channels[1] = generation;
    }
}

bool routesWhole (const OutputRouteTable& table) noexcept
{
    if (table.count == 0)
        return true;

    const auto generation = table.routes[0].channels[0];

    if (table.count != 1 + generation % 64)
        return false;

    for (int i = 0; i < table.count; ++i)
        if (table.routes[(size_t) i].key != generation * 1000 + i || table.routes[(size_t) i].channels[0] != generation)
            return false;

    return true;
}

template <typename Body>
std::thread loop (std::atomic<bool>& stop, Body body)
{
    return std::thread ([&stop, body]() mutable
    {
        while (! stop.load (std::memory_order_relaxed))
            body();
    });
}
} // namespace

TEST (TransportStress, TheCallbackPublisherReadersSourcesAndMessageThreadRunTogether)
{
    Transport t;
    t.followed = &t.own;

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, publications { 0 }, snapshotsRead { 0 }, steppedBack { 0 }, tornRoutes { 0 },
                      tornAnchors { 0 }, rebuilds { 0 };

    std::vector<std::thread> threads;

    // The audio callback: 128 frames at 48 kHz a block.
    threads.push_back (loop (stop, [&, ownRoutes = std::make_shared<OutputRouteTable>(), blockNumber = std::uint64_t { 0 },
                                    timeMs = std::uint32_t { 0 }, slot = 0]() mutable
    {
        constexpr double blockSeconds = 128 / 48000.0;

        if (const auto seek = t.pendingSeekSeconds.exchange (-1.0); seek >= 0.0)
            t.playPosition.store (seek);

        if (takeOverOutputRoutes (t.routingChanged, t.routingLock, t.pendingRoutes, *ownRoutes) && ! routesWhole (*ownRoutes))
            ++tornRoutes;

        float rate = 1.0f;

        if (auto* source = t.followed.load(); source != nullptr && source != &t.own)
        {
            std::unique_lock<std::mutex> hold (transportSourceMutex, std::try_to_lock);
            TransportAnchor anchor;

            if (hold.owns_lock() && source->anchor.tryLoad (anchor))
            {
                if (anchor.timecodeMs != anchor.arrivalMs + 1000)
                    ++tornAnchors;
                rate = anchor.speed;
            }
        }

        const auto p0 = t.playPosition.load();
        const bool playing = t.state.load() == 0;
        slot = 1 - slot;
        t.slots[(size_t) slot].store ({ playing, rate, p0, ++timeMs, ++blockNumber });

        if (playing)
            t.playPosition.store (p0 + blockSeconds);

        ++blocks;
    }));

    // "playback": publishes every millisecond.
    threads.push_back (loop (stop, [&, last = std::uint64_t { 0 }]() mutable
    {
        publishNewerTiming (t.slots, t.snapshot, last);
        ++publications;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }));

    // Two video readers: the clock they see never steps back.
    for (int reader = 0; reader < 2; ++reader)
        threads.push_back (loop (stop, [&, reader, lastMs = std::uint32_t { 0 }, lastPosition = 0.0]() mutable
        {
            TargetTimingHandOver::ScopedRead read (t.snapshot, reader);

            if (! read)
                return;

            if (isLaterMs (lastMs, read->timeMs) || read->position < lastPosition)
                ++steppedBack;

            lastMs = read->timeMs;
            lastPosition = read->position;
            ++snapshotsRead;
        }));

    // External sync: swaps the followed record between the sources and re-anchors them.
    threads.push_back (loop (stop, [&, n = std::uint32_t { 0 }]() mutable
    {
        ++n;
        auto& source = t.externals[n % 2];

        if (n % 3 == 0)
        {
            std::lock_guard<std::mutex> hold (transportSourceMutex);
            source.anchor.store ({ 1.0f + (float) (n % 4) * 0.25f, n, n + 1000, 0 });
        }
        else
        {
            source.anchor.store ({ 1.0f, n, n + 1000, 0 });
        }

        if (t.externalChase.load())
            t.followed.exchange (&source);

        source.playState.exchange (t.state.load());
    }));

    // MIDI thread: MMC locates and seeks, always far ahead of where the callback can be.
    // Each one also lies beyond the one before: a position read just before the callback
    // took the previous seek would otherwise seek back behind it.
    threads.push_back (loop (stop, [&, lastSeek = 0.0]() mutable
    {
        lastSeek = std::max (t.playPosition.load(), lastSeek) + 1000.0;
        t.pendingSeekSeconds.exchange (lastSeek);
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }));

    // The message thread: transport toggles (taking the transport back now and then)
    // and routing rebuilds that never wait for the callback.
    threads.push_back (loop (stop, [&, n = 0]() mutable
    {
        ++n;
        const auto newState = n % 2;

        if (n % 5 == 0)
        {
            if (t.followed.load() != &t.own)
                t.externalChase.store (false);
            t.followed.exchange (&t.own);
        }
        else if (n % 5 == 2)
        {
            t.externalChase.store (true);
        }

        t.state.exchange (newState);
        if (auto* followed = t.followed.load())
            followed->playState.exchange (newState);

        {
            std::unique_lock<std::mutex> routing (t.routingLock, std::try_to_lock);
            if (routing.owns_lock())
            {
                fillRoutes (t.pendingRoutes, n % 1000);
                t.routingChanged.store (true, std::memory_order_release);
                ++rebuilds;
            }
        }

        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }));

    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for (std::chrono::seconds (3));

    // A loaded machine may starve a thread for a while: wait for some of everything.
    while ((snapshotsRead.load() < 100 || publications.load() < 100 || rebuilds.load() < 10)
           && std::chrono::steady_clock::now() - start < std::chrono::seconds (30))
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    stop = true;

    for (auto& thread : threads)
        thread.join();

    while (t.snapshot.releaseRetired()) {}

    EXPECT_EQ (steppedBack.load(), 0);
    EXPECT_EQ (tornRoutes.load(), 0);
    EXPECT_EQ (tornAnchors.load(), 0);
    EXPECT_GT (blocks.load(), 0);
    EXPECT_GE (snapshotsRead.load(), 100);
    EXPECT_GE (rebuilds.load(), 10);
}
