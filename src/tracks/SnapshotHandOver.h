#pragma once

#include <array>
#include <atomic>
#include <cassert>
#include <memory>

//==============================================================================
/**
    Hands immutable snapshots from the message thread to real-time readers
    without locks.

    The message thread publishes a new snapshot whenever the data changes and
    frees old ones; each reader thread owns one ReaderBlock and only marks the
    snapshot it walks. A reader never allocates, frees, locks or waits.

    Take: the reader marks the pointer it read from `current` as `inUse`, then
    reads `current` again and starts over when it changed in between. A
    publisher that swaps `current` and then finds the reader marked in the
    old snapshot keeps that snapshot alive in `retired`; either the reader's
    re-read sees the new pointer, or the publisher's check sees the mark (both
    sides use sequentially consistent operations), so a snapshot is never
    freed while a reader is inside it.

    Every shared_ptr (published and retired) is touched on the message thread
    only, so the last reference to any snapshot is always dropped there.

    Header-only and free of JUCE so that the ThreadSanitizer tests build it
    on its own.
*/
template <typename Snapshot, int NumReaders>
class SnapshotHandOver
{
public:
    static_assert (NumReaders >= 1);
    static_assert (std::atomic<const Snapshot*>::is_always_lock_free, "readers must never wait");

    /** One reader thread's view of the hand-over. */
    struct ReaderBlock
    {
        std::shared_ptr<const Snapshot> retired;        // message thread
        std::atomic<const Snapshot*> inUse { nullptr };   // written by the reader
        std::atomic<const Snapshot*> current { nullptr }; // written by the publisher
        bool retirePending = false;                     // message thread
    };

    SnapshotHandOver() = default;
    SnapshotHandOver (const SnapshotHandOver&) = delete;
    SnapshotHandOver& operator= (const SnapshotHandOver&) = delete;

    //==============================================================================
    // Message thread

    /** Makes `fresh` the snapshot readers take from now on.
        Returns true when an older snapshot had to be kept for a reader still
        inside it: the caller then schedules a release pass.
    */
    bool publish (std::shared_ptr<const Snapshot> fresh)
    {
        auto old = std::move (published);
        published = std::move (fresh);

        for (auto& block : blocks)
            block.current.exchange (published.get(), std::memory_order_seq_cst);

        bool retiredAny = false;

        if (old != nullptr)
        {
            for (auto& block : blocks)
            {
                if (block.inUse.load (std::memory_order_seq_cst) == old.get())
                {
                    block.retired = old;
                    block.retirePending = true;
                    retiredAny = true;
                }
            }
        }

        return retiredAny; // `old` is freed here unless a block kept it
    }

    /** Frees retired snapshots whose reader has left them.
        Returns true while some reader is still inside one: the caller then
        schedules another pass instead of waiting.
    */
    bool releaseRetired()
    {
        bool stillPending = false;

        for (auto& block : blocks)
        {
            if (! block.retirePending)
                continue;

            const auto* inUse = block.inUse.load (std::memory_order_seq_cst);

            if (inUse != nullptr && inUse != block.current.load (std::memory_order_seq_cst))
            {
                stillPending = true;
                continue;
            }

            block.retirePending = false;
            block.retired.reset();
        }

        return stillPending;
    }

    /** The newest snapshot (message thread). Null before the first publication. */
    const std::shared_ptr<const Snapshot>& getPublished() const noexcept { return published; }

    bool hasRetiredSnapshots() const noexcept
    {
        for (auto& block : blocks)
            if (block.retirePending)
                return true;

        return false;
    }

    const ReaderBlock& getReaderBlock (int reader) const noexcept { return blocks[(size_t) reader]; }

    //==============================================================================
    // Reader threads: each reader index belongs to exactly one thread.

    /** Marks and returns the newest snapshot, or null when none was published.
        Pair every call with drop(), also on early exits (see ScopedRead).
    */
    const Snapshot* take (int reader) noexcept
    {
        auto& block = blocks[(size_t) reader];
        auto* p = block.current.load (std::memory_order_seq_cst);

        for (;;)
        {
            block.inUse.exchange (p, std::memory_order_seq_cst);
            auto* again = block.current.load (std::memory_order_seq_cst);

            if (again == p)
                return p;

            p = again;
        }
    }

    void drop (int reader) noexcept
    {
        blocks[(size_t) reader].inUse.exchange (nullptr, std::memory_order_seq_cst);
    }

    /** Take on construction, drop on destruction. */
    class ScopedRead
    {
    public:
        ScopedRead (SnapshotHandOver& h, int readerIndex) noexcept
            : handOver (h), reader (readerIndex), snapshot (h.take (readerIndex)) {}

        ~ScopedRead() { handOver.drop (reader); }

        ScopedRead (const ScopedRead&) = delete;
        ScopedRead& operator= (const ScopedRead&) = delete;

        const Snapshot* get() const noexcept { return snapshot; }
        const Snapshot* operator->() const noexcept { return snapshot; }
        explicit operator bool() const noexcept { return snapshot != nullptr; }

    private:
        SnapshotHandOver& handOver;
        int reader;
        const Snapshot* snapshot;
    };

private:
    std::shared_ptr<const Snapshot> published;
    std::array<ReaderBlock, (size_t) NumReaders> blocks;
};
