/*
 * Mirrors a node's colour and name into a toggle button through two listened-to Values. Each
 * change arrives in valueChanged(), which caches the derived colours or the text width, and
 * paintButton() draws from those cached results.
 */
#include "ui/ValueTreeToggleButton.h"

#include "model/Identifiers.h"

ValueTreeToggleButton::ValueTreeToggleButton (juce::ValueTree n)
    : juce::TextButton (juce::String()), node (n)
{
    setClickingTogglesState (true);
    colourValue.referTo (node.getPropertyAsValue (IDs::color, nullptr));
    nameValue.referTo (node.getPropertyAsValue (IDs::name, nullptr));
    // Listeners hear only later changes, so the first state is loaded by hand.
    valueChanged (colourValue);
    valueChanged (nameValue);
    colourValue.addListener (this);
    nameValue.addListener (this);
}

ValueTreeToggleButton::~ValueTreeToggleButton()
{
    colourValue.removeListener (this);
    nameValue.removeListener (this);
}

float ValueTreeToggleButton::perceivedBrightness (juce::Colour c)
{
    const auto r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
    return std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
}

void ValueTreeToggleButton::valueChanged (juce::Value& v)
{
    // Values are compared by their shared source, since the one passed in need not be the member
    // object itself.
    if (v.refersToSameSourceAs (colourValue))
    {
        colour = juce::Colour ((juce::uint32) colourValue.toString().getHexValue32());

        // Pure red measures about 0.49 and gets white text; pure green measures about 0.83 and
        // gets black.
        setColour (juce::TextButton::textColourOnId,
                   perceivedBrightness (colour) < 0.5f ? juce::Colour (0xffffffff) : juce::Colour (0xff000000));

        // Judged at half brightness: pure green drops to about 0.42, so its marker is white.
        markerColour = perceivedBrightness (colour.withMultipliedBrightness (0.5f)) < 0.5f
                           ? juce::Colour (0xffffffff)
                           : juce::Colour (0xffd3d3d3);
        repaint();
    }
    else if (v.refersToSameSourceAs (nameValue))
    {
        const auto text = nameValue.toString();

        if (text != getButtonText())
            setButtonText (text);

        updateTextWidth();
    }
}

void ValueTreeToggleButton::updateTextWidth()
{
    // The font may depend on the button's height, so resized() measures again.
    const auto font = getLookAndFeel().getTextButtonFont (*this, getHeight());
    textWidth = (int) std::ceil (font.getStringWidthFloat (getButtonText()));
}

void ValueTreeToggleButton::resized()
{
    updateTextWidth();
}

void ValueTreeToggleButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                         bool shouldDrawButtonAsDown)
{
    auto& lf = getLookAndFeel();
    const int w = getWidth();
    const int h = getHeight();

    auto background = colour;

    // Off is shown by dimming the fill to a fifth; the outline below keeps the full colour.
    if (! getToggleState())
        background = background.withMultipliedBrightness (0.2f);

    if (shouldDrawButtonAsDown)
        background = background.withMultipliedBrightness (0.9f);
    else if (shouldDrawButtonAsHighlighted)
        background = background.withMultipliedBrightness (1.2f);

    lf.drawButtonBackground (g, *this, background, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    const bool left = isConnectedOnLeft(), right = isConnectedOnRight();
    const bool top = isConnectedOnTop(), bottom = isConnectedOnBottom();

    juce::Path outline;
    // A corner is rounded only if neither of its two sides joins a neighbour.
    outline.addRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 5.0f, 5.0f,
                                 ! (left || top), ! (right || top), ! (left || bottom), ! (right || bottom));
    g.setColour (colour);
    g.strokePath (outline, juce::PathStrokeType (1.0f));

    lf.drawButtonText (g, *this, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    // The dot starts 20 pixels from the right edge and needs room beside the text: at width 100, a
    // 69-pixel text still gets it and a 70-pixel one does not.
    if (getToggleState() && textWidth < w - 30)
    {
        g.setColour (markerColour);
        g.fillEllipse ((float) (w - 20), (float) h * 0.5f - 4.0f, 8.0f, 8.0f);
    }
}
