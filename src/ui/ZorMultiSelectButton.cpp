/*
 * Paints a flat list entry whose only visible state is the toggle, and leaves keys to the
 * components around it.
 */
#include "ui/ZorMultiSelectButton.h"

ZorMultiSelectButton::ZorMultiSelectButton()
    : juce::TextButton (juce::String())
{
}

ZorMultiSelectButton::~ZorMultiSelectButton() = default;

bool ZorMultiSelectButton::keyPressed (const juce::KeyPress&)
{
    return false;
}

void ZorMultiSelectButton::paintButton (juce::Graphics& g, bool, bool)
{
    const int w = getWidth();
    const int h = getHeight();

    g.setFont (getLookAndFeel().getTextButtonFont (*this, h));

    if (getToggleState())
    {
        g.setColour (juce::Colour (0xff2d5bc1));
        g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 5.0f);
    }

    g.setColour (juce::Colour (0xffffffff));
    // Kept to one line between 10 px margins: a long text is squeezed, then ends in an ellipsis.
    g.drawFittedText (getButtonText(), 10, 2, w - 20, h - 4, juce::Justification::centredLeft, 1);
}
