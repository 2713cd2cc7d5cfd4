#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

class TempoMap;

//==============================================================================
/**
    What the coordinate functions below measure against: the width of a timeline
    view's track area, the tempo map its axis converts through and its ruler's grid.
    `Timeline` implements it; the lanes, items, rulers and track areas that convert
    positions need nothing else of the view. Message thread only.
*/
class ViewAxis
{
public:
    virtual ~ViewAxis() = default;

    /** Width in pixels of the track area (the view less its lane headers), never negative. */
    virtual int getTrackAreaWidth() const noexcept = 0;
    /** The tempo map of the view's own tempo lane; null without one. */
    virtual const TempoMap* axisTempoMap() const noexcept = 0;
    /** The ruler's grid line at or before `ticks` (at or after with `up`), at the
        ruler's adaptive step; none without a ruler. */
    virtual std::optional<int> axisGridLine (int ticks, bool up) const = 0;
};

//==============================================================================
/*
    The process-wide state of the timeline views and the coordinate functions that
    the ruler, the lanes, the items and the track areas share. Message thread only.
*/

/** The view whose track area, tempo map and ruler the coordinate functions use; every
    Timeline makes itself this when built, and the tempo editor's host switches it
    between the main timeline and the editor. May be null. */
extern ViewAxis* currentTimeline;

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
    tempo map of currentTimeline; 0 without one. */
double currentTicksToSeconds (int ticks, int setIndex);

/** Ticks of `seconds` in set `setIndex` (negative: the current set) through the
    tempo map of currentTimeline; 0 without one. */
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
