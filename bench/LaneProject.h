// Projects of one lane for the benchmarks of the event thread's lanes.

#pragma once

#include "model/Identifiers.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <vector>

/** A project of one set at 120 bpm (960 ticks a second) holding `lane`. */
inline juce::ValueTree projectWithLane (juce::ValueTree lane)
{
    juce::ValueTree root ("masterNode");
    juce::ValueTree timeline (IDs::timelineNode);
    juce::ValueTree special (IDs::specialTracksNode);
    juce::ValueTree tempo (IDs::tempoTrackNode);
    juce::ValueTree tempoSets (IDs::contentSets);
    juce::ValueTree tempoSet (IDs::contentSet, { { IDs::setIndex, 0 } });
    tempoSet.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 120.0 }, { IDs::startTicks, 0 } }), nullptr);
    tempoSets.appendChild (tempoSet, nullptr);
    tempo.appendChild (tempoSets, nullptr);
    special.appendChild (tempo, nullptr);
    timeline.appendChild (special, nullptr);

    juce::ValueTree regular (IDs::regularTracksNode);
    regular.appendChild (lane, nullptr);
    timeline.appendChild (regular, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

/** A project whose camera lane "Cams" cuts M/E 1; its shots are { start tick,
    length in ticks, source index }, in start order. */
inline juce::ValueTree projectWithCameraShots (const std::vector<std::array<int, 3>>& shots)
{
    juce::ValueTree lane (IDs::cameraTrackNode, { { IDs::name, "Cams" }, { IDs::VideoSwitcherMe, 1 }, { IDs::contentDurationType, 1 } });
    juce::ValueTree sets (IDs::contentSets);
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });

    for (const auto& [start, length, source] : shots)
        set.appendChild (juce::ValueTree (IDs::cameraNode, { { IDs::startTicks, start }, { IDs::durationTick, length },
                                                             { IDs::videoSwitcherSourceIndex, source } }),
                         nullptr);

    sets.appendChild (set, nullptr);
    lane.appendChild (sets, nullptr);
    return projectWithLane (lane);
}
