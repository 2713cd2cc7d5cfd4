/*
 * Paints one of two vector glyphs, picked by the toggle state, scaled into the middle of the
 * button. Hovering adds a faint white veil beneath the glyph, and being disabled or pressed fades
 * the glyph itself.
 */
#include "ui/ZOR_DocumentWindowButton.h"

ZOR_DocumentWindowButton::ZOR_DocumentWindowButton (const juce::String& name, juce::Colour c,
                                                    const juce::Path& normal, const juce::Path& toggled)
    : juce::Button (name), colour (c), normalShape (normal), toggledShape (toggled)
{
}

ZOR_DocumentWindowButton::~ZOR_DocumentWindowButton() = default;

void ZOR_DocumentWindowButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                            bool shouldDrawButtonAsDown)
{
    auto glyphColour = colour;

    if (! isEnabled() || shouldDrawButtonAsDown)
        glyphColour = glyphColour.withAlpha ((juce::uint8) 0x99);

    g.setColour (glyphColour);

    if (shouldDrawButtonAsHighlighted)
    {
        // The veil must not change the glyph colour set above.
        juce::Graphics::ScopedSaveState save (g);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
        g.fillAll();
    }

    const auto& shape = getToggleState() ? toggledShape : normalShape;

    const int w = getWidth();
    const int h = getHeight();
    // The glyph gets a centred square of 40% of the height: at 40 by 30 the inset is 9 and the
    // side 12, placed at x = 5 + 9 = 14, y = 9.
    const float inset = 0.3f * (float) h;
    const float side = juce::jmax (0.0f, (float) h - 2.0f * inset);
    const juce::Rectangle<float> target ((float) ((w - h) / 2) + inset, inset, side, side);

    const auto shapeBounds = shape.getBounds();

    // Scaling to fit divides by the shape's width and height, so a flat or empty shape is filled
    // unscaled.
    if (target.isEmpty() || shapeBounds.getWidth() <= 0.0f || shapeBounds.getHeight() <= 0.0f)
    {
        g.fillPath (shape);
        return;
    }

    g.fillPath (shape, shape.getTransformToScaleToFit (target, true, juce::Justification::centred));
}
