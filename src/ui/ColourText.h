#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zor
{
/** The colour as the project stores it: its ARGB number in lower-case hexadecimal
    digits without leading zeros ("ff3264c8"). */
inline juce::String colourToText (juce::Colour c)
{
    return juce::String::toHexString ((juce::int64) c.getARGB());
}

/** Reads any stored colour text: every hexadecimal digit is shifted in, every other
    character skipped, so "#FF3264C8", "ff3264c8" and "ff 32 64 c8" are one colour
    and six digits read with alpha 0. Texts are compared through this, never as text. */
inline juce::Colour colourFromText (const juce::String& text)
{
    return juce::Colour ((juce::uint32) text.getHexValue32());
}

inline juce::Colour colourFromValue (const juce::var& v)
{
    return colourFromText (v.toString());
}
} // namespace zor
