/*
 * Takes notes from MIDI threads to the message thread and hands them to whoever wants them. Each
 * attached device queues its notes with the transport context of that moment, and an atomic flag
 * makes sure one drain is posted for a batch. The drain offers each note first to the learning
 * editor, then to the machine commands and last, if the gate is open, to the registered triggers.
 */
#include "triggers/MidiRemoteInput.h"

#include "process/MachineCommands.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "engine/MidiInputPorts.h"
#include "timeline/TriggerLog.h"

#include <algorithm>

namespace
{
std::int64_t wallClockMs()
{
    return juce::Time::currentTimeMillis();
}

// Tells whether input triggers may act in this transport state: 0 uses the online settings, 1 the
// offline ones, and any other state keeps the gate shut. The mode must be switched on and have a
// phonic mode other than 0.
bool gateIsOpen (int state)
{
    const auto& settings = inputTriggerModes;

    if (state == 0)
        return settings.onlineEnabled && settings.midiOnline.phonicMode != 0;

    if (state == 1)
        return settings.offlineEnabled && settings.midiOffline.phonicMode != 0;

    return false;
}
} // namespace

MidiRemoteInput::MidiRemoteInput()
{
    queue.reserve (maxQueuedMessages);
}

MidiRemoteInput::~MidiRemoteInput()
{
    // Cancels a drain that is still posted, so it cannot run on a destroyed object.
    cancelPendingUpdate();
    jassert (taps.empty()); // the owner detaches while the ports still exist
}

void MidiRemoteInput::listenToInputs (const juce::StringArray& names)
{
    auto& ports = MidiInputPorts::getInstance();
    // With no names wanted the device list is not even asked for. Nothing is then present, so the
    // first loop detaches every tap and the second attaches none.
    const auto present = names.isEmpty() ? juce::Array<juce::MidiDeviceInfo>() : ports.getAvailableDevices();
    const auto wanted = [&] (const juce::MidiDeviceInfo& device)
    {
        if (! names.contains (device.name))
            return false;

        for (const auto& d : present)
            if (d.name == device.name && d.identifier == device.identifier)
                return true;

        return false;
    };

    // Detached before it goes: once removeCallback returns, the device no longer calls it.
    for (auto i = taps.size(); i-- > 0;)
    {
        if (wanted (taps[i]->device))
            continue;

        ports.removeCallback (taps[i]->device.identifier, taps[i].get());
        taps.erase (taps.begin() + (std::ptrdiff_t) i);
    }

    for (const auto& device : present)
    {
        if (! names.contains (device.name))
            continue;

        const bool attached = std::any_of (taps.begin(), taps.end(), [&] (const auto& tap)
        {
            return tap->device.identifier == device.identifier;
        });

        if (attached)
            continue;

        // The tap is stored before it is attached, so the pointer given to the ports is already
        // owned. The vector may grow later without moving the tap itself, as it holds only
        // pointers.
        taps.push_back (std::make_unique<DeviceTap> (*this, device));
        ports.addCallback (device.identifier, taps.back().get());
    }
}

juce::StringArray MidiRemoteInput::getListenedInputs() const
{
    juce::StringArray identifiers;

    for (const auto& tap : taps)
        identifiers.add (tap->device.identifier);

    return identifiers;
}

void MidiRemoteInput::handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message)
{
    queueMessage (source != nullptr ? source->getName() : juce::String(), message);
}

void MidiRemoteInput::queueMessage (const juce::String& deviceName, const juce::MidiMessage& message)
{
    // Only notes reach the input triggers; clock, sense and sysex streams stop here.
    if (! (message.isNoteOn (true) || message.isNoteOff (false)))
        return;

    // The context is captured now because the drain may run later, when the playhead has moved on.
    MidiInputEvent event;
    event.deviceName = deviceName;
    event.message = message;
    event.transportState = transportState.load();
    const auto* playhead = playheadSource.load();
    event.positionSeconds = playhead != nullptr ? playhead->load() : 0.0;
    event.playedSetIndex = playedSetIndex.load();
    event.receivedMs = wallClockMs();

    {
        const std::lock_guard<std::mutex> lock (queueMutex);

        if (queue.size() >= maxQueuedMessages)
            return;

        queue.push_back (std::move (event));

        // Set under the same lock as the append, so only the first message after a drain gets past
        // this point and posts an update.
        if (pending.exchange (true))
            return; // a drain is on its way already
    }

    triggerAsyncUpdate();
}

std::size_t MidiRemoteInput::getNumQueued() const
{
    const std::lock_guard<std::mutex> lock (queueMutex);
    return queue.size();
}

void MidiRemoteInput::drainQueue()
{
    if (! pending.load())
        return;

    std::vector<MidiInputEvent> drained;
    // Allocated before the lock is taken, so MIDI threads do not wait for it, and the queue keeps
    // its full capacity after the swap.
    drained.reserve (maxQueuedMessages);   // becomes the queue

    {
        const std::lock_guard<std::mutex> lock (queueMutex);
        // Clearing the flag and taking the queue under one lock means a message is either in this
        // batch or posts a new drain; none can be left waiting.
        pending.store (false);
        drained.swap (queue);
    }

    for (auto& event : drained)
    {
        const auto& message = event.message;
        const bool handled = handleNote (event);

        if (auto* log = globalTriggerLog.load())
            log->logMidiMessage (true, handled, event.receivedMs, event.deviceName, message);
    }
}

bool MidiRemoteInput::handleNote (MidiInputEvent& event)
{
    // While the editor holds its callback, notes count as handled and reach nothing else, even if
    // the callback is empty.
    if (auto learn = midiLearnCallback.lock())
    {
        if (*learn)
            (*learn) (event.message, event.deviceName);

        return true;
    }

    const int channel = event.message.getChannel();
    const int note = event.message.getNoteNumber();

    // The machine's own notes for "Take over" and "Hand over" act whatever the input
    // triggers' gate says.
    if (MachineCommands::takeMidiNote (channel, note, event.message.isNoteOn()))
        return true;

    // The gate is judged by the transport state at the drain, not by the one stored in the event.
    if (! gateIsOpen (transportState.load()))
        return false;

    // From the exact key to the widest. Note 60 on channel 3 of "Pad" is looked up as Pad/3/60,
    // any/3/60, Pad/0/60 and any/0/60, and all lists found are called, not just the first.
    const MidiInputTriggerKey keys[] = { { event.deviceName, channel, note },
                                         { {}, channel, note },
                                         { event.deviceName, 0, note },
                                         { {}, 0, note } };
    bool handled = false;

    for (const auto& key : keys)
    {
        // With an empty device name the exact and any-device keys coincide: each
        // registration is called once.
        if (event.deviceName.isEmpty() && key.device.isEmpty() && &key != &keys[1] && &key != &keys[3])
            continue;

        if (const auto* list = findMidiInputTrigger (key))
        {
            handled = true;
            const auto entries = *list; // callbacks may (un)register and change the list

            for (const auto& entry : entries)
                if (entry.callback)
                    entry.callback (event);
        }
    }

    return handled;
}
