/*
 * Paints the button body through the look and feel, then a dot for the on state, then the text,
 * which is either wrapped here or left to the look and feel.
 */
#include "ui/ZorTextButton.h"

void ZorTextButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    auto& lf = getLookAndFeel();
    const int w = getWidth();
    const int h = getHeight();

    if (! noBackground)
    {
        auto colour = findColour (getToggleState() ? juce::TextButton::buttonOnColourId
                                                   : juce::TextButton::buttonColourId);

        if (shouldDrawButtonAsDown)
            colour = colour.interpolatedWith (juce::Colours::black, 0.1f);
        else if (shouldDrawButtonAsHighlighted)
            colour = colour.interpolatedWith (juce::Colours::white, 0.05f);

        lf.drawButtonBackground (g, *this, colour, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    }

    const juce::Font measureFont (juce::jmin (0.6f * (float) h, 15.0f));
    const auto textWidth = (int) std::ceil (measureFont.getStringWidthFloat (getButtonText()));

    // Keeps the dot clear of centred text: at w = 120, text measured at up to 69 px ends by 94.5,
    // before the dot's left edge at 100.
    if (getToggleState() && showToggleMarker && w - 50 > textWidth)
    {
        g.setColour (juce::Colour (0xffffffff));
        g.fillEllipse ((float) (w - 20), (float) h / 2.0f - 4.0f, 8.0f, 8.0f);
    }

    if (multiLine)
    {
        g.setFont (juce::Font (textLineHeight));
        g.setColour (findColour (juce::TextButton::textColourOnId));
        // At h = 40 and a 12 px line height this allows 3 lines; the scale of 1.0 keeps the glyphs
        // from being squeezed.
        g.drawFittedText (getButtonText(), getLocalBounds(), juce::Justification::centred,
                          juce::jmax (1, (int) ((float) h / textLineHeight)), 1.0f);
        return;
    }

    lf.drawButtonText (g, *this, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}
