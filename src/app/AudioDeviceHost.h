#pragma once

#include "app/ActiveChannels.h"
#include "app/AudioDeviceFile.h"
#include "model/ProgramFiles.h"
#include "jack/JackServerWatch.h"
#include "engine/AudioEngine.h"
#include "ui/DelayedCall.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class LtcDecoderState;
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
                              private juce::ChangeListener,
                              private juce::Timer,
                              private juce::AsyncUpdater
{
public:
    /** `mainTimeline` is the project's slot for its main timeline, read each time
        (null until the timeline is built). */
    AudioDeviceHost (AudioEngine& engine, const std::unique_ptr<MainTimeline>& mainTimeline);
    ~AudioDeviceHost() override;

    /** Opens the device of the saved set-up (or the default one); with no usable
        device none is open. A saved device that is not there is said (see
        `replacedDeviceNote`): an output is replaced by the first one, an input by none,
        so that the program never listens to its own output (a sink's monitor). */
    void openDevice();

    /** What describeReplacedDevices said at the last opening; empty when the saved
        devices opened. Message thread. */
    juce::String replacedDeviceNote;

    /** The note for saved devices that did not open as saved: the device names saved
        and opened (an empty saved name asks for nothing); empty when nothing was
        replaced. */
    static juce::String describeReplacedDevices (const juce::String& savedOutput, const juce::String& savedInput,
                                                 const juce::String& openedOutput, const juce::String& openedInput);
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

    /** From here the audio callback runs on the main timeline's sets, jump flag, event
        thread and published lane list, and reads LTC into `ltcDecoder`; it follows the
        process-wide transport state, clock record and sync settings and publishes the
        device's rate and its play rate where the other threads read them. Then the
        routes of the current device reach it. Needs the main timeline. */
    void connectEngine (LtcDecoderState& ltcDecoder);
    /** The open device's rate and block size; 44100 Hz and 512 samples without one. */
    std::pair<double, int> currentRateAndBlockSize();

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

    /** Told on the message thread when the running device stops delivering blocks:
        `reason` in words, `newlyStopped` false when only the reason became clearer
        (the server was found gone). Whatever the server tells or fails to tell, the
        stop is noticed within `stallLimitMs` plus one look. */
    std::function<void (const juce::String& reason, bool newlyStopped)> onDeviceStopped;
    /** Told on the message thread when blocks come again after a stop (the server
        returned and its device was taken up again): the device's name. */
    std::function<void (const juce::String& deviceName)> onDeviceRunningAgain;

    /** Told on the message thread when the running device starts again at another
        rate (the server changed it): the rates before and after. */
    std::function<void (double previousRate, double newRate)> onRateChanged;

    /** Whether a stop was told and no block has come since. Message thread. */
    bool isDeviceStopped() const noexcept { return stopTold; }

    /** The time without a block after which a running device counts as stopped: three
        blocks, within 500..800 ms. */
    static int stallLimitMs (double sampleRate, int blockSize) noexcept;

    /** From startCallbacks() until the device closes: a JACK server found while no
        device is open is opened. */
    JackServerWatch jackServerWatch { deviceManager, ProgramFiles::jackProbeHelper(), AudioDeviceFile::openJackDevice };

    /** The output choices of the open device, stereo pairs first, as last rebuilt.
        Handed to the callback through `engine.pendingOutputRoutes` under
        `engine.outputRoutesLock` (the routing lock), flagged by
        `engine.outputRoutesChanged`. */
    std::vector<AudioOutputEntry> audioOutputList;

private:
    /** Compares the blocks (a JACK device's server cycles, which run also while no
        port is connected) four times a second on a thread of its own, so that an idle
        program's message and timer threads are not woken for it; what it finds reaches
        the message thread through the async update. */
    class StopWatchThread final : public juce::Thread
    {
    public:
        explicit StopWatchThread (AudioDeviceHost& o) : juce::Thread ("audio watch"), owner (o) {}
        void run() override;

    private:
        AudioDeviceHost& owner;
    };

    /** Message thread: says a stop the watch found, or blocks coming again. */
    void handleAsyncUpdate() override;
    /** While a stop is told: follows the look at a JACK device's server. */
    void timerCallback() override;
    void stopWatching();
    /** Tells a stop once; a JACK device's server is then asked whether it still runs. */
    void tellDeviceStopped (const juce::String& reason);
    /** Tells the end of `device`'s JACK server once it is known: as the stop, or as
        the reason of a stop told before. */
    void tellServerEnded (juce::AudioIODevice& device);
    /** Follows the look at the server of a stopped JACK device: a server gone, or one
        that answers while the device stays silent, lets the device go so that the
        server watch takes one up again. */
    void followServerLook();

    /** Blocks handed to the engine, counted by the device thread; the watch compares. */
    std::atomic<std::uint32_t> blocksDelivered { 0 };
    /** Between audioDeviceAboutToStart and audioDeviceStopped. */
    std::atomic<bool> callbackAttached { false };
    /** The started device is JACK's: the watch counts the server's cycles. */
    std::atomic<bool> countJackCycles { false };
    std::atomic<int> stallLimit { 500 }; // set where the device starts, on its thread or this one
    /** From the watch thread: a stall was found, blocks came again after a told stop. */
    std::atomic<bool> stallFound { false }, blocksCameAgain { false };
    /** Mirrors `stopTold` for the watch thread. */
    std::atomic<bool> stopToldForWatch { false };
    juce::uint32 stoppedSinceMs = 0, lastServerLookMs = 0;
    bool stopTold = false;
    /** The reason last told for the stop: a JACK server whose end is learnt after a
        stall was told has its end told too. */
    juce::String toldReason;
    /** The device that stopped, and the JACK cycles count then: the server is followed
        only while that device stays silent. */
    juce::AudioIODevice* stoppedDevice = nullptr;
    std::uint32_t cyclesAtStop = 0;
    StopWatchThread stopWatch { *this };
    std::unique_ptr<JackServerProbe::Running> serverLook;
    DelayedCall laterAudioUpdate;
    /** The device last started and its rate then (where it starts). */
    juce::AudioIODevice* lastStartedDevice = nullptr;
    juce::String lastStartedName;
    double lastStartedRate = 0.0;

    /** Posts `asyncAudioUpdater` to the message thread after `delayMs` (0: at once);
        nothing runs once this host is gone. */
    void postAudioUpdate (int delayMs);

    AudioEngine& engine;
    const std::unique_ptr<MainTimeline>& mainTimeline;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioDeviceHost)
    JUCE_DECLARE_NON_COPYABLE (AudioDeviceHost)
};
