#pragma once

#include <array>
#include <algorithm>
#include <atomic>
#include <cstdint>

//==============================================================================
/** A beat of the played set's grid: its time in the set's time line and whether it
    starts a bar. */
struct ClickBeat
{
    double time = 0.0;
    bool downbeat = true;
};

//==============================================================================
/**
    The next beats of the grid, computed ahead on the message thread and taken by the
    audio callback: a ring of 40 entries, one always free.

    Single producer (message thread), single consumer (audio thread). The counters
    only grow; a reset (a seek) does not touch the consumer's side: it marks every
    beat queued so far as discarded and asks the consumer to forget its current beat,
    which the consumer does at its next take. Header-only and free of JUCE, for the
    ThreadSanitizer program.
*/
class ClickBeatQueue
{
public:
    static constexpr int capacity = 40;
    static constexpr int wanted = 20;

    //==============================================================================
    // Message thread

    /** Beats queued and not yet taken or discarded. */
    int size() const noexcept
    {
        const auto write = writeCount.load (std::memory_order_relaxed);
        const auto from = std::max (readCount.load (std::memory_order_acquire), discardBefore.load (std::memory_order_relaxed));
        return (int) (write - std::min (write, from));
    }

    /** Slots the producer may write: beats discarded by a reset keep theirs until the
        consumer has skipped them (its next block). */
    int freeSlots() const noexcept
    {
        return capacity - (int) (writeCount.load (std::memory_order_relaxed) - readCount.load (std::memory_order_acquire));
    }

    /** Appends a beat when at least two slots are free. */
    bool push (ClickBeat beat) noexcept
    {
        if (freeSlots() < 2)
            return false;

        const auto write = writeCount.load (std::memory_order_relaxed);
        auto& slot = beats[(size_t) (write % capacity)];
        slot.time.store (beat.time, std::memory_order_relaxed);
        slot.downbeat.store (beat.downbeat, std::memory_order_relaxed);
        writeCount.store (write + 1, std::memory_order_release);
        lastQueuedBeat = beat.time;
        return true;
    }

    /** A seek: the queued beats are dropped, the consumer's current beat becomes
        {0, downbeat}, and the next fill starts from the new position. */
    void reset() noexcept
    {
        lastQueuedBeat = -1.0;
        discardBefore.store (writeCount.load (std::memory_order_relaxed), std::memory_order_release);
        resetGeneration.fetch_add (1, std::memory_order_release);
    }

    /** Time of the last beat appended; -1 after a reset (message thread). */
    double lastQueuedBeat = -1.0;

    //==============================================================================
    // Audio thread

    /** Every block, playing or not: applies a reset (skips the discarded beats, forgets
        the current beat), so that their slots are free for the next fill. */
    void service() noexcept
    {
        if (const auto generation = resetGeneration.load (std::memory_order_acquire); generation != seenGeneration)
        {
            seenGeneration = generation;
            currentBeat = {};
        }

        const auto discard = discardBefore.load (std::memory_order_acquire);

        if (readCount.load (std::memory_order_relaxed) < discard)
            readCount.store (discard, std::memory_order_release);
    }

    /** The beat of the block [p0, p1), if one is due: at most one per block. */
    bool findBeatInBlock (double p0, double p1, ClickBeat& beat) noexcept
    {
        service();

        const auto inBlock = [p0, p1] (double t) { return t >= p0 && t < p1; };

        if (inBlock (currentBeat.time))
        {
            beat = currentBeat;
            return true;
        }

        while (currentBeat.time < p0 || currentBeat.time > p1 + 1.0)
        {
            if (! take (currentBeat))
                break;

            if (inBlock (currentBeat.time))
            {
                beat = currentBeat;
                return true;
            }
        }

        return false;
    }

    /** The last beat taken (audio thread). */
    ClickBeat currentBeat;

private:
    bool take (ClickBeat& beat) noexcept
    {
        const auto read = readCount.load (std::memory_order_relaxed);
        const auto write = writeCount.load (std::memory_order_acquire);

        if (read >= write)
            return false;

        const auto& slot = beats[(size_t) (read % capacity)];
        beat.time = slot.time.load (std::memory_order_relaxed);
        beat.downbeat = slot.downbeat.load (std::memory_order_relaxed);
        readCount.store (read + 1, std::memory_order_release);
        return true;
    }

    struct Slot
    {
        std::atomic<double> time { 0.0 };
        std::atomic<bool> downbeat { false };
    };

    std::array<Slot, capacity> beats;
    std::atomic<std::uint64_t> readCount { 0 }, writeCount { 0 }, discardBefore { 0 };
    std::atomic<std::uint32_t> resetGeneration { 0 };
    std::uint32_t seenGeneration = 0; // audio thread
};
