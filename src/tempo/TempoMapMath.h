#pragma once

#include "tempo/BpmPoint.h"

#include <juce_core/juce_core.h>

//==============================================================================
/**
    The arithmetic of a tempo map: segment durations and the two conversions over
    one set's point list. All of it in doubles, in a fixed order of operations, so
    that every caller gets the same bits for the same map.

    480 ticks per quarter note; bpm / 60 is the tempo in quarter notes per second.
    Between two points whose tempos differ the tempo moves exponentially in time.
*/
namespace TempoMapMath
{
constexpr double ticksPerQuarter = 480.0;

/** Seconds from point a to point b of a sorted list, from their beats and tempos. */
double segmentDuration (const BpmPoint& a, const BpmPoint& b) noexcept;

/** Links points sorted by tick into a tempo map: the first at tick, beat and second 0,
    each later one after the one before it, with its beat and start time from it. */
void chainSortedPoints (juce::OwnedArray<BpmPoint>& points) noexcept;

/** Toward zero into a 32-bit int; anything outside that range (or NaN) gives INT_MIN. */
int truncateToInt32 (double value) noexcept;

/** Seconds of a tick position; 0 for an empty list.

    The segment is found by a binary search when `keysAscending` says the points'
    `beat`s never decrease along the list (true after a rebuild), and by a linear
    scan otherwise; both find the same segment.
*/
double ticksToSeconds (const juce::OwnedArray<BpmPoint>& points, int ticks, bool keysAscending) noexcept;

/** Ticks of a time position; 0 for an empty list. As ticksToSeconds, with the
    points' `startTime`s as search keys.
*/
int secondsToTicks (const juce::OwnedArray<BpmPoint>& points, double seconds, bool keysAscending) noexcept;

/** True when `beat` and `startTime` never decrease along the list (NaN counts as a
    decrease), the condition under which the conversions may search binarily.
*/
bool searchKeysAscending (const juce::OwnedArray<BpmPoint>& points) noexcept;
} // namespace TempoMapMath
