/*
 * Checks how ZorDrawableButton paints its body and its image. The body is tested by calling
 * paintButton() with the mouse states as arguments, so no real mouse is needed, while the on state
 * is set on the button itself. Rendering the whole component is kept for the image.
 */
#include "UiTestSupport.h"

#include "ui/ZorDrawableButton.h"

using namespace ui_test;

namespace
{
class ZorDrawableButtonTest : public LookAndFeelTest
{
protected:
    ZorDrawableButtonTest() { button.setSize (40, 30); }

    juce::Image paint (bool highlighted, bool down)
    {
        return draw (40, 30, [&] (juce::Graphics& g) { button.paintButton (g, highlighted, down); });
    }

    ZorDrawableButton button;
};
} // namespace

TEST_F (ZorDrawableButtonTest, IsAnUnnamedImageOnBackgroundButton)
{
    EXPECT_TRUE (button.getName().isEmpty());
    EXPECT_EQ (button.getStyle(), juce::DrawableButton::ImageOnButtonBackground);
    EXPECT_EQ (button.getEdgeIndent(), 3);
}

TEST_F (ZorDrawableButtonTest, BodyBlendsForMouseStates)
{
    const juce::Colour base (0xff3c3c3c);
    button.setColour (juce::TextButton::buttonColourId, base);

    struct Case { bool on, highlighted, down; juce::Colour expected; };
    // Pressed wins over highlighted when both are set. From the base grey 60, a tenth towards
    // white gives about 80 and a tenth towards black gives 54. The on colour is a fixed blue that
    // does not come from the base.
    const Case cases[] = {
        { false, false, false, base },
        { false, true,  false, base.interpolatedWith (juce::Colours::white, 0.1f) },
        { false, true,  true,  base.interpolatedWith (juce::Colours::black, 0.1f) },
        { true,  false, false, juce::Colour (0xff2d5bc1) },
    };

    for (const auto& c : cases)
    {
        button.setToggleState (c.on, juce::dontSendNotification);
        EXPECT_TRUE (colourNear (paint (c.highlighted, c.down).getPixelAt (20, 15), c.expected))
            << "on " << c.on << " highlighted " << c.highlighted << " down " << c.down;
    }
}

TEST_F (ZorDrawableButtonTest, TransparentColourDrawsNoBodyInAnyStateButTheImageStillShows)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);

    // Goes through all eight combinations, since a blend with white or black could otherwise leave
    // a faint body on a transparent colour.
    for (bool on : { false, true })
        for (bool highlighted : { false, true })
            for (bool down : { false, true })
            {
                button.setToggleState (on, juce::dontSendNotification);
                EXPECT_TRUE (isBlank (paint (highlighted, down)))
                    << "on " << on << " highlighted " << highlighted << " down " << down;
            }

    juce::DrawableRectangle icon;
    icon.setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0.0f, 0.0f, 10.0f, 10.0f)));
    icon.setFill (juce::Colours::red);
    button.setImages (&icon);
    button.setToggleState (false, juce::dontSendNotification);

    // The image is a child component of the button, so paintButton() alone would not show it and
    // the whole button is rendered.
    EXPECT_FALSE (isBlank (render (button)));
}
