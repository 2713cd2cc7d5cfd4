#pragma once

#include <juce_graphics/juce_graphics.h>

/** The window snapshot a save writes beside the project, as PNG. */
namespace SnapshotPng
{
/** The image as PNG bytes, compressed for speed: deflate's fastest level and the
    "sub" filter on every row, several times quicker than the framework's writer on
    a window's image for a somewhat larger file. An image with an alpha channel is
    written as RGBA with straight alpha, one without as RGB, as the framework's writer
    does. Empty when it could not be encoded. Any thread. */
juce::MemoryBlock encode (const juce::Image& image);
} // namespace SnapshotPng
