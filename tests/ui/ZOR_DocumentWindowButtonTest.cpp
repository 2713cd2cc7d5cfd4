/*
 * Checks the title-bar buttons made by the look and feel: which type codes yield a button, and
 * what it paints when idle, hovered, pressed, disabled or toggled. Buttons come from make, which
 * goes through the look-and-feel factory, and paint then draws them with explicit hover and press
 * flags, so no window or mouse is involved. Sample points follow from the glyph area, a centred
 * square inset by three tenths of its side: 9 pixels for a 30-pixel button, 30 for a 100-pixel
 * one.
 */
#include "UiTestSupport.h"

#include "ui/ZOR_DocumentWindowButton.h"

using namespace ui_test;

namespace
{
class ZOR_DocumentWindowButtonTest : public LookAndFeelTest
{
protected:
    // The factory hands over a raw pointer that the caller owns, so it goes into a unique_ptr at
    // once. Unknown types give null, which is passed on to the test unsized.
    std::unique_ptr<juce::Button> make (int type, int w, int h)
    {
        std::unique_ptr<juce::Button> b (lookAndFeel.createDocumentWindowButton (type));
        if (b != nullptr)
            b->setSize (w, h);
        return b;
    }

    // Casting to a reference throws std::bad_cast if the factory made another kind of button, so
    // the test fails instead of painting through a wrong type.
    static juce::Image paint (juce::Button& b, bool highlighted, bool down)
    {
        auto& windowButton = dynamic_cast<ZOR_DocumentWindowButton&> (b);
        return draw (b.getWidth(), b.getHeight(),
                     [&] (juce::Graphics& g) { windowButton.paintButton (g, highlighted, down); });
    }
};

const juce::Colour glyph (0xffd3d3d3);
} // namespace

TEST_F (ZOR_DocumentWindowButtonTest, LookAndFeelMakesTheThreeTitleBarButtons)
{
    struct Case { int type; const char* name; };
    // The DocumentWindow types are single bits: 1, 2 and 4. The null rows cover no bit (0),
    // combined bits (3 and 7) and a bit beyond them (8); none of these may produce a button.
    const Case cases[] = {
        { juce::DocumentWindow::closeButton,    "close" },
        { juce::DocumentWindow::minimiseButton, "minimise" },
        { juce::DocumentWindow::maximiseButton, "maximise" },
        { 0, nullptr }, { 3, nullptr }, { 8, nullptr }, { 7, nullptr },
    };

    for (const auto& c : cases)
    {
        auto button = make (c.type, 30, 30);
        if (c.name == nullptr)
        {
            EXPECT_EQ (button, nullptr) << c.type;
            continue;
        }

        auto* windowButton = dynamic_cast<ZOR_DocumentWindowButton*> (button.get());
        ASSERT_NE (windowButton, nullptr) << c.type;
        EXPECT_EQ (windowButton->getName(), c.name);
        EXPECT_EQ (windowButton->colour, glyph);
    }
}

TEST_F (ZOR_DocumentWindowButtonTest, GlyphAlphaAndVeilFollowTheButtonState)
{
    auto close = make (juce::DocumentWindow::closeButton, 30, 30);

    // Alpha 0x99 is 153 of 255, or 60 percent, and applies both when pressed and when disabled.
    // The veil is white at 0x1a, about 10 percent, and goes with highlighted.
    struct Case { bool enabled, highlighted, down; juce::uint8 glyphAlpha; bool veil; };
    const Case cases[] = {
        { true,  false, false, 0xff, false },
        { true,  true,  false, 0xff, true },
        { true,  true,  true,  0x99, true },
        { false, false, false, 0x99, false },
    };

    for (const auto& c : cases)
    {
        // One button serves all rows, so the enabled state is set each time and nothing carries
        // over from the row before.
        close->setEnabled (c.enabled);
        const auto image = paint (*close, c.highlighted, c.down);

        // The cross meets in the middle; a corner is outside the inset glyph area.
        const auto centre = image.getPixelAt (15, 15);
        // The expected colour keeps the glyph's alpha, while veil and glyph together come out
        // slightly more opaque: for the pressed row about 163 instead of 153. The tolerance of 30
        // absorbs this.
        if (c.veil)
            EXPECT_TRUE (colourNear (centre, glyph.withAlpha (c.glyphAlpha)
                                                 .overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) 0x1a))
                                                 .withAlpha (glyph.withAlpha (c.glyphAlpha).getAlpha()), 30));
        else
            EXPECT_TRUE (colourNear (centre, glyph.withAlpha (c.glyphAlpha)));

        // Only the veil can reach this corner, so its alpha is exactly the veil's or zero. It also
        // shows that the veil extends beyond the glyph area.
        EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), c.veil ? 0x1a : 0) << c.enabled << c.highlighted << c.down;
    }
}

TEST_F (ZOR_DocumentWindowButtonTest, MaximiseShowsASquareOrTheFullScreenGlyph)
{
    auto maximise = make (juce::DocumentWindow::maximiseButton, 100, 100);

    // Glyph area: (30, 30, 40, 40).
    const auto normal = paint (*maximise, false, false);
    EXPECT_TRUE (colourNear (normal.getPixelAt (66, 33), glyph));      // square outline, top-right
    EXPECT_EQ (normal.getPixelAt (50, 50).getAlpha(), 0);               // hollow

    maximise->setToggleState (true, juce::dontSendNotification);
    const auto toggled = paint (*maximise, false, false);
    EXPECT_FALSE (sameImage (toggled, normal));
    // The square's outline was inked at this same point, so a blank pixel shows that the square is
    // replaced, not drawn over.
    EXPECT_EQ (toggled.getPixelAt (66, 33).getAlpha(), 0);
    EXPECT_TRUE (colourNear (toggled.getPixelAt (31, 50), glyph));      // the corner bracket's left bar
}

TEST_F (ZOR_DocumentWindowButtonTest, GlyphIsASquareCentredInWideButtons)
{
    auto close = make (juce::DocumentWindow::closeButton, 100, 20);
    const auto image = paint (*close, false, false);

    // Square of 20 at x 40, inset 6: glyph within x 46..54, y 6..14.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x)
        {
            // The allowed region is one pixel wider than the glyph on each side, leaving room for
            // antialiased edges.
            if (x < 45 || x > 54 || y < 5 || y > 14)
            {
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
            }
        }

    EXPECT_TRUE (colourNear (image.getPixelAt (50, 10), glyph, 40));

    // At 10 pixels the inset is 3, so the glyph lies within 3..7: row 1 must be blank and the
    // middle must have some ink. Only its presence is checked, not its colour.
    auto small = make (juce::DocumentWindow::minimiseButton, 10, 10);
    const auto tiny = paint (*small, false, false);
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ (tiny.getPixelAt (x, 1).getAlpha(), 0);
    EXPECT_GT (tiny.getPixelAt (5, 5).getAlpha(), 0);
}
