#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The input level of the device manager's open device, read 20 times a second
    and drawn by the look and feel's level meter (on a cube-root scale, so that
    quiet input still shows). Message thread only; the level itself is measured
    by the device manager on the audio thread. */
class SimpleDeviceManagerInputLevelMeter : public juce::Component,
                                           private juce::Timer
{
public:
    explicit SimpleDeviceManagerInputLevelMeter (juce::AudioDeviceManager& deviceManager);
    ~SimpleDeviceManagerInputLevelMeter() override;

    void paint (juce::Graphics&) override;

    /** The last level read (0..1); 0 while the meter is not showing. */
    float getLevel() const noexcept { return level; }

private:
    /** The level is read 20 times a second while shown; hidden, the meter looks twice
        a second whether it is shown again. */
    static constexpr int shownIntervalMs = 50, hiddenCheckMs = 500;

    void timerCallback() override;

    juce::AudioDeviceManager& manager;
    juce::AudioDeviceManager::LevelMeter::Ptr inputLevelGetter;
    float level = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleDeviceManagerInputLevelMeter)
};
