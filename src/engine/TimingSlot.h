#pragma once

#include "tracks/SequenceLock.h"

#include <array>
#include <cstdint>

//==============================================================================
/** What one audio block tells video rendering about the clock: written by the audio
    callback once per block, copied by the "playback" thread every millisecond. */
struct TimingSlot
{
    bool playing = false;         // the transport was playing
    float rate = 1.0f;            // the block's effective play rate
    double position = 0.0;        // play position at the block start, seconds
    std::uint32_t timeMs = 0;     // millisecond counter when the slot was written
    /** Counts the blocks that wrote a slot, from 1; 0 = never written. It, not `timeMs`,
        tells which slot was completed last: two blocks may share a millisecond and the
        counter wraps. */
    std::uint64_t blockNumber = 0;
    /** The moment of `timeMs` on the high-resolution counter (Time::getMillisecondCounterHiRes),
        or 0 when the writer runs on a scripted millisecond clock. */
    double timeMsHiRes = 0.0;
};

/** The callback's two slots, written alternately; each crosses threads through a
    sequence lock, so a copy never mixes two blocks. */
using TimingSlotPair = std::array<SequenceLock<TimingSlot>, 2>;

/** True when millisecond stamp `a` is later than `b`, across the counter's wrap. */
inline bool isLaterMs (std::uint32_t a, std::uint32_t b) noexcept
{
    return static_cast<std::int32_t> (a - b) > 0;
}

/** A copy of the slot the callback completed last, into `out`; false when neither
    slot could be copied whole (a writer busy in both throughout). The slot being
    written is always the older one, so the newer one copies at the first try. */
inline bool tryReadNewerTimingSlot (const TimingSlotPair& slots, TimingSlot& out) noexcept
{
    TimingSlot first, second;
    const auto haveFirst = slots[0].tryLoad (first);
    const auto haveSecond = slots[1].tryLoad (second);

    if (haveFirst && haveSecond)
        out = second.blockNumber > first.blockNumber ? second : first;
    else if (haveFirst || haveSecond)
        out = haveFirst ? first : second;
    else
        return false;

    return true;
}

/** As tryReadNewerTimingSlot(), retrying until it succeeds. Not for real-time threads. */
inline TimingSlot readNewerTimingSlot (const TimingSlotPair& slots) noexcept
{
    TimingSlot out;

    while (! tryReadNewerTimingSlot (slots, out)) {}

    return out;
}
