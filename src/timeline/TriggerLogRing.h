#pragma once

#include "tracks/SequenceLock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>

//==============================================================================
/**
    One logged message as plain bytes and numbers, so that it crosses threads
    through a sequence lock. The JUCE side (TriggerLog) packs a MIDI or OSC
    message into it and unpacks it on the message thread.

    `body` holds, for MIDI, the raw message bytes; for OSC, the address (a 16-bit
    length and its UTF-8 bytes) followed by the arguments kept, each a type byte
    and its value ('f' and 'i' four bytes, 's' a 16-bit length and UTF-8 bytes,
    any other type nothing). What does not fit is left out and `cut` is set.
*/
struct TriggerLogRecord
{
    static constexpr int sourceCapacity = 64;
    static constexpr int bodyCapacity = 440;

    std::int64_t timeMs = 0;        // wall-clock milliseconds since 1970-01-01 UTC
    std::uint32_t ipv4 = 0;         // OSC: the target, first dotted part in the top byte; 0 = none
    std::uint16_t port = 0;         // OSC: the target port; 0 = none
    std::uint16_t bodySize = 0;
    std::int32_t entryHeight = 0;   // pixels: 55 for MIDI, 60 + 20 per OSC argument kept
    std::uint8_t kind = 0;          // 0 = OSC, 1 = MIDI
    bool isInput = false;
    bool handled = true;
    bool cut = false;
    std::uint8_t sourceSize = 0;
    std::uint8_t numArguments = 0;
    char source[sourceCapacity] {}; // MIDI: the device or output name, UTF-8, not terminated
    std::uint8_t body[bodyCapacity] {};
};

//==============================================================================
/**
    The trigger log's ring of 1000 slots, free of JUCE.

    Writers (any thread) never wait, lock or allocate: an atomic add picks the
    slot, a compare-and-swap of its `busy` flag claims it (a message whose slot a
    slower writer still holds, 1000 appends on, is dropped) and the record goes in
    through the slot's sequence lock. The message thread copies a record out,
    retrying while a writer is in it, and never reads a record in place; so a
    writer coming round to a slot again cannot change what is being drawn.

    `totalHeight` is the sum of (entryHeight + entryGap) over the used slots
    whenever no writer is halfway. Clear raises `clearing`, then waits until no
    writer is inside an append (writers are short and never block); a writer
    that passed the check before the flag went up is always waited for, so no
    slot is left used behind a zeroed total.
*/
class TriggerLogRing
{
public:
    static constexpr int capacity = 1000;
    static constexpr int entryGap = 10;
    static constexpr std::uint8_t kindOsc = 0, kindMidi = 1;

    TriggerLogRing() : slots (std::make_unique<Slot[]> (capacity)) {}

    TriggerLogRing (const TriggerLogRing&) = delete;
    TriggerLogRing& operator= (const TriggerLogRing&) = delete;

    //==============================================================================
    /** Filter flags; written by the message thread, read by every writer. */
    std::atomic<bool> logOsc { true }, logMidi { false }, logInput { true }, logOutput { true };

    /** Whether the filters let a message of this kind and direction in. */
    bool accepts (std::uint8_t kind, bool isInput) const noexcept
    {
        if (! (kind == kindMidi ? logMidi : logOsc).load (std::memory_order_relaxed))
            return false;

        return (isInput ? logInput : logOutput).load (std::memory_order_relaxed);
    }

    //==============================================================================
    /** Any thread; never waits, locks or allocates. The record's `entryHeight` is set
        here. False when a filter, a running Clear or a busy slot dropped it. */
    bool append (TriggerLogRecord& record) noexcept
    {
        WriterScope scope (*this);

        if (clearing.load (std::memory_order_seq_cst))
            return false;

        if (! accepts (record.kind, record.isInput))
            return false;

        const auto n = writeCounter.fetch_add (1, std::memory_order_relaxed);
        appended.fetch_add (1, std::memory_order_relaxed);
        auto& slot = slots[n % (std::uint32_t) capacity];

        bool expected = false;

        if (! slot.busy.compare_exchange_strong (expected, true, std::memory_order_acquire, std::memory_order_relaxed))
            return false;

        if (slot.used.load (std::memory_order_relaxed))
        {
            slot.used.store (false, std::memory_order_release);
            totalHeight.fetch_sub (slot.heightInTotal, std::memory_order_relaxed);
        }

        record.entryHeight = record.kind == kindMidi ? 55 : 60 + 20 * (int) record.numArguments;
        slot.record.store (record);

        slot.heightInTotal = record.entryHeight + entryGap;
        totalHeight.fetch_add (slot.heightInTotal, std::memory_order_relaxed);

        slot.used.store (true, std::memory_order_release);
        slot.busy.store (false, std::memory_order_release);
        needsLayout.store (true, std::memory_order_release);
        return true;
    }

    //==============================================================================
    /** Message thread: empties the log. Waits only for writers on other threads that
        are inside an append; messages arriving meanwhile are dropped. */
    void clear() noexcept
    {
        needsLayout.store (false);
        clearing.store (true, std::memory_order_seq_cst);

        while (activeWriters.load (std::memory_order_seq_cst) != 0)
            std::this_thread::yield();

        for (int i = 0; i < capacity; ++i)
        {
            auto& slot = slots[i];
            slot.used.store (false, std::memory_order_relaxed);
            slot.heightInTotal = 0;
        }

        totalHeight.store (0);
        writeCounter.store (0);
        clearing.store (false, std::memory_order_seq_cst);
        needsLayout.store (true);
    }

    //==============================================================================
    /** Message thread: the slot's record when the slot is used. False when the slot
        is free, or when writers kept its record busy through every attempt (then
        `out` is untouched). `version` changes with every record stored. */
    bool read (int slotIndex, TriggerLogRecord& out, std::uint64_t& version, int attempts = 64) const noexcept
    {
        const auto& slot = slots[slotIndex];

        if (! slot.used.load (std::memory_order_acquire))
            return false;

        return slot.record.tryLoad (out, version, attempts);
    }

    bool isUsed (int slotIndex) const noexcept { return slots[slotIndex].used.load (std::memory_order_acquire); }

    /** Lowers the layout request and tells whether it was raised. */
    bool takeLayoutRequest() noexcept { return needsLayout.exchange (false, std::memory_order_acq_rel); }
    bool isLayoutRequested() const noexcept { return needsLayout.load (std::memory_order_acquire); }
    bool isClearing() const noexcept { return clearing.load (std::memory_order_acquire); }

    int getTotalHeight() const noexcept { return totalHeight.load (std::memory_order_relaxed); }
    /** Appends that got past Clear and the filters since construction or the last Clear. */
    std::uint32_t getWriteCounter() const noexcept { return writeCounter.load (std::memory_order_relaxed); }
    /** As getWriteCounter(), but never reset by Clear. */
    std::uint64_t getNumAppended() const noexcept { return appended.load (std::memory_order_relaxed); }

    //==============================================================================
    /** What the layout needs of one slot, from the message thread's copy. */
    struct SlotView
    {
        bool used = false;
        std::int64_t timeMs = 0;
        std::int32_t entryHeight = 0;
    };

    /** The place of one shown entry. */
    struct Placement
    {
        std::int32_t slot = 0;
        std::int32_t y = 0;
    };

    /** Orders the used slots by time (compared as unsigned 64-bit numbers; equal times
        in no defined order) and stacks them from y = 0 with `entryGap` between.
        Fills `placements` (used slots only, top to bottom) and returns their count;
        `height` receives the stacked height. Allocates nothing. */
    static int layOut (const std::array<SlotView, capacity>& views, std::array<Placement, capacity>& placements,
                       std::int32_t& height) noexcept
    {
        std::array<std::uint64_t, capacity> keys;
        std::array<std::int32_t, capacity> order;

        for (int i = 0; i < capacity; ++i)
        {
            keys[(size_t) i] = views[(size_t) i].used ? (std::uint64_t) views[(size_t) i].timeMs
                                                      : (std::uint64_t) std::numeric_limits<std::int64_t>::max();
            order[(size_t) i] = i;
        }

        std::sort (order.begin(), order.end(), [&keys] (std::int32_t a, std::int32_t b)
        {
            return keys[(size_t) a] < keys[(size_t) b];
        });

        int count = 0;
        std::int32_t y = 0;

        for (auto index : order)
        {
            const auto& view = views[(size_t) index];

            if (! view.used)
                continue;

            placements[(size_t) count++] = { index, y };
            y += view.entryHeight + entryGap;
        }

        height = y;
        return count;
    }

private:
    struct Slot
    {
        std::atomic<bool> busy { false };
        std::atomic<bool> used { false };
        /** What this slot adds to `totalHeight` while used; touched only by the writer
            holding `busy`, or by Clear while no writer is inside. */
        std::int32_t heightInTotal = 0;
        SequenceLock<TriggerLogRecord> record;
    };

    /** Counts a writer in for the length of an append, so that Clear can wait for it. */
    struct WriterScope
    {
        explicit WriterScope (TriggerLogRing& r) noexcept : ring (r) { ring.activeWriters.fetch_add (1, std::memory_order_seq_cst); }
        ~WriterScope() { ring.activeWriters.fetch_sub (1, std::memory_order_release); }
        TriggerLogRing& ring;
    };

    std::unique_ptr<Slot[]> slots;
    std::atomic<std::uint32_t> writeCounter { 0 };
    std::atomic<std::uint64_t> appended { 0 };
    std::atomic<std::int32_t> totalHeight { 0 };
    std::atomic<std::int32_t> activeWriters { 0 };
    std::atomic<bool> needsLayout { false };
    std::atomic<bool> clearing { false };
};
