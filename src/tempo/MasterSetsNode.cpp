#include "tempo/MasterSetsNode.h"

#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tracks/LaneView.h"

juce::ValueTree masterSetsNode;

juce::ValueTree masterSetsNodeOf (const LaneView* timeline)
{
    // The timeline's own child first: the process-wide handle may still name the set
    // list of a project that is being replaced.
    if (timeline != nullptr)
        if (auto own = timeline->laneParentNode().getChildWithName (IDs::masterSets); own.isValid())
            return own;

    return ::masterSetsNode;
}

void followViewedSet (const LaneView* timeline, juce::ValueTree& followedSetList, juce::ValueTree::Listener& listener)
{
    // Set before the replay: the listener recognises the set list by this node.
    followedSetList = masterSetsNodeOf (timeline);

    if (! followedSetList.isValid())
        return;

    listener.valueTreePropertyChanged (followedSetList, IDs::selectedSetIndex);
    followedSetList.addListener (&listener);
}

juce::ValueTree findMasterSet (const juce::ValueTree& masterSets, int setIndex)
{
    for (const auto& set : masterSets)
        if (set.hasType (IDs::masterSet) && readStoredInt (set.getProperty (IDs::setIndex), 0) == setIndex)
            return set;

    return {};
}
