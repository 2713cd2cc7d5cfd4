#include "sync/DisplayTypeface.h"

#include "ui/EmbeddedFile.h"

// fonts-roboto-unhinted is a build dependency.
QUELVO_EMBED_FILE (quelvoRobotoRegular, "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf");

const unsigned char* getDisplayFontData (size_t& size) noexcept
{
    size = (size_t) (quelvoRobotoRegularEnd - quelvoRobotoRegular);
    return quelvoRobotoRegular;
}

juce::Typeface::Ptr getDisplayTypeface()
{
    static juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor (
        quelvoRobotoRegular, (size_t) (quelvoRobotoRegularEnd - quelvoRobotoRegular));
    return typeface;
}

void drawDisplayText (juce::Graphics& g, const juce::String& text, float height, juce::Colour colour,
                      juce::Rectangle<int> area, juce::Justification justification)
{
    // A display drawing again only what changed leaves most of its texts outside the
    // area being drawn: those need no font.
    if (! g.clipRegionIntersects (area))
        return;

    g.setColour (colour);
    g.setFont (juce::Font (getDisplayTypeface()).withHeight (height));
    g.drawText (text, area, justification, true);
}
