#include "tempo/MasterSetsNode.h"

#include "model/Identifiers.h"
#include "timeline/Timeline.h"

juce::ValueTree masterSetsNodeOf (const Timeline* timeline)
{
    if (timeline == nullptr)
        return {};

    return timeline->node.getChildWithName (IDs::masterSets);
}

juce::ValueTree findMasterSet (const juce::ValueTree& masterSets, int setIndex)
{
    for (const auto& set : masterSets)
        if (set.hasType (IDs::masterSet) && static_cast<int> (set.getProperty (IDs::setIndex)) == setIndex)
            return set;

    return {};
}
