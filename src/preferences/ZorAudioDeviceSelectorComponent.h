#pragma once

#include "preferences/AudioDeviceSettingsPanel.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

//==============================================================================
/**
    The device-type box (when the device manager offers two or more types) above
    the settings panel of the current type. Rebuilds on every change of the device
    manager and once a second, replacing the panel only when the type changed.
    Sets its own height to what its content needs. Message thread only.
*/
class ZorAudioDeviceSelectorComponent : public juce::Component,
                                        private juce::ChangeListener,
                                        private juce::Timer
{
public:
    /** The two MIDI flags must be false: MIDI devices are chosen on the MIDI page. */
    ZorAudioDeviceSelectorComponent (juce::AudioDeviceManager& deviceManager,
                                     int minInputChannels, int maxInputChannels,
                                     int minOutputChannels, int maxOutputChannels,
                                     bool showMidiInputList, bool showMidiOutputChoice,
                                     bool showChannelsAsStereoPairs, bool hideAdvancedWithButton);
    ~ZorAudioDeviceSelectorComponent() override;

    void resized() override;

    /** Shows the current type and builds the panel again when the type changed. */
    void rebuildControls();

    int getItemHeight() const noexcept { return itemHeight; }

    juce::AudioDeviceManager& deviceManager;
    std::unique_ptr<juce::ComboBox> deviceTypeBox;
    std::unique_ptr<juce::Label> deviceTypeLabel;
    std::unique_ptr<AudioDeviceSettingsPanel> settingsPanel;
    /** The type the panel was built for. */
    juce::String settingsPanelType;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { rebuildControls(); }
    void timerCallback() override { rebuildControls(); }
    void deviceTypeChosen();

    const int itemHeight = 24;
    const int minInputChannels, maxInputChannels, minOutputChannels, maxOutputChannels;
    const bool showChannelsAsStereoPairs, hideAdvancedWithButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorAudioDeviceSelectorComponent)
};
