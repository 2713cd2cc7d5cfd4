// The window snapshot's PNG, made for speed, reads back exactly as the framework's own
// PNG of the same image does: same size, same channels, every pixel the same.

#include "model/SnapshotPng.h"

#include <gtest/gtest.h>

namespace
{
/** Colours that vary along both axes; with alpha, a band of translucent rows. */
juce::Image testImage (juce::Image::PixelFormat format, int width, int height)
{
    juce::Image image (format, width, height, true);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto alpha = (juce::uint8) (y % 7 == 3 ? 40 + (x * 13) % 200 : 255);
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 7), (juce::uint8) (y * 5), (juce::uint8) ((x ^ y) * 3), alpha));
        }

    return image;
}

juce::Image readBack (const juce::MemoryBlock& bytes)
{
    return juce::PNGImageFormat::loadFrom (bytes.getData(), bytes.getSize());
}

juce::MemoryBlock frameworkPng (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}
} // namespace

TEST (SnapshotPng, ReadsBackAsTheFrameworksOwnPngDoes)
{
    struct Case { const char* what; juce::Image::PixelFormat format; int width, height; };
    const Case cases[] = {
        { "a window's image with translucent rows", juce::Image::ARGB, 333, 77 },
        { "an opaque image", juce::Image::RGB, 200, 31 },
        { "one pixel", juce::Image::ARGB, 1, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto image = testImage (c.format, c.width, c.height);
        const auto ours = readBack (SnapshotPng::encode (image));
        const auto theirs = readBack (frameworkPng (image));

        ASSERT_TRUE (ours.isValid());
        ASSERT_TRUE (theirs.isValid());
        EXPECT_EQ (ours.getBounds(), theirs.getBounds());
        EXPECT_EQ (ours.hasAlphaChannel(), theirs.hasAlphaChannel());

        int different = 0;

        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                different += ours.getPixelAt (x, y) != theirs.getPixelAt (x, y) ? 1 : 0;

        EXPECT_EQ (different, 0);
    }

    EXPECT_EQ (SnapshotPng::encode ({}).getSize(), 0u) << "no image, no bytes";
}
