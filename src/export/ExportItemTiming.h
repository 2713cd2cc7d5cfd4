#pragma once

#include "tracks/ItemTimes.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

struct ExportJob;
struct ExportSetTable;

//==============================================================================
/**
    Which items an export writes and where they lie on the chosen timecode, shared by
    every writer. An item's times come from tracks/ItemTimes.h; an export copy carries
    its offset in `exportOffsetSeconds`. Message thread only.
*/

/** Items of this set may be exported: "All sets" is on, or a ticked filter row names it. */
bool isSetExported (const ExportJob&, int setIndex);

/** The export copy of an item placed on the job's timecode reference, or an invalid
    tree when the item is not exported (another kind, a filtered set, before the
    project timecode's zero, past the next set's start, or outside every item of the
    reference timecode track). */
juce::ValueTree makeExportCopy (const ExportJob&, const juce::ValueTree& item);

/**
    An item as a writer exports it: the project's own node, read only, with its set and
    the offset its export copy would carry. The times equal those of the copy; no
    copy is made. It refers to the node only while it is visited.
*/
struct ExportedItem
{
    const juce::ValueTree* node = nullptr;
    int setIndex = 0;
    double offset = 0.0;
    const TicksToSeconds* secs = nullptr;
    /** The node's start, length and fades, read once. */
    int startTicks = 0, durationTicks = 0, fadeInTicks = 0, fadeOutTicks = 0;

    const juce::var& operator[] (const juce::Identifier& property) const { return (*node)[property]; }

    double start() const;
    double end() const;
    double fadeIn() const;
    double fadeOutStart() const;
    double fadeOut() const;
};

/** Places `*item.node`, an item of the content set of `setIndex`, as makeExportCopy
    would, filling in the rest of `item`; false when it is not exported. The set must
    be one that isSetExported. */
bool exportItemOfSet (const ExportJob&, int setIndex, ExportedItem& item);

/** Orders the items of a `contentSet` by `startTicks`, keeping the order of equal
    starts. Run on copies only: never on the project's own nodes. */
void sortItemsByStartTicks (juce::ValueTree contentSet);

/** −1, 0 or 1 by the timecode starts of the sets the two nodes' `setIndex` name (0 for
    a slot not in use). */
int compareSetsByTimecodeStart (const ExportSetTable&, const juce::ValueTree& a, const juce::ValueTree& b);

/** The content sets of a track's `contentSets` child in node order; with a set index
    other than −1 only that set's. */
juce::Array<juce::ValueTree> contentSetsOf (const juce::ValueTree& trackNode, int setIndex);

/** The set index of a content set whose items are exported, or −1. */
int exportedSetIndex (const ExportJob&, const juce::ValueTree& contentSet);

/** Calls `visit (const ExportedItem&)` for every exported item of a track's content
    sets (one set, or all for −1), in node order. */
template <typename Visit>
void forEachExportedItem (const ExportJob& job, const juce::ValueTree& trackNode, int setIndex, Visit&& visit)
{
    ExportedItem placed;

    for (const auto& contentSet : contentSetsOf (trackNode, setIndex))
    {
        const int exportedSet = exportedSetIndex (job, contentSet);

        if (exportedSet < 0)
            continue;

        for (int i = 0; i < contentSet.getNumChildren(); ++i)
        {
            const auto child = contentSet.getChild (i);
            placed.node = &child;

            if (exportItemOfSet (job, exportedSet, placed))
                visit (static_cast<const ExportedItem&> (placed));
        }
    }
}

/** Note and region tracks get a cue per item; other tracks one cue. */
bool isNoteOrRegionTrack (const juce::ValueTree& track);

/** The earliest `timecodeStart` of a timecode track's items in a set (every set for
    −1); 0 when it has none. */
double earliestTimecodeStart (const juce::ValueTree& timecodeTrack, int setIndex);
