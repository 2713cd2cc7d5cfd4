#pragma once

#include "ui/ZorTextButton.h"

//==============================================================================
/**
    A choice of two bound to a boolean juce::Value: false selects the first
    option, true the second. Message thread only.
*/
class ZorTwoOptionsPropertyComponent : public juce::PropertyComponent
{
public:
    ZorTwoOptionsPropertyComponent (juce::String name, juce::String option1, juce::String option2,
                                    juce::Value value, bool unused);
    ~ZorTwoOptionsPropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override;

    juce::Label nameLabel;
    ZorTextButton option1Button;
    ZorTextButton option2Button;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorTwoOptionsPropertyComponent)
};
