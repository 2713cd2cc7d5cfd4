/*
 * Checks a round colour button in two forms: the default one, a grey disc with a plus sign, and a
 * swatch filled with a given colour. Appearance is tested by calling paintButton with explicit
 * hover and press flags and sampling the centre, the disc and the ring. Mouse handling is tested
 * with real clicks on a hosted button, whose onClick handler must be able to tell right from left.
 */
#include "UiTestSupport.h"

#include "ui/ZorColorButton.h"

using namespace ui_test;

namespace
{
class ZorColorButtonTest : public LookAndFeelTest
{
protected:
    // Always sizes the button to 31 x 31: the odd side gives an exact centre pixel at (15, 15),
    // and the fixed sample points below hold only for this size.
    static juce::Image paint (ZorColorButton& b, bool highlighted, bool down)
    {
        b.setSize (31, 31);
        return draw (31, 31, [&] (juce::Graphics& g) { b.paintButton (g, highlighted, down); });
    }
};

// A point on the disc away from the plus sign, and one on the ring.
constexpr int discX = 9, discY = 21;
constexpr int ringX = 1, ringY = 15;
} // namespace

TEST_F (ZorColorButtonTest, DefaultSwatchIsAGreyDiscWithAPlusAndColourSwatchHasNone)
{
    // (15, 15) and (15, 10) both lie on the plus sign's upright bar. The swatch is sampled at the
    // same points, where its own colour must show instead.
    ZorColorButton add;
    EXPECT_EQ (add.kind, 3);
    EXPECT_EQ (add.colour, juce::Colour (0xff3c3c3c));
    EXPECT_TRUE (add.getName().isEmpty());

    auto image = paint (add, false, false);
    EXPECT_TRUE (colourNear (image.getPixelAt (discX, discY), juce::Colour (0xff3c3c3c)));
    EXPECT_TRUE (colourNear (image.getPixelAt (15, 15), juce::Colour (0xffc8c8c8)));
    EXPECT_TRUE (colourNear (image.getPixelAt (15, 10), juce::Colour (0xffc8c8c8)));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);

    ZorColorButton swatch (juce::Colour (0xffff8000));
    EXPECT_EQ (swatch.kind, 0);
    image = paint (swatch, false, false);
    EXPECT_TRUE (colourNear (image.getPixelAt (15, 15), juce::Colour (0xffff8000)));
    EXPECT_TRUE (colourNear (image.getPixelAt (15, 10), juce::Colour (0xffff8000)));
}

TEST_F (ZorColorButtonTest, HoverLightensTheDiscAndTheRingShowsPressAndToggle)
{
    ZorColorButton swatch (juce::Colour (0xff3c3c3c));
    // 255 - (255 - 60) * 0.71428573 = 115.7, truncated.
    const juce::Colour light (0xff737373);

    // A transparent ring colour means that no ring is expected. Toggled on, the ring is white; in
    // the pressed row it takes the lightened disc colour instead.
    struct Case { bool on, highlighted, down; juce::Colour disc; juce::Colour ring; };
    const Case cases[] = {
        { false, false, false, juce::Colour (0xff3c3c3c), juce::Colour() },
        { false, true,  false, light,                     juce::Colour() },
        { true,  false, false, juce::Colour (0xff3c3c3c), juce::Colour (0xffffffff) },
        { true,  true,  true,  light,                     light },
    };

    for (const auto& c : cases)
    {
        swatch.setToggleState (c.on, juce::dontSendNotification);
        const auto image = paint (swatch, c.highlighted, c.down);
        EXPECT_TRUE (colourNear (image.getPixelAt (discX, discY), c.disc)) << "on " << c.on << " down " << c.down;

        // Without a ring, the disc's soft edge may still touch this pixel, so the check asks for
        // less than half opacity, not for none.
        if (c.ring.isTransparent())
            EXPECT_LT (image.getPixelAt (ringX, ringY).getAlpha(), 0x80);
        else
            EXPECT_TRUE (colourNear (image.getPixelAt (ringX, ringY), c.ring)) << "on " << c.on << " down " << c.down;
    }
}

TEST_F (ZorColorButtonTest, RightClickIsVisibleToTheClickHandler)
{
    ZorColorButton swatch;
    swatch.setSize (31, 31);
    DesktopHost host (swatch);

    std::vector<bool> seen;
    // The flag is read inside the handler, as a client would do. The left click comes second to
    // show that the flag is cleared again and does not stick after a right click.
    swatch.onClick = [&] { seen.push_back (swatch.rightButtonUsed); };

    host.click ({ 15.0f, 15.0f }, juce::ModifierKeys::rightButtonModifier);
    host.click ({ 15.0f, 15.0f }, juce::ModifierKeys::leftButtonModifier);

    EXPECT_EQ (seen, (std::vector<bool> { true, false }));
}
