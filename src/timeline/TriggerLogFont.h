#pragma once

#include <juce_graphics/juce_graphics.h>

/** DejaVu Sans Mono, the typeface of the trigger log's message lines: made once, on
    first use, from the font file built into the program (Debian's fonts-dejavu-core,
    taken in when the program is assembled). Message thread. */
juce::Typeface::Ptr getTriggerLogMonoTypeface();

/** The embedded font file's bytes; `size` receives their count. */
const unsigned char* getTriggerLogMonoFontData (size_t& size) noexcept;
