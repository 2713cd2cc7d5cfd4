#include "timeline/InspectorEditorRows.h"

#include "model/Identifiers.h"

namespace
{
/** Holds the place of an editor that is not wired in: a caption and a short text. */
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
juce::PropertyComponent* makeMidiTriggerEditor (juce::ValueTree trigger, bool)
{
    return new StandInRow ("midiTrigger", "MIDI trigger", trigger[IDs::midiName].toString());
}

juce::PropertyComponent* makeOscTriggerEditor (juce::ValueTree trigger)
{
    return new StandInRow ("oscTrigger", "OSC trigger", trigger[IDs::oscMessage].toString());
}

juce::PropertyComponent* makeSpecialTriggerEditor (juce::ValueTree trigger)
{
    return new StandInRow ("specialTrigger", "Special trigger", trigger[IDs::specialTriggerType].toString());
}

juce::PropertyComponent* makeAddTriggerPanel (juce::ValueTree triggersNode, bool)
{
    return new StandInRow ("addTrigger", "Add trigger", juce::String (triggersNode.getNumChildren()) + " triggers");
}

juce::PropertyComponent* makeInputTriggerEditor (juce::ValueTree inputTriggers)
{
    return new StandInRow ("inputTriggers", "Input triggers", juce::String (inputTriggers.getNumChildren()) + " set");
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
