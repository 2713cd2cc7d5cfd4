/*
 * Runs several writer threads against one trigger log ring while the test thread plays the message
 * thread, reading, laying out and clearing. Writers append records from makeRecord, whose fields
 * vouch for one another; the reader checks each copy with isWhole and then the layout built from
 * those copies. Slot sums are compared with the ring's total only after the writers are joined,
 * since slots are read one by one and a running writer could change them in between.
 */
#include "timeline/TriggerLogRing.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{
/** A record whose every byte is tied to its stamp, so a torn copy shows. MIDI
    records carry three bytes; OSC records 0..5 arguments. */
TriggerLogRecord makeRecord (std::uint32_t writer, std::uint32_t n)
{
    TriggerLogRecord r;
    // Writer 2 with n = 4 gets stamp 66: OSC, 4 arguments, port 9066, a 28-byte body. With n = 5
    // it gets 67 and a 3-byte MIDI body.
    const auto stamp = (std::uint8_t) ((writer * 31 + n) & 0xFF);
    r.kind = (n & 1) != 0 ? TriggerLogRing::kindMidi : TriggerLogRing::kindOsc;
    r.isInput = (n & 2) != 0;
    r.handled = true;
    r.timeMs = 1'000'000 + (std::int64_t) (n / 3); // many equal times
    r.ipv4 = 0x0A000000u | stamp;
    r.port = (std::uint16_t) (9000 + stamp);
    r.numArguments = r.kind == TriggerLogRing::kindMidi ? 0 : (std::uint8_t) (n % 6);
    r.sourceSize = (std::uint8_t) (r.kind == TriggerLogRing::kindMidi ? 12 : 0);
    std::memset (r.source, stamp, sizeof (r.source));
    r.bodySize = r.kind == TriggerLogRing::kindMidi ? 3 : (std::uint16_t) (8 + 5 * r.numArguments);
    // Fills the whole array, not just bodySize bytes, because isWhole compares every byte.
    std::memset (r.body, stamp, sizeof (r.body));
    return r;
}

bool isWhole (const TriggerLogRecord& r)
{
    // The low address byte is the reference; a port, body or source taken from a record with
    // another stamp disagrees with it.
    const auto stamp = (std::uint8_t) (r.ipv4 & 0xFF);

    if (r.port != 9000 + stamp)
        return false;

    for (auto b : r.body)
        if (b != stamp)
            return false;

    // Plain char may be signed: without the cast, stamp 200 would compare as -56 and fail.
    for (auto c : r.source)
        if ((std::uint8_t) c != stamp)
            return false;

    // makeRecord never sets entryHeight, so this also checks the height the ring filled in: four
    // OSC arguments need 60 + 20 * 4 = 140.
    const int expectedHeight = r.kind == TriggerLogRing::kindMidi ? 55 : 60 + 20 * r.numArguments;
    return r.entryHeight == expectedHeight;
}

/** What the message thread does each tick: copy the used slots, lay them out. */
struct MessageThreadReader
{
    explicit MessageThreadReader (const TriggerLogRing& r) : ring (r) {}

    void tick()
    {
        TriggerLogRecord copy;

        for (int i = 0; i < TriggerLogRing::capacity; ++i)
        {
            auto& view = views[(size_t) i];
            std::uint64_t version = 0;
            view.used = ring.read (i, copy, version);

            // The view keeps its time and height from an earlier tick here, so only used tells
            // that they no longer count.
            if (! view.used)
                continue;

            ++recordsRead;
            EXPECT_TRUE (isWhole (copy)) << "slot " << i;
            view.timeMs = copy.timeMs;
            view.entryHeight = copy.entryHeight;
        }

        std::int32_t height = 0;
        const int shown = TriggerLogRing::layOut (views, placements, height);
        EXPECT_LE (shown, TriggerLogRing::capacity);

        std::int32_t y = 0;
        std::int64_t previousTime = 0;

        for (int k = 0; k < shown; ++k)
        {
            const auto& p = placements[(size_t) k];
            const auto& view = views[(size_t) p.slot];
            EXPECT_EQ (p.y, y);
            // Equal times are allowed, since makeRecord gives up to three consecutive n the same
            // timeMs.
            EXPECT_GE (view.timeMs, previousTime);
            previousTime = view.timeMs;
            y += view.entryHeight + TriggerLogRing::entryGap;
        }

        EXPECT_EQ (height, y);
    }

    const TriggerLogRing& ring;
    std::array<TriggerLogRing::SlotView, TriggerLogRing::capacity> views {};
    std::array<TriggerLogRing::Placement, TriggerLogRing::capacity> placements {};
    long recordsRead = 0;
};

/** Used slots and the sum of their heights, from records read with no writer left. */
std::pair<int, int> usedSlotsAndHeight (const TriggerLogRing& ring)
{
    int used = 0, height = 0;
    TriggerLogRecord copy;

    for (int i = 0; i < TriggerLogRing::capacity; ++i)
    {
        std::uint64_t version = 0;

        if (ring.read (i, copy, version))
        {
            ++used;
            // The gap counts once per record, the last one included, so a lone MIDI record adds 55
            // + entryGap.
            height += copy.entryHeight + TriggerLogRing::entryGap;
        }
    }

    return { used, height };
}
} // namespace

//==============================================================================
TEST (TriggerLogRingTsan, WritersMessageThreadAndClearKeepTheRingWhole)
{
    TriggerLogRing ring;
    ring.logMidi = true;

    constexpr int numWriters = 4;
    std::atomic<bool> stop { false };
    std::atomic<long> stored { 0 };
    std::vector<std::thread> writers;

    for (int w = 0; w < numWriters; ++w)
    {
        writers.emplace_back ([&, w]
        {
            // Relaxed order is enough: the flag only ends the loop, and join does the
            // synchronising.
            for (std::uint32_t n = 0; ! stop.load (std::memory_order_relaxed); ++n)
            {
                auto record = makeRecord ((std::uint32_t) w, n);

                if (ring.append (record))
                    stored.fetch_add (1, std::memory_order_relaxed);
            }
        });
    }

    MessageThreadReader reader (ring);
    const auto start = std::chrono::steady_clock::now();
    bool cleared = false, filtersFlipped = false;

    while (std::chrono::steady_clock::now() - start < std::chrono::seconds (3))
    {
        // Ticks happen on this thread only, so recordsRead can be a plain long.
        if (ring.takeLayoutRequest())
            reader.tick();

        const auto elapsed = std::chrono::steady_clock::now() - start;

        // Clears halfway through with the writers still running. The filters stay unchanged for
        // another half second, which gives the ring time to refill before the check that some
        // slots are used.
        if (! cleared && elapsed > std::chrono::milliseconds (1500))
        {
            ring.clear();
            cleared = true;
        }

        if (! filtersFlipped && elapsed > std::chrono::milliseconds (2000))
        {
            ring.logMidi = false;
            ring.logInput = false;
            filtersFlipped = true;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    stop = true;

    for (auto& t : writers)
        t.join();

    EXPECT_TRUE (cleared);
    // More records than slots means that slots were reused, not just filled once.
    EXPECT_GT (stored.load(), (long) TriggerLogRing::capacity);
    EXPECT_GT (reader.recordsRead, 0);

    const auto [used, height] = usedSlotsAndHeight (ring);
    EXPECT_LE (used, TriggerLogRing::capacity);
    EXPECT_GT (used, 0);
    EXPECT_EQ (ring.getTotalHeight(), height) << "totalHeight is the sum over the used slots";

    // Ticks without waiting for a layout request, so the settled ring is checked too.
    reader.tick();

    ring.clear();
    EXPECT_EQ (usedSlotsAndHeight (ring), std::make_pair (0, 0));
    EXPECT_EQ (ring.getTotalHeight(), 0);
    EXPECT_EQ (ring.getWriteCounter(), 0u);
}

TEST (TriggerLogRingTsan, ClearRacingWritersLeavesNoUsedSlotOutsideTheTotal)
{
    // Many short rounds: writers start, Clear runs at once, writers stop. A writer that
    // slipped past the clearing check before the flag went up must be waited for.
    for (int round = 0; round < 50; ++round)
    {
        TriggerLogRing ring;
        ring.logMidi = true;
        // Writers spin on go, so thread start-up time does not decide who meets the clear.
        std::atomic<bool> go { false }, stop { false };
        std::vector<std::thread> writers;

        for (int w = 0; w < 3; ++w)
        {
            writers.emplace_back ([&, w]
            {
                while (! go.load())
                    std::this_thread::yield();

                for (std::uint32_t n = 0; ! stop.load (std::memory_order_relaxed); ++n)
                {
                    auto record = makeRecord ((std::uint32_t) w, n);
                    ring.append (record);
                }
            });
        }

        // The yield gives writers a chance to be inside append when clear begins. Since stop
        // follows clear, records may still land afterwards, so the ring need not end empty; only
        // its total must match its slots.
        go = true;
        std::this_thread::yield();
        ring.clear();
        stop = true;

        for (auto& t : writers)
            t.join();

        const auto [used, height] = usedSlotsAndHeight (ring);
        // A failed ASSERT returns from the test, so it must come after the joins: destroying a
        // joinable std::thread terminates the process.
        ASSERT_EQ (ring.getTotalHeight(), height) << "round " << round << ", used " << used;
    }
}
