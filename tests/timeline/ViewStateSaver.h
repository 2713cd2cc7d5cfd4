#pragma once

#include "tracks/ViewAxis.h"

//==============================================================================
/** The process-wide view values as a test found them; restore() puts them back. */
struct ViewStateSaver
{
    int axis = absoluteTimeMode;
    double startSeconds = viewStartSeconds, endSeconds = viewEndSeconds;
    int startTicks = viewStartTicks, endTicks = viewEndTicks;
    float scale = viewScale, pixelsPerTick = viewPixelsPerTick;

    void restore() const
    {
        absoluteTimeMode = axis;
        viewStartSeconds = startSeconds;
        viewEndSeconds = endSeconds;
        viewStartTicks = startTicks;
        viewEndTicks = endTicks;
        viewScale = scale;
        viewPixelsPerTick = pixelsPerTick;
    }
};

/** Puts the view values back to their start-up values: a musical axis over ticks 0..1. */
inline void resetViewState()
{
    absoluteTimeMode = 0;
    viewStartSeconds = 0.0;
    viewEndSeconds = 1.0;
    viewStartTicks = 0;
    viewEndTicks = 1;
    viewScale = 1.0f;
    viewPixelsPerTick = 0.001f;
}
