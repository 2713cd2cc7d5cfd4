#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Pan control of track header strips: a horizontal bar that fills from the
    centre towards the pan value (-1 left .. +1 right) with a knob line at the
    value. No text box. Message thread only.
*/
class ZorPanRotarySlider : public juce::Slider
{
public:
    ZorPanRotarySlider();
    ~ZorPanRotarySlider() override;

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorPanRotarySlider)
};
