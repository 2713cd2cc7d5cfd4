#pragma once

#include "triggers/MidiInputTriggerRegistry.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

//==============================================================================
/**
    The MIDI control input: the note ons and note offs of the enabled MIDI inputs are
    queued on the MIDI thread that delivers them, with the transport context of their
    arrival (every other kind is dropped there, and a full queue drops what comes
    until the next drain); the first message queued after a drain posts the next one,
    in which the message thread takes the queue and turns them into a learned note
    (while the input-trigger editor learns) or input-trigger events of the
    registered tracks, and logs each note with whether it was handled.

    MIDI threads only lock the queue for an append. The drain swaps the queue out under
    the lock and runs learn and registry callbacks after releasing it, so a MIDI thread
    never waits for a callback, and it walks a copy of each key's list, so a callback
    that changes the registry (a track re-registering when its node changes) cannot
    invalidate the walk.

    Which devices deliver here is set by listenToInputs(): the remote input attaches
    itself through MidiInputPorts, one small callback per device that queues under the
    device's name.
*/
class MidiRemoteInput : public juce::MidiInputCallback,
                        public juce::ValueTree::Listener,
                        private juce::AsyncUpdater
{
public:
    MidiRemoteInput();
    ~MidiRemoteInput() override;

    /** A MIDI thread of the framework: queues the message under the source's name. */
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    /** Queues a note on or note off from the input named `deviceName` (any other
        message is dropped); any thread, no callback runs here. */
    void queueMessage (const juce::String& deviceName, const juce::MidiMessage& message);

    /** The most messages held between two drains. */
    static constexpr std::size_t maxQueuedMessages = 1024;

    /** Messages waiting for the next drain (any thread). */
    std::size_t getNumQueued() const;

    /** Message thread: listens to every input device (of MidiInputPorts) whose name is
        in `names`, all devices of a name when several share it, and to no other. A
        device already listened to under its present identifier stays attached; one
        whose identifier is gone or whose name is no longer wanted is detached. Called
        with an empty list before the ports or the device manager go. */
    void listenToInputs (const juce::StringArray& names);

    /** The identifiers of the devices listened to now, in attaching order. Message thread. */
    juce::StringArray getListenedInputs() const;

    /** Message thread: handles everything queued since the last drain. A queued
        message that finds none waiting posts one. */
    void drainQueue();

    /** The main timeline's playhead, read on the MIDI thread when a message is queued
        (the transport state and the played set are process-wide); null reads 0 s. Set
        before the inputs deliver and cleared only after they stopped. */
    void setPlayheadSource (const std::atomic<double>* seconds) noexcept { playheadSource.store (seconds); }

private:
    void handleAsyncUpdate() override { drainQueue(); }
    bool handleNote (MidiInputEvent& event);

    /** One attached device: queues what it delivers under the device's name. */
    struct DeviceTap final : public juce::MidiInputCallback
    {
        DeviceTap (MidiRemoteInput& target, juce::MidiDeviceInfo info) : owner (target), device (std::move (info)) {}
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
        {
            owner.queueMessage (device.name, message);
        }

        MidiRemoteInput& owner;
        const juce::MidiDeviceInfo device;
    };

    std::vector<std::unique_ptr<DeviceTap>> taps; // message thread

    std::vector<MidiInputEvent> queue;   // reserved to maxQueuedMessages: appends never allocate
    mutable std::mutex queueMutex;
    std::atomic<bool> pending { false };
    std::atomic<const std::atomic<double>*> playheadSource { nullptr };

    JUCE_DECLARE_NON_COPYABLE (MidiRemoteInput)
};
