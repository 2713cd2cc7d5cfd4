#pragma once

#include <juce_data_structures/juce_data_structures.h>

class Timeline;

//==============================================================================
/*
    The process-wide state of the timeline views and the coordinate functions that
    the ruler, the lanes, the items and the track areas share. Message thread only.
*/

/** The timeline whose width, header width, tempo track and ruler the coordinate
    functions use; every Timeline makes itself this when built. May be null. */
extern Timeline* currentTimeline;

/** Nonzero: the time axis is linear in seconds; 0: linear in ticks (musical). The
    main timeline loads it from `gridMode`; the tempo editor sets 1. */
extern int absoluteTimeMode;

/** Visible range in seconds and in ticks; both are kept current in either mode by
    whichever grid ruler recalculated last. */
extern double viewStartSeconds;
extern double viewEndSeconds;
extern int viewStartTicks;
extern int viewEndTicks;

/** Pixels per second on a seconds axis, pixels per 1000 ticks on a musical one. */
extern float viewScale;
/** viewScale x 0.001. */
extern float viewPixelsPerTick;

/** Snap mode copied from the project setting `gridMagnetMode`: 0 snap to the grid
    ("Standard"), 1 magnet to item edges ("Content"), 2 free. */
extern int snapMode;

/** The id of the timeline whose position the shared displays show: 0 the main
    timeline, 1 the tempo editor. Every timeline's `viewSelector` refers to it. */
extern juce::Value activeTimelineView;

/** Seconds of `ticks` in set `setIndex` (negative: the current set) through the
    tempo track of currentTimeline; 0 without one. */
double currentTicksToSeconds (int ticks, int setIndex);

/** Ticks of `seconds` in set `setIndex` (negative: the current set) through the
    tempo track of currentTimeline; 0 without one. */
int currentSecondsToTicks (int setIndex, double seconds);

/** x in the track area of currentTimeline of a tick position (0 when the view is empty
    or there is no current timeline). */
float ticksToX (int ticks);

/** Tick position of an x in the track area of currentTimeline, truncated. */
int xToTicks (int x);

/** Seconds at an x in the track area of currentTimeline (the view start when the
    track area has no width). */
double xToSeconds (double x);

/** Snaps ticks by the snap mode: `bypass` (the Command key) or mode 2 keeps them;
    mode 1 takes `candidate` (>= 0) when it lies less than 6 pixels away; mode 0 takes
    the nearer grid line of currentTimeline's ruler (the later on a tie), or the
    candidate (> 0) when it is not farther away than that line.
*/
int snapTicks (int ticks, bool bypass, int candidate);

/** The ticks at x of the track area, snapped without a candidate. */
int xToSnappedTicks (bool bypassSnap, float x);
