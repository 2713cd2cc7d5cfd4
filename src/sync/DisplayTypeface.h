#pragma once

#include <juce_graphics/juce_graphics.h>

/** Roboto Regular, the typeface of the transport displays and the TCNet decks: made
    once, on first use, from the font file built into the program (Debian's
    fonts-roboto-unhinted, taken in when the program is assembled). Message thread. */
juce::Typeface::Ptr getDisplayTypeface();

/** The embedded font file's bytes; `size` receives their count. */
const unsigned char* getDisplayFontData (size_t& size) noexcept;

/** Draws one text of a display in the display typeface at `height`, within `area`,
    cut with an ellipsis when it does not fit. */
void drawDisplayText (juce::Graphics& g, const juce::String& text, float height, juce::Colour colour,
                      juce::Rectangle<int> area, juce::Justification justification);
