#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/** What the audio settings panel and its channel lists work on: the device
    manager and the limits on active channels of each kind. */
struct AudioDeviceSetupDetails
{
    juce::AudioDeviceManager* manager = nullptr;
    int minNumInputChannels = 0;
    int maxNumInputChannels = 0;
    int minNumOutputChannels = 0;
    int maxNumOutputChannels = 0;
    /** Channels listed and switched two at a time (0 + 1, 2 + 3, ...). */
    bool useStereoPairs = false;
};
