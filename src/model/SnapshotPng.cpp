#include "model/SnapshotPng.h"

#include <png.h>

#include <csetjmp>
#include <type_traits>
#include <vector>

namespace SnapshotPng
{
namespace
{
void appendToBlock (png_structp png, png_bytep data, png_size_t length)
{
    static_cast<juce::MemoryOutputStream*> (png_get_io_ptr (png))->write (data, length);
}

void flushNothing (png_structp) {}

/** A row of pixels of one format as the PNG stores them, with straight (not
    premultiplied) alpha: the colours getPixelColour() gives, read along the row. */
template <typename Pixel>
void convertPixels (const juce::Image::BitmapData& pixels, int y, bool withAlpha, png_byte* row)
{
    const auto* pixel = pixels.getLinePointer (y);

    for (int x = 0; x < pixels.width; ++x, pixel += pixels.pixelStride)
    {
        auto colour = *reinterpret_cast<const Pixel*> (pixel);

        if constexpr (std::is_same_v<Pixel, juce::PixelARGB>)
            colour.unpremultiply();

        *row++ = colour.getRed();
        *row++ = colour.getGreen();
        *row++ = colour.getBlue();

        if (withAlpha)
            *row++ = colour.getAlpha();
    }
}

/** One row as the PNG stores it: RGB, or RGBA with the alpha taken out of the colours. */
void convertRow (const juce::Image::BitmapData& pixels, int y, bool withAlpha, png_byte* row)
{
    if (pixels.pixelFormat == juce::Image::RGB)
        return convertPixels<juce::PixelRGB> (pixels, y, withAlpha, row);

    if (pixels.pixelFormat == juce::Image::ARGB)
        return convertPixels<juce::PixelARGB> (pixels, y, withAlpha, row);

    for (int x = 0; x < pixels.width; ++x)
    {
        auto colour = pixels.getPixelColour (x, y); // straight (not premultiplied) alpha
        *row++ = colour.getRed();
        *row++ = colour.getGreen();
        *row++ = colour.getBlue();

        if (withAlpha)
            *row++ = colour.getAlpha();
    }
}

/** libpng reports errors by a long jump: nothing here owns anything that needs a
    destructor between the jump point and the writes. */
bool writeRows (png_structp png, png_infop info, const juce::Image::BitmapData& pixels, bool withAlpha,
                std::vector<png_byte>& row)
{
    if (setjmp (png_jmpbuf (png)) != 0)
        return false;

    png_set_IHDR (png, info, (png_uint_32) pixels.width, (png_uint_32) pixels.height, 8,
                  withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                  PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level (png, 1);
    png_set_filter (png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info (png, info);

    for (int y = 0; y < pixels.height; ++y)
    {
        convertRow (pixels, y, withAlpha, row.data());
        png_write_row (png, row.data());
    }

    png_write_end (png, info);
    return true;
}
} // namespace

juce::MemoryBlock encode (const juce::Image& image)
{
    if (! image.isValid())
        return {};

    const bool withAlpha = image.hasAlphaChannel();
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    std::vector<png_byte> row ((size_t) pixels.width * (withAlpha ? 4 : 3));
    juce::MemoryOutputStream out;

    auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = png != nullptr ? png_create_info_struct (png) : nullptr;
    bool written = false;

    if (info != nullptr)
    {
        png_set_write_fn (png, &out, appendToBlock, flushNothing);
        written = writeRows (png, info, pixels, withAlpha, row);
    }

    png_destroy_write_struct (png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    return written ? out.getMemoryBlock() : juce::MemoryBlock();
}
} // namespace SnapshotPng
