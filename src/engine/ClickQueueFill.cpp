/*
 * Walks a set's grid forward and queues each point found as a beat until enough are waiting. The
 * queue's last beat carries the position from one call to the next, until a reset clears it.
 */
#include "engine/ClickQueueFill.h"

#include "tempo/BpmTrack.h"
#include "tempo/GridComponent.h"
#include "tempo/GridSnapping.h"
#include "tempo/SignatureMap.h"
#include "tempo/SignatureTrack.h"
#include "timeline/Timeline.h"

#include <algorithm>
#include <cmath>

void fillClickQueue (ClickBeatQueue& queue, Timeline& timeline, int set, double fromSeconds)
{
    if (timeline.bpmTrack == nullptr || timeline.signatureTrack == nullptr || timeline.grid == nullptr)
        return;

    for (int attempts = 0; queue.size() < ClickBeatQueue::wanted && attempts < ClickBeatQueue::capacity; ++attempts)
    {
        // After a reset the last beat is -1, so a fromSeconds of 0 or more decides; later the 0.01
        // s step moves the search off the point just queued.
        const auto d = std::max (fromSeconds, queue.lastQueuedBeat + 0.01);

        const auto& parts = timeline.signatureTrack->partsOf (set);
        // Eighths give 8 / 4 = 2 steps per quarter, halves 2 / 4 = 0.5.
        const int denominator = parts.isEmpty() ? 4
                              : SignatureMap::atQuarters (parts, timeline.bpmTrack->secondsToTicks (set, d) / 480.0).denominator;

        // Integer steps per quarter would give none below a quarter note (2/2, 1/1).
        const double division = denominator >= 4 ? (double) (std::min (denominator, 32) / 4) : denominator / 4.0;
        const auto a = snapSecondsToGrid (timeline, true, false, set, d, division);

        if (! std::isfinite (a) || a <= queue.lastQueuedBeat)
            break; // no grid ahead (no tempo map reachable)

        // A point that rounding puts just short of a bar line has a fraction near 1, so both ends
        // count as a bar start.
        const auto bar = timeline.grid->secondsToBarPosition (set, a);
        const bool downbeat = bar.fraction < 0.01f || bar.fraction > 0.99f;

        if (! queue.push ({ a, downbeat }))
            break;
    }
}
