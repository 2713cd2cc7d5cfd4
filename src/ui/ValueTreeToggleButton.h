#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Toggle button showing a project-tree node: its text follows the node's
    `name`, its colour the node's `color` (hexadecimal ARGB text). It never
    writes to the node; the toggle state is its own and the owner reads it.
    Message thread only.
*/
class ValueTreeToggleButton : public juce::TextButton,
                              private juce::Value::Listener
{
public:
    explicit ValueTreeToggleButton (juce::ValueTree node);
    ~ValueTreeToggleButton() override;

    void resized() override;
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** sqrt(0.241 R^2 + 0.691 G^2 + 0.068 B^2) of the channels scaled to 0..1, alpha ignored. */
    static float perceivedBrightness (juce::Colour);

    juce::ValueTree node;
    juce::Value colourValue;
    juce::Value nameValue;
    juce::Colour colour { 0u };
    juce::Colour markerColour { 0u };
    /** Width of the button text in the look and feel's button font, rounded up. */
    int textWidth = 0;

private:
    void valueChanged (juce::Value&) override;
    void updateTextWidth();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueTreeToggleButton)
};
