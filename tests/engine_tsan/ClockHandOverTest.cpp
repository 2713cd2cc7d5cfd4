// The records the audio callback shares with other threads, written and read at
// once as the running program does: anchors of a followed clock (a re-anchoring
// source under the mutex, a speed tracker without it, the callback reading), and
// the timing slots (the callback writing, "playback" publishing, video reading).

#include "engine/TargetTiming.h"
#include "engine/TimingSlot.h"
#include "sync/TransportSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
/** Runs `body` on a thread until the returned stop flag's owner sets it. */
struct Loop
{
    template <typename Body>
    explicit Loop (std::atomic<bool>& stop, Body body)
        : thread ([&stop, body]() mutable { while (! stop.load (std::memory_order_relaxed)) body(); }) {}

    ~Loop() { thread.join(); }

    std::thread thread;
};

/** Lets the threads run for at least `duration` and until `enough` holds, or at
    most 20 s: a loaded machine may starve the reader for a while. */
template <typename Enough>
void runFor (std::chrono::milliseconds duration, Enough enough)
{
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for (duration);

    while (! enough() && std::chrono::steady_clock::now() - start < std::chrono::seconds (20))
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
}
} // namespace

//==============================================================================
TEST (ClockHandOver, AnchorsStayWholeWhileSourcesRewriteThemAndTheCallbackReads)
{
    // Every anchor written keeps timecode = arrival + 1000 and a speed tied to the
    // arrival; a copy made of halves of two writes breaks one of them. A lock writes
    // the anchor without the mutex, a re-anchor under it, and a speed tracker
    // rewrites only the speed.
    TransportSource source (TransportSource::masterTimeMode);
    source.anchor.store ({ 1.0f, 0, 1000, 0 });

    std::atomic<bool> stop { false };
    std::atomic<long> wholeReads { 0 }, tornReads { 0 };

    {
        std::uint32_t lockTime = 0, reanchorTime = 0x40000000;
        Loop lockWriter (stop, [&]
        {
            ++lockTime;
            source.anchor.store ({ 1.0f + (float) (lockTime % 8) * 0.125f, lockTime, lockTime + 1000, 0 });
        });

        Loop reanchor (stop, [&]
        {
            std::lock_guard<std::mutex> hold (transportSourceMutex);
            ++reanchorTime;
            source.anchor.store ({ 1.0f + (float) (reanchorTime % 8) * 0.125f, reanchorTime, reanchorTime + 1000, 0 });
        });

        Loop speedTracker (stop, [&]
        {
            source.anchor.modify ([] (TransportAnchor& a) { a.speed = 1.0f + (float) (a.arrivalMs % 8) * 0.125f; });
        });

        Loop callback (stop, [&]
        {
            std::unique_lock<std::mutex> lock (transportSourceMutex, std::try_to_lock);
            TransportAnchor a;

            if (! lock.owns_lock() || ! source.anchor.tryLoad (a))
                return;

            const bool whole = a.timecodeMs == a.arrivalMs + 1000 && a.arrivalMicros == 0
                            && a.speed == 1.0f + (float) (a.arrivalMs % 8) * 0.125f;
            ++(whole ? wholeReads : tornReads);
        });

        runFor (std::chrono::milliseconds (300), [&] { return wholeReads.load() >= 100; });
        stop = true;
    }

    EXPECT_EQ (tornReads.load(), 0);
    EXPECT_GT (wholeReads.load(), 0);
}

TEST (ClockHandOver, TimingSlotsReachVideoReadersWholeAndNeverOlder)
{
    // Each block's slot carries position = timeMs / 2 and playing = odd timeMs.
    TimingSlotPair slots;
    TargetTimingHandOver target;
    std::atomic<bool> stop { false };
    std::atomic<long> snapshotsRead { 0 }, broken { 0 };

    {
        std::uint32_t block = 0;
        std::uint8_t slotIndex = 0;
        Loop callback (stop, [&]
        {
            ++block;
            slotIndex = static_cast<std::uint8_t> (1 - slotIndex);
            slots[slotIndex].store ({ (block & 1u) != 0, 1.0f, block * 0.5, block, block });
        });

        Loop playback (stop, [&, last = std::uint64_t { 0 }]() mutable { publishNewerTiming (slots, target, last); });

        std::vector<std::unique_ptr<Loop>> video;
        for (int reader = 0; reader < 2; ++reader)
        {
            video.push_back (std::make_unique<Loop> (stop, [&, reader, latest = std::uint32_t { 0 }]() mutable
            {
                TargetTimingHandOver::ScopedRead read (target, reader);

                if (! read)
                    return;

                const auto& t = *read.get();
                const bool whole = t.position == t.timeMs * 0.5 && t.playing == ((t.timeMs & 1u) != 0);
                const bool older = isLaterMs (latest, t.timeMs);
                latest = t.timeMs;
                ++snapshotsRead;

                if (! whole || older)
                    ++broken;
            }));
        }

        runFor (std::chrono::milliseconds (300), [&] { return snapshotsRead.load() >= 100; });
        stop = true;
        video.clear();
    }

    while (target.releaseRetired()) {}

    EXPECT_EQ (broken.load(), 0);
    EXPECT_GT (snapshotsRead.load(), 0);
}
