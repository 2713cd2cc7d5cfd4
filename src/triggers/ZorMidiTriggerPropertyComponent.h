#pragma once

#include "triggers/IntLabel.h"
#include "triggers/ZorTriggerPropertyComponent.h"

//==============================================================================
/**
    The editor of one MIDI trigger: output, channel, kind, moment and up to three
    number fields (number, value, end value) whose titles and visibility follow the
    kind and the moment, and the test send ("Execute trigger"), which hands the
    message to the event thread for the first open output of that name. Listens to
    its node and to the project's `midiOutputs` list. Message thread only.
*/
class ZorMidiTriggerPropertyComponent : public ZorTriggerPropertyComponent
{
public:
    ZorMidiTriggerPropertyComponent (juce::ValueTree singleTrigger, juce::UndoManager* undoManager, bool shaded = false);
    ~ZorMidiTriggerPropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void updateMomentList() override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;

    /** The test send of the play button. */
    void executeTrigger();

    juce::ValueTree outputsNode;
    juce::Label outputCaption, channelCaption, typeCaption, numberTitle;
    juce::ComboBox outputBox, channelBox, typeBox;
    std::unique_ptr<IntLabel> numberField, valueField, endValueField;
    juce::String valueTitle;

private:
    void refillOutputs();
    void updateEndValueVisibility();
    bool fadingMoment() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorMidiTriggerPropertyComponent)
};
