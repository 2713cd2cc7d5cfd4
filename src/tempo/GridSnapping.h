#pragma once

#include "tempo/SignatureMap.h"

#include <juce_core/juce_core.h>

class Timeline;
class SignatureTrack;

//==============================================================================
/*
    Snapping positions to the musical grid of a set and printing them as bars and
    beats. Pure computations over a set's signature parts (and, where seconds are
    involved, a tempo map); message thread, where the maps live.

    Units: ticks (int, 480 per quarter note), quarters (double, ticks / 480), grid
    steps given as steps per quarter note. Snapped positions lie on multiples of
    1/128 quarter note.
*/

/** Snaps a position in quarters, measured from the start of its signature part, to
    the grid of 1 / stepsPerQuarter quarters (or to whole bars when a bar is longer
    than a step, with barMode); stepsPerQuarter must be above 0.
*/
double snapPositionToGrid (bool roundUp, bool barMode, double quarters,
                           float numerator, float denominator, float stepsPerQuarter);

/** Snaps seconds in a set (negative: the current set of the view's signature track)
    to the grid. Seconds go to ticks through the view's tempo map and come back
    through currentTimeline's; 0.0 without a current timeline or its tempo map.
*/
double snapSecondsToGrid (Timeline& view, bool roundUp, bool barMode, int setIndex,
                          double seconds, double stepsPerQuarter);

/** A bar index (0-based) and how far into that bar a position lies (0..1). */
struct BarPosition
{
    int bar = 0;
    float fraction = 0.0f;
};

namespace GridSnapping
{
/** Length in quarters of the group a grid step belongs to: the bar when the step is
    one beat, two steps when it is half a beat, four steps otherwise. */
float groupQuarters (float step, float numerator, float denominator);

/** The step (in steps per quarter) that the adaptive grid uses for a wanted step:
    coarse steps widen to bars or powers of two bars, beats split in powers of two;
    fine steps of less than about a beat stay. Single precision, as the ruler draws.
*/
float adaptiveStepsPerQuarter (float stepsPerQuarter, float numerator, float denominator);

/** Snaps ticks to the grid of one set. A negative stepsPerQuarter means the ruler's
    own `rulerStepsPerQuarter` with adaptive on; adaptive widens fine steps to what
    the signature makes sensible. Negative ticks give 0; a snapped position never
    passes the start of the next signature part.
*/
int snapTicksToGrid (const juce::OwnedArray<SignaturePoint>& parts, int ticks, bool roundUp,
                     bool adaptive, double stepsPerQuarter, double rulerStepsPerQuarter);

/** The nearer bar line to ticks (the earlier on a tie). The search for the two bar
    lines starts from the position truncated to whole quarter notes.
*/
int snapToNearestBar (const juce::OwnedArray<SignaturePoint>& parts, int ticks);

/** "bar.beat.quarter-beat.sixteenth-beat", each counted from 1: "5.3.1.1". */
juce::String formatMusicalPosition (const juce::OwnedArray<SignaturePoint>& parts, int ticks);

/** Bar and fraction of a tick position by the tick lookup; a position up to 10 ticks
    before a bar line already counts as that bar (the fraction does not).
*/
BarPosition barPositionAtTick (const juce::OwnedArray<SignaturePoint>& parts, int ticks);
} // namespace GridSnapping
