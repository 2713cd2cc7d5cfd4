/*
 * Turns an item's stored ticks into positions and lengths in seconds. Each boundary is first
 * summed in ticks and only then sent through the tempo map, because the same number of ticks can
 * last differently at another position; the offset is added afterwards. The free functions read
 * the node anew on every call, so a caller needing several times of one item can keep an ItemTicks
 * instead.
 */
#include "tracks/ItemTimes.h"

#include "model/Identifiers.h"
#include "model/StoredNumbers.h"

#include <algorithm>

namespace
{
// Tick sums are made in 64 bits: damaged values near the ends of the range must not
// overflow.
int itemTickSum (juce::int64 a, juce::int64 b, juce::int64 c = 0)
{
    return clampToIntRange (a + b + c);
}

double itemSecondsOf (const TicksToSeconds& secs, int ticks, int setIndex)
{
    // An empty std::function would throw when called; with 0 here, positions shrink to the bare
    // offset and lengths to 0.
    return secs != nullptr ? secs (ticks, setIndex) : 0.0;
}
} // namespace

ItemTicks ItemTicks::of (const juce::ValueTree& item)
{
    return { readStoredTicks (item[IDs::startTicks]), readStoredTicks (item[IDs::durationTick]),
             readStoredTicks (item[IDs::fadeIn]), readStoredTicks (item[IDs::fadeOut]),
             (double) item.getProperty (IDs::exportOffsetSeconds, 0.0) };
}

double ItemTicks::startSeconds (int s, const TicksToSeconds& secs) const
{
    return itemSecondsOf (secs, start, s) + offset;
}

double ItemTicks::endSeconds (int s, const TicksToSeconds& secs) const
{
    return itemSecondsOf (secs, itemTickSum (start, duration), s) + offset;
}

double ItemTicks::fadeInSeconds (int s, const TicksToSeconds& secs) const
{
    // The offset is on both sides and cancels out. If the map puts start at 1.0 s and start +
    // fadeIn at 1.5 s, an offset of 2 gives 3.5 - 3.0 = 0.5 s.
    return std::max (0.0, itemSecondsOf (secs, itemTickSum (start, fadeIn), s) + offset - startSeconds (s, secs));
}

double ItemTicks::fadeOutStartSeconds (int s, const TicksToSeconds& secs) const
{
    // The cast comes before the minus sign, since negating the lowest int would overflow.
    return itemSecondsOf (secs, itemTickSum (start, duration, -(juce::int64) fadeOut), s) + offset;
}

double ItemTicks::fadeOutSeconds (int s, const TicksToSeconds& secs) const
{
    return std::max (0.0, endSeconds (s, secs) - fadeOutStartSeconds (s, secs));
}

double itemStartSeconds (const juce::ValueTree& item, int setIndex, const TicksToSeconds& secs)
{
    return ItemTicks::of (item).startSeconds (setIndex, secs);
}

double itemEndSeconds (const juce::ValueTree& item, int setIndex, const TicksToSeconds& secs)
{
    return ItemTicks::of (item).endSeconds (setIndex, secs);
}

double itemFadeInSeconds (const juce::ValueTree& item, int setIndex, const TicksToSeconds& secs)
{
    return ItemTicks::of (item).fadeInSeconds (setIndex, secs);
}

double itemFadeOutStartSeconds (const juce::ValueTree& item, int setIndex, const TicksToSeconds& secs)
{
    return ItemTicks::of (item).fadeOutStartSeconds (setIndex, secs);
}

double itemFadeOutSeconds (const juce::ValueTree& item, int setIndex, const TicksToSeconds& secs)
{
    return ItemTicks::of (item).fadeOutSeconds (setIndex, secs);
}
