/*
 * Converts between ticks and seconds for one set: listFor() picks the set's points, and
 * TempoMapMath does the arithmetic with that set's search flag; an index past the last set gives
 * 0.
 */
#include "tempo/TempoMap.h"

#include "tempo/TempoMapMath.h"

const juce::OwnedArray<BpmPoint>* TempoMap::listFor (int setIndex) const noexcept
{
    const int s = resolvedSetIndex (setIndex);

    // An index past the last set reads like a set without points.
    if (s >= numSets)
        return nullptr;

    return &pointsBySet[static_cast<size_t> (s)];
}

double TempoMap::ticksToSeconds (int ticks, int setIndex) const noexcept
{
    const auto* list = listFor (setIndex);
    if (list == nullptr)
        return 0.0;

    // A non-null list means the resolved index is below numSets, so it may index `searchable` too.
    return TempoMapMath::ticksToSeconds (*list, ticks, searchable[static_cast<size_t> (resolvedSetIndex (setIndex))]);
}

int TempoMap::secondsToTicks (int setIndex, double seconds) const noexcept
{
    const auto* list = listFor (setIndex);
    if (list == nullptr)
        return 0;

    return TempoMapMath::secondsToTicks (*list, seconds, searchable[static_cast<size_t> (resolvedSetIndex (setIndex))]);
}
