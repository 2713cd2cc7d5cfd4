/*
 * Shows a tempo scale that hides itself again. showRange() stores the range and a time stamp and
 * keeps a one-second timer running; paint() turns the range into marks through scaleValues() and
 * yOf(), and timerCallback() compares the stamp with the clock to start the fade.
 */
#include "tempo/BpmGrid.h"

#include <cmath>

BpmGrid::BpmGrid()
{
    setInterceptsMouseClicks (false, false);
}

BpmGrid::~BpmGrid()
{
    stopTimer();
    juce::Desktop::getInstance().getAnimator().cancelAnimation (this, false);
}

std::vector<int> BpmGrid::scaleValues (double minBpm, double maxBpm)
{
    std::vector<int> values;
    const double range = maxBpm - minBpm;

    if (! std::isfinite (range) || range <= 0.0)
        return values;

    // The limits are exclusive: a span of exactly 200 still gets step 20, not 50.
    const double step = range > 200.0 ? 50.0 : range > 100.0 ? 20.0 : range > 50.0 ? 10.0 : range > 20.0 ? 5.0 : 2.0;

    // Stays on multiples inside the range: 63..97 has step 5, so it runs from ceil (12.6) * 5 = 65
    // to 95.
    for (double v = std::ceil (minBpm / step) * step; v <= std::floor (maxBpm / step) * step; v += step)
        values.push_back ((int) std::round (v));

    return values;
}

float BpmGrid::yOf (double bpm, double minBpm, double maxBpm, float h)
{
    const double range = maxBpm - minBpm;
    return range != 0.0 ? (float) (h - h * (bpm - minBpm) / range) : h;
}

void BpmGrid::showRange (double newMin, double newMax)
{
    auto& animator = juce::Desktop::getInstance().getAnimator();
    // A fade still running would end by setting alpha to 0, so it is cancelled before alpha is
    // restored.
    animator.cancelAnimation (this, false);
    setAlpha (1.0f);
    setVisible (true);
    minBpm = newMin;
    maxBpm = newMax;
    repaint();
    lastShownMs = juce::Time::getMillisecondCounter();

    if (! isTimerRunning())
        startTimer (1000);
}

void BpmGrid::paint (juce::Graphics& g)
{
    const auto h = (float) getHeight();
    g.setColour (juce::Colour (0xffc8c8c8));
    g.setFont (10.0f);

    for (const int v : scaleValues (minBpm, maxBpm))
    {
        const float y = yOf (v, minBpm, maxBpm, h);
        g.drawLine (0.0f, y, 10.0f, y);
        g.drawText (juce::String (v), juce::Rectangle<float> (10.0f, y - 7.0f, 30.0f, 14.0f),
                    juce::Justification::centredLeft, true);
    }
}

void BpmGrid::timerCallback()
{
    // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps.
    if (juce::Time::getMillisecondCounter() - lastShownMs <= 1000)
        return;

    if (isVisible())
        juce::Desktop::getInstance().getAnimator().fadeOut (this, 1000);

    setVisible (false);
    stopTimer();
}
