#pragma once

#include <juce_data_structures/juce_data_structures.h>

//==============================================================================
/**
    Keeps the process-wide input-trigger values (`inputTriggerSettings`) in step with
    the `InputTriggerPreferences` node below `projectSettings`: read at construction
    and after every change below `projectSettings`, so an edit made by the remote
    control is taken up like one on a preferences page. A missing node or property
    reads as off. Message thread only.
*/
class InputTriggerSettingsListener : private juce::ValueTree::Listener
{
public:
    explicit InputTriggerSettingsListener (juce::ValueTree projectSettingsNode);
    ~InputTriggerSettingsListener() override;

    /** Copies the node's values into `inputTriggerSettings`. */
    void update();

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { update(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { update(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { update(); }

    juce::ValueTree projectSettings;
};
