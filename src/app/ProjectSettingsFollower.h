#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

class AudioEngine;
class ClickQueueFeeder;
class MainTimeline;

//==============================================================================
/**
    Carries the project's settings to where they are read while the show runs: the
    audio engine's main click and master volume, the frame rate, snap and waveform
    zoom the views read process-wide, the event thread's trigger tracking, and a new
    tempo of the played set to the click queue. Message thread.
*/
class ProjectSettingsFollower final
{
public:
    /** `project` is the project's root slot, read each time. */
    ProjectSettingsFollower (AudioEngine& engine, ClickQueueFeeder& clickQueue, const juce::ValueTree& project,
                             const std::unique_ptr<MainTimeline>& mainTimeline) noexcept;

    /** A property of the project tree changed; true when it was one of the settings
        (every property of `projectSettings` counts as handled). */
    bool propertyChanged (const juce::ValueTree& tree, const juce::Identifier& property);

private:
    AudioEngine& engine;
    ClickQueueFeeder& clickQueue;
    const juce::ValueTree& project;
    const std::unique_ptr<MainTimeline>& mainTimeline;
};
