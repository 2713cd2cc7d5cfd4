#pragma once

#include <cstdint>

//==============================================================================
/**
    The LTC of a timecode lane that follows its set's own timecode: synthesised
    directly into the routed channels of each audio block, no ring involved.

    Frame-rate index t (the lane's `fpsType` − 1): 0 = 24, 1 = 25, 2 = 29.97
    drop-frame, 3 = 30, 4 = 23.976, 5 = 29.97 without drop-frame. The last two
    space their frames 1.001 apart in time but draw each frame's 160 half-cells at
    the nominal rate (a short silent gap follows each frame). Levels are ±1.5, added
    to what the channels hold; each frame carries its polarity bit, so every frame
    starts from the same level.

    Audio thread; allocates nothing.
*/
namespace SetTimecodeLtc
{
/** Timecode time of the block start: the set's `timecodeStart` + p0 − the set's start
    position (both taken as 0 when the set's slot is not in use). */
double blockTimecodeSeconds (bool setInUse, double setTimecodeStart, double setStartSeconds, double p0) noexcept;

/** Adds the LTC of the block that starts at timecode time `timecodeSeconds` and plays
    `numSamples` samples at `playRate` and `sampleRate` to each of the channels. */
void synthesise (int fpsIndex, double timecodeSeconds, double playRate, double sampleRate,
                 float* const* channels, int numChannels, int numSamples) noexcept;

/** Start time in seconds of the frame with label k at frame-rate index t. */
double frameStartSeconds (int fpsIndex, std::int64_t label) noexcept;
} // namespace SetTimecodeLtc
