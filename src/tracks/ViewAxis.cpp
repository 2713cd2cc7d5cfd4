/*
 * Converts between pixels, ticks and seconds for the current timeline view and snaps positions.
 * Both directions interpolate linearly over the visible range, in seconds or in ticks depending on
 * absoluteTimeMode; the tempo map links the two units. The functions read shared globals, so the
 * current view and its range must be set before they are called. Without a current view they fall
 * back to fixed values or to the unsnapped input.
 */
#include "tracks/ViewAxis.h"

#include "tempo/TempoMap.h"

#include <cmath>
#include <cstdlib>

ViewAxis* currentTimeline = nullptr;
int absoluteTimeMode = 0;
double viewStartSeconds = 0.0;
double viewEndSeconds = 1.0;
int viewStartTicks = 0;
int viewEndTicks = 1;
float viewScale = 1.0f;
float viewPixelsPerTick = 0.001f;
int snapMode = 0;
juce::Value activeTimelineView { juce::var (0) };

double currentTicksToSeconds (int ticks, int setIndex)
{
    if (const auto* tempo = currentTimeline != nullptr ? currentTimeline->axisTempoMap() : nullptr)
        return tempo->ticksToSeconds (ticks, setIndex);

    return 0.0;
}

int currentSecondsToTicks (int setIndex, double seconds)
{
    if (const auto* tempo = currentTimeline != nullptr ? currentTimeline->axisTempoMap() : nullptr)
        return tempo->secondsToTicks (setIndex, seconds);

    return 0;
}

// Nothing is clipped: ticks outside the visible range give a negative x or one beyond the width.
// On a musical axis showing 0 to 1920 over 800 pixels, tick 480 lands at 200.
float ticksToX (int ticks)
{
    if (currentTimeline == nullptr)
        return 0.0f;

    const auto width = (double) currentTimeline->getTrackAreaWidth();

    if (absoluteTimeMode != 0)
    {
        const auto span = viewEndSeconds - viewStartSeconds;

        if (span == 0.0)
            return 0.0f;

        // The tempo map directly: this runs for every item and line on every paint.
        const auto* tempo = currentTimeline->axisTempoMap();
        const double seconds = tempo != nullptr ? tempo->ticksToSeconds (ticks, -1) : 0.0;
        return (float) ((seconds - viewStartSeconds) / span * width);
    }

    // Subtracted as doubles, since the difference of two ints can overflow.
    const auto span = (double) viewEndTicks - (double) viewStartTicks;

    if (span == 0.0)
        return 0.0f;

    return (float) (((double) ticks - viewStartTicks) / span * width);
}

int xToTicks (int x)
{
    if (currentTimeline == nullptr)
        return 0;

    const auto width = (double) currentTimeline->getTrackAreaWidth();

    if (width <= 0.0)
        return absoluteTimeMode != 0 ? 0 : viewStartTicks;

    if (absoluteTimeMode != 0)
    {
        const auto* tempo = currentTimeline->axisTempoMap();
        return tempo != nullptr ? tempo->secondsToTicks (-1, x / width * (viewEndSeconds - viewStartSeconds)
                                                                 + viewStartSeconds)
                                : 0;
    }

    // With 1000 to 3000 visible over 800 pixels, x 300 gives 1000 + 750 = 1750.
    return viewStartTicks
         + (int) ((double) (viewEndTicks - viewStartTicks) * x / width);
}

double xToSeconds (double x)
{
    const double width = currentTimeline != nullptr ? (double) currentTimeline->getTrackAreaWidth() : 0.0;

    if (absoluteTimeMode != 0)
    {
        if (width <= 0.0)
            return viewStartSeconds;

        return viewStartSeconds + (viewEndSeconds - viewStartSeconds) * x / width;
    }

    if (width <= 0.0)
        return currentTicksToSeconds (viewStartTicks, -1);

    const double ticks = viewStartTicks + ((double) viewEndTicks - viewStartTicks) * x / width;
    // Held to the int range first, because casting a larger double to int is undefined.
    return currentTicksToSeconds ((int) juce::jlimit (-2147483648.0, 2147483647.0, std::trunc (ticks)), -1);
}

int snapTicks (int ticks, bool bypass, int candidate)
{
    if (bypass || snapMode == 2)
        return ticks;

    if (snapMode == 1)
    {
        if (candidate < 0)
            return ticks;

        // Measured in pixels, so the catch distance feels the same at every zoom.
        return std::abs (ticksToX (candidate) - ticksToX (ticks)) < 6.0f ? candidate : ticks;
    }

    const auto downLine = currentTimeline != nullptr ? currentTimeline->axisGridLine (ticks, false) : std::nullopt;

    if (! downLine.has_value())
        return ticks;

    const int down = *downLine;
    // Without a line above, the lower one serves as both. currentTimeline is not null here, as a
    // null one has returned already.
    const int up = currentTimeline->axisGridLine (ticks, true).value_or (down);
    const auto distance = [ticks] (int line) { return std::llabs ((long long) line - ticks); };

    int result;
    if (ticks <= down)
        result = down;
    else
        result = distance (down) < distance (up) ? down : up;

    if (candidate > 0 && distance (candidate) <= distance (result))
        return candidate;

    return result;
}

int xToSnappedTicks (bool bypassSnap, float x)
{
    if (absoluteTimeMode != 0)
    {
        if (currentTimeline == nullptr || currentTimeline->axisTempoMap() == nullptr)
            return 0;

        const int t = currentSecondsToTicks (-1, xToSeconds (x));
        const int s = snapTicks (t, bypassSnap, -1);
        return currentSecondsToTicks (-1, currentTicksToSeconds (s, -1));
    }

    // The fraction of x is dropped here, so 10.9 counts as pixel 10; the seconds branch keeps it.
    return snapTicks (xToTicks ((int) x), bypassSnap, -1);
}
