#pragma once

#include <juce_data_structures/juce_data_structures.h>

//==============================================================================
/*
    Turns a timeline written before sets existed (items as direct children of
    their track) into the set layout: one set "Main set", and each track's items
    moved, in their order, into a `contentSet` with `setIndex` 0.

    The edits are plain tree edits without undo. Message thread (or whichever
    thread owns the tree, for a tree read for an import).
*/

/** True when a project root was saved by a version that predates sets: its
    `quelvoVersion` (missing reads "0.0.0") is older than "1.2.0" or has a
    different number of parts. */
bool projectNeedsSetMigration (const juce::ValueTree& projectRoot);

/** Migrates a `timelineNode` in place. Does nothing when its `masterSets`
    already holds a set. */
void migrateToSets (juce::ValueTree timeline);

/** Moves one track's items into a new `contentSet` 0 below its (created when
    missing) `contentSets`; a group track has this done to each of its tracks. */
void migrateTrackToSets (juce::ValueTree track);
