#pragma once

#include "app/ActiveChannels.h"
#include "app/JackServerWatch.h"
#include "engine/AudioEngine.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <vector>

class MainTimeline;

//==============================================================================
/**
    The open project's audio device: the device manager with the set-up kept between
    runs, the device callback that hands every block to the engine, and the output
    and input lists rebuilt whenever the device changes.

    The device callbacks run on the device's thread and only reach the engine and
    the main timeline's atomics; everything else runs on the message thread.
*/
class AudioDeviceHost final : public juce::AudioIODeviceCallback,
                              private juce::ChangeListener
{
public:
    /** `mainTimeline` is the project's slot for its main timeline, read each time
        (null until the timeline is built). */
    AudioDeviceHost (AudioEngine& engine, const std::unique_ptr<MainTimeline>& mainTimeline);
    ~AudioDeviceHost() override;

    /** Opens the device of the saved set-up (or the default one); with no usable
        device none is open. */
    void openDevice();
    /** From here device changes rebuild the lists and blocks reach the engine, and
        while no device is open a JACK server is looked for every few seconds. */
    void startCallbacks();
    /** Device changes no longer reach this host. */
    void stopFollowingDeviceChanges();
    /** Keeps the set-up for the next run, stops the callback and closes the device. */
    void closeDevice();

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override;

    /** The selectable outputs of the open device: "Mono n" for every active output
        channel, "Stereo n/n+1" for every pair from an odd channel. */
    static OutputRouteTable buildOutputRoutes (const juce::BigInteger& activeOutputChannels);
    /** Hands the routes of the current device to the callback and prepares the click
        lanes for its rate. */
    void updateOutputRoutes();

    /** Rebuilds the output choices, the name lists under `globalActiveAudioOptions`
        and the routing the audio callback copies, prepares clips, the LTC reader and
        click lanes for the device, then announces "updateAudioConfig" on the input
        and output lists. While the callback holds the routing lock it tries again
        100 ms later instead. */
    void asyncAudioUpdater();

    /** A device change: the lists are rebuilt on the message thread. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::AudioDeviceManager deviceManager;

    /** From startCallbacks() until the device closes: a JACK server found while no
        device is open is opened. */
    JackServerWatch jackServerWatch { deviceManager };

    /** The output choices of the open device, stereo pairs first, as last rebuilt.
        Handed to the callback through `engine.pendingOutputRoutes` under
        `engine.outputRoutesLock` (the routing lock), flagged by
        `engine.outputRoutesChanged`. */
    std::vector<AudioOutputEntry> audioOutputList;

private:
    /** Posts `asyncAudioUpdater` to the message thread after `delayMs` (0: at once);
        nothing runs once this host is gone. */
    void postAudioUpdate (int delayMs);

    AudioEngine& engine;
    const std::unique_ptr<MainTimeline>& mainTimeline;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioDeviceHost)
    JUCE_DECLARE_NON_COPYABLE (AudioDeviceHost)
};
