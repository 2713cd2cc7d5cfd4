#pragma once

#include "tracks/SequenceLock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

//==============================================================================
/** A locate as the event thread receives it: the set and the position travel together. */
struct SeekRecord
{
    std::uint64_t setIndex = 0;
    double seconds = 0.0;
};

static_assert (sizeof (SeekRecord) == 16);

/** The event thread's side of a locate: the record, then the millisecond stamp of
    its arrival (written after the record; compared wrap-safely). The event thread
    takes a locate by the record's version: two locates within one millisecond
    carry the same stamp. */
struct EventThreadSeek
{
    SequenceLock<SeekRecord> seekRecord;
    std::atomic<std::uint32_t> seekStampMs { 0 };
};

//==============================================================================
/** The furthest position a locate reaches: 24 hours, the ruler's maximum time. */
constexpr double maxLocateSeconds = 86400.0;

/**
    Where a locate is handed over without locks, from any thread: the playhead,
    the jump-back position, the audio callback's pending seek, the event thread's
    seek record and the jump flag. Null parts are left out.
*/
struct LocateTargets
{
    std::atomic<double>* positionSeconds = nullptr;
    std::atomic<double>* returnPosition = nullptr;
    std::atomic<double>* pendingSeekSeconds = nullptr;
    EventThreadSeek* eventThread = nullptr;
    std::atomic<bool>* jumpFlag = nullptr;
};

/**
    The part of a locate that every thread may run: clamps `seconds` to
    maxLocateSeconds (no lower bound), stores it as the playhead and the jump-back
    position, asks the audio callback to seek there (unless `pendingSeek` is
    false: the callback moved there itself), hands the event thread the played set
    with the position, stamped `stampMs`, and raises the jump flag.
    Stores only: never blocks, allocates or posts. Returns the clamped position.
*/
inline double handOverLocate (const LocateTargets& targets, double seconds, int playedSet,
                              std::uint32_t stampMs, bool pendingSeek = true) noexcept
{
    const double p = std::min (seconds, maxLocateSeconds);

    if (targets.positionSeconds != nullptr)
        targets.positionSeconds->store (p);

    if (targets.returnPosition != nullptr)
        targets.returnPosition->store (p);

    if (pendingSeek && targets.pendingSeekSeconds != nullptr)
        targets.pendingSeekSeconds->store (p);

    if (targets.eventThread != nullptr)
    {
        targets.eventThread->seekRecord.store ({ static_cast<std::uint64_t> (playedSet), p });
        targets.eventThread->seekStampMs.store (stampMs, std::memory_order_release);
    }

    if (targets.jumpFlag != nullptr)
        targets.jumpFlag->store (true);

    return p;
}
