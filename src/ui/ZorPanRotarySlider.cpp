/*
 * Sets up a slider from -1 to +1 without steps and paints it as a bar, leaving dragging and value
 * handling to juce::Slider.
 */
#include "ui/ZorPanRotarySlider.h"

ZorPanRotarySlider::ZorPanRotarySlider()
{
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    setRange (-1.0, 1.0, 0.0);
}

ZorPanRotarySlider::~ZorPanRotarySlider() = default;

void ZorPanRotarySlider::paint (juce::Graphics& g)
{
    const auto sliderBounds = getLookAndFeel().getSliderLayout (*this).sliderBounds;
    const double x0 = sliderBounds.getX();
    const double w0 = sliderBounds.getWidth();

    // In a bar 100 px wide that the slider bounds fill, a value of 0.5 lies at proportion 0.75, so
    // t is 75 and the fill runs from 50 to 75.
    const auto t = (float) (valueToProportionOfLength (getValue()) * w0 + x0);
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    juce::Path shadow;
    shadow.addRoundedRectangle (0.0f, 0.0f, width, height, height * 0.5f, height * 0.5f, false, false, true, true);
    g.setColour (juce::Colour (0x80202020));
    g.fillPath (shadow);

    g.setColour (juce::Colour (0xff202020));
    g.fillRoundedRectangle (0.0f, 0.0f, width, height, height * 0.5f);

    const auto centre = width * 0.5f;
    g.setColour (juce::Colour (0xff3c3c3c));
    // Starts at whichever lies further left, so the same call fills both ways.
    g.fillRect (juce::jmin (t, centre), 0.0f, std::abs (t - centre), height);

    g.setColour (juce::Colour (0xffd3d3d3));
    g.drawLine (t, 0.0f, t, height, 3.0f);
}
