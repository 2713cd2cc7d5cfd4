#include "UiTestSupport.h"

#include "ui/ZorSlider.h"

using namespace ui_test;

namespace
{
class ZorSliderTest : public LookAndFeelTest
{
protected:
    ZorSliderTest()
    {
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setSize (200, 20);
        bounds = lookAndFeel.getSliderLayout (slider).sliderBounds;
    }

    ZorSlider slider;
    juce::Rectangle<int> bounds;
};
} // namespace

TEST_F (ZorSliderTest, RangeIsZeroToOneWithSkewedDrawing)
{
    EXPECT_EQ (slider.getMinimum(), 0.0);
    EXPECT_EQ (slider.getMaximum(), 1.0);
    EXPECT_EQ (slider.getInterval(), 0.0);
    EXPECT_NEAR (slider.valueToProportionOfLength (0.5), std::pow (0.5, 0.3), 1e-9);
    EXPECT_TRUE (slider.meterImage.isValid());
}

TEST_F (ZorSliderTest, ThumbSitsAtTheSkewedProportionOverTheValueTrack)
{
    slider.setValue (0.5, juce::dontSendNotification);
    const auto image = render (slider);

    const int y = bounds.getCentreY();
    const auto thumbX = (int) std::lround (bounds.getX() + bounds.getWidth() * std::pow (0.5, 0.3));
    const int linearHalfX = bounds.getX() + bounds.getWidth() / 2;
    const int beyondValueX = bounds.getRight() - 5;

    EXPECT_TRUE (colourNear (image.getPixelAt (thumbX, y), juce::Colour (0xffd3d3d3)));
    EXPECT_TRUE (colourNear (image.getPixelAt (linearHalfX, y), juce::Colour (0xff202020)));
    EXPECT_TRUE (colourNear (image.getPixelAt (beyondValueX, y), juce::Colour (0xff121212)));
}

TEST_F (ZorSliderTest, MeterFillsItsShareOfTheMeterArea)
{
    const auto at = [this] (float level)
    {
        slider.meterLevel = level;
        return render (slider);
    };

    EXPECT_TRUE (sameImage (at (0.0f), at (-1.0f)));
    EXPECT_TRUE (sameImage (at (1.0f), at (4.0f)));

    // Meter area: (2, 2, w + 2 * thumb radius - 4, h - 4); half a meter ends at its middle.
    const int meterWidth = bounds.getWidth() + 2 * lookAndFeel.getSliderThumbRadius (slider) - 4;
    const int quarter = 2 + meterWidth / 4;
    const int threeQuarters = 2 + meterWidth * 3 / 4;
    const int y = bounds.getCentreY();

    const auto empty = at (0.0f);
    const auto half = at (0.5f);
    const auto full = at (1.0f);

    EXPECT_TRUE (colourNear (empty.getPixelAt (threeQuarters, y), juce::Colour (0xff121212)));
    EXPECT_TRUE (colourNear (half.getPixelAt (threeQuarters, y), juce::Colour (0xff121212)));
    EXPECT_NE (full.getPixelAt (threeQuarters, y), empty.getPixelAt (threeQuarters, y));

    // The left end of the artwork is green.
    const auto meter = half.getPixelAt (quarter, y);
    EXPECT_GT (meter.getGreen(), 150);
    EXPECT_GT (meter.getGreen(), meter.getRed());
    EXPECT_GT (meter.getGreen(), meter.getBlue());
}

TEST_F (ZorSliderTest, BackgroundPanelRoundsOnlyTheTopCornersWhenAsked)
{
    const juce::Colour panel (0x66202020);
    const int bottom = slider.getHeight() - 1;

    slider.noBackground = true;
    auto image = render (slider);
    EXPECT_EQ (image.getPixelAt (0, bottom).getAlpha(), 0);

    slider.noBackground = false;
    slider.roundTopCorners = true;
    image = render (slider);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_TRUE (colourNear (image.getPixelAt (0, bottom), panel));

    slider.roundTopCorners = false;
    image = render (slider);
    EXPECT_TRUE (colourNear (image.getPixelAt (0, 0), panel));
    EXPECT_TRUE (colourNear (image.getPixelAt (0, bottom), panel));
}
