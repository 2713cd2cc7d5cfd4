/*
 * Shifts, cuts, splits or removes media items when time is inserted into or taken out of a set.
 * Both functions walk a list of spans made beforehand, so changing or removing nodes does not
 * disturb the loop. Removal chooses each item's case from the span's live ticks and moves the trim
 * by seconds from the tempo map, so the remaining media keeps its place against the timeline.
 */
#include "tracks/MediaTimeEdits.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tempo/TempoMap.h"
#include "tracks/ContentBase.h"

void insertMediaTime (const std::vector<MediaItemSpan>& items, int atTick, int deltaTicks, juce::UndoManager* um)
{
    for (auto it = items.rbegin(); it != items.rend(); ++it)
    {
        auto node = it->node;
        const int start = readStoredTicks (node.getProperty (IDs::startTicks));

        // An item starting exactly at atTick stays, and one that began earlier is neither split
        // nor lengthened.
        if (start > atTick)
            node.setProperty (IDs::startTicks, start + deltaTicks, um);
    }
}


void removeMediaTime (const std::vector<MediaItemSpan>& items, int d, int t, juce::UndoManager* um, const TempoMap* tempo)
{
    if (t <= d)
        return;

    const auto seconds = [tempo] (int ticks) { return tempo != nullptr ? tempo->ticksToSeconds (ticks, -1) : 0.0; };

    for (auto it = items.rbegin(); it != items.rend(); ++it)
    {
        auto node = it->node;

        if (! node.getParent().isValid())
            continue;

        const int s = it->startTicks;
        const int e = s + it->durationTicks;
        const double contentStart = (double) node.getProperty (IDs::contentStart, 0.0);

        // Tested first, so an item starting exactly at t moves even when its length is 0. With d =
        // 480 and t = 960, a stored start of 1200 becomes 720.
        if (s >= t)
        {
            // At or after the end of the removed time: moves left by its length.
            node.setProperty (IDs::startTicks, it->storedStartTicks + d - t, um);
        }
        else if (s >= d && e <= t)
        {
            node.getParent().removeChild (node, um);
        }
        else if (s < d && t < e)
        {
            // Spans the whole range: split in two.
            auto second = node.createCopy();
            // The copy was taken before this cut and so keeps the old contentEnd. Take s = 0, e =
            // 1920, d = 480, t = 960, contentStart 1.0 and 480 ticks lasting 0.5 s: the first
            // piece ends at media time 1.5 with 480 ticks, the second starts at tick 480 from
            // media time 2.0 with 960 ticks.
            node.setProperty (IDs::contentEnd, seconds (d) - seconds (s) + contentStart, um);
            node.setProperty (IDs::durationTick, d - s, um);
            // The copy is not in the tree yet, so its properties need no undo steps; appending it
            // is the one step to undo.
            second.setProperty (IDs::startTicks, d, nullptr);
            second.setProperty (IDs::contentStart, seconds (t) - seconds (s) + contentStart, nullptr);
            second.setProperty (IDs::durationTick, e - t, nullptr);
            second.setProperty (IDs::guid, makeContentGuid(), nullptr);
            node.getParent().appendChild (second, um);
        }
        else if (d <= s && s < t && t < e)
        {
            // Only the front is lost: the rest starts at d, and contentStart skips the media
            // between s and t while contentEnd stays.
            node.setProperty (IDs::startTicks, d, um);
            node.setProperty (IDs::contentStart, seconds (t) - seconds (s) + contentStart, um);
            node.setProperty (IDs::durationTick, e - t, um);
        }
        else if (s < d && d < e && e <= t)
        {
            // Ends inside the range, or exactly at its end: cut at its start.
            node.setProperty (IDs::contentEnd, seconds (d) - seconds (s) + contentStart, um);
            // An item that ends exactly at d matches no branch and stays as it is.
            node.setProperty (IDs::durationTick, d - s, um);
        }
    }
}
