/*
 * Builds the logo pictures in memory: the mark and the banner from shapes and text through
 * drawMark(), the window icon from an SVG file. Each public function keeps its picture in a local
 * static, so drawing happens on the first call and later calls return handles to the same pixels.
 */
#include "ui/ApplicationLogo.h"

#include "model/ProgramFiles.h"

namespace
{
const juce::Colour accent { 0xff2d5bc1 };

void drawMark (juce::Graphics& g, juce::Rectangle<float> box)
{
    g.setColour (accent);
    g.fillEllipse (box);
    g.setColour (juce::Colours::white);
    // The inset applies to each side: a 500 wide box loses 110 per side, leaving a 280 square
    // whose corners, about 198 from the centre, stay inside the circle's radius of 250.
    const auto inner = box.reduced (box.getWidth() * 0.22f);

    // A play triangle over three cue bars.
    juce::Path play;
    play.addTriangle (inner.getX(), inner.getY(),
                      inner.getX(), inner.getBottom(),
                      inner.getRight(), inner.getCentreY());
    g.fillPath (play);
}

juce::Image makeMark()
{
    juce::Image image (juce::Image::ARGB, 1024, 1024, true);
    juce::Graphics g (image);
    drawMark (g, image.getBounds().toFloat().reduced (16.0f));
    return image;
}

juce::Image makeBanner()
{
    juce::Image image (juce::Image::ARGB, 2213, 590, true);
    juce::Graphics g (image);
    drawMark (g, { 40.0f, 45.0f, 500.0f, 500.0f });
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (300.0f, juce::Font::bold));
    g.drawText ("Quelvo", juce::Rectangle<int> (600, 40, 1600, 360), juce::Justification::centredLeft, false);
    g.setColour (juce::Colour (0xffc8c8c8));
    g.setFont (juce::Font (150.0f));
    g.drawText ("Director", juce::Rectangle<int> (610, 390, 1600, 180), juce::Justification::centredLeft, false);
    return image;
}

juce::Image makeWindowIcon()
{
    const auto drawing = juce::Drawable::createFromSVGFile (ProgramFiles::iconFile());
    if (drawing == nullptr)
        return {};

    juce::Image image (juce::Image::ARGB, 256, 256, true);
    juce::Graphics g (image);
    // Scales to fit with the proportions kept; a drawing that is not square leaves transparent
    // margins.
    drawing->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    return image;
}
} // namespace

namespace ApplicationLogo
{
juce::Image mark()
{
    static const juce::Image image = makeMark();
    return image;
}

juce::Image banner()
{
    static const juce::Image image = makeBanner();
    return image;
}

juce::Image windowIcon()
{
    // An invalid result is kept too, so a file that turns up later is not read until the next
    // start.
    static const juce::Image image = makeWindowIcon();
    return image;
}
} // namespace ApplicationLogo
