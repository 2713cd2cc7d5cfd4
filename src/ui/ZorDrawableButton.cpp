/*
 * Paints the button body in the colour for the current toggle state, shaded for mouse contact, and
 * leaves its shape to the look and feel.
 */
#include "ui/ZorDrawableButton.h"

ZorDrawableButton::ZorDrawableButton()
    : juce::DrawableButton ({}, juce::DrawableButton::ImageOnButtonBackground)
{
}

ZorDrawableButton::~ZorDrawableButton() = default;

void ZorDrawableButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                     bool shouldDrawButtonAsDown)
{
    auto colour = findColour (getToggleState() ? juce::TextButton::buttonOnColourId
                                               : juce::TextButton::buttonColourId);

    // The images are child drawables and show regardless.
    if (colour.getAlpha() == 0)
        return;

    // Down is tested first since a pressed button is usually under the mouse too. A colour channel
    // of 100 becomes about 90 when down.
    if (shouldDrawButtonAsDown)
        colour = colour.interpolatedWith (juce::Colours::black, 0.1f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.interpolatedWith (juce::Colours::white, 0.1f);

    getLookAndFeel().drawButtonBackground (g, *this, colour, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}
