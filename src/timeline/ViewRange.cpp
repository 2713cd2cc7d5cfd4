/*
 * Converts between x positions, ticks and seconds for the active timeline, and snaps tick
 * positions. The conversions are linear over the shared view range, either in seconds or in ticks;
 * on a seconds axis, ticks go through the tempo track. Snapping builds on them: x becomes ticks,
 * then the snap mode picks the result.
 */
#include "timeline/ViewRange.h"

#include "app/ProcessWideState.h"
#include "tempo/BpmTrack.h"
#include "tempo/GridComponent.h"
#include "timeline/Timeline.h"

#include <cmath>
#include <cstdlib>

ViewRange viewRange;

float ticksToX (int ticks)
{
    if (activeTimeline == nullptr)
        return 0.0f;

    const auto width = (double) activeTimeline->getTrackAreaWidth();

    if (viewRange.timeAxisInSeconds == 1)
    {
        const auto span = viewRange.viewEndSeconds - viewRange.viewStartSeconds;

        if (span == 0.0)
            return 0.0f;

        // The tempo track directly: this runs for every item and line on every paint.
        const auto* tempo = activeTimeline->tempoTrack;
        const double seconds = tempo != nullptr ? tempo->ticksToSeconds (ticks, -1) : 0.0;
        return (float) ((seconds - viewRange.viewStartSeconds) / span * width);
    }

    const auto span = (double) viewRange.viewEndTicks - (double) viewRange.viewStartTicks;

    if (span == 0.0)
        return 0.0f;

    // With 0 to 4000 ticks visible over 800 pixels, tick 1000 lands at x = 200. The subtraction is
    // done in double, so distant ticks cannot overflow an int.
    return (float) (((double) ticks - viewRange.viewStartTicks) / span * width);
}

int xToTicks (int x)
{
    if (activeTimeline == nullptr)
        return 0;

    const auto width = (double) activeTimeline->getTrackAreaWidth();

    if (width <= 0.0)
        return viewRange.timeAxisInSeconds == 1 ? 0 : viewRange.viewStartTicks;

    if (viewRange.timeAxisInSeconds == 1)
    {
        const auto* tempo = activeTimeline->tempoTrack;
        return tempo != nullptr ? tempo->secondsToTicks (-1, x / width * (viewRange.viewEndSeconds - viewRange.viewStartSeconds)
                                                                 + viewRange.viewStartSeconds)
                                : 0;
    }

    // The cast truncates the offset, not the sum, so positions on either side of the view start
    // round towards it.
    return viewRange.viewStartTicks
         + (int) ((double) (viewRange.viewEndTicks - viewRange.viewStartTicks) * x / width);
}

double xToSeconds (double x)
{
    const double width = activeTimeline != nullptr ? (double) activeTimeline->getTrackAreaWidth() : 0.0;

    if (viewRange.timeAxisInSeconds == 1)
    {
        if (width <= 0.0)
            return viewRange.viewStartSeconds;

        return viewRange.viewStartSeconds + (viewRange.viewEndSeconds - viewRange.viewStartSeconds) * x / width;
    }

    if (width <= 0.0)
        return activeTicksToSeconds (viewRange.viewStartTicks, -1);

    const double ticks = viewRange.viewStartTicks + ((double) viewRange.viewEndTicks - viewRange.viewStartTicks) * x / width;
    // Clamped before the cast, because converting a double outside the int range is undefined.
    return activeTicksToSeconds ((int) juce::jlimit (-2147483648.0, 2147483647.0, std::trunc (ticks)), -1);
}

int snapTicks (int ticks, bool bypass, int candidate)
{
    if (bypass || snapMode == 2)
        return ticks;

    if (snapMode == 1)
    {
        if (candidate < 0)
            return ticks;

        // The distance is measured in pixels, so the reach in ticks follows the zoom: at 0.2
        // pixels per tick a candidate 25 ticks away (5 pixels) is taken, one 35 ticks away (7
        // pixels) is not.
        return std::abs (ticksToX (candidate) - ticksToX (ticks)) < 6.0f ? candidate : ticks;
    }

    auto* grid = activeTimeline != nullptr ? activeTimeline->grid.get() : nullptr;

    if (grid == nullptr)
        return ticks;

    const int down = grid->snapTicksToGrid (ticks, false, true, -1.0);
    const int up = grid->snapTicksToGrid (ticks, true, true, -1.0);
    const auto distance = [ticks] (int line) { return std::llabs ((long long) line - ticks); };

    int result;
    // With lines at 960 and 1920, tick 1440 is 480 from both; the strict comparison then gives
    // 1920.
    if (ticks <= down)
        result = down;
    else
        result = distance (down) < distance (up) ? down : up;

    // A candidate wins a tie with the grid line. Unlike in mode 1, a candidate at tick 0 is
    // ignored here.
    if (candidate > 0 && distance (candidate) <= distance (result))
        return candidate;

    return result;
}

int xToSnappedTicks (bool bypassSnap, float x)
{
    if (viewRange.timeAxisInSeconds == 1)
    {
        if (activeTimeline == nullptr || activeTimeline->tempoTrack == nullptr)
            return 0;

        // This path keeps the fraction of x, while the tick axis below cuts x to a whole pixel
        // first.
        const int t = activeSecondsToTicks (-1, xToSeconds (x));
        const int s = snapTicks (t, bypassSnap, -1);
        return activeSecondsToTicks (-1, activeTicksToSeconds (s, -1));
    }

    return snapTicks (xToTicks ((int) x), bypassSnap, -1);
}
