#pragma once

// The project the session server benchmarks serve: hosting on, one set ("Main",
// index 0), empty track lists.

#include "model/Identifiers.h"

#include <juce_data_structures/juce_data_structures.h>

/** The project; benchmarks add the tracks they need. */
inline juce::ValueTree sessionBenchProject()
{
    juce::ValueTree root (IDs::masterNode), timeline (IDs::timelineNode), sets (IDs::masterSets), set (IDs::masterSet),
                    regular (IDs::regularTracksNode), settingsNode (IDs::settingsNode), settings (IDs::synchronizerSettings);
    root.setProperty (IDs::guid, "benchroot0000000000000000000000", nullptr);
    set.setProperty (IDs::setIndex, 0, nullptr).setProperty (IDs::name, "Main", nullptr);
    sets.appendChild (set, nullptr);
    timeline.appendChild (sets, nullptr);
    timeline.appendChild (regular, nullptr);
    timeline.appendChild (juce::ValueTree (IDs::specialTracksNode), nullptr);
    root.appendChild (timeline, nullptr);
    settings.setProperty (IDs::synchronizerEnabled, true, nullptr);
    settingsNode.appendChild (settings, nullptr);
    root.appendChild (settingsNode, nullptr);
    return root;
}

