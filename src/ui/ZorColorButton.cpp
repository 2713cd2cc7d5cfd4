/*
 * Paints a round swatch that lightens under the mouse, gains a ring when pressed or toggled on,
 * and records which mouse button pressed it.
 */
#include "ui/ZorColorButton.h"

namespace
{
    /** Moves each colour channel towards white: 255 - (255 - c) / 1.4, truncated. */
    juce::Colour lightened (juce::Colour c)
    {
        const auto channel = [] (juce::uint8 v)
        {
            // For the grey 0x3c (60): 255 - 195 / 1.4 is about 115.7, cut to 115.
            return (juce::uint8) (int) (255.0f - (float) (255 - v) * 0.71428573f);
        };

        return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
    }
}

ZorColorButton::ZorColorButton()
    : juce::Button ({}), colour (0xff3c3c3c), kind (3)
{
}

ZorColorButton::ZorColorButton (juce::Colour c)
    : juce::Button ({}), colour (c), kind (0)
{
}

ZorColorButton::~ZorColorButton() = default;

void ZorColorButton::mouseDown (const juce::MouseEvent& e)
{
    // Stored before the base class runs, because a button set to trigger on mouse down sends its
    // click from inside Button::mouseDown.
    rightButtonUsed = e.mods.isRightButtonDown();
    juce::Button::mouseDown (e);
}

void ZorColorButton::clicked() {}

void ZorColorButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (shouldDrawButtonAsHighlighted ? lightened (colour) : colour);
    g.fillEllipse (2.0f, 2.0f, w - 4.0f, h - 4.0f);

    // The pressed state wins over the toggled one: the ring is lightened while held and white when
    // merely on.
    if (shouldDrawButtonAsDown || getToggleState())
    {
        g.setColour (shouldDrawButtonAsDown ? lightened (colour) : juce::Colour (0xffffffff));
        g.drawEllipse (1.0f, 1.0f, w - 2.0f, h - 2.0f, 2.0f);
    }

    if (kind == 3)
    {
        g.setColour (juce::Colour (0xffc8c8c8));
        g.drawLine (w / 2.0f, 8.0f, w / 2.0f, h - 8.0f, 1.0f);
        g.drawLine (8.0f, h / 2.0f, w - 8.0f, h / 2.0f, 1.0f);
    }
}
