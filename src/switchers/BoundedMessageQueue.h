#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

//==============================================================================
/**
    A fixed ring of records that any number of threads may push into without
    locking, waiting or allocating, and one thread pops from (a bounded queue in
    the manner of Dmitry Vyukov's: each slot carries a sequence number that says
    whose turn it is). A full queue refuses the record.
*/
template <typename Record, std::size_t Capacity>
class BoundedMessageQueue
{
public:
    BoundedMessageQueue() noexcept
    {
        for (std::size_t i = 0; i < Capacity; ++i)
            slots[i].sequence.store (i, std::memory_order_relaxed);
    }

    /** Any thread. False when the queue is full. */
    bool push (const Record& record) noexcept
    {
        auto position = pushPosition.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& slot = slots[position % Capacity];
            const auto sequence = slot.sequence.load (std::memory_order_acquire);
            const auto difference = (std::intptr_t) sequence - (std::intptr_t) position;

            if (difference == 0)
            {
                if (pushPosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    slot.record = record;
                    slot.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false;
            }
            else
            {
                position = pushPosition.load (std::memory_order_relaxed);
            }
        }
    }

    /** The consumer thread only. False when nothing is ready. */
    bool pop (Record& out) noexcept
    {
        auto& slot = slots[popPosition % Capacity];

        if (slot.sequence.load (std::memory_order_acquire) != popPosition + 1)
            return false;

        out = slot.record;
        slot.sequence.store (popPosition + Capacity, std::memory_order_release);
        ++popPosition;
        return true;
    }

    /** The consumer thread only: how many records were pushed and not yet popped, some
        perhaps still being written (pop() refuses those). A drain bounded by it takes
        only what was queued when it began. */
    std::size_t waiting() const noexcept
    {
        return pushPosition.load (std::memory_order_acquire) - popPosition;
    }

    /** The consumer thread only: whether a record is ready. */
    bool hasReady() const noexcept
    {
        return slots[popPosition % Capacity].sequence.load (std::memory_order_acquire) == popPosition + 1;
    }

private:
    struct Slot
    {
        std::atomic<std::size_t> sequence { 0 };
        Record record {};
    };

    std::array<Slot, Capacity> slots;
    std::atomic<std::size_t> pushPosition { 0 };
    std::size_t popPosition = 0;
};
