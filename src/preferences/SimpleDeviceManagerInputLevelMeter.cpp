#include "preferences/SimpleDeviceManagerInputLevelMeter.h"

#include <cmath>

SimpleDeviceManagerInputLevelMeter::SimpleDeviceManagerInputLevelMeter (juce::AudioDeviceManager& deviceManager)
    : manager (deviceManager), inputLevelGetter (deviceManager.getInputLevelGetter())
{
    startTimerHz (20);
}

SimpleDeviceManagerInputLevelMeter::~SimpleDeviceManagerInputLevelMeter()
{
    stopTimer();
}

void SimpleDeviceManagerInputLevelMeter::timerCallback()
{
    if (! isShowing())
    {
        level = 0.0f;
        return;
    }

    const auto newLevel = (float) inputLevelGetter->getCurrentLevel();

    if (std::abs (level - newLevel) > 0.005f)
    {
        level = newLevel;
        repaint();
    }
}

void SimpleDeviceManagerInputLevelMeter::paint (juce::Graphics& g)
{
    getLookAndFeel().drawLevelMeter (g, getWidth(), getHeight(), (float) std::exp (std::log ((double) level) / 3.0));
}
