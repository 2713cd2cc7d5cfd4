#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Animated on/off switch whose toggle state refers to a juce::Value.

    Clicks write through to the value; changes of the value made elsewhere set
    the toggle state. The knob slides in steps of 0.3 every 33 ms after a click.
    Message thread only.
*/
class ZorButtonSlider : public juce::Button,
                        public juce::Timer
{
public:
    explicit ZorButtonSlider (juce::Value& value);
    ~ZorButtonSlider() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void clicked() override;
    void timerCallback() override;

    /** Where the knob is drawn: 0 at the left (off), 1 at the right (on). */
    float position = 0.0f;

    static constexpr int animationIntervalMs = 33;
    static constexpr float animationStep = 0.3f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorButtonSlider)
};
