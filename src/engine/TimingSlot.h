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
};

/** The callback's two slots, written alternately; each crosses threads through a
    sequence lock, so a copy never mixes two blocks. */
using TimingSlotPair = std::array<SequenceLock<TimingSlot>, 2>;

/** True when millisecond stamp `a` is later than `b`, across the counter's wrap. */
inline bool isLaterMs (std::uint32_t a, std::uint32_t b) noexcept
{
    return static_cast<std::int32_t> (a - b) > 0;
}

/** A copy of the slot written last: the one with the later `timeMs`, slot 0 on a tie. */
inline TimingSlot readNewerTimingSlot (const TimingSlotPair& slots) noexcept
{
    const auto first = slots[0].load();
    const auto second = slots[1].load();
    return isLaterMs (second.timeMs, first.timeMs) ? second : first;
}
