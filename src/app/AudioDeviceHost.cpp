#include "app/AudioDeviceHost.h"

#include "app/AudioDeviceFile.h"
#include "app/ProcessWideState.h"
#include "engine/MainTimeline.h"
#include "model/Identifiers.h"
#include "tracks/AudioFile.h"
#include "tracks/AudioTrack.h"
#include "tracks/ClickTrack.h"

#include <mutex>

AudioDeviceHost::AudioDeviceHost (AudioEngine& engineToUse, const std::unique_ptr<MainTimeline>& mainTimelineSlot)
    : engine (engineToUse), mainTimeline (mainTimelineSlot)
{
    // The weak-reference master exists before any device thread can ask for it: the
    // first reference is otherwise made lazily, by whichever thread comes first.
    [[maybe_unused]] const juce::WeakReference<AudioDeviceHost> madeOnThisThread (this);
}

AudioDeviceHost::~AudioDeviceHost()
{
    deviceManager.removeChangeListener (this);
}

void AudioDeviceHost::openDevice()
{
    // Never blocks for long: with no usable device none is open and nothing is shown.
    AudioDeviceFile::setUpAudioDevice (deviceManager, true);
}

void AudioDeviceHost::startCallbacks()
{
    deviceManager.addChangeListener (this);
    deviceManager.addAudioCallback (this);
    jackServerWatch.start();
}

void AudioDeviceHost::stopFollowingDeviceChanges()
{
    jackServerWatch.stop();
    deviceManager.removeChangeListener (this);
}

void AudioDeviceHost::closeDevice()
{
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
    engine.processBlock (inputChannelData, numInputChannels, outputChannelData, numOutputChannels, numSamples);
}

void AudioDeviceHost::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // The block clock starts now; scratch buffers, meter smoothing and the sample
    // rate are set before the device calls back.
    if (device != nullptr)
        engine.prepare (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());

    if (mainTimeline != nullptr)
        mainTimeline->audioRunning.store (true);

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
    engine.release();

    if (mainTimeline != nullptr)
        mainTimeline->audioRunning.store (false);
}

//==============================================================================
OutputRouteTable AudioDeviceHost::buildOutputRoutes (const juce::BigInteger& active)
{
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
        juce::Timer::callAfterDelay (delayMs, std::move (update));
    else
        juce::MessageManager::callAsync (std::move (update));
}

void AudioDeviceHost::asyncAudioUpdater()
{
    // The callback holds the routing lock only to copy the table; never wait for it.
    std::unique_lock<std::mutex> routingLock (engine.outputRoutesLock, std::try_to_lock);

    if (! routingLock.owns_lock())
    {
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
        const auto rate = setup.sampleRate > 0.0 ? setup.sampleRate : device->getCurrentSampleRate();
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

    if (inputsNode.isValid())
        inputsNode.sendPropertyChangeMessage (IDs::updateAudioConfig);
    if (outputsNode.isValid())
        outputsNode.sendPropertyChangeMessage (IDs::updateAudioConfig);

    // Into storage the callback copies without allocating.
    copyToRouteTable (audioOutputList, engine.pendingOutputRoutes);
    engine.outputRoutesChanged.store (true);
}

void AudioDeviceHost::changeListenerCallback (juce::ChangeBroadcaster*)
{
    postAudioUpdate (0);
}
