#pragma once

#include "engine/BlockTrackList.h"
#include "engine/WakeWord.h"
#include "tracks/SnapshotHandOver.h"

#include <memory>
#include <type_traits>
#include <vector>

//==============================================================================
/** The reader threads of the published lane list, one reader slot each. */
enum class TrackListReader : int
{
    audio = 0, ///< the audio device callback
    event = 1, ///< the event thread "digital_collector"
    ltc   = 2  ///< the LTC generation thread "smpte"
};

//==============================================================================
/**
    The lane list as the real-time threads walk it: an immutable copy of the
    main timeline's `tracks`, published by the message thread. Its shared
    pointers keep every listed lane alive, so a lane removed from `tracks`
    lives until the last list that holds it is released, on the message thread.
*/
template <typename Lane>
struct TrackListSnapshotOf
{
    std::vector<std::shared_ptr<Lane>> tracks;
};

//==============================================================================
/**
    Publishes the lane list to the audio callback, the event thread and the
    LTC thread, each through a reader slot of its own (SnapshotHandOver: a
    reader marks the list and re-reads the published pointer, so it never
    walks a list that was just released).

    publish() and releaseRetired() belong to the message thread; take()/drop()
    and the BlockTrackList calls to the slot's one reader thread.

    `Lane` provides `std::atomic<double> levelMeter` and
    `std::atomic<bool> meterRepaintRequested` for the meter decay of a
    stopped block. Header-only and free of JUCE so that the ThreadSanitizer
    program builds it with a lane of its own.
*/
template <typename Lane>
class TrackListPublication : public BlockTrackList
{
public:
    using Snapshot = TrackListSnapshotOf<Lane>;
    static constexpr int numReaders = 3;

    //==============================================================================
    // Message thread

    /** Publishes a copy of `lanes`. True when a replaced list was kept for a reader
        still walking it: the caller then schedules releaseRetired(). An allocation
        failure throws before anything is published. */
    bool publish (const std::vector<std::shared_ptr<Lane>>& lanes)
    {
        auto fresh = std::make_shared<Snapshot>();
        fresh->tracks = lanes;
        const auto retired = handOver.publish (std::move (fresh));
        wakeEventThreads();
        return retired;
    }

    /** Releases kept lists whose reader has moved on (which may destroy lanes). True
        while a reader is still inside one: test again on a later turn, never wait. */
    bool releaseRetired() { return handOver.releaseRetired(); }

    bool hasRetiredLists() const noexcept { return handOver.hasRetiredSnapshots(); }

    /** The newest list; null before the first publication. */
    const Snapshot* getPublished() const noexcept { return handOver.getPublished().get(); }

    //==============================================================================
    // Reader threads

    /** Marks and returns the newest list in `reader`'s slot, null when none was
        published. Pair with drop() at the end of the pass. */
    const Snapshot* take (TrackListReader reader) noexcept { return handOver.take (static_cast<int> (reader)); }
    void drop (TrackListReader reader) noexcept { handOver.drop (static_cast<int> (reader)); }

    /** Take for a whole pass, drop when it ends. */
    class ScopedRead
    {
    public:
        ScopedRead (TrackListPublication& p, TrackListReader r) noexcept : publication (p), reader (r), list (p.take (r)) {}
        ~ScopedRead() { publication.drop (reader); }

        ScopedRead (const ScopedRead&) = delete;
        ScopedRead& operator= (const ScopedRead&) = delete;

        const Snapshot* get() const noexcept { return list; }
        explicit operator bool() const noexcept { return list != nullptr; }

    private:
        TrackListPublication& publication;
        TrackListReader reader;
        const Snapshot* list;
    };

    //==============================================================================
    // BlockTrackList: the audio thread's slot

    bool markForBlock() noexcept override
    {
        blockList = take (TrackListReader::audio);
        return blockList != nullptr;
    }

    void decayMeters (float factor) noexcept override
    {
        if (blockList == nullptr)
            return;

        for (const auto& lane : blockList->tracks)
        {
            if (lane == nullptr)
                continue;

            const auto level = lane->levelMeter.load (std::memory_order_relaxed) * (double) factor;
            lane->levelMeter.store (level, std::memory_order_relaxed);

            if (level > 0.0001)
                lane->meterRepaintRequested.store (true, std::memory_order_relaxed);
        }
    }

    void releaseBlock() noexcept override
    {
        blockList = nullptr;
        drop (TrackListReader::audio);
    }

    int getNumBlockLanes() const noexcept override
    {
        if constexpr (std::is_same_v<Lane, TimelineTrack>)
            return blockList != nullptr ? (int) blockList->tracks.size() : 0;
        else
            return 0;
    }

    TimelineTrack* getBlockLane (int index) const noexcept override
    {
        if constexpr (std::is_same_v<Lane, TimelineTrack>)
            return blockList->tracks[(size_t) index].get();
        else
            return ((void) index, nullptr);
    }

    /** The list the audio thread marked for its current block (audio thread only). */
    const Snapshot* getBlockList() const noexcept { return blockList; }

private:
    SnapshotHandOver<Snapshot, numReaders> handOver;
    const Snapshot* blockList = nullptr; // audio thread
};
