/*
 * Draws the icons in code on a cache miss and hands out the cached image otherwise. The icon
 * functions pass a key, a pixel size and a drawing lambda to cached(), which does the lookup, the
 * drawing and the storing. The lambdas work in fractions of the size, so the shapes scale with it.
 */
#include "triggers/TriggerIcons.h"

namespace TriggerIcons
{
namespace
{
// `key` must differ per icon: a shared key would return whichever image was stored first, whatever
// `size` and `draw` say.
template <typename Draw>
juce::Image cached (juce::int64 key, int size, Draw&& draw)
{
    auto image = juce::ImageCache::getFromHashCode (key);

    if (image.isValid())
        return image;

    image = juce::Image (juce::Image::ARGB, size, size, true);
    {
        // The inner block destroys the graphics context before the image is cached and returned.
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        draw (g, (float) size);
    }
    juce::ImageCache::addImageToCache (image, key);
    return image;
}
} // namespace

juce::Image copyIcon()
{
    return cached (0x5176547243707931, 71, [] (juce::Graphics& g, float s)
    {
        const float t = s * 0.08f;
        g.drawRoundedRectangle (s * 0.12f, s * 0.30f, s * 0.50f, s * 0.50f, s * 0.06f, t);
        g.drawRoundedRectangle (s * 0.38f, s * 0.12f, s * 0.50f, s * 0.50f, s * 0.06f, t);
    });
}

juce::Image deleteIcon()
{
    return cached (0x5176547244656c31, 71, [] (juce::Graphics& g, float s)
    {
        const float t = s * 0.09f;
        g.drawLine (s * 0.25f, s * 0.25f, s * 0.75f, s * 0.75f, t);
        g.drawLine (s * 0.75f, s * 0.25f, s * 0.25f, s * 0.75f, t);
    });
}

juce::Image conditionsIcon()
{
    return cached (0x5176547243646e31, 450, [] (juce::Graphics& g, float s)
    {
        g.drawEllipse (s * 0.1f, s * 0.1f, s * 0.8f, s * 0.8f, s * 0.07f);
        juce::Path diamond;
        diamond.addQuadrilateral (s * 0.5f, s * 0.28f, s * 0.72f, s * 0.5f, s * 0.5f, s * 0.72f, s * 0.28f, s * 0.5f);
        g.fillPath (diamond);
    });
}

void setIcon (juce::DrawableButton& button, const juce::Image& image)
{
    // A local is enough here, as the button keeps its own copy of the drawable.
    juce::DrawableImage normal;
    normal.setImage (image);
    button.setImages (&normal);
}
} // namespace TriggerIcons
