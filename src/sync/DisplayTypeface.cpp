#include "sync/DisplayTypeface.h"

// The font file goes into the program's read-only data as it is; the assembler reads
// it when this file is compiled (fonts-roboto-unhinted is a build dependency).
asm (".pushsection .rodata\n"
     ".balign 16\n"
     ".globl quelvoRobotoRegular\n"
     ".hidden quelvoRobotoRegular\n"
     ".type quelvoRobotoRegular, @object\n"
     "quelvoRobotoRegular:\n"
     ".incbin \"/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf\"\n"
     ".globl quelvoRobotoRegularEnd\n"
     ".hidden quelvoRobotoRegularEnd\n"
     "quelvoRobotoRegularEnd:\n"
     ".byte 0\n"
     ".popsection\n");

extern "C" const unsigned char quelvoRobotoRegular[];
extern "C" const unsigned char quelvoRobotoRegularEnd[];

const unsigned char* getDisplayFontData (size_t& size) noexcept
{
    size = (size_t) (quelvoRobotoRegularEnd - quelvoRobotoRegular);
    return quelvoRobotoRegular;
}

juce::Typeface::Ptr getDisplayTypeface()
{
    static juce::Typeface::Ptr typeface = []
    {
        size_t size = 0;
        const auto* data = getDisplayFontData (size);
        return juce::Typeface::createSystemTypefaceFor (data, size);
    }();

    return typeface;
}

void drawDisplayText (juce::Graphics& g, const juce::String& text, float height, juce::Colour colour,
                      juce::Rectangle<int> area, juce::Justification justification)
{
    g.setColour (colour);
    g.setFont (juce::Font (getDisplayTypeface()).withHeight (height));
    g.drawText (text, area, justification, true);
}
