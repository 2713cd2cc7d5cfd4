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
    double viewStartSeconds = 0.0;
    double viewEndSeconds = 0.0;
    int viewStartTicks = 0;
    int viewEndTicks = 0;
};

/** The process-wide view range. */
extern ViewRange viewRange;

/** x in the track area of activeTimeline of a tick position (0 when the view is empty
    or there is no active timeline). */
float ticksToX (int ticks);

/** Tick position of an x in the track area of activeTimeline, truncated. */
int xToTicks (int x);
