/*
 * Polls the device manager's input level on a timer and repaints when it has moved enough to see.
 * The same timer callback switches between a fast and a slow interval as the meter is shown and
 * hidden.
 */
#include "preferences/SimpleDeviceManagerInputLevelMeter.h"

#include <cmath>

SimpleDeviceManagerInputLevelMeter::SimpleDeviceManagerInputLevelMeter (juce::AudioDeviceManager& deviceManager)
    : manager (deviceManager), inputLevelGetter (deviceManager.getInputLevelGetter())
{
    startTimer (shownIntervalMs);
}

SimpleDeviceManagerInputLevelMeter::~SimpleDeviceManagerInputLevelMeter()
{
    stopTimer();
}

void SimpleDeviceManagerInputLevelMeter::timerCallback()
{
    // Hidden, it only looks now and then whether it is shown again.
    if (! isShowing())
    {
        level = 0.0f;

        // Restarted just on a change of interval, not at every tick.
        if (getTimerInterval() != hiddenCheckMs)
            startTimer (hiddenCheckMs);

        return;
    }

    if (getTimerInterval() != shownIntervalMs)
        startTimer (shownIntervalMs);

    const auto newLevel = (float) inputLevelGetter->getCurrentLevel();

    if (std::abs (level - newLevel) > 0.005f)
    {
        level = newLevel;
        repaint();
    }
}

void SimpleDeviceManagerInputLevelMeter::paint (juce::Graphics& g)
{
    // The cube root is taken through the logarithm: 0.125 draws as 0.5. At level 0 the logarithm
    // is minus infinity, whose exponential is 0, so silence draws an empty meter.
    getLookAndFeel().drawLevelMeter (g, getWidth(), getHeight(), (float) std::exp (std::log ((double) level) / 3.0));
}
