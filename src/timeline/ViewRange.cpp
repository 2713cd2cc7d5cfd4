#include "timeline/ViewRange.h"

#include "timeline/Timeline.h"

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

        return (float) ((activeTicksToSeconds (ticks, -1) - viewRange.viewStartSeconds) / span * width);
    }

    const auto span = (double) viewRange.viewEndTicks - (double) viewRange.viewStartTicks;

    if (span == 0.0)
        return 0.0f;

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
        return activeSecondsToTicks (-1, x / width * (viewRange.viewEndSeconds - viewRange.viewStartSeconds)
                                             + viewRange.viewStartSeconds);

    return viewRange.viewStartTicks
         + (int) ((double) (viewRange.viewEndTicks - viewRange.viewStartTicks) * x / width);
}
