/*
 * Paints the toolbar's small pictures in code and dresses a button in one of them. makeIcon()
 * turns a number into a picture and makeButton() takes any finished picture, so the two share no
 * state.
 */
#include "app/ToolbarIcons.h"

namespace ToolbarIcons
{
juce::Image makeIcon (int index)
{
    juce::Image image (juce::Image::ARGB, 48, 48, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);

    switch (index)
    {
        case 0: // timeline: staggered clips
            g.fillRoundedRectangle (6, 10, 22, 8, 2);
            g.fillRoundedRectangle (18, 22, 24, 8, 2);
            g.fillRoundedRectangle (10, 34, 16, 8, 2);
            break;
        case 1: // notes: lines of text
            // Four bars at y 10, 19, 28 and 37, by turns 32 and 24 wide; the last ends at 41,
            // inside the 48 pixel picture.
            for (int i = 0; i < 4; ++i)
                g.fillRect (8, 10 + 9 * i, i % 2 == 0 ? 32 : 24, 4);
            break;
        case 2: // table: grid
            g.drawRect (6, 8, 36, 32, 3);
            g.fillRect (6, 18, 36, 3);
            g.fillRect (6, 28, 36, 3);
            g.fillRect (20, 8, 3, 32);
            break;
        case 3: // left sidebar
            g.drawRect (6, 8, 36, 32, 3);
            g.fillRect (6, 8, 12, 32);
            break;
        case 4: // right sidebar
            g.drawRect (6, 8, 36, 32, 3);
            g.fillRect (30, 8, 12, 32);
            break;
        // Any number outside 0 to 4 lands here, so the picture is never blank.
        default: // menu: a chevron
        {
            juce::Path p;
            p.addTriangle (12, 18, 36, 18, 24, 32);
            g.fillPath (p);
            break;
        }
    }

    return image;
}

std::unique_ptr<ZorDrawableButton> makeButton (const juce::Image& icon, int connectedEdges)
{
    auto button = std::make_unique<ZorDrawableButton>();
    juce::DrawableImage drawable;
    drawable.setImage (icon);
    // The button makes its own copies, so the local drawable may end with this function.
    button->setImages (&drawable);
    button->setEdgeIndent (3);
    button->setConnectedEdges (connectedEdges);
    // Both sets of ids get the same two greys, so the face does not depend on which set the button
    // paints with.
    button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff464646));
    button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffa0a0a0));
    button->setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0xff464646));
    button->setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0xffa0a0a0));
    return button;
}
} // namespace ToolbarIcons
