#include "jack/JackAudioDevice.h"

#include "engine/DeviceCycle.h"
#include "jack/JackFrames.h"
#include "jack/JackLibrary.h"
#include "jack/JackMidiInput.h"
#include "jack/JackMidiOutput.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace JackAudio
{
juce::String outputPortName (int index)
{
    return "Mono " + juce::String (index + 1);
}

juce::StringArray portNamesFor (const juce::StringArray& channelNames, const juce::String& fallbackPrefix)
{
    const auto& jack = JackLibrary::get();
    // The full name "<client>:<port>" must fit JACK's limit (its terminating zero included).
    const int limit = (jack.loaded() ? jack.port_name_size() : 256) - (int) std::strlen (clientName) - 2;

    juce::StringArray names;

    for (int i = 0; i < channelNames.size(); ++i)
    {
        auto name = channelNames[i].replaceCharacter (':', '-').trim();

        while (name.getNumBytesAsUTF8() > (size_t) juce::jmax (0, limit - 4))
            name = name.dropLastCharacters (1);

        if (name.isEmpty())
            name = fallbackPrefix + juce::String (i + 1);

        auto unique = name;
        for (int n = 2; names.contains (unique); ++n)
            unique = name + " " + juce::String (n);

        names.add (unique);
    }

    return names;
}

namespace
{
//==============================================================================
/** The full names of the server's ports with `flags`, freed with jack_free. */
struct JackPortList
{
    JackPortList (jack_client_t* client, unsigned long flags)
    {
        if (client != nullptr)
            ports = JackLibrary::get().get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    }

    ~JackPortList()
    {
        if (ports != nullptr)
            JackLibrary::get().free (ports);
    }

    /** The ports of client `owner`, in the server's order (their full names). */
    juce::StringArray ofClient (const juce::String& owner) const
    {
        juce::StringArray names;

        for (auto* port = ports; port != nullptr && *port != nullptr; ++port)
        {
            const auto full = juce::String::fromUTF8 (*port);
            if (full.upToFirstOccurrenceOf (":", false, false) == owner)
                names.add (full);
        }

        return names;
    }

    juce::StringArray clients() const
    {
        juce::StringArray names;

        for (auto* port = ports; port != nullptr && *port != nullptr; ++port)
            names.addIfNotAlreadyThere (juce::String::fromUTF8 (*port).upToFirstOccurrenceOf (":", false, false));

        return names;
    }

    const char** ports = nullptr;

    JUCE_DECLARE_NON_COPYABLE (JackPortList)
};

juce::StringArray shortNames (const juce::StringArray& fullNames)
{
    juce::StringArray names;
    for (const auto& full : fullNames)
        names.add (full.fromFirstOccurrenceOf (":", false, false));
    return names;
}

/** Whether `name` is this program's client, or a second instance's ("Quelvo Director-01"). */
bool isOwnClient (const juce::String& name)
{
    return name == clientName || name.startsWith (juce::String (clientName) + "-");
}

/** See JackAudio::cyclesRun. */
std::atomic<std::uint32_t> cyclesOfAllDevices { 0 };

//==============================================================================
class JackDevice final : public juce::AudioIODevice,
                         private juce::AsyncUpdater,
                         private juce::Timer
{
public:
    JackDevice (const juce::String& outputClient, const juce::String& inputClient, std::function<void()> channelsChanged)
        : juce::AudioIODevice (outputClient.isEmpty() ? inputClient : outputClient, "JACK"),
          inputName (inputClient), outputName (outputClient), notifyChannelsChanged (std::move (channelsChanged))
    {
        const auto& jack = JackLibrary::get();
        if (! jack.loaded())
            return;

        jack_status_t status {};
        client = jack.client_open (clientName, JackNoStartServer, &status);
        if (client == nullptr)
            return;

        const auto inputNames = portNamesFor (getInputChannelNames(), "in_");
        for (const auto& name : inputNames)
            inputPorts.push_back (jack.port_register (client, name.toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));

        const auto outputCount = getOutputChannelNames().size();
        for (int i = 0; i < outputCount; ++i)
            outputPorts.push_back (jack.port_register (client, outputPortName (i).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));

        midiOutputPort = jack.port_register (client, JackMidi::outputPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        midiInputPort = jack.port_register (client, JackMidi::inputPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);

        inputActive = std::make_unique<std::atomic<bool>[]> (inputPorts.size());
        outputActive = std::make_unique<std::atomic<bool>[]> (outputPorts.size());
        inputBuffers.resize (inputPorts.size() + 1);
        outputBuffers.resize (outputPorts.size() + 1);
    }

    ~JackDevice() override
    {
        cancelPendingUpdate();
        stopTimer();
        close();

        // Rare: deleted while libjack's thread still returns from the shutdown callback.
        for (int waited = 0; client != nullptr && ! shutdownNotifierGone() && waited < 2000; ++waited)
            juce::Thread::sleep (1);

        if (client != nullptr)
            JackLibrary::get().client_close (client);
    }

    juce::StringArray getOutputChannelNames() override { return shortNames (portsOf (outputName, JackPortIsInput)); }
    juce::StringArray getInputChannelNames() override  { return shortNames (portsOf (inputName, JackPortIsOutput)); }

    juce::Array<double> getAvailableSampleRates() override
    {
        if (! serverReachable())
            return {};
        return { (double) JackLibrary::get().get_sample_rate (client) };
    }

    /** The server's size and the powers of two it may be asked for (jack_set_buffer_size
        at open): the device manager picks the configured size from these. */
    juce::Array<int> getAvailableBufferSizes() override
    {
        if (! serverReachable())
            return {};

        juce::Array<int> sizes;
        for (int size = 16; size <= 8192; size *= 2)
            sizes.add (size);
        sizes.addIfNotAlreadyThere ((int) JackLibrary::get().get_buffer_size (client));
        sizes.sort();
        return sizes;
    }

    int getDefaultBufferSize() override        { return getCurrentBufferSizeSamples(); }
    int getCurrentBufferSizeSamples() override { return serverReachable() ? (int) JackLibrary::get().get_buffer_size (client) : 0; }
    double getCurrentSampleRate() override     { return serverReachable() ? (double) JackLibrary::get().get_sample_rate (client) : 0.0; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double,
                       int bufferSizeSamples) override
    {
        if (client == nullptr)
        {
            lastError = "No JACK client running";
            return lastError;
        }

        lastError.clear();
        close();

        const auto& jack = JackLibrary::get();
        xruns.store (0);

        jack.set_process_callback (client, processCallback, this);
        jack.set_port_connect_callback (client, portConnectCallback, this);
        jack.on_info_shutdown (client, infoShutdownCallback, this);
        jack.set_xrun_callback (client, xrunCallback, this);
        jack.set_sample_rate_callback (client, sampleRateCallback, this);

        if (jack.activate (client) != 0)
        {
            lastError = "The JACK server did not activate the client";
            return lastError;
        }

        // The configured size is asked of the server (PipeWire's JACK layer then runs
        // the graph at it); a server that keeps its own size is left to it.
        if (bufferSizeSamples > 0 && bufferSizeSamples != getCurrentBufferSizeSamples())
            if (jack.set_buffer_size (client, (jack_nframes_t) bufferSizeSamples) != 0)
                juce::Logger::writeToLog ("JACK: the server kept its buffer size of " + juce::String (getCurrentBufferSizeSamples())
                                          + " frames instead of the configured " + juce::String (bufferSizeSamples));

        deviceIsOpen = true;
        JackMidi::OutputQueue::get().setAttached (midiOutputPort != nullptr);
        JackMidi::InputQueue::get().setAttached (midiInputPort != nullptr);

        const auto sources = portsOf (inputName, JackPortIsOutput);
        for (int i = 0; i < sources.size() && i < (int) inputPorts.size(); ++i)
            if (inputChannels[i] && inputPorts[(size_t) i] != nullptr)
                jack.connect (client, sources[i].toRawUTF8(), jack.port_name (inputPorts[(size_t) i]));

        const auto destinations = portsOf (outputName, JackPortIsInput);
        for (int i = 0; i < destinations.size() && i < (int) outputPorts.size(); ++i)
            if (outputChannels[i] && outputPorts[(size_t) i] != nullptr)
                jack.connect (client, jack.port_name (outputPorts[(size_t) i]), destinations[i].toRawUTF8());

        updateActivePorts();
        return lastError;
    }

    void close() override
    {
        stop();

        if (deviceIsOpen)
            detachMidi();

        if (client != nullptr && deviceIsOpen)
        {
            const auto& jack = JackLibrary::get();
            jack.deactivate (client);
            jack.set_process_callback (client, processCallback, nullptr);
            jack.set_port_connect_callback (client, portConnectCallback, nullptr);
            jack.set_xrun_callback (client, xrunCallback, nullptr);
            jack.set_sample_rate_callback (client, sampleRateCallback, nullptr);
        }

        deviceIsOpen = false;
    }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! deviceIsOpen || newCallback == callback)
            return;

        if (newCallback != nullptr)
        {
            startedRate = getCurrentSampleRate();
            newCallback->audioDeviceAboutToStart (this);
        }

        auto* const previous = callback;
        {
            const juce::SpinLock::ScopedLockType lock (callbackLock);
            callback = newCallback;
        }

        if (previous != nullptr)
            previous->audioDeviceStopped();
    }

    void stop() override { start (nullptr); }

    bool isOpen() override                        { return deviceIsOpen; }
    bool isPlaying() override                     { return callback != nullptr; }
    int getCurrentBitDepth() override             { return 32; }
    juce::String getLastError() override          { return lastError; }
    int getXRunCount() const noexcept override    { return xruns.load(); }

    juce::BigInteger getActiveOutputChannels() const override { return activeOutputChannels; }
    juce::BigInteger getActiveInputChannels() const override  { return activeInputChannels; }

    int getOutputLatencyInSamples() override { return latencyOf (outputPorts, JackPlaybackLatency); }
    int getInputLatencyInSamples() override  { return latencyOf (inputPorts, JackCaptureLatency); }

    const juce::String inputName, outputName;

    /** See JackAudio::endedServerReason. */
    juce::String endedReason() const
    {
        if (! serverGone.load())
            return {};
        if (letGoReason.isNotEmpty())
            return letGoReason;
        const auto told = juce::String::fromUTF8 (serverReason).trim();
        return told.isNotEmpty() ? "the JACK server ended (" + told + ")" : juce::String ("the JACK server ended");
    }

    /** See JackAudio::letGoOfServer. */
    void letGo (const juce::String& reason)
    {
        if (serverGone.load())
            return;

        letGoReason = reason;
        serverGone.store (true);
        handleAsyncUpdate();
    }

private:
    static void detachMidi()
    {
        JackMidi::OutputQueue::get().setAttached (false);
        JackMidi::InputQueue::get().setAttached (false);
    }

    /** Whether the client is there and its server has not ended. */
    bool serverReachable() const noexcept { return client != nullptr && ! serverGone.load(); }

    /** The full names of client `owner`'s audio ports with `flags`. */
    juce::StringArray portsOf (const juce::String& owner, unsigned long flags) const
    {
        return JackPortList (serverReachable() ? client : nullptr, flags).ofClient (owner);
    }

    int latencyOf (const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode) const
    {
        int latency = 0;

        for (auto* port : ports)
        {
            if (port == nullptr)
                continue;
            jack_latency_range_t range {};
            JackLibrary::get().port_get_latency_range (port, mode, &range);
            latency = juce::jmax (latency, (int) range.max);
        }

        return latency;
    }

    //==============================================================================
    // The JACK process thread: try-locks only, allocates nothing.
    void process (jack_nframes_t frames)
    {
        cyclesOfAllDevices.fetch_add (1, std::memory_order_relaxed);
        const auto& jack = JackLibrary::get();
        int numInputs = 0, numOutputs = 0;

        for (size_t i = 0; i < inputPorts.size(); ++i)
            if (inputActive[i].load (std::memory_order_relaxed))
                if (auto* data = static_cast<float*> (jack.port_get_buffer (inputPorts[i], frames)))
                    inputBuffers[(size_t) numInputs++] = data;

        for (size_t i = 0; i < outputPorts.size(); ++i)
            if (outputActive[i].load (std::memory_order_relaxed))
                if (auto* data = static_cast<float*> (jack.port_get_buffer (outputPorts[i], frames)))
                    outputBuffers[(size_t) numOutputs++] = data;

        if (midiOutputPort != nullptr)
            if (auto* midi = jack.port_get_buffer (midiOutputPort, frames))
                JackMidi::OutputQueue::get().writeCycle (midi, frames, client);

        if (midiInputPort != nullptr)
            if (auto* midi = jack.port_get_buffer (midiInputPort, frames))
                JackMidi::InputQueue::get().readCycle (midi, frames, client);

        const juce::SpinLock::ScopedTryLockType lock (callbackLock);

        if (lock.isLocked() && callback != nullptr)
        {
            const auto cycle = takeCycle (jack, frames);

            if (numInputs + numOutputs > 0)
            {
                const ScopedDeviceCycle current (cycle);
                callback->audioDeviceIOCallbackWithContext (inputBuffers.data(), numInputs, outputBuffers.data(), numOutputs,
                                                            (int) frames, {});
            }
            return;
        }

        // Without a callback nothing follows the clock; a cycle the lock was busy through
        // counts as lost for the callback's next one.
        if (lock.isLocked())
            calledBackBefore = false;

        for (int i = 0; i < numOutputs; ++i)
            juce::FloatVectorOperations::clear (outputBuffers[(size_t) i], (int) frames);
    }

    /** The cycle on the server's clock: when its first frame passed (JACK's estimate,
        free of the jitter of this thread's wake) on the monotonic clock, and the frames
        the server ran since the end of the last cycle that called the callback. */
    DeviceCycle takeCycle (const JackLibrary& jack, jack_nframes_t frames) noexcept
    {
        const auto firstFrame = jack.last_frame_time (client);
        const auto firstFrameMicros = (std::int64_t) jack.frames_to_time (client, firstFrame);
        // JACK's clock is the monotonic one on Linux; read side by side, the two give
        // the offset wherever it is another.
        const auto jackNowMicros = (std::int64_t) jack.get_time();
        const auto nowMs = juce::Time::getMillisecondCounterHiRes();

        DeviceCycle cycle;
        cycle.firstFrameMs = nowMs - (double) (jackNowMicros - firstFrameMicros) * 0.001;

        // The server's frame time is the one of the cycle it began last: a callback that
        // runs just as the server begins the next cycle (it runs late, and the server
        // finds the graph done as it looks) reads the next cycle's frame and seems to
        // follow a lost cycle. On a crowded machine the callbacks after it may run as
        // late for a while; the first that runs in time reads a frame again, and tells
        // that the frames counted lost before were not (at most those counted).
        if (! calledBackBefore)
            framesCountedLost = 0;
        else
        {
            const auto gap = JackFrames::between (expectedFirstFrame, firstFrame);
            cycle.framesLost = gap >= 0 ? gap : -(std::int32_t) std::min<std::int64_t> (-(std::int64_t) gap, framesCountedLost);
            framesCountedLost = (std::uint32_t) std::clamp ((std::int64_t) framesCountedLost + cycle.framesLost,
                                                            (std::int64_t) 0, (std::int64_t) maxFramesCountedLost);
        }

        calledBackBefore = true;
        expectedFirstFrame = firstFrame + frames;
        return cycle;
    }

    static int processCallback (jack_nframes_t frames, void* device)
    {
        if (device != nullptr)
            static_cast<JackDevice*> (device)->process (frames);
        return 0;
    }

    static int xrunCallback (void* device)
    {
        if (device != nullptr)
            static_cast<JackDevice*> (device)->xruns.fetch_add (1);
        return 0;
    }

    // A notification thread of the client's (also called once at the start by some
    // servers): the message thread restarts the callback when the rate changed.
    static int sampleRateCallback (jack_nframes_t, void* device)
    {
        if (device != nullptr)
            static_cast<JackDevice*> (device)->triggerAsyncUpdate();
        return 0;
    }

    // A notification thread of the client's: the message thread looks at the ports.
    static void portConnectCallback (jack_port_id_t, jack_port_id_t, int, void* device)
    {
        if (device != nullptr)
            static_cast<JackDevice*> (device)->triggerAsyncUpdate();
    }

    static void infoShutdownCallback (jack_status_t, const char* reason, void* device)
    {
        if (auto* self = static_cast<JackDevice*> (device))
        {
            // Read by the message thread only once `serverGone` is seen.
            std::strncpy (self->serverReason, reason != nullptr ? reason : "", sizeof (self->serverReason) - 1);
            self->shutdownNotifier.store ((int) ::gettid());
            self->serverGone.store (true);
            self->triggerAsyncUpdate();
        }
    }

    /** libjack cancels its own threads in client_close. Cancelled while still on its
        way back from the shutdown callback, inside the library's code, that thread
        ends the whole program; so after the server ended, the client is closed only
        once the thread that told it is gone. */
    bool shutdownNotifierGone() const
    {
        const int thread = shutdownNotifier.load();
        return thread <= 0 || ! juce::File ("/proc/self/task/" + juce::String (thread)).exists();
    }

    void timerCallback() override
    {
        if (! shutdownNotifierGone())
            return;

        stopTimer();
        handleAsyncUpdate();
    }

    void handleAsyncUpdate() override
    {
        if (serverGone.load())
        {
            // The server ended: the device is closed for good, and the client's remains
            // are freed at once (libjack reaches a new server only once no client of
            // the old one is left). The channels it had stay its active ones, so that
            // the manager keeps them for a device opened on the next server.
            stop();
            if (deviceIsOpen)
                detachMidi();
            deviceIsOpen = false;

            if (client != nullptr)
            {
                if (! shutdownNotifierGone())
                {
                    startTimer (5);
                    return;
                }

                JackLibrary::get().client_close (std::exchange (client, nullptr));
                inputPorts.assign (inputPorts.size(), nullptr);
                outputPorts.assign (outputPorts.size(), nullptr);
                midiOutputPort = nullptr;
                midiInputPort = nullptr;
            }

            if (notifyChannelsChanged != nullptr)
                notifyChannelsChanged();
            return;
        }

        if (! deviceIsOpen)
            return;

        // The server runs at another rate (PipeWire changes it while clients run): the
        // callback starts again, so that everything counting frames is prepared for it.
        if (callback != nullptr && getCurrentSampleRate() != startedRate)
        {
            auto* const running = callback;
            stop();
            start (running);
        }

        updateActivePorts();
    }

    /** Message thread: the active channels are the connected ports; a change restarts
        the callback with them. */
    void updateActivePorts()
    {
        const auto& jack = JackLibrary::get();
        juce::BigInteger outputs, inputs;

        for (size_t i = 0; i < outputPorts.size(); ++i)
            if (outputPorts[i] != nullptr && jack.port_connected (outputPorts[i]) > 0)
                outputs.setBit ((int) i);

        for (size_t i = 0; i < inputPorts.size(); ++i)
            if (inputPorts[i] != nullptr && jack.port_connected (inputPorts[i]) > 0)
                inputs.setBit ((int) i);

        if (outputs == activeOutputChannels && inputs == activeInputChannels)
            return;

        auto* const running = callback;
        stop();

        activeOutputChannels = outputs;
        activeInputChannels = inputs;
        for (size_t i = 0; i < outputPorts.size(); ++i)
            outputActive[i].store (outputs[(int) i]);
        for (size_t i = 0; i < inputPorts.size(); ++i)
            inputActive[i].store (inputs[(int) i]);

        if (running != nullptr)
            start (running);

        if (notifyChannelsChanged != nullptr)
            notifyChannelsChanged();
    }

    jack_client_t* client = nullptr;
    bool deviceIsOpen = false;
    juce::String lastError;
    std::atomic<bool> serverGone { false };
    std::atomic<int> shutdownNotifier { 0 }; // the system's id of the thread that told of the server's end
    char serverReason[256] {};                 // what the server said at its end, written before `serverGone`
    juce::String letGoReason;                  // message thread: why the device let go of a silent server

    juce::AudioIODeviceCallback* callback = nullptr;
    juce::SpinLock callbackLock;
    // The process thread's: the frame the next cycle starts at when none is lost, and
    // whether the callback ran a cycle since it was last set.
    jack_nframes_t expectedFirstFrame = 0;
    bool calledBackBefore = false;
    // The frames counted lost since the callback began and not taken back since: a
    // cycle that reads a frame again takes back at most those.
    std::uint32_t framesCountedLost = 0;
    /** A bound far beyond a late callback's: a second at the highest rate. */
    static constexpr std::int64_t maxFramesCountedLost = 192000;
    double startedRate = 0.0; // message thread: the rate the callback was last started at

    std::vector<jack_port_t*> inputPorts, outputPorts;
    jack_port_t* midiOutputPort = nullptr;
    jack_port_t* midiInputPort = nullptr;
    std::unique_ptr<std::atomic<bool>[]> inputActive, outputActive;
    std::vector<const float*> inputBuffers;
    std::vector<float*> outputBuffers;
    juce::BigInteger activeInputChannels, activeOutputChannels;
    std::atomic<int> xruns { 0 };

    std::function<void()> notifyChannelsChanged;

    JUCE_DECLARE_NON_COPYABLE (JackDevice)
};

//==============================================================================
class JackDeviceType final : public juce::AudioIODeviceType
{
public:
    JackDeviceType() : juce::AudioIODeviceType ("JACK") {}

    void scanForDevices() override
    {
        inputNames.clear();
        outputNames.clear();

        const auto& jack = JackLibrary::get();
        if (! jack.loaded())
            return;

        jack_status_t status {};
        auto* const client = jack.client_open (scanClientName, JackNoStartServer, &status);
        if (client == nullptr)
            return;

        // Input devices are the clients with outputs, output devices those with inputs.
        for (const auto& name : JackPortList (client, JackPortIsOutput).clients())
            if (! isOwnClient (name) && name != jack.get_client_name (client))
                inputNames.add (name);

        for (const auto& name : JackPortList (client, JackPortIsInput).clients())
            if (! isOwnClient (name) && name != jack.get_client_name (client))
                outputNames.add (name);

        jack.client_close (client);
    }

    juce::StringArray getDeviceNames (bool wantInputNames) const override { return wantInputNames ? inputNames : outputNames; }
    int getDefaultDeviceIndex (bool) const override                     { return 0; }
    bool hasSeparateInputsAndOutputs() const override                    { return true; }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        if (auto* jackDevice = dynamic_cast<JackDevice*> (device))
            return asInput ? inputNames.indexOf (jackDevice->inputName) : outputNames.indexOf (jackDevice->outputName);
        return -1;
    }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        if (inputNames.indexOf (inputDeviceName) < 0 && outputNames.indexOf (outputDeviceName) < 0)
            return nullptr;

        return new JackDevice (outputDeviceName, inputDeviceName, [this] { callDeviceChangeListeners(); });
    }

private:
    juce::StringArray inputNames, outputNames;

    JUCE_DECLARE_NON_COPYABLE (JackDeviceType)
};
} // namespace

juce::String endedServerReason (juce::AudioIODevice& device)
{
    if (auto* jackDevice = dynamic_cast<JackDevice*> (&device))
        return jackDevice->endedReason();
    return {};
}

std::uint32_t cyclesRun() noexcept
{
    return cyclesOfAllDevices.load (std::memory_order_relaxed);
}

bool letGoOfServer (juce::AudioIODevice& device, const juce::String& reason)
{
    auto* jackDevice = dynamic_cast<JackDevice*> (&device);
    if (jackDevice == nullptr)
        return false;

    jackDevice->letGo (reason);
    return true;
}

std::unique_ptr<juce::AudioIODeviceType> createDeviceType()
{
    return std::make_unique<JackDeviceType>();
}
} // namespace JackAudio
