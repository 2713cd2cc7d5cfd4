#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Icon button drawn on the look and feel's button body. The owner supplies the
    images with setImages; the framework places them for ImageOnButtonBackground.
    A fully transparent button colour draws no body. Message thread only.
*/
class ZorDrawableButton : public juce::DrawableButton
{
public:
    ZorDrawableButton();
    ~ZorDrawableButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorDrawableButton)
};
