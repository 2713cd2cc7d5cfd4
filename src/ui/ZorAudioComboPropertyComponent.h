#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Inspector row choosing one of the current audio device's active outputs (the
    children of `activeAudioOutputs` in globalActiveAudioOptions). The Value holds the
    output's name; a name no longer offered stays shown with nothing selected.
*/
class ZorAudioComboPropertyComponent : public juce::PropertyComponent,
                                       private juce::Value::Listener,
                                       private juce::ValueTree::Listener
{
public:
    ZorAudioComboPropertyComponent (const juce::String& propertyName, juce::Value value, bool highlighted);
    ~ZorAudioComboPropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override {}

    juce::Value value;
    bool highlighted = false;
    juce::ValueTree outputsTree;
    juce::ComboBox comboBox;
    juce::Label nameLabel;

private:
    void valueChanged (juce::Value&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int) override;
    void rebuildList (const juce::ValueTree& parent);
    void showValue();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorAudioComboPropertyComponent)
};
