#pragma once

#include "tempo/SignaturePoint.h"

#include <juce_core/juce_core.h>

//==============================================================================
/**
    Reading one set's signature parts (sorted by `bars` after the track's rebuild).

    A set without parts reads as 4/4 from bar 0 in every lookup. Ticks per bar =
    numerator x 1920 / denominator (integer arithmetic); 480 ticks per quarter note.
*/
namespace SignatureMap
{
/** The signature that applies at a position, and where its part starts. */
struct PartAt
{
    int numerator = 4;
    int denominator = 4;
    double startBeat = 0.0;         // quarter notes from the set's start
    int startBar = 0;
    int startTick = 0;
    double nextStartBeat = -1.0;    // start of the following part; < 0 when this is the last
    const SignaturePoint* part = nullptr; // null for a set without parts

    int ticksPerBar() const noexcept { return numerator * 1920 / denominator; }
    bool hasNext() const noexcept { return nextStartBeat >= 0.0; }
};

/** Quarter lookup: from the last part back, the first whose startBeat is not above
    `quarters`; the last part when none is (a position before the first part).
*/
PartAt atQuarters (const juce::OwnedArray<SignaturePoint>& parts, double quarters) noexcept;

/** Tick lookup: the only part of a set applies from tick 0 and bar 0 whatever its
    stored start; with several, the part before the first one (from the second on)
    whose start tick is above `ticks`, the last when none is.
*/
PartAt atTick (const juce::OwnedArray<SignaturePoint>& parts, int ticks) noexcept;

/** Bar index (0-based) of a tick by the tick lookup; a position up to 10 ticks before
    a bar line counts as that bar. Negative before the set's start; callers clamp.
*/
int barAtTick (const juce::OwnedArray<SignaturePoint>& parts, int ticks) noexcept;
} // namespace SignatureMap

/** "4/4": both numbers in decimal, a "-" before a negative one. */
juce::String signatureToString (int numerator, int denominator);
