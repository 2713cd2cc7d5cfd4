#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The inspector rows that other parts of the program provide: the trigger editors,
    the add-trigger panel, the input-trigger editor and the video switcher rows.

    The inspector asks these functions for them and owns what they return. Until a
    real editor is wired in, each returns a stand-in row named after the editor it
    holds the place of ("midiTrigger", "oscTrigger", "specialTrigger", "addTrigger",
    "inputTriggers", "switcherDestination", "sourcePicker"), showing what it edits.
    Message thread only.
*/
namespace InspectorEditorRows
{
/** MIDI trigger editor of a `singleTrigger` with `triggerType` 1. */
juce::PropertyComponent* makeMidiTriggerEditor (juce::ValueTree trigger, bool shaded);
/** OSC trigger editor of a `singleTrigger` with `triggerType` 2. */
juce::PropertyComponent* makeOscTriggerEditor (juce::ValueTree trigger);
/** Special trigger editor of a `singleTrigger` with `triggerType` 3. */
juce::PropertyComponent* makeSpecialTriggerEditor (juce::ValueTree trigger);
/** Add-trigger panel on a `triggersNode` (possibly invalid: a track without triggers). */
juce::PropertyComponent* makeAddTriggerPanel (juce::ValueTree triggersNode, bool shaded);
/** Input-trigger editor on a track's `inputTriggers` child. */
juce::PropertyComponent* makeInputTriggerEditor (juce::ValueTree inputTriggers);
/** M/E and Aux destination of a video switcher track's shots. */
juce::PropertyComponent* makeSwitcherDestinationEditor (juce::ValueTree cameraTrack);
/** Camera source grid writing `videoSwitcherSourceIndex` of a shot or of a multi-selection. */
juce::PropertyComponent* makeSourcePicker (juce::ValueTree node);
} // namespace InspectorEditorRows
