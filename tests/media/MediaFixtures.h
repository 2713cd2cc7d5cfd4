#pragma once

#include <juce_graphics/juce_graphics.h>

// The fixtures ffmpeg makes at build time (tests/media/fixtures/make-media-fixtures.sh):
// every frame carries its number as eight blocks across the top sixth of the coded
// picture, bit 7 leftmost, white = 1.
namespace media_fixtures
{
inline juce::File file (const juce::String& name)
{
    return juce::File (juce::String (QUELVO_MEDIA_FIXTURES_DIR)).getChildFile (name);
}

/** The frame number read from a luma plane (coded orientation). */
inline int readCode (const uint8_t* luma, int stride, int width, int height)
{
    const int blockWidth = width / 8;
    const int y = height / 12;
    int code = 0;

    for (int bit = 0; bit < 8; ++bit)
        code = (code << 1) | (luma[y * stride + bit * blockWidth + blockWidth / 2] > 128 ? 1 : 0);

    return code;
}

/** The frame number read from an upright picture. */
inline int readCode (const juce::Image& image)
{
    const int blockWidth = image.getWidth() / 8;
    const int y = image.getHeight() / 12;
    int code = 0;

    for (int bit = 0; bit < 8; ++bit)
        code = (code << 1) | (image.getPixelAt (bit * blockWidth + blockWidth / 2, y).getBrightness() > 0.5f ? 1 : 0);

    return code;
}

/** Mean difference of the brightness of two pictures of one size (0..1); 1 when the
    sizes differ. */
inline double meanDifference (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds() || a.isNull())
        return 1.0;

    double sum = 0.0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            sum += std::abs (a.getPixelAt (x, y).getBrightness() - b.getPixelAt (x, y).getBrightness());

    return sum / (a.getWidth() * a.getHeight());
}
} // namespace media_fixtures
