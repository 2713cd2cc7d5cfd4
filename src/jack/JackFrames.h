#pragma once

#include <jack/types.h>

#include <cmath>
#include <cstdint>

//==============================================================================
/*
    JACK's frame counter (jack_last_frame_time, jack_time_to_frames) is 32 bits wide
    and wraps while the server runs on: after 24.86 hours at 48 kHz, 12.4 hours at
    96 kHz. Touring rigs leave a server running for days, so two of its frame times
    are only ever compared through their difference taken as a signed 32-bit number,
    which stays right across the wrap while the two are less than 2^31 frames apart
    (12.4 hours at 48 kHz). Widening each to 64 bits first would not: a frame just
    before the wrap would then lie four billion frames after one just past it.
*/
namespace JackFrames
{
/** Frames from `from` to `to` on the server's counter; negative when `to` is the
    earlier of the two. */
constexpr std::int32_t between (jack_nframes_t from, jack_nframes_t to) noexcept
{
    return static_cast<std::int32_t> (static_cast<std::uint32_t> (to - from));
}

/** The time on JACK's clock (microseconds) at which `frame` passed, given a cycle
    that started at frame `cycleStart` at `cycleStartMicros`; `frame` may lie before
    or after that start, across the counter's wrap. */
inline std::int64_t microsAtFrame (jack_nframes_t frame, jack_nframes_t cycleStart, std::int64_t cycleStartMicros,
                                   double sampleRate) noexcept
{
    return cycleStartMicros + std::llround ((double) between (cycleStart, frame) * 1.0e6 / sampleRate);
}
} // namespace JackFrames
