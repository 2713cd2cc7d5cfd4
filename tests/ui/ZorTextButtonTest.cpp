/*
 * Checks the body colour, toggle marker and text of a button by sampling rendered pixels. Most
 * tests call paintButton through paint(), which passes the mouse state as plain flags so that no
 * real mouse is needed, while the multi-line test renders the whole component. The toggle state is
 * set on the button itself, without notifications.
 */
#include "UiTestSupport.h"

#include "ui/ZorTextButton.h"

using namespace ui_test;

namespace
{
class ZorTextButtonTest : public LookAndFeelTest
{
protected:
    ZorTextButtonTest()
    {
        button.setSize (200, 30);
        // Only the off colour is set here; the on colour has to match what the button uses by
        // itself.
        button.setColour (juce::TextButton::buttonColourId, offColour);
    }

    juce::Image paint (bool highlighted, bool down)
    {
        return draw (button.getWidth(), button.getHeight(),
                     [&] (juce::Graphics& g) { button.paintButton (g, highlighted, down); });
    }

    const juce::Colour offColour { 0xff3c3c3c };
    const juce::Colour onColour { 0xff2d5bc1 };
    ZorTextButton button;
};
} // namespace

TEST_F (ZorTextButtonTest, BodyColourFollowsToggleAndMouseState)
{
    const juce::Colour white (0xffffffff), black (0xff000000);

    struct Case { bool on, highlighted, down; juce::Colour expected; };
    // Pressed wins over highlighted, and each channel blends linearly: the off colour's 0x3c is
    // 60, which becomes about 70 when moved 5% towards white and 54 when moved 10% towards black.
    const Case cases[] = {
        { false, false, false, offColour },
        { true,  false, false, onColour },
        { false, true,  false, offColour.interpolatedWith (white, 0.05f) },
        { true,  true,  false, onColour.interpolatedWith (white, 0.05f) },
        { false, true,  true,  offColour.interpolatedWith (black, 0.1f) },
        { true,  true,  true,  onColour.interpolatedWith (black, 0.1f) },
    };

    for (const auto& c : cases)
    {
        button.setToggleState (c.on, juce::dontSendNotification);
        // This point is 5 px from the left edge at half height, clear of the corners, and the
        // button has no text that could cover it.
        EXPECT_TRUE (colourNear (paint (c.highlighted, c.down).getPixelAt (5, 15), c.expected))
            << "on " << c.on << " highlighted " << c.highlighted << " down " << c.down;
    }

    button.noBackground = true;
    button.setToggleState (false, juce::dontSendNotification);
    EXPECT_TRUE (isBlank (paint (true, true)));
}

TEST_F (ZorTextButtonTest, ToggleMarkerNeedsRoomBesideTheText)
{
    struct Case { int width; const char* text; bool on; bool showMarker; bool expectDot; };
    const Case cases[] = {
        { 200, "",                     true,  true,  true },
        { 200, "",                     false, true,  false },
        { 200, "",                     true,  false, false },
        { 40,  "",                     true,  true,  false },   // narrower than 50 px: never
        { 120, "WWWWWWWWWWWWWWWWWWWW", true,  true,  false },   // text leaves no room
    };

    for (const auto& c : cases)
    {
        button.setSize (c.width, 30);
        button.setButtonText (c.text);
        button.setToggleState (c.on, juce::dontSendNotification);

        button.showToggleMarker = false;
        // Text, size and state are the same in both pictures, so a difference can come only from
        // the marker.
        const auto withoutMarker = paint (false, false);
        button.showToggleMarker = c.showMarker;
        const auto image = paint (false, false);

        EXPECT_EQ (! sameImage (image, withoutMarker), c.expectDot) << c.width << " '" << c.text << "'";

        if (c.expectDot)
        {
            EXPECT_TRUE (colourNear (image.getPixelAt (c.width - 16, 15), juce::Colour (0xffffffff)));
        }
    }
}

TEST_F (ZorTextButtonTest, MultiLineTextIsDrawnInTheOnColourEvenWhenLowerThanOneLine)
{
    button.setButtonText ("Status");
    button.multiLine = true;
    button.noBackground = true;
    button.textLineHeight = 16.0f;
    // The button is 10 px high but a line takes 16, so fitting only whole lines would leave no
    // text at all.
    button.setSize (100, 10);
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xffff0000));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff00ff00));

    const auto image = render (button);

    // The button is toggled off, yet its text has to use the on colour. Without a background only
    // glyph pixels have alpha, and comparing red with green also sorts the soft edge pixels.
    int onColoured = 0, offColoured = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (p.getAlpha() == 0)
                continue;
            (p.getRed() > p.getGreen() ? onColoured : offColoured)++;
        }

    EXPECT_GT (onColoured, 0);
    EXPECT_EQ (offColoured, 0);
}
