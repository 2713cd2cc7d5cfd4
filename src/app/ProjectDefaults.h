#pragma once

#include <juce_data_structures/juce_data_structures.h>

//==============================================================================
/** What an opened project gets when it lacks it. Message thread. */
namespace ProjectDefaults
{
/** The project's default colour presets, as `colorPreset` `color` texts. */
const juce::StringArray& colourPresets();

/** Adds the default `colorPresets` to `projectSettings` when it has none; returns
    the project's presets node. */
juce::ValueTree addColourPresets (juce::ValueTree projectSettings);

/** An old project gets its sets, a project without a timeline an empty one, before
    the timeline builds its lanes. */
void createOrMigrateTimeline (juce::ValueTree project);
} // namespace ProjectDefaults
