#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    The frame-rate index used by every timecode text, display and generator:
        0 = 24 fps, 1 = 25 fps, 2 = 29.97 fps drop-frame, 3 = 30 fps.
    Any other value reads as 30 fps.

    Two stored encodings exist in the project tree:
    - Counted from 0, the index itself: `fpsType` of `projectSettings` (the project
      frame rate).
    - Counted from 1 (1 = 24, 2 = 25, 3 = 29.97 drop-frame, 4 = 30): `fpsType` of a
      `timecodeTrackNode` (written as the text "1" by default, and as combo ids 1..4
      by the inspector's "Frame rate" row), `fpsType` of a `timecodeContentNode` (an
      item runs at its track's rate), and `ltcFpsIndex` of `externalSync`.
    Values of the second kind pass through fpsTypeFromProperty / fpsTypeToProperty,
    and nowhere else.
*/
using FpsType = int;

namespace FpsTypes
{
inline constexpr FpsType fps24 = 0;
inline constexpr FpsType fps25 = 1;
inline constexpr FpsType fps2997DropFrame = 2;
inline constexpr FpsType fps30 = 3;
} // namespace FpsTypes

/** Reads a property counted from 1 (int, double or text such as "1") as an FpsType.
    Values below 1, a missing property and values that are no number (NaN, "abc") read
    as the default 24 fps, values above 4 as 30 fps.
*/
FpsType fpsTypeFromProperty (const juce::var& storedValue);

/** The value to store in a property counted from 1; indices outside 0..3 store as 30 fps. */
int fpsTypeToProperty (FpsType fpsType) noexcept;

/** Frames counted per second of timecode: 24, 25, 30 (29.97 drop-frame counts its labels
    at 30) and 30; any other index gives 30.
*/
int framesPerSecond (FpsType fpsType) noexcept;

/** Real frames per second: 29.970029970029973 (30000 / 1001) for drop-frame, else as
    framesPerSecond.
*/
double exactFramesPerSecond (FpsType fpsType) noexcept;
