#pragma once

#include <juce_data_structures/juce_data_structures.h>

class LaneView;

/** The `masterSets` node of the open project, set by the main timeline while it shows
    it. Message thread only. */
extern juce::ValueTree masterSetsNode;

/** The set list (`masterSets`) of the project a timeline shows: the child of its
    timeline node, else the main timeline's process-wide handle (may be invalid).
    Special tracks follow its `selectedSetIndex` and announce tempo changes on its
    `masterSet` children.
*/
juce::ValueTree masterSetsNodeOf (const LaneView* timeline);

/** Makes a special track follow the viewed set: `followedSetList` becomes the set list
    of the timeline (masterSetsNodeOf); when that is valid, the listener gets its current
    `selectedSetIndex` as a property change and is registered with it. The track
    removes itself from `followedSetList` when it goes.
*/
void followViewedSet (const LaneView* timeline, juce::ValueTree& followedSetList, juce::ValueTree::Listener& listener);

/** The child of `masterSets` whose `setIndex` (read as an int) is setIndex, or invalid. */
juce::ValueTree findMasterSet (const juce::ValueTree& masterSets, int setIndex);
