#pragma once

#include "preferences/ZorAudioDeviceSelectorComponent.h"
#include "ui/IosLookAndFeel.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

//==============================================================================
/**
    The "Audio" page: device type, output and input device, active channels
    (any may be switched off, the last one too; up to 256 on), sample rate and
    buffer size of the application's audio device manager, applied at once. The
    page keeps nothing itself: the manager holds the set-up and the application
    writes it to the audio-device file when the project closes.

    While no device is open a line at the top says why (no JACK server, no ALSA
    device), so that the operator learns it in the program and not on a terminal.

    The audio-application base has a device manager of its own that is never
    opened; the page never plays audio. Message thread only.
*/
class AudioSetup : public juce::AudioAppComponent,
                   private juce::ChangeListener,
                   private juce::Timer
{
public:
    /** `applicationDeviceManager` is the application's one device manager. */
    explicit AudioSetup (juce::AudioDeviceManager& applicationDeviceManager);
    ~AudioSetup() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override {}

    /** Why no audio device is open, in one line (the device types that have no device,
        JACK when no server runs); empty while a device is open. */
    static juce::String describeMissingDevice (juce::AudioDeviceManager&);

    IosLookAndFeel lookAndFeel;
    /** Above the settings while no device is open: why nothing plays. */
    juce::Label noDeviceLine;
    juce::Viewport viewport;
    std::unique_ptr<ZorAudioDeviceSelectorComponent> selector;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** Once a second, as the selector: a device closed without a change message too. */
    void timerCallback() override { updateNoDeviceLine(); }
    void updateNoDeviceLine();

    /** The application's device manager (the base's own is never opened). */
    juce::AudioDeviceManager& applicationDevices;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSetup)
};
