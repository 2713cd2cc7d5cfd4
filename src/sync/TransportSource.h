#pragma once

#include "tracks/SequenceLock.h"

#include <atomic>
#include <cstdint>
#include <mutex>

//==============================================================================
/** Where a followed clock stood at one moment: 16 bytes, read and written whole. */
struct TransportAnchor
{
    float speed = 1.0f;            // 1.0 = nominal
    std::uint32_t arrivalMs = 0;   // millisecond counter at which the anchored frame counts as arrived
    std::uint32_t timecodeMs = 0;  // that frame's timecode in milliseconds
    std::uint32_t arrivalMicros = 0; // microseconds past arrivalMs (0..999)
};

static_assert (sizeof (TransportAnchor) == 16);

//==============================================================================
/**
    One clock the transport can follow: the application's own one, an external
    timecode source or a TCNet deck. The audio callback follows the record that
    `activeTransportSource` points to.

    The anchor crosses threads through a sequence lock: the writing source
    replaces it (or only its speed, through modify()), the audio callback takes
    a copy with tryLoad() while it holds `transportSourceMutex`.
*/
struct TransportSource
{
    /** Timecode on the master axis (external sources and the own record). */
    static constexpr int masterTimeMode = 0;
    /** Time relative to the set named by `setIndex` (TCNet decks); always chased. */
    static constexpr int setRelativeMode = 4;

    explicit TransportSource (int modeToUse = masterTimeMode) noexcept : mode (modeToUse) {}

    TransportSource (const TransportSource&) = delete;
    TransportSource& operator= (const TransportSource&) = delete;

    /** 0 or 4, see above. Set at construction. */
    std::atomic<std::int32_t> mode;

    /** 1 while the record is not yet followable. An external source exchanges it to 0
        just before it hands the record over; a deck sets and clears it by its play state. */
    std::atomic<std::int32_t> awaitingHandOver { 1 };

    /** 0 playing, 1 stopped: the transport state last set while this record was the
        followed one (`MainComponent::setTransportState`). */
    std::atomic<std::int32_t> playState { 1 };

    SequenceLock<TransportAnchor> anchor;

    /** The set a set-relative record's time belongs to; -1 = none. */
    std::atomic<std::int32_t> setIndex { -1 };
};

//==============================================================================
/** Held by whoever rewrites the anchor of a followed record during a re-anchor, or
    the external sync offset; the audio callback only try-locks it. */
extern std::mutex transportSourceMutex;
