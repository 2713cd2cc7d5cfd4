#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/**
    The level-meter artwork shared by ZorSlider and IosLookAndFeel: a 380 x 80
    ARGB pill (half-circle ends of radius 40) with a green-yellow-red gradient
    from left to right and a lighter line along its top edge.

    The image lives in juce::ImageCache under a fixed hash code, so every holder
    shares one decoded copy; it is rebuilt only after the cache has let it go.
    Message thread only.
*/
class LevelMeterArtwork
{
public:
    static constexpr int width  = 380;
    static constexpr int height = 80;

    /** The shared artwork, built on first use. */
    static juce::Image getImage();

    /** Draws the artwork into a fresh image; getImage caches the result. */
    static juce::Image render();

private:
    LevelMeterArtwork() = delete;
};
