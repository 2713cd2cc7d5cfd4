#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    A round colour swatch. kind 3 draws a plus sign over it (the "add" swatch).
    rightButtonUsed tells click handlers whether the press was a right click.
    Message thread only.
*/
class ZorColorButton : public juce::Button
{
public:
    /** An "add" swatch: dark grey with a plus sign. */
    ZorColorButton();
    /** A swatch of the given colour, without a plus sign. */
    explicit ZorColorButton (juce::Colour colour);
    ~ZorColorButton() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void clicked() override;

    /** Whether the last press on the button was made with the right mouse button. */
    bool rightButtonUsed = false;
    /** The swatch colour; assign and repaint. */
    juce::Colour colour { 0xff3c3c3c };
    /** 3 draws a plus sign over the swatch; any other value draws none. */
    int kind = 3;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorColorButton)
};
