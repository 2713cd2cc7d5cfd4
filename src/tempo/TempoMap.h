#pragma once

#include "tempo/BpmPoint.h"

#include <juce_core/juce_core.h>

#include <array>
#include <bitset>

//==============================================================================
/**
    The tempo maps of all 256 sets and the conversions between ticks (480 per quarter
    note) and seconds from the start of a set that every position of the project goes
    through. The tempo lane (`BpmTrack`) keeps the points sorted, linked and timed;
    lanes and views that only convert positions need this, not the lane.

    A negative set index means the set the tempo lane shows, read through the
    reference it hands in.

    Message thread only; real-time threads get seconds computed here, never the map.
*/
class TempoMap
{
public:
    static constexpr int numSets = 256;

    /** Seconds of a tick position in a set (negative setIndex: the shown set). */
    double ticksToSeconds (int ticks, int setIndex) const noexcept;

    /** Ticks of a time position in a set (negative setIndex: the shown set). The set
        index comes first, unlike in ticksToSeconds. Truncates; INT_MIN out of range.
    */
    int secondsToTicks (int setIndex, double seconds) const noexcept;

    // Calls with seconds and a set index in each other's places do not build.
    double ticksToSeconds (double, int) const = delete;
    double ticksToSeconds (int, double) const = delete;
    int secondsToTicks (double, int) const = delete;
    int secondsToTicks (int, int) const = delete;   // seconds are a double; ints here are usually ticks

    /** The points of each set, owned; ordered, linked and timed as of the last rebuild. */
    std::array<juce::OwnedArray<BpmPoint>, numSets> pointsBySet;

protected:
    /** `shownSet` is the set a negative set index means; it must outlive the map. */
    explicit TempoMap (const juce::uint8& shownSet) noexcept : shownSetOfMap (shownSet) {}
    ~TempoMap() = default;

    /** The list of a set (negative: the shown set); null past the last set. */
    const juce::OwnedArray<BpmPoint>* listFor (int setIndex) const noexcept;

    /** Per set: the points' beats and start times never decrease along the list, so
        the conversions may search binarily. Set by the rebuild, cleared by any edit
        of the set until the next one. */
    std::bitset<numSets> searchable;

private:
    int resolvedSetIndex (int setIndex) const noexcept { return setIndex < 0 ? static_cast<int> (shownSetOfMap) : setIndex; }

    const juce::uint8& shownSetOfMap;

    JUCE_DECLARE_NON_COPYABLE (TempoMap)
};
