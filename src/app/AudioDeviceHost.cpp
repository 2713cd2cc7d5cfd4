/*
 * Joins the open audio device to the engine: device blocks are passed to it, it is prepared when a
 * device starts, and the active outputs are published to it as a routing table. Beside that runs a
 * stop watch. Its thread compares a cycle counter with the value last seen and, through flags and
 * an asynchronous update, tells the message thread when audio stalls or comes back. After a stop
 * is told, a message-thread timer follows the JACK server until cycles run again or the device is
 * let go. Watching has to end before the device is closed or the host is destroyed.
 */
#include "app/AudioDeviceHost.h"

#include "app/AudioDeviceFile.h"
#include "jack/JackAudioDevice.h"
#include "process/ProcessWideState.h"
#include "sync/ExternalSyncSettings.h"
#include "sync/LtcDecoderState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tracks/AudioFile.h"
#include "tracks/AudioTrack.h"
#include "tracks/ClickTrack.h"

#include <cmath>
#include <mutex>

// The timeline is held as a reference to its owner's slot, not as a pointer taken now, so it may
// be created after this object. That is why the device callbacks and the list update test it for
// null.
AudioDeviceHost::AudioDeviceHost (AudioEngine& engineToUse, const std::unique_ptr<MainTimeline>& mainTimelineSlot)
    : engine (engineToUse), mainTimeline (mainTimelineSlot)
{
    // The weak-reference master exists before any device thread can ask for it: the
    // first reference is otherwise made lazily, by whichever thread comes first.
    [[maybe_unused]] const juce::WeakReference<AudioDeviceHost> madeOnThisThread (this);
}

AudioDeviceHost::~AudioDeviceHost()
{
    // The watch thread reads this object's fields through `owner`, so it has to end before they
    // are destroyed.
    stopWatching();
    deviceManager.removeChangeListener (this);
}

namespace
{
// How often the stop watch looks, how often a stopped JACK device's server is followed
// (on the message thread, only while a stop is told), and how long a server that
// answers may leave the device without a cycle before the device is let go and taken
// up again.
constexpr int stopWatchTickMs = 250, serverFollowTickMs = 100, answeringServerPatienceMs = 2000, serverLookIntervalMs = 1000;
} // namespace

void AudioDeviceHost::stopWatching()
{
    // The notify wakes the thread from its tick wait, so it ends at once instead of up to 250 ms
    // later. The thread goes first because it can post an update at any tick; only after it has
    // ended does cancelling the pending update leave none behind.
    stopWatch.signalThreadShouldExit();
    stopWatch.notify();
    stopWatch.stopThread (5000);
    stopTimer();
    cancelPendingUpdate();
    serverLook = nullptr;
}

void AudioDeviceHost::openDevice()
{
    // Kept for comparison with what really opens: the set-up call reads the file itself and does
    // not say which devices it replaced.
    const auto saved = AudioDeviceFile::readSaved();

    // Never blocks for long: with no usable device none is open and nothing is shown.
    AudioDeviceFile::setUpAudioDevice (deviceManager, true);
    replacedDeviceNote.clear();

    // Names are compared only within one device type. If the saved type was JACK and another type
    // opened, no note is made.
    if (saved == nullptr || deviceManager.getCurrentAudioDevice() == nullptr
        || saved->getStringAttribute ("deviceType") != deviceManager.getCurrentAudioDeviceType())
        return;

    auto setup = deviceManager.getAudioDeviceSetup();
    const auto savedInput = saved->getStringAttribute ("audioInputDeviceName");
    // True only when the file named an input and a different one opened in its place. With "Mic A"
    // saved and "Mic B" opened, the device is opened again without an input, so the program does
    // not listen to a source nobody chose. A replaced output is kept. The set-up is read back
    // afterwards, so the note tells what is open now.
    const bool inputReplaced = savedInput.isNotEmpty() && setup.inputDeviceName != savedInput && setup.inputDeviceName.isNotEmpty();

    if (inputReplaced)
    {
        setup.inputDeviceName.clear();
        deviceManager.setAudioDeviceSetup (setup, true);
        setup = deviceManager.getAudioDeviceSetup();
    }

    replacedDeviceNote = describeReplacedDevices (saved->getStringAttribute ("audioOutputDeviceName"), savedInput,
                                                  setup.outputDeviceName, setup.inputDeviceName);
    if (replacedDeviceNote.isNotEmpty())
        juce::Logger::writeToLog (replacedDeviceNote);
}

// Works on the four names alone. A saved name that is empty gives no part, and neither does one
// that opened as saved. Output "A" replaced by "B" and input "M" left out give: Audio device: the
// saved output "A" is not there, "B" plays instead; the saved input "M" is not there, no input is
// used.
juce::String AudioDeviceHost::describeReplacedDevices (const juce::String& savedOutput, const juce::String& savedInput,
                                                       const juce::String& openedOutput, const juce::String& openedInput)
{
    juce::StringArray parts;

    if (savedOutput.isNotEmpty() && openedOutput != savedOutput)
        parts.add ("the saved output \"" + savedOutput + "\" is not there, "
                   + (openedOutput.isNotEmpty() ? "\"" + openedOutput + "\" plays instead" : juce::String ("nothing plays")));

    if (savedInput.isNotEmpty() && openedInput != savedInput)
        parts.add ("the saved input \"" + savedInput + "\" is not there, "
                   + (openedInput.isNotEmpty() ? "\"" + openedInput + "\" is heard instead" : juce::String ("no input is used")));

    return parts.isEmpty() ? juce::String() : "Audio device: " + parts.joinIntoString ("; ") + ".";
}

void AudioDeviceHost::startCallbacks()
{
    // The listener is added first because adding the callback calls audioDeviceAboutToStart at
    // once when a device is open, and that sends a change message. The watch thread starts last,
    // when the stall limit and the choice of counter are set for that device.
    deviceManager.addChangeListener (this);
    deviceManager.addAudioCallback (this);
    jackServerWatch.start();
    stopWatch.startThread();
}

void AudioDeviceHost::stopFollowingDeviceChanges()
{
    // The audio callback stays attached and the device open: blocks still reach the engine, but
    // stops and device changes are no longer followed.
    stopWatching();
    jackServerWatch.stop();
    deviceManager.removeChangeListener (this);
}

void AudioDeviceHost::closeDevice()
{
    // Watching ends first, so the silence of a deliberate close is not taken for a stall. Removing
    // the callback calls audioDeviceStopped, which releases the engine while the device still
    // exists.
    stopWatching();
    jackServerWatch.stop();
    AudioDeviceFile::write (deviceManager);
    deviceManager.removeAudioCallback (this);
    deviceManager.closeAudioDevice();
}

//==============================================================================
void AudioDeviceHost::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                        float* const* outputChannelData, int numOutputChannels,
                                                        int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // The stop watch only asks whether this number changed, and no other data is read on the
    // strength of it, so relaxed order is enough.
    blocksDelivered.fetch_add (1, std::memory_order_relaxed);
    engine.processBlock (inputChannelData, numInputChannels, outputChannelData, numOutputChannels, numSamples);
}

void AudioDeviceHost::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // The block clock starts now; scratch buffers, meter smoothing and the sample
    // rate are set before the device calls back.
    if (device != nullptr)
    {
        engine.prepare (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
        stallLimit = stallLimitMs (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
        countJackCycles = device->getTypeName() == "JACK";

        const auto rate = device->getCurrentSampleRate();
        // A rate change is told only when the same device starts again at another rate, such as
        // 48000 and then 44100. The name is compared as well because a new device object can be
        // given the address of a deleted one. The call is posted, as this may run off the message
        // thread, and the weak reference covers a host destroyed before it arrives.
        if (device == lastStartedDevice && device->getName() == lastStartedName && lastStartedRate > 0.0 && rate > 0.0
            && rate != lastStartedRate)
        {
            juce::MessageManager::callAsync ([weakSelf = juce::WeakReference<AudioDeviceHost> (this), previous = lastStartedRate, rate]
            {
                if (auto* self = weakSelf.get(); self != nullptr && self->onRateChanged != nullptr)
                    self->onRateChanged (previous, rate);
            });
        }

        lastStartedDevice = device;
        lastStartedName = device->getName();
        lastStartedRate = rate;
    }

    callbackAttached.store (true);

    if (mainTimeline != nullptr)
        mainTimeline->playback.audioRunning.store (true);

    // The lists follow the device at once where the device manager may be told so
    // synchronously; elsewhere the rebuild is posted.
    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
    {
        // Cancels the pending asynchronous message, then tells the listeners now.
        deviceManager.sendSynchronousChangeMessage();
    }
    else
    {
        changeListenerCallback (&deviceManager);
    }
}

void AudioDeviceHost::audioDeviceStopped()
{
    // Cleared before the engine is released: while no callback is attached, the stop watch
    // restarts its stall clock at each tick, so a stopped device is not reported as stalled.
    callbackAttached.store (false);

    // A JACK server that ended told so: the stop is said now, not after the limit.
    if (juce::MessageManager::existsAndIsCurrentThread())
        if (auto* device = deviceManager.getCurrentAudioDevice())
            tellServerEnded (*device);

    engine.release();

    if (mainTimeline != nullptr)
        mainTimeline->playback.audioRunning.store (false);
}

//==============================================================================
int AudioDeviceHost::stallLimitMs (double sampleRate, int blockSize) noexcept
{
    // Three blocks' time, held between 500 and 800 ms. 512 samples at 48000 Hz last 10.7 ms, which
    // gives 32 and so 500; 8192 at 44100 Hz give 558; 16384 at 48000 Hz give 1024 and so 800. An
    // unknown rate or block size counts as 0 ms and gives 500.
    const auto blockMs = sampleRate > 0.0 && blockSize > 0 ? 1000.0 * blockSize / sampleRate : 0.0;
    return juce::jlimit (500, 800, (int) std::ceil (3.0 * blockMs));
}

void AudioDeviceHost::StopWatchThread::run()
{
    std::uint32_t seen = 0;
    auto lastMoveMs = juce::Time::getMillisecondCounter();
    bool stallReported = false;

    while (! threadShouldExit())
    {
        wait (stopWatchTickMs);

        const auto now = juce::Time::getMillisecondCounter();
        const auto count = owner.countJackCycles.load() ? JackAudio::cyclesRun() : owner.blocksDelivered.load (std::memory_order_relaxed);
        const bool attached = owner.callbackAttached.load();
        const bool moved = count != seen;

        // A detached callback is treated like a moving counter, so the time without audio is
        // measured from the last tick that saw movement or no callback.
        if (moved || ! attached)
        {
            seen = count;
            lastMoveMs = now;
            stallReported = false;

            if (moved && attached && owner.stopToldForWatch.load())
            {
                owner.blocksCameAgain = true;
                owner.triggerAsyncUpdate();
            }
            continue;
        }

        // Reported once per stall, until the counter moves or the callback is detached. The
        // unsigned subtraction stays right when the millisecond counter wraps. With a limit of 500
        // ms and ticks of 250 ms, a stall is noticed at the second or third tick after the last
        // movement.
        if (! stallReported && ! owner.stopToldForWatch.load() && now - lastMoveMs >= (juce::uint32) owner.stallLimit.load())
        {
            stallReported = true;
            owner.stallFound = true;
            owner.triggerAsyncUpdate();
        }
    }
}

void AudioDeviceHost::handleAsyncUpdate()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    const bool running = device != nullptr && device->isOpen() && callbackAttached.load();

    // The state is tested again here because it may have changed since the watch thread posted. A
    // flag taken while the device is not running is not lost for good: the thread sets it again at
    // each tick that sees movement while a stop is told.
    if (blocksCameAgain.exchange (false) && stopTold && running)
    {
        stopTold = false;
        stopToldForWatch = false;
        stallFound = false;
        toldReason = {};
        serverLook = nullptr;
        stopTimer();

        if (onDeviceRunningAgain != nullptr)
            onDeviceRunningAgain (device->getName() + " (" + device->getTypeName() + ")");
        return;
    }

    if (stallFound.exchange (false) && ! stopTold && running)
        tellDeviceStopped ("the device delivered no audio for " + juce::String (stallLimit.load() / 1000.0, 1) + " s");
}

void AudioDeviceHost::timerCallback()
{
    followServerLook();
}

void AudioDeviceHost::tellServerEnded (juce::AudioIODevice& device)
{
    const auto reason = JackAudio::endedServerReason (device);

    // The timer asks every 100 ms, so a reason already told is dropped here.
    if (reason.isEmpty() || reason == toldReason)
        return;

    // A stall told first (the server's cycles stopped before it said it ends): the
    // stop stands, and the reason now names the server's end.
    if (! stopTold)
        tellDeviceStopped (reason);
    else if (&device == stoppedDevice)
    {
        toldReason = reason;
        if (onDeviceStopped != nullptr)
            onDeviceStopped (reason, false);
    }
}

void AudioDeviceHost::tellDeviceStopped (const juce::String& reason)
{
    stopTold = true;
    toldReason = reason;
    stopToldForWatch = true;
    stoppedDevice = deviceManager.getCurrentAudioDevice();
    cyclesAtStop = JackAudio::cyclesRun();
    startTimer (serverFollowTickMs);
    stoppedSinceMs = juce::Time::getMillisecondCounter();
    // Set back by one whole interval, so the followServerLook call below may start its first probe
    // at once instead of a second later.
    lastServerLookMs = stoppedSinceMs - (juce::uint32) serverLookIntervalMs;
    serverLook = nullptr;
    jackServerWatch.deviceLost();

    if (onDeviceStopped != nullptr)
        onDeviceStopped (reason, true);

    followServerLook();
}

void AudioDeviceHost::followServerLook()
{
    auto* device = deviceManager.getCurrentAudioDevice();

    if (device != nullptr)
        tellServerEnded (*device);

    // Closed (or not JACK): the server watch looks for a server from here. Another
    // device, or cycles running again: the stop watch says so.
    if (device == nullptr || ! device->isOpen() || device->getTypeName() != "JACK"
        || JackAudio::endedServerReason (*device).isNotEmpty() || device != stoppedDevice
        || JackAudio::cyclesRun() != cyclesAtStop)
    {
        serverLook = nullptr;
        return;
    }

    const auto now = juce::Time::getMillisecondCounter();

    if (serverLook == nullptr)
    {
        // Looks start at least a second apart, and only one runs at a time. The probe is started
        // here and polled on later ticks, so the message thread does not wait for it.
        if (now - lastServerLookMs >= (juce::uint32) serverLookIntervalMs)
        {
            lastServerLookMs = now;
            serverLook = std::make_unique<JackServerProbe::Running> (ProgramFiles::jackProbeHelper());
        }
        return;
    }

    const auto result = serverLook->poll();
    if (! result.has_value())
        return;

    serverLook = nullptr;
    juce::String reason;

    // A stuck server (no answer in time) may still come back with this device.
    if (*result == JackServerProbe::Result::noServer)
        reason = "the JACK server is gone";
    else if ((*result == JackServerProbe::Result::answered || *result == JackServerProbe::Result::refused)
             && now - stoppedSinceMs >= (juce::uint32) answeringServerPatienceMs)
        reason = "the JACK server no longer runs the program's client";

    if (reason.isEmpty())
        return;

    // A missing server gets here at the first look that finds none. One that answers or refuses
    // does so only from 2000 ms after the stop: an answer at 300 ms changes nothing, and a later
    // look decides. The reason is stored before the device is let go, so tellServerEnded does not
    // repeat the same text.
    toldReason = reason;
    juce::Logger::writeToLog ("JACK: " + reason + "; the device is closed and taken up again once a server answers.");
    JackAudio::letGoOfServer (*device, reason);

    if (onDeviceStopped != nullptr)
        onDeviceStopped (reason, false);
}

//==============================================================================
OutputRouteTable AudioDeviceHost::buildOutputRoutes (const juce::BigInteger& active)
{
    // The channel count is the highest active bit plus one: bits 0, 1 and 5 give 6, and an empty
    // set gives -1 + 1 = 0.
    OutputRouteTable table;
    copyToRouteTable (buildAudioOutputList (active, active.getHighestBit() + 1), table);
    return table;
}

void AudioDeviceHost::updateOutputRoutes()
{
    asyncAudioUpdater();
}

void AudioDeviceHost::postAudioUpdate (int delayMs)
{
    auto update = [weakSelf = juce::WeakReference<AudioDeviceHost> (this)]
    {
        if (auto* self = weakSelf.get())
            self->asyncAudioUpdater();
    };

    if (delayMs > 0)
        laterAudioUpdate.start (delayMs, std::move (update));
    else
        juce::MessageManager::callAsync (std::move (update));
}

void AudioDeviceHost::asyncAudioUpdater()
{
    // The callback holds the routing lock only to copy the table; never wait for it.
    std::unique_lock<std::mutex> routingLock (engine.outputRoutesLock, std::try_to_lock);

    if (! routingLock.owns_lock())
    {
        // The lock is busy, so nothing has been touched yet and the whole update is tried again in
        // 100 ms.
        postAudioUpdate (100);
        return;
    }

    auto outputsNode = globalActiveAudioOptions.getChildWithName (IDs::activeAudioOutputs);
    auto inputsNode = globalActiveAudioOptions.getChildWithName (IDs::activeAudioInputs);

    for (auto* node : { &inputsNode, &outputsNode })
        if (node->isValid())
            for (int i = node->getNumChildren(); --i >= 0;)
                node->removeChild (i, nullptr);

    audioOutputList.clear();

    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        audioOutputList = buildAudioOutputList (device->getActiveOutputChannels(), device->getOutputChannelNames().size());

        if (outputsNode.isValid())
            for (const auto& entry : audioOutputList)
                outputsNode.appendChild (juce::ValueTree (IDs::activeAudioOutput, { { IDs::name, entry.name } }), nullptr);

        const auto inputNames = device->getInputChannelNames();
        const auto activeInputs = device->getActiveInputChannels();

        if (inputsNode.isValid())
            for (int i = 0; i < inputNames.size(); ++i)
                if (activeInputs[i])
                    inputsNode.appendChild (juce::ValueTree (IDs::activeAudioInput, { { IDs::name, inputNames[i] } }), nullptr);

        const auto setup = deviceManager.getAudioDeviceSetup();
        // The device's own rate first: a server may change it while the device runs.
        const auto rate = device->getCurrentSampleRate() > 0.0 ? device->getCurrentSampleRate() : setup.sampleRate;
        const auto blockSize = setup.bufferSize > 0 ? setup.bufferSize : device->getCurrentBufferSizeSamples();

        if (rate > 0.0 && mainTimeline != nullptr)
        {
            // Clip players count their positions at the device's rate.
            engine.tempoEditorClip.prepare (rate);

            // Clips of sets a lane builds later load at the device's rate then.
            for (auto& lane : mainTimeline->tracks)
            {
                if (auto* audio = dynamic_cast<AudioTrack*> (lane.get()))
                {
                    audio->settleRemovals();

                    for (auto& slot : audio->setSlots)
                        for (auto& clip : slot.itemsByStart)
                            clip->clip.deviceChanged (rate, (double) blockSize);
                }
            }

            // The external sync panel's LTC reader is set up here, once the panel exists.

            for (auto* lane : mainTimeline->clickTracks)
                if (auto* click = dynamic_cast<ClickTrack*> (lane))
                    click->prepareTickSamples (rate);
        }
    }

    // Sent after the children are replaced, so a listener that reads the node on this message
    // finds the complete new list, or an empty one when no device is open.
    if (inputsNode.isValid())
        inputsNode.sendPropertyChangeMessage (IDs::updateAudioConfig);
    if (outputsNode.isValid())
        outputsNode.sendPropertyChangeMessage (IDs::updateAudioConfig);

    // Into storage the callback copies without allocating.
    copyToRouteTable (audioOutputList, engine.pendingOutputRoutes);
    // Raised once the table is complete and while the routing lock is still held. With no device
    // the table is filled from an empty list, so old routes do not linger.
    engine.outputRoutesChanged.store (true);
}

void AudioDeviceHost::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Posted even when the message was sent synchronously from audioDeviceAboutToStart, so on the
    // message thread the lists are rebuilt after the device manager's own call has returned.
    postAudioUpdate (0);
}

//==============================================================================
void AudioDeviceHost::connectEngine (LtcDecoderState& ltcDecoder)
{
    // The timeline must exist by now, as its slot is used without a null test. The engine is
    // handed addresses, so the objects behind them have to outlive its use of them.
    AudioEngine::Connections engineConnections;
    engineConnections.sets = &mainTimeline->getSetList();
    engineConnections.eventThread = &mainTimeline->getEventThread().target;
    engineConnections.mainJumpFlag = &mainTimeline->jumpFlag;
    engineConnections.tracks = &mainTimeline->playback.trackListPublication;
    engineConnections.ltcDecoder = &ltcDecoder;
    engineConnections.rulerDragFlag = &mainTimeline->getGrid().playheadDragging;
    engineConnections.transportState = &transportState;
    engineConnections.transportSource = &activeTransportSource;
    engineConnections.deviceSampleRate = &deviceSampleRate;
    engineConnections.playRate = &playRate;
    engineConnections.syncSettings = &externalSyncSettings;
    engine.connect (engineConnections);
    // An update that ran before the timeline existed skipped its clips and click tracks; this one
    // prepares them at the open device's rate.
    updateOutputRoutes();
}

std::pair<double, int> AudioDeviceHost::currentRateAndBlockSize()
{
    // These values are returned only when no device is open.
    double rate = 44100.0;
    int blockSize = 512;

    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        rate = device->getCurrentSampleRate();
        blockSize = device->getCurrentBufferSizeSamples();
    }

    return { rate, blockSize };
}
