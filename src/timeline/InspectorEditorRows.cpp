#include "timeline/InspectorEditorRows.h"

#include "model/Identifiers.h"
#include "triggers/AddTriggerComponent.h"
#include "triggers/InsertContentTriggerPropertyComponent.h"
#include "triggers/ZorMidiTriggerPropertyComponent.h"
#include "triggers/ZorOscTriggerPropertyComponent.h"
#include "triggers/ZorSpecialTriggerPropertyComponent.h"

namespace
{
/** Holds the place of a switcher editor until that subsystem provides it: a caption
    and a short text. */
class StandInRow : public juce::PropertyComponent
{
public:
    StandInRow (const juce::String& componentName, const juce::String& caption, const juce::String& detail,
                int height = 35)
        : juce::PropertyComponent (componentName, height), text (caption), note (detail)
    {
    }

    void refresh() override {}

    void paint (juce::Graphics& g) override
    {
        g.setColour (juce::Colours::white.withAlpha (0.7f));
        g.setFont (13.0f);
        g.drawText (text, 20, 0, getWidth() / 2 - 20, getHeight(), juce::Justification::centredLeft, true);
        g.setColour (juce::Colours::white.withAlpha (0.4f));
        g.drawText (note, getWidth() / 2, 0, getWidth() / 2 - 10, getHeight(), juce::Justification::centredLeft, true);
    }

private:
    juce::String text, note;
};
} // namespace

namespace InspectorEditorRows
{
juce::PropertyComponent* makeMidiTriggerEditor (juce::ValueTree trigger, juce::UndoManager* undoManager, bool shaded)
{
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
    return new AddTriggerComponent (triggersNode, undoManager, shaded);
}

juce::PropertyComponent* makeInputTriggerEditor (juce::ValueTree inputTriggers, juce::UndoManager* undoManager)
{
    return new InsertContentTriggerPropertyComponent (inputTriggers, undoManager);
}

juce::PropertyComponent* makeSwitcherDestinationEditor (juce::ValueTree)
{
    return new StandInRow ("switcherDestination", "Destination", {}, 75);
}

juce::PropertyComponent* makeSourcePicker (juce::ValueTree node)
{
    return new StandInRow ("sourcePicker", "Camera source", node[IDs::videoSwitcherSourceIndex].toString());
}
} // namespace InspectorEditorRows
