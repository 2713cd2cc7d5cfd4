#pragma once

#include "triggers/ZorTriggerPropertyComponent.h"

//==============================================================================
/**
    The editor of one special trigger: which neighbour's "On special trigger"
    actions it calls (written without undo), the moment and the conditions. No test
    send, and no copy button (it is never given a size). Message thread only.
*/
class ZorSpecialTriggerPropertyComponent : public ZorTriggerPropertyComponent
{
public:
    ZorSpecialTriggerPropertyComponent (juce::ValueTree singleTrigger, juce::UndoManager* undoManager);
    ~ZorSpecialTriggerPropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ComboBox specialTypeBox;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorSpecialTriggerPropertyComponent)
};
