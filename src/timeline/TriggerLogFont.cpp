/*
 * Embeds a monospaced font file in the program and offers it as raw bytes or as a shared typeface.
 */
#include "timeline/TriggerLogFont.h"

#include "ui/EmbeddedFile.h"

// fonts-dejavu-core is a build dependency.
QUELVO_EMBED_FILE (quelvoDejaVuSansMono, "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");

const unsigned char* getTriggerLogMonoFontData (size_t& size) noexcept
{
    // The end symbol lies one past the last byte, so the difference is the byte count.
    size = (size_t) (quelvoDejaVuSansMonoEnd - quelvoDejaVuSansMono);
    return quelvoDejaVuSansMono;
}

juce::Typeface::Ptr getTriggerLogMonoTypeface()
{
    static juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor (
        quelvoDejaVuSansMono, (size_t) (quelvoDejaVuSansMonoEnd - quelvoDejaVuSansMono));
    return typeface;
}
