#pragma once

#include "ui/IosLookAndFeel.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

//==============================================================================
/**
    The "Audio" page: device type, output and input device, active channels
    (any may be switched off, up to 256 on), sample rate and buffer size of the
    application's audio device manager, applied at once. Built on the framework's
    device selector for now. Message thread only.
*/
class AudioSetup : public juce::Component
{
public:
    explicit AudioSetup (juce::AudioDeviceManager& deviceManager);
    ~AudioSetup() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    IosLookAndFeel lookAndFeel;
    juce::Viewport viewport;
    std::unique_ptr<juce::AudioDeviceSelectorComponent> selector;

    JUCE_DECLARE_NON_COPYABLE (AudioSetup)
};
