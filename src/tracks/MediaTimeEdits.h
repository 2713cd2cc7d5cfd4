#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

class TempoMap;

//==============================================================================
// Inserting and removing time on the lanes whose items play media from a trim
// (`contentStart`, `contentEnd`): audio clips and visual media. Message thread; every
// change goes through the undo manager given.

/** One item of a set as the edits see it: its node and its live ticks. */
struct MediaItemSpan
{
    juce::ValueTree node;
    int startTicks = 0;
    int durationTicks = 0;
    int storedStartTicks = 0;
};

/** Items of the set (in start order) starting after `atTick` move later by `deltaTicks`. */
void insertMediaTime (const std::vector<MediaItemSpan>& itemsByStart, int atTick, int deltaTicks, juce::UndoManager* um);

/** Removes the ticks from `from` to `to`: items at or after `to` move back, items inside
    go, an item spanning the range is split (the second piece gets a new guid and plays
    on from the media time that was at `to`), and items reaching into the range are cut
    at its edge. Seconds are read through the current set's tempo map in `tempo` (all 0
    without one). */
void removeMediaTime (const std::vector<MediaItemSpan>& itemsByStart, int from, int to, juce::UndoManager* um,
                      const TempoMap* tempo);

/** The spans of a lane's items, in their order. */
template <typename ItemList>
std::vector<MediaItemSpan> mediaSpansOf (const ItemList& items)
{
    std::vector<MediaItemSpan> spans;
    spans.reserve (items.size());

    for (const auto& item : items)
        spans.push_back ({ item->item, item->startTicks, item->durationTicks, item->storedStartTicks });

    return spans;
}
