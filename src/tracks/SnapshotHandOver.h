#pragma once

#include <array>
#include <atomic>
#include <cassert>
#include <memory>
#include <vector>

//==============================================================================
/**
    Hands immutable snapshots from the message thread to real-time readers
    without locks.

    The message thread publishes a new snapshot whenever the data changes and
    frees old ones; each reader thread owns one ReaderBlock and only marks the
    snapshot it walks. A reader never allocates, frees, locks or waits.

    Take: the reader marks the pointer it read from `current` as `inUse`, then
    reads `current` again and starts over when it changed in between. A
    publisher that swaps `current` and then finds a reader marked in the old
    snapshot keeps that snapshot alive in the reader's `retired`; either the
    reader's re-read sees the new pointer, or the publisher's check sees the
    mark (both sides use sequentially consistent operations), so a snapshot is
    never freed or rewritten while a reader is inside it. A reader dereferences
    only a pointer its re-read found still current.

    Every shared_ptr (published, retired and spare) is touched on the
    publishing thread only, so the last reference to any snapshot is always
    dropped there.

    publishCopy() serves small snapshots published often (a clock every
    millisecond): it copies the value into a snapshot object of the hand-over's
    own, reusing one that no reader can reach any more instead of allocating.
    An object is reused only once a check after it stopped being current found
    no reader marked in it, or its reader left it; a reader that reads a stale
    pointer before that check and marks it afterwards re-reads `current` and
    never touches the object. Snapshots handed in through publish() are never
    reused.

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
        std::shared_ptr<const Snapshot> retired;        // publisher: kept while the reader may be in it
        std::atomic<const Snapshot*> inUse { nullptr };   // written by the reader
        bool retiredIsOwn = false;                      // publisher: `retired` came from publishCopy()
    };

    SnapshotHandOver() = default;
    SnapshotHandOver (const SnapshotHandOver&) = delete;
    SnapshotHandOver& operator= (const SnapshotHandOver&) = delete;

    //==============================================================================
    // Message thread (the one publishing thread)

    /** Makes `fresh` the snapshot readers take from now on.
        Returns true when an older snapshot had to be kept for a reader still
        inside it: the caller then schedules a release pass.
    */
    bool publish (std::shared_ptr<const Snapshot> fresh)
    {
        return exchangePublished (std::move (fresh), false);
    }

    /** As publish(), with a copy of `value` in a snapshot object the hand-over
        owns: one no reader can reach any more is reused, so that steady
        publication allocates nothing. Meant for small values published often;
        it may be mixed with publish().
    */
    bool publishCopy (const Snapshot& value)
    {
        std::shared_ptr<Snapshot> fresh;

        if (! spares.empty())
        {
            fresh = std::move (spares.back());
            spares.pop_back();
            *fresh = value;
        }
        else
        {
            fresh = std::make_shared<Snapshot> (value);
        }

        return exchangePublished (std::move (fresh), true);
    }

    /** Frees retired snapshots whose reader has left them.
        Returns true while some reader is still inside one: the caller then
        schedules another pass instead of waiting.
    */
    bool releaseRetired()
    {
        if (retiredCount == 0)
            return false;

        const auto* newest = current.load (std::memory_order_relaxed); // stored by this thread only
        bool stillPending = false;

        for (auto& block : blocks)
        {
            if (block.retired == nullptr)
                continue;

            const auto* inUse = block.inUse.load (std::memory_order_seq_cst);

            if (inUse != nullptr && inUse != newest)
            {
                stillPending = true;
                continue;
            }

            discard (std::move (block.retired), block.retiredIsOwn);
            block.retired = nullptr;
            --retiredCount;
        }

        return stillPending;
    }

    /** The newest snapshot (message thread). Null before the first publication. */
    const std::shared_ptr<const Snapshot>& getPublished() const noexcept { return published; }

    bool hasRetiredSnapshots() const noexcept { return retiredCount > 0; }

    const ReaderBlock& getReaderBlock (int reader) const noexcept { return blocks[(size_t) reader]; }

    //==============================================================================
    // Reader threads: each reader index belongs to exactly one thread.

    /** Marks and returns the newest snapshot, or null when none was published.
        Pair every call with drop(), also on early exits (see ScopedRead).
    */
    const Snapshot* take (int reader) noexcept
    {
        auto& block = blocks[(size_t) reader];
        auto* p = current.load (std::memory_order_seq_cst);

        for (;;)
        {
            // An exchange, not a store: a later mark continues the release sequence
            // of drop(), so a publisher that reads it also sees the reader's reads of
            // the snapshot it dropped as done.
            block.inUse.exchange (p, std::memory_order_seq_cst);
            auto* again = current.load (std::memory_order_seq_cst);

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
    //==============================================================================
    /** Spare objects publishCopy() keeps at most: enough for the published one,
        one per reader and one being filled. */
    static constexpr size_t maxSpares = (size_t) NumReaders + 2;

    bool exchangePublished (std::shared_ptr<const Snapshot> fresh, bool freshIsOwn)
    {
        auto old = std::move (published);
        const auto oldIsOwn = publishedIsOwn;
        published = std::move (fresh);
        publishedIsOwn = freshIsOwn;

        current.exchange (published.get(), std::memory_order_seq_cst);

        if (old == nullptr)
            return false;

        bool retiredAny = false;

        for (auto& block : blocks)
        {
            if (block.inUse.load (std::memory_order_seq_cst) != old.get())
                continue;

            // The reader is in `old` now, so it has left what it was kept for before.
            if (block.retired != nullptr)
                discard (std::move (block.retired), block.retiredIsOwn);
            else
                ++retiredCount;

            block.retired = old;
            block.retiredIsOwn = oldIsOwn;
            retiredAny = true;
        }

        discard (std::move (old), oldIsOwn); // freed or kept as a spare unless a block kept it
        return retiredAny;
    }

    /** Drops one reference to a snapshot no reader is in; the hand-over's own
        objects become spares once nothing else refers to them. */
    void discard (std::shared_ptr<const Snapshot>&& snapshot, bool isOwn)
    {
        if (! isOwn || snapshot.use_count() != 1)
        {
            snapshot.reset();
            return;
        }

        if (spares.capacity() < maxSpares)
            spares.reserve (maxSpares);

        if (spares.size() < maxSpares)
            spares.push_back (std::const_pointer_cast<Snapshot> (std::move (snapshot)));
        else
            snapshot.reset();
    }

    std::atomic<const Snapshot*> current { nullptr }; // written by the publisher, read by every reader
    std::shared_ptr<const Snapshot> published;
    bool publishedIsOwn = false;
    std::array<ReaderBlock, (size_t) NumReaders> blocks;
    int retiredCount = 0; // blocks holding a retired snapshot
    std::vector<std::shared_ptr<Snapshot>> spares;
};
