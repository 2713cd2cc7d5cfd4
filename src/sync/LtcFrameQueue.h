#pragma once

#include "sync/TimecodeSample.h"

#include <array>
#include <atomic>

//==============================================================================
/**
    The decoded LTC frames on their way from the audio callback (the only producer)
    to the timecode receive thread (the only consumer): a ring of 100 slots that
    holds at most 99 frames, one slot always staying empty so that equal indices
    mean empty. A frame pushed into a full ring is dropped; nothing is ever
    overwritten. Neither side allocates, locks or waits.
*/
class LtcFrameQueue
{
public:
    static constexpr int numSlots = 100;

    /** Producer: appends the frame, or drops it and returns false when 99 wait. */
    bool push (const TimecodeSample& sample) noexcept
    {
        const auto write = writeIndex.load (std::memory_order_relaxed);
        const auto next = (write + 1) % numSlots;

        if (next == readIndex.load (std::memory_order_acquire))
            return false;

        slots[static_cast<std::size_t> (write)] = sample;
        writeIndex.store (next, std::memory_order_release);
        return true;
    }

    /** Consumer: takes the oldest frame; false when none waits. */
    bool pop (TimecodeSample& sample) noexcept
    {
        const auto read = readIndex.load (std::memory_order_relaxed);

        if (read == writeIndex.load (std::memory_order_acquire))
            return false;

        sample = slots[static_cast<std::size_t> (read)];
        readIndex.store ((read + 1) % numSlots, std::memory_order_release);
        return true;
    }

    /** The number of frames waiting; exact only on a thread that is one of the two sides
        while the other is idle. */
    int size() const noexcept
    {
        const auto used = writeIndex.load (std::memory_order_acquire) - readIndex.load (std::memory_order_acquire);
        return used < 0 ? used + numSlots : used;
    }

private:
    std::array<TimecodeSample, numSlots> slots {};
    std::atomic<int> readIndex { 0 };
    std::atomic<int> writeIndex { 0 };
};
