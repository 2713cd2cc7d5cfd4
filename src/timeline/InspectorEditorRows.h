#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The inspector rows that other parts of the program provide: the trigger editors,
    the add-trigger panel, the input-trigger editor and the video switcher rows.

    The inspector asks these functions for them and owns what they return. Edits go
    through the given undo manager (the project's), except where an editor writes
    without one by design (defaults, pastes, learnt keys and notes, the special kind).

    The switcher rows are still stand-ins named after the editor they hold the place
    of ("switcherDestination", "sourcePicker"), showing what they edit. Message
    thread only.
*/
namespace InspectorEditorRows
{
/** MIDI trigger editor of a `singleTrigger` with `triggerType` 1. */
juce::PropertyComponent* makeMidiTriggerEditor (juce::ValueTree trigger, juce::UndoManager* undoManager, bool shaded);
/** OSC trigger editor of a `singleTrigger` with `triggerType` 2. */
juce::PropertyComponent* makeOscTriggerEditor (juce::ValueTree trigger, juce::UndoManager* undoManager);
/** Special trigger editor of a `singleTrigger` with `triggerType` 3. */
juce::PropertyComponent* makeSpecialTriggerEditor (juce::ValueTree trigger, juce::UndoManager* undoManager);
/** Add-trigger panel on a `triggersNode` (possibly invalid: then it adds nothing). */
juce::PropertyComponent* makeAddTriggerPanel (juce::ValueTree triggersNode, juce::UndoManager* undoManager, bool shaded);
/** Input-trigger editor on a track's `inputTriggers` child. */
juce::PropertyComponent* makeInputTriggerEditor (juce::ValueTree inputTriggers, juce::UndoManager* undoManager);
/** M/E and Aux destination of a video switcher track's shots. */
juce::PropertyComponent* makeSwitcherDestinationEditor (juce::ValueTree cameraTrack);
/** Camera source grid writing `videoSwitcherSourceIndex` of a shot or of a multi-selection. */
juce::PropertyComponent* makeSourcePicker (juce::ValueTree node, juce::UndoManager* undoManager);
} // namespace InspectorEditorRows
