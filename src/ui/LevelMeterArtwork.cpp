#include "ui/LevelMeterArtwork.h"

namespace
{
    // Cache key of the artwork; any fixed value that no file-backed entry can produce.
    constexpr juce::int64 artworkHashCode = 0x51564c4d45544552LL;
}

juce::Image LevelMeterArtwork::getImage()
{
    auto image = juce::ImageCache::getFromHashCode (artworkHashCode);

    if (image.isValid())
        return image;

    image = render();
    juce::ImageCache::addImageToCache (image, artworkHashCode);
    return image;
}

juce::Image LevelMeterArtwork::render()
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);

    const auto w = (float) width;
    const auto h = (float) height;
    const juce::Rectangle<float> pill (0.0f, 0.0f, w, h);

    juce::ColourGradient gradient (juce::Colour (0xff72f07f), 0.0f, 0.0f,
                                   juce::Colour (0xffee3413), w, 0.0f, false);
    gradient.addColour (190.0 / width, juce::Colour (0xffbfde69));
    gradient.addColour (335.0 / width, juce::Colour (0xfff2ce56));

    g.setGradientFill (gradient);
    g.fillRoundedRectangle (pill, h * 0.5f);

    // One lighter pixel row along the top edge, kept inside the pill's outline.
    juce::Path outline;
    outline.addRoundedRectangle (pill, h * 0.5f);
    g.reduceClipRegion (outline);
    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.fillRect (0.0f, 0.0f, w, 1.0f);

    return image;
}
