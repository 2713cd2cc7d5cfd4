/*
 * Builds the concrete trigger and switcher editors behind the plain juce::PropertyComponent type,
 * so a caller needs none of their headers; each call makes a new component and keeps no pointer to
 * it.
 */
#include "timeline/InspectorEditorRows.h"

#include "model/Identifiers.h"
#include "switchers/VideoSwitcherPropertyComponent.h"
#include "switchers/VideoSwitcherSourcePicker.h"
#include "triggers/AddTriggerComponent.h"
#include "triggers/InsertContentTriggerPropertyComponent.h"
#include "triggers/ZorMidiTriggerPropertyComponent.h"
#include "triggers/ZorOscTriggerPropertyComponent.h"
#include "triggers/ZorSpecialTriggerPropertyComponent.h"


namespace InspectorEditorRows
{
juce::PropertyComponent* makeMidiTriggerEditor (juce::ValueTree trigger, juce::UndoManager* undoManager, bool shaded)
{
    // Passing the tree by value copies only the handle: a juce::ValueTree refers to shared data,
    // so the editor works on the caller's own node.
    return new ZorMidiTriggerPropertyComponent (trigger, undoManager, shaded);
}

juce::PropertyComponent* makeOscTriggerEditor (juce::ValueTree trigger, juce::UndoManager* undoManager)
{
    return new ZorOscTriggerPropertyComponent (trigger, undoManager);
}

juce::PropertyComponent* makeSpecialTriggerEditor (juce::ValueTree trigger, juce::UndoManager* undoManager)
{
    return new ZorSpecialTriggerPropertyComponent (trigger, undoManager);
}

juce::PropertyComponent* makeAddTriggerPanel (juce::ValueTree triggersNode, juce::UndoManager* undoManager, bool shaded)
{
    // An invalid node is passed on unchecked, so the panel itself has to handle that case.
    return new AddTriggerComponent (triggersNode, undoManager, shaded);
}

juce::PropertyComponent* makeInputTriggerEditor (juce::ValueTree inputTriggers, juce::UndoManager* undoManager)
{
    return new InsertContentTriggerPropertyComponent (inputTriggers, undoManager);
}

juce::PropertyComponent* makeSwitcherDestinationEditor (juce::ValueTree cameraTrack)
{
    // The only factory here without an undo manager: a caller cannot supply one for this row.
    return new VideoSwitcherPropertyComponent (cameraTrack);
}

juce::PropertyComponent* makeSourcePicker (juce::ValueTree node, juce::UndoManager* undoManager)
{
    return new VideoSwitcherSourcePicker (node, undoManager);
}
} // namespace InspectorEditorRows
