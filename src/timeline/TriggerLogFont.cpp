#include "timeline/TriggerLogFont.h"

// The font file goes into the program's read-only data as it is; the assembler reads
// it when this file is compiled (fonts-dejavu-core is a build dependency).
asm (".pushsection .rodata\n"
     ".balign 16\n"
     ".globl quelvoDejaVuSansMono\n"
     ".hidden quelvoDejaVuSansMono\n"
     ".type quelvoDejaVuSansMono, @object\n"
     "quelvoDejaVuSansMono:\n"
     ".incbin \"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf\"\n"
     ".globl quelvoDejaVuSansMonoEnd\n"
     ".hidden quelvoDejaVuSansMonoEnd\n"
     "quelvoDejaVuSansMonoEnd:\n"
     ".byte 0\n"
     ".popsection\n");

extern "C" const unsigned char quelvoDejaVuSansMono[];
extern "C" const unsigned char quelvoDejaVuSansMonoEnd[];

const unsigned char* getTriggerLogMonoFontData (size_t& size) noexcept
{
    size = (size_t) (quelvoDejaVuSansMonoEnd - quelvoDejaVuSansMono);
    return quelvoDejaVuSansMono;
}

juce::Typeface::Ptr getTriggerLogMonoTypeface()
{
    static juce::Typeface::Ptr typeface = []
    {
        size_t size = 0;
        const auto* data = getTriggerLogMonoFontData (size);
        return juce::Typeface::createSystemTypefaceFor (data, size);
    }();

    return typeface;
}
