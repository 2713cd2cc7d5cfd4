#include "timeline/MasterSet.h"

#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "model/SharedHelpers.h"
#include "timeline/Timeline.h"

#include <cmath>

MasterSet::~MasterSet()
{
    setNode.removeListener (this);
}

void MasterSet::attach (juce::ValueTree node)
{
    if (setNode != node)
    {
        setNode.removeListener (this);
        setNode = node;
    }

    const auto writeDefault = [&node] (const juce::Identifier& property, const juce::var& fallback)
    {
        node.setProperty (property, node.getProperty (property, fallback), nullptr);
    };

    writeDefault (IDs::guid, juce::Uuid().toString());
    writeDefault (IDs::startTicks, 0);
    writeDefault (IDs::durationTick, 576000);
    writeDefault (IDs::color, randomColourHex());
    writeDefault (IDs::timecodeStart, 0);
    writeDefault (IDs::name, "Untitled set");

    // The index first, so that seconds computed during the replay use this set's map.
    setIndex.store (readStoredInt (node[IDs::setIndex], 0));

    for (int i = 0; i < node.getNumProperties(); ++i)
        valueTreePropertyChanged (node, node.getPropertyName (i));

    setNode.addListener (this);
    inUse.store (true);
}

void MasterSet::recomputeSeconds()
{
    const auto index = setIndex.load();
    const auto start = startTicks.load();
    startSeconds.store (activeTicksToSeconds (start, index));
    endSeconds.store (activeTicksToSeconds (start + durationTick.load(), index));
    writeOffsetInSet();
}

void MasterSet::writeOffsetInSet()
{
    if (setNode.isValid())
        setNode.setProperty (IDs::timecodeStartOffsetInSet, timecodeStart.load() - startSeconds.load(), nullptr);
}

void MasterSet::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree != setNode)
        return;

    if (property == IDs::tempoChange)
    {
        recomputeSeconds();
    }
    else if (property == IDs::startTicks)
    {
        startTicks.store (readStoredInt (tree[property], 0, -maxStoredTick, maxStoredTick));
        recomputeSeconds();
    }
    else if (property == IDs::durationTick)
    {
        durationTick.store (readStoredInt (tree[property], 0, 0, maxStoredTick));
        recomputeSeconds();
    }
    else if (property == IDs::timecodeStart)
    {
        // A damaged start (NaN, infinity) would break the ordering of the set list.
        const auto seconds = static_cast<double> (tree[property]);
        timecodeStart.store (std::isfinite (seconds) ? seconds : 0.0);
        writeOffsetInSet();
    }
    else if (property == IDs::name)
    {
        name = tree[property].toString();
    }
    else if (property == IDs::setIndex)
    {
        setIndex.store (readStoredInt (tree[property], 0));
    }
}
