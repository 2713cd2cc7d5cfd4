/*
 * Draws a switch whose toggle state is bound to a value and slides its knob with a timer that a
 * click starts and that stops itself at either end.
 */
#include "ui/ZorButtonSlider.h"

ZorButtonSlider::ZorButtonSlider (juce::Value& value)
    : juce::Button ({})
{
    getToggleStateValue().referTo (value);
    setClickingTogglesState (true);
    position = getToggleState() ? 1.0f : 0.0f;
}

ZorButtonSlider::~ZorButtonSlider()
{
    stopTimer();
}

void ZorButtonSlider::paintButton (juce::Graphics& g, bool, bool)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (juce::Colour (0xff555555).interpolatedWith (juce::Colour (0xff3264c8), position * position));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, h / 2.0f);

    const auto diameter = juce::jmax (0.0f, h - 2.0f);
    g.setColour (juce::Colour (0xffd3d3d3));
    g.fillEllipse (1.0f + (w - h) * position, 1.0f, diameter, diameter);
}

void ZorButtonSlider::clicked()
{
    startTimer (animationIntervalMs);
}

void ZorButtonSlider::timerCallback()
{
    position = juce::jlimit (0.0f, 1.0f, position + (getToggleState() ? animationStep : -animationStep));

    // The exact comparison works because jlimit returns the bound itself: from 0 the steps run
    // 0.3, 0.6, 0.9, then 1.2 clamped to 1.
    if (position == 0.0f || position == 1.0f)
        stopTimer();

    repaint();
}
