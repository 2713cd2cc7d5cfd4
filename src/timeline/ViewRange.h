#pragma once

//==============================================================================
/**
    What the timeline views show: the time axis and the visible range, kept by
    whichever grid ruler recalculated last. Message thread only.
*/
struct ViewRange
{
    /** 1: the axis is linear in seconds; 0: linear in ticks. */
    int timeAxisInSeconds = 0;
    /** Visible range in seconds and in ticks; both are kept current in either mode. */
    double viewStartSeconds = 0.0;
    double viewEndSeconds = 1.0;
    int viewStartTicks = 0;
    int viewEndTicks = 1;
    /** Pixels per second on a seconds axis, pixels per 1000 ticks on a musical one. */
    float viewScale = 1.0f;
    /** viewScale x 0.001. */
    float viewPixelsPerTick = 0.001f;
};

/** The process-wide view range. */
extern ViewRange viewRange;

/** x in the track area of activeTimeline of a tick position (0 when the view is empty
    or there is no active timeline). */
float ticksToX (int ticks);

/** Tick position of an x in the track area of activeTimeline, truncated. */
int xToTicks (int x);

/** Seconds at an x in the track area of activeTimeline (the view start when the
    track area has no width). */
double xToSeconds (double x);

/** Snaps ticks by the snap mode: `bypass` (the Command key) or mode 2 keeps them;
    mode 1 takes `candidate` (>= 0) when it lies less than 6 pixels away; mode 0 takes
    the nearer grid line of activeTimeline's ruler (the later on a tie), or the
    candidate (> 0) when it is not farther away than that line.
*/
int snapTicks (int ticks, bool bypass, int candidate);

/** The ticks at x of the track area, snapped without a candidate. */
int xToSnappedTicks (bool bypassSnap, float x);
