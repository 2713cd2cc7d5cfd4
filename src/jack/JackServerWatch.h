#pragma once

#include "jack/JackServerProbe.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

//==============================================================================
/**
    While no audio device is open, looks for a JACK server every few seconds and,
    when one answers, opens its device with the outputs last used (or the first):
    a server started after the program, or started again after it ended, is picked
    up without a visit to the preferences.

    The look is the probe helper, run without waiting for it: the message thread
    only polls it. A device closed a moment ago is left alone for a whole interval;
    an open device is looked at once a second. Message thread only.

    The owner hands in the probe helper and how a JACK device is opened on the
    manager (with the outputs last used): `openJackDevice` answers whether one opened.
*/
class JackServerWatch final : private juce::Timer
{
public:
    JackServerWatch (juce::AudioDeviceManager& deviceManager, const juce::File& probeHelper,
                     std::function<bool (juce::AudioDeviceManager&)> openJackDevice);
    ~JackServerWatch() override;

    void start();
    /** Stops looking; a look under way is abandoned (its helper killed). */
    void stop();

    /** A device just stopped under the program: for `quickLooksForMs` the looks come
        every `quickLookIntervalMs`, so that a server that returns is taken up within
        seconds. */
    void deviceLost();

    /** The time between two looks, and the time without a device before the first. */
    static constexpr int lookIntervalMs = 3000;
    static constexpr int quickLookIntervalMs = 1000, quickLooksForMs = 120000;

private:
    void timerCallback() override;

    juce::AudioDeviceManager& deviceManager;
    const juce::File probeHelper;
    const std::function<bool (juce::AudioDeviceManager&)> openJackDevice;
    std::unique_ptr<JackServerProbe::Running> look;
    bool withoutDevice = false;
    juce::uint32 withoutDeviceSince = 0, lastLookStart = 0, quickLooksUntil = 0;
    bool quickLooks = false;

    JUCE_DECLARE_NON_COPYABLE (JackServerWatch)
};
