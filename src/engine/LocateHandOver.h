#pragma once

#include "engine/WakeWord.h"
#include "tracks/SequenceLock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

//==============================================================================
/** A locate as the event thread receives it: the set and the position travel together.
    `order` numbers the locates of every thread (see nextLocateOrder()): of two
    records, the one with the greater order was handed over later. */
struct SeekRecord
{
    std::uint64_t setIndex = 0;
    double seconds = 0.0;
    std::uint64_t order = 0;
};

static_assert (sizeof (SeekRecord) == 24);

/** The order of the next locate handed over, from any thread, the audio callback
    included (one lock-free increment). */
inline std::uint64_t nextLocateOrder() noexcept
{
    static std::atomic<std::uint64_t> counter { 0 };
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free);
    return counter.fetch_add (1, std::memory_order_relaxed) + 1;
}

/** Of the locates the message side and the audio callback handed over, the later one. */
inline const SeekRecord& laterLocate (const SeekRecord& a, const SeekRecord& b) noexcept
{
    return b.order > a.order ? b : a;
}

//==============================================================================
/** A seek handed to the audio callback, from any thread. A seek is pending while the
    record's version differs from the one the callback took last, so any position,
    negative ones included, is a seek. */
class PendingSeek
{
public:
    /** Any thread: asks the callback to play from `seconds` at its next block. */
    void request (double seconds) noexcept { record.store (seconds); }

    /** Audio thread: the seek stored since the last one taken, if any. A record
        busy through every try is taken by the next block. */
    bool take (double& seconds) noexcept
    {
        double value = 0.0;
        std::uint64_t version = 0;

        if (! record.tryLoad (value, version) || version == takenVersion.load (std::memory_order_relaxed))
            return false;

        takenVersion.store (version, std::memory_order_release);
        seconds = value;
        return true;
    }

    /** Any thread: the position of a seek not taken yet. */
    bool peek (double& seconds) const noexcept
    {
        double value = 0.0;
        std::uint64_t version = 0;

        if (! record.tryLoad (value, version) || version == takenVersion.load (std::memory_order_acquire))
            return false;

        seconds = value;
        return true;
    }

    bool isPending() const noexcept { double ignored; return peek (ignored); }

    /** Any thread: the position of a seek not taken yet, NaN when none. */
    double pendingSeconds() const noexcept
    {
        double seconds = 0.0;
        return peek (seconds) ? seconds : std::numeric_limits<double>::quiet_NaN();
    }

private:
    SequenceLock<double> record;
    std::atomic<std::uint64_t> takenVersion { 0 };
};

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
    PendingSeek* pendingSeek = nullptr;
    EventThreadSeek* eventThread = nullptr;
    std::atomic<bool>* jumpFlag = nullptr;
};

/**
    The part of a locate that every thread may run: clamps `seconds` to
    maxLocateSeconds (no lower bound), stores it as the playhead and the jump-back
    position, asks the audio callback to seek there (unless `seekCallback` is
    false: the callback moved there itself), hands the event thread the played set
    with the position, stamped `stampMs`, and raises the jump flag.
    Stores and a wake of the event thread only: never blocks, allocates or posts.
    Returns the clamped position.
*/
inline double handOverLocate (const LocateTargets& targets, double seconds, int playedSet,
                              std::uint32_t stampMs, bool seekCallback = true) noexcept
{
    const double p = std::min (seconds, maxLocateSeconds);

    if (targets.positionSeconds != nullptr)
        targets.positionSeconds->store (p);

    if (targets.returnPosition != nullptr)
        targets.returnPosition->store (p);

    if (seekCallback && targets.pendingSeek != nullptr)
        targets.pendingSeek->request (p);

    if (targets.eventThread != nullptr)
    {
        targets.eventThread->seekRecord.store ({ static_cast<std::uint64_t> (playedSet), p, nextLocateOrder() });
        targets.eventThread->seekStampMs.store (stampMs, std::memory_order_release);
        wakeEventThreads();
    }

    if (targets.jumpFlag != nullptr)
        targets.jumpFlag->store (true);

    return p;
}
