#pragma once

// A large project for benchmarks: every set of a full show, a busy track list,
// items in every set of every track.

#include <juce_data_structures/juce_data_structures.h>

namespace large_project
{
struct Shape
{
    int numSets = 256;       // `masterSet` nodes
    int numTracks = 40;      // audio tracks under `regularTracksNode`
    int itemsPerSet = 50;    // items in each track's `contentSet` of each set
};

/** Builds the project. The same shape always gives the same tree (texts that look
    like identities are made from a fixed seed). */
juce::ValueTree build (const Shape& shape = {});

/** Marks every audio item's media file as known to be missing, as after the operator
    answered the question about them once: an open then neither asks nor marks them
    again, so the tree stays as it was opened. */
void markMediaKnownMissing (juce::ValueTree node);

/** The project's bytes in the project file format. */
juce::MemoryBlock toBytes (const juce::ValueTree& project);

/** The item `itemIndex` of set `setIndex` on track `trackIndex`. */
juce::ValueTree item (const juce::ValueTree& project, int trackIndex, int setIndex, int itemIndex);

/** A `regularTracksNode` of note lanes ("Notes 0", ...), each holding in set 0 a note
    of 240 ticks every 480 ticks; `laneProperties` are set on every lane. */
juce::ValueTree noteLanes (int numLanes, int notesPerLane, const juce::NamedValueSet& laneProperties = {});

/** The default-shaped project and its bytes, built once per process. */
const juce::ValueTree& shared();
const juce::MemoryBlock& sharedBytes();
} // namespace large_project
