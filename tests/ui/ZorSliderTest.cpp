/*
 * Checks a slider's skewed value drawing, its level meter and its background by rendering it at
 * 200 by 20 and sampling pixels. The fixture keeps the track bounds reported by the look and feel,
 * and the track and meter sample points are derived from them. Tests write meterLevel directly to
 * set up a picture, while showMeterLevel also requests the repaint, so its test compares the
 * recorded area with the pixels that really changed.
 */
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
        // The layout depends on the style, text box and size, so it is read after all three are
        // set; a test that resized the slider would have to read it again.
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
    // A value v sits at v to the power 0.3 along the track, so 0.5 is drawn at about 0.81 of the
    // length and low values get most of the room.
    EXPECT_NEAR (slider.valueToProportionOfLength (0.5), std::pow (0.5, 0.3), 1e-9);
    EXPECT_TRUE (slider.meterImage.isValid());
}

TEST_F (ZorSliderTest, ThumbSitsAtTheSkewedProportionOverTheValueTrack)
{
    slider.setValue (0.5, juce::dontSendNotification);
    const auto image = render (slider);

    const int y = bounds.getCentreY();
    const auto thumbX = (int) std::lround (bounds.getX() + bounds.getWidth() * std::pow (0.5, 0.3));
    // The linear middle lies left of the thumb at 0.81, so it shows the filled value track. A
    // slider drawn without the skew would have its thumb here instead.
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

    // Levels outside 0 to 1 draw like the nearest end of that range.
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
    // At half level the fill stops before this point, leaving the same track colour as with no
    // meter at all.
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
    // The alpha 0x66 makes the panel 40% opaque, so an alpha of 0 at a corner means that nothing
    // was painted there.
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

TEST_F (ZorSliderTest, AMeterStepRepaintsOnlyTheColumnsWhoseDrawingChanges)
{
    // A hidden component ignores repaint requests, so without this no area would be recorded.
    slider.setVisible (true);
    auto& recorder = RepaintRecorder::attachTo (slider);

    struct Step
    {
        float from, to;
        bool repaints;
    };

    const Step steps[] {
        { 0.0f, 0.5f, true },      // rising
        { 0.8f, 0.78f, true },     // falling a little
        { 0.5f, 0.5001f, false },  // the same column of the artwork
        { 0.0f, -0.2f, false },    // nothing drawn either way
    };

    for (const auto& step : steps)
    {
        slider.meterLevel = step.from;
        const auto before = render (slider);
        // Only requests made by showMeterLevel should count, so whatever the setup and rendering
        // recorded is dropped first.
        recorder.areas.clear();

        EXPECT_EQ (slider.showMeterLevel (step.to), step.repaints) << step.from << " to " << step.to;
        // The new level is stored unclamped even when no repaint is needed: the last step leaves
        // -0.2.
        EXPECT_EQ (slider.meterLevel, step.to);
        const auto after = render (slider);

        if (! step.repaints)
        {
            EXPECT_TRUE (recorder.areas.empty());
            EXPECT_TRUE (sameImage (before, after));
            continue;
        }

        // One area, holding every pixel the step changed and little else.
        ASSERT_EQ (recorder.areas.size(), 1u) << step.from << " to " << step.to;
        const auto area = recorder.areas.front();
        EXPECT_EQ (area, slider.getMeterSpan (slider.meterColumnsAt (step.from), slider.meterColumnsAt (step.to)));
        EXPECT_GT (area.getY(), 0);
        EXPECT_LT (area.getBottom(), slider.getHeight());

        // Grows into the bounding box of the differing pixels, and stays empty if the two pictures
        // are equal.
        juce::Rectangle<int> changed;
        for (int y = 0; y < before.getHeight(); ++y)
            for (int x = 0; x < before.getWidth(); ++x)
                if (before.getPixelAt (x, y) != after.getPixelAt (x, y))
                    changed = changed.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : changed.getUnion ({ x, y, 1, 1 });

        EXPECT_FALSE (changed.isEmpty());
        EXPECT_TRUE (area.contains (changed)) << "changed " << changed.toString() << ", repainted " << area.toString();
    }
}
