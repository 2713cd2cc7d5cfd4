/*
 * Checks a colour picker that edits a juce::Value holding colour text. Opening parses the text
 * into the selector, and drags in the saturation/brightness square or the hue strip change the
 * selector's colour immediately. The text is written back only once the message loop runs, so the
 * tests look at the value both before and after running it. The flow is one way after opening:
 * later outside changes to the value do not move the picker. Layout and the caching of the
 * square's image are covered too.
 */
#include "UiTestSupport.h"

#include "support/TestSupport.h"
#include "ui/ColourText.h"
#include "ui/ZorColorPicker.h"

using namespace ui_test;
using testing_support::runMessageLoopUntil;

namespace
{
// The condition in settle is never true, so it runs the loop for its full 150 ms. That suits tests
// expecting no change, which have no event to wait for.
class ZorColorPickerTest : public LookAndFeelTest
{
protected:
    /** Runs the message loop long enough for both asynchronous steps to arrive. */
    static void settle() { runMessageLoopUntil ([] { return false; }, 150); }

    // Rebuilds an opaque colour from the selector's three separate components, to check that they
    // agree with its current colour.
    static juce::Colour hsb (const zor::ColourSelector& s)
    {
        return juce::Colour (s.getHue(), s.getSaturation(), s.getBrightness(), (juce::uint8) 0xff);
    }
};
} // namespace

TEST_F (ZorColorPickerTest, OpeningReadsAnyColourTextAndRewritesItNormalised)
{
    // afterOpening is compared as text, so letter case and a leading # count: "#FF3264C8" must
    // become "ff3264c8", although both name the same colour.
    struct Case { const char* stored; juce::uint32 colour; const char* afterOpening; };
    const Case cases[] = {
        { "ff3264c8",  0xff3264c8, "ff3264c8" },
        { "#FF3264C8", 0xff3264c8, "ff3264c8" },
        { "3264c8",    0xff3264c8, "ff3264c8" },   // six digits read with alpha 0: made opaque
        { "",          0xff000000, "ff000000" },
        { "xyz",       0xff000000, "ff000000" },
        { "no colour", 0xff00000c, "ff00000c" },   // only its one hexadecimal digit counts
        { "ffffffff",  0xffffffff, "ffffffff" },
        { "FFFFFFFF",  0xffffffff, "FFFFFFFF" },   // reads as white: not rewritten
        { "#FFFFFF",   0xffffffff, "ffffffff" },   // transparent white differs from white
    };

    for (const auto& c : cases)
    {
        juce::Value value (juce::var (c.stored));
        zor::ColorPicker picker (value);
        EXPECT_EQ (picker.getSelector().getCurrentColour().getARGB(), c.colour) << c.stored;
        EXPECT_EQ (value.toString(), juce::String (c.stored)) << "written before the message loop ran: " << c.stored;
        settle();
        EXPECT_EQ (value.toString(), juce::String (c.afterOpening)) << c.stored;
    }
}

TEST_F (ZorColorPickerTest, SquareAndStripFillThePickerBesideEachOther)
{
    juce::Value value (juce::var ("ff3264c8"));
    zor::ColorPicker picker (value);
    picker.setSize (300, 400);

    auto* square = picker.getSelector().getColourSpaceView();
    auto* strip = picker.getSelector().getHueSelector();
    ASSERT_NE (square, nullptr);
    ASSERT_NE (strip, nullptr);

    // The square thus spans x 1 to 251 and the strip 255 to 299, each with a one-pixel margin at
    // the picker's edge.
    const auto w = 45; // min (50, 300 x 0.15)
    EXPECT_EQ (picker.getSelector().getBounds(), juce::Rectangle<int> (0, 0, 300, 400));
    EXPECT_EQ (square->getBounds(), juce::Rectangle<int> (1, 1, 300 - w - 5, 398));
    EXPECT_EQ (strip->getBounds(), juce::Rectangle<int> (300 - w, 1, w - 1, 398));

    // The square's marker sits on the colour's saturation and brightness.
    const auto& s = picker.getSelector();
    // The marker is 14 pixels wide, so 7 is taken off to centre it. For ff3264c8 the saturation is
    // (200 - 50) / 200 = 0.75, which gives x = 1 + 248 * 0.75 - 7 = 180. Brightness is inverted
    // because y grows downwards.
    const auto m = square->getMarker().getBounds();
    EXPECT_EQ (m.getWidth(), 14);
    EXPECT_EQ (m.getX(), 1 + (int) ((float) (square->getWidth() - 2) * s.getSaturation()) - 7);
    EXPECT_EQ (m.getY(), 1 + (int) ((float) (square->getHeight() - 2) * (1.0f - s.getBrightness())) - 7);

    const auto image = render (picker);
    // The last pixel lies in the margin outside both the square and the strip, so it shows the
    // background.
    EXPECT_TRUE (colourNear (image.getPixelAt (299, 399), juce::Colour (0xff1e1e1e)));
}

TEST_F (ZorColorPickerTest, DragsInTheSquareAndStripClampAtTheEdgesAndWriteAfterTheLoop)
{
    juce::Value value (juce::var ("ff3264c8"));
    zor::ColorPicker picker (value);
    picker.setSize (300, 400);
    DesktopHost host (picker);
    // Lets the write caused by opening finish first, so that it cannot be mistaken for the result
    // of a drag.
    settle();

    auto& selector = picker.getSelector();
    const auto square = selector.getColourSpaceView()->getBounds().toFloat();
    const auto strip = selector.getHueSelector()->getBounds().toFloat();

    struct Drag { juce::Point<float> to; float saturation; float brightness; };
    // Saturation grows to the right and brightness upwards. The centre has to come last: the strip
    // drags below need a colour with some saturation and brightness, since on black or grey a new
    // hue would leave the text unchanged.
    const Drag squareDrags[] = {
        { { square.getRight() + 80.0f, square.getY() - 60.0f }, 1.0f, 1.0f },     // beyond top right
        { { square.getX() - 40.0f, square.getBottom() + 90.0f }, 0.0f, 0.0f },    // beyond bottom left
        { square.getCentre(), 0.5f, 0.5f },
    };

    for (const auto& d : squareDrags)
    {
        host.dragFromTo (square.getCentre(), d.to);
        EXPECT_NEAR (selector.getSaturation(), d.saturation, 0.01f);
        EXPECT_NEAR (selector.getBrightness(), d.brightness, 0.01f);

        const auto expected = zor::colourToText (selector.getCurrentColour());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return value.toString() == expected; }))
            << value.toString().toStdString() << " != " << expected;
    }

    // Hue runs from 0 at the top of the strip to 1 at the bottom, and drags past either end stop
    // there.
    const std::pair<float, float> stripDrags[] = { { strip.getY() - 50.0f, 0.0f }, { strip.getCentreY(), 0.5f },
                                                  { strip.getBottom() + 50.0f, 1.0f } };

    for (const auto& [y, hue] : stripDrags)
    {
        host.dragFromTo (strip.getCentre(), { strip.getCentreX(), y });
        EXPECT_NEAR (selector.getHue(), hue, 0.01f);
        EXPECT_EQ (selector.getCurrentColour(), hsb (selector));
        // The value still holds the text of the previous drag here. Each drag moves to a clearly
        // different hue, so the two texts cannot match by chance.
        EXPECT_NE (value.toString(), zor::colourToText (selector.getCurrentColour()))
            << "written before the message loop ran";
        const auto expected = zor::colourToText (selector.getCurrentColour());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return value.toString() == expected; }));
    }
}

TEST_F (ZorColorPickerTest, NothingIsWrittenAfterThePickerIsDestroyed)
{
    juce::Value value (juce::var ("ff3264c8"));
    {
        auto picker = std::make_unique<zor::ColorPicker> (value);
        picker->setSize (300, 400);
        // Declared after the picker, so the host is destroyed first, while the component it refers
        // to still exists.
        DesktopHost host (*picker);
        // Changes the colour without running the loop afterwards, so the picker is destroyed with
        // its write still outstanding. The settle below gives a leftover callback the chance to
        // run, and the value must not change.
        host.dragFromTo ({ 20.0f, 20.0f }, { 100.0f, 300.0f });
        EXPECT_EQ (value.toString(), "ff3264c8");
    }

    settle();
    EXPECT_EQ (value.toString(), "ff3264c8");
}

TEST_F (ZorColorPickerTest, LaterChangesOfTheValueDoNotMoveThePicker)
{
    juce::Value value (juce::var ("ff3264c8"));
    zor::ColorPicker picker (value);
    // The write from opening has to be over before the value is changed from outside; otherwise it
    // could overwrite the new text and blur what is being tested.
    settle();
    value = "ff00ff00";
    settle();
    EXPECT_EQ (picker.getSelector().getCurrentColour().getARGB(), 0xff3264c8u);
    // The picker must not push its own, now different, colour back over the outside change either.
    EXPECT_EQ (value.toString(), "ff00ff00");
}

TEST_F (ZorColorPickerTest, TheSquareImageIsRebuiltForANewHueOnly)
{
    juce::Value value (juce::var ("ff3264c8"));
    zor::ColorPicker picker (value);
    picker.setSize (300, 400);
    auto& selector = picker.getSelector();
    auto* square = selector.getColourSpaceView();

    // The square builds its image while painting, at half its size in each direction, so a render
    // has to come before the cache is read.
    render (picker);
    const auto cached = square->getCachedImage();
    ASSERT_TRUE (cached.isValid());
    EXPECT_EQ (cached.getWidth(), square->getWidth() / 2);
    EXPECT_EQ (cached.getHeight(), square->getHeight() / 2);
    EXPECT_TRUE (colourNear (cached.getPixelAt (0, 0), juce::Colour (0xffffffff)));   // saturation 0, full brightness

    // Comparing juce::Image objects tells whether they share the same pixel data, not whether they
    // look alike. Equality here therefore means that no new image was made for a change of
    // saturation and brightness.
    selector.setSV (0.2f, 0.3f);
    EXPECT_TRUE (square->getCachedImage() == cached);

    // A new hue drops the image at once, and the next paint builds another. The local cached still
    // holds the old pixel data, so the new image cannot be confused with it.
    selector.setHue (0.9f);
    EXPECT_TRUE (square->getCachedImage().isNull());
    render (picker);
    EXPECT_FALSE (square->getCachedImage() == cached);
}
