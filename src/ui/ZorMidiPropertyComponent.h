#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Inspector row choosing one of the project's configured MIDI outputs (children of
    settingsNode/midiSettings/midiOutputs). The Value holds the output's name. The row
    does not follow later changes of the Value; it shows them when its list is rebuilt.
*/
class ZorMidiPropertyComponent : public juce::PropertyComponent,
                                 private juce::Value::Listener,
                                 private juce::ValueTree::Listener
{
public:
    ZorMidiPropertyComponent (const juce::String& propertyName, juce::Value value, juce::ValueTree projectNode,
                              bool highlighted);
    ~ZorMidiPropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override {}

    juce::ValueTree outputsTree;
    juce::Value value;
    bool highlighted = false;
    juce::Label nameLabel;
    juce::ComboBox comboBox;

private:
    void valueChanged (juce::Value&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int) override;
    void rebuildList (const juce::ValueTree& parent);
    void showValue();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorMidiPropertyComponent)
};
