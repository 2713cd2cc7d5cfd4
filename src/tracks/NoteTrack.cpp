/*
 * Builds a note lane from its stored node: children and properties are replayed first, then each
 * set is put in start order and re-timed, and only after that is the lane marked ready and made to
 * listen to its sets.
 */
#include "tracks/NoteTrack.h"

#include "timeline/MainTimeline.h"

#include <algorithm>

NoteTrack::NoteTrack (MainTimeline* owner, juce::ValueTree node, juce::UndoManager* um)
    : ItemLaneTrack (owner, std::move (node), um, TrackType::note, owner != nullptr ? &owner->noteTracks : nullptr)
{
    writeLaneDefaults (true);
    replayChildren();
    replayProperties();
    ensureTriggersNode();
    replayKeyTrigger();
    trackNode.addListener (this);

    for (int set = 0; set < numSets; ++set)
    {
        auto& list = contentSlots[(size_t) set].itemsByStart;

        // Sorted before retimeSet(), which gets this same list. The sort is stable, so notes with
        // equal starts keep their order.
        if (! std::is_sorted (list.begin(), list.end(), [] (const auto& a, const auto& b) { return a->startTicks < b->startTicks; }))
            std::stable_sort (list.begin(), list.end(), [] (const auto& a, const auto& b) { return a->startTicks < b->startTicks; });

        retimeSet (set, 0);
    }

    ready = true;
    trackTriggersChanged = true;
    triggerAsyncUpdate();
    listenToSets();
}

NoteTrack::~NoteTrack() = default;

void NoteTrack::retimeSet (int setIndex, int previousType)
{
    ::applyContentDurationType (*this, contentSlots[(size_t) (setIndex & 255)].itemsByStart, previousType);
}
