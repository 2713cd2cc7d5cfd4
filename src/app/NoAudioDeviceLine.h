#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    One line in the main window that says why nothing plays while the project's
    audio device manager has no device open (the text the audio preferences show
    above their settings); hidden while a device is open. It follows the manager's
    change messages and looks again once a second, since a device can close
    without one. Message thread only.
*/
class NoAudioDeviceLine : public juce::Label,
                          private juce::ChangeListener,
                          private juce::Timer
{
public:
    explicit NoAudioDeviceLine (juce::AudioDeviceManager& deviceManager);
    ~NoAudioDeviceLine() override;

    /** Shows the reason while no device is open; hides the line otherwise. */
    void update();

    void paint (juce::Graphics&) override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { update(); }
    void timerCallback() override { update(); }

    juce::AudioDeviceManager& devices;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoAudioDeviceLine)
};
