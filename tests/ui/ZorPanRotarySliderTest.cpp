/*
 * Checks the range, style and painting of ZorPanRotarySlider, a horizontal slider from -1 to 1.
 * The painting tests render it at 200 x 20 and compare single pixels with the colours of body, bar
 * and knob.
 */
#include "UiTestSupport.h"

#include "ui/ZorPanRotarySlider.h"

using namespace ui_test;

namespace
{
class ZorPanRotarySliderTest : public LookAndFeelTest
{
protected:
    ZorPanRotarySliderTest()
    {
        slider.setSize (200, 20);
        // The look and feel decides how far the knob travels, so expected positions come from its
        // layout, which depends on the size set just before.
        bounds = lookAndFeel.getSliderLayout (slider).sliderBounds;
    }

    ZorPanRotarySlider slider;
    juce::Rectangle<int> bounds;
};

const juce::Colour body (0xff202020), bar (0xff3c3c3c), panKnob (0xffd3d3d3);
} // namespace

TEST_F (ZorPanRotarySliderTest, IsAContinuousPanRangeWithoutTextBox)
{
    EXPECT_EQ (slider.getMinimum(), -1.0);
    EXPECT_EQ (slider.getMaximum(), 1.0);
    EXPECT_EQ (slider.getInterval(), 0.0);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearHorizontal);
}

TEST_F (ZorPanRotarySliderTest, BarFillsFromTheMiddleToTheKnob)
{
    const int middle = slider.getWidth() / 2;
    const int y = 10;

    struct Case { double pan; int knobX; int barX; int bodyX; };
    // At -1 the bar is probed halfway between the knob and the middle, x = 100, and the bare body
    // at 140 on the other side. At 0 the bar has no length, so barX is -1 and its check is
    // skipped.
    const Case cases[] = {
        { 0.0,  bounds.getX() + bounds.getWidth() / 2, -1,                        middle - 40 },
        { -1.0, bounds.getX(),                         (bounds.getX() + middle) / 2, middle + 40 },
        { 1.0,  bounds.getRight(),                     (bounds.getRight() + middle) / 2, middle - 40 },
    };

    for (const auto& c : cases)
    {
        slider.setValue (c.pan, juce::dontSendNotification);
        const auto image = render (slider);

        EXPECT_TRUE (colourNear (image.getPixelAt (c.knobX, y), panKnob)) << c.pan;
        EXPECT_TRUE (colourNear (image.getPixelAt (c.bodyX, y), body)) << c.pan;
        if (c.barX >= 0)
        {
            EXPECT_TRUE (colourNear (image.getPixelAt (c.barX, y), bar)) << c.pan;
        }
    }
}

TEST_F (ZorPanRotarySliderTest, ShadowSquaresTheTopCornersOnly)
{
    const auto image = render (slider);
    // The shadow fills the top corner at half opacity, 0x80, while the rounded bottom corner must
    // stay below 0x40.
    EXPECT_TRUE (colourNear (image.getPixelAt (0, 0), juce::Colour (0x80202020)));
    EXPECT_LT (image.getPixelAt (0, slider.getHeight() - 1).getAlpha(), 0x40);
}
