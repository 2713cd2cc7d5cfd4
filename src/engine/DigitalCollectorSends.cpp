// The event thread's sends (DigitalCollectorThread): OSC to its output slots and the
// console, MIDI actions, and the test sends queued from the message thread. The
// passes that decide what to send are in DigitalCollectorThread.cpp, the items'
// firing in DigitalCollectorItemFiring.cpp.

#include "engine/DigitalCollectorThread.h"

#include "process/OutputHold.h"
#include "process/ProcessWideState.h"
#include "engine/ConsoleCommand.h"
#include "engine/WakeWord.h"
#include "engine/MidiActionMessage.h"
#include "engine/MidiOutputSet.h"
#include "engine/RealtimePriority.h"
#include "model/SharedHelpers.h"
#include "model/TrackKinds.h"
#include "timeline/MasterSets.h"
#include "timeline/TriggerLog.h"
#include "tracks/InputCapableTrack.h"
#include "tracks/ItemLaneTrack.h"
#include "tracks/TimelineTrack.h"
#include "tracks/TriggerInfo.h"
#include "tracks/TriggerNoteBase.h"

#include <algorithm>
#include <limits>

//==============================================================================
namespace
{
/** A copy whose texts share no buffer with `message`, so that the caller may keep
    and drop its message while the event thread sends the copy. */
juce::OSCMessage copyWithOwnTexts (const juce::OSCMessage& message)
{
    auto own = [] (const juce::String& text) { return juce::String (text.getCharPointer()); };
    juce::OSCMessage copy { juce::OSCAddressPattern (own (message.getAddressPattern().toString())) };

    for (const auto& argument : message)
    {
        if (argument.isString())
            copy.addString (own (argument.getString()));
        else
            copy.addArgument (argument);
    }

    return copy;
}
} // namespace

bool DigitalCollectorThread::queueOscTestSend (juce::uint8 slotIndex, juce::int16 outputId, const juce::OSCMessage& message)
{
    const auto queued = testSendsQueued.load (std::memory_order_relaxed);

    if (queued - testSendsTaken.load (std::memory_order_acquire) >= (std::uint32_t) testSendQueueSize)
        return false;

    // The event thread is done with this entry: assigning frees its old message here.
    auto& entry = testSendQueue[queued % (std::uint32_t) testSendQueueSize];
    entry.slotIndex = slotIndex;
    entry.outputId = outputId;
    entry.message = copyWithOwnTexts (message);

    testSendsQueued.store (queued + 1, std::memory_order_release);
    wakeEventThreads();
    return true;
}

void DigitalCollectorThread::sendQueuedOscTestSends() noexcept
{
    auto taken = testSendsTaken.load (std::memory_order_relaxed);
    const auto queued = testSendsQueued.load (std::memory_order_acquire);

    while (taken != queued)
    {
        auto& entry = testSendQueue[taken % (std::uint32_t) testSendQueueSize];
        sendOsc (entry.slotIndex, entry.outputId, entry.message);
        testSendsTaken.store (++taken, std::memory_order_release);
    }
}

bool DigitalCollectorThread::queueMidiTestSend (const juce::String& outputName, const juce::MidiMessage& message)
{
    const auto queued = midiTestSendsQueued.load (std::memory_order_relaxed);

    if (queued - midiTestSendsTaken.load (std::memory_order_acquire) >= (std::uint32_t) testSendQueueSize)
        return false;

    auto& entry = midiTestSendQueue[queued % (std::uint32_t) testSendQueueSize];
    entry.outputName = juce::String (outputName.getCharPointer()); // shares no storage with the tree
    entry.message = message;

    midiTestSendsQueued.store (queued + 1, std::memory_order_release);
    wakeEventThreads();
    return true;
}

void DigitalCollectorThread::sendQueuedMidiTestSends() noexcept
{
    auto taken = midiTestSendsTaken.load (std::memory_order_relaxed);
    const auto queued = midiTestSendsQueued.load (std::memory_order_acquire);

    while (taken != queued)
    {
        const auto& entry = midiTestSendQueue[taken % (std::uint32_t) testSendQueueSize];

        auto* output = OutputHold::isHeld (OutputHold::Kind::midi) ? nullptr : midiOutputs.findOutput (entry.outputName);

        if (output != nullptr)
        {
            output->sendMessageNow (entry.message); // through the output's sender, as every action

            if (auto* o = observer.load())
                o->midiSent (entry.outputName, entry.message);

            if (auto* log = globalTriggerLog.load())
                log->logMidiMessage (false, true, juce::Time::currentTimeMillis(), entry.outputName, entry.message);
        }

        midiTestSendsTaken.store (++taken, std::memory_order_release);
    }
}

const OscOutputSlot* DigitalCollectorThread::findSendableSlot (juce::uint8 slotIndex, juce::int16 outputId) noexcept
{
    const auto* table = snapshotOscOutputTable();

    if (table == nullptr)
        return nullptr;

    const auto& slot = table->slots[slotIndex];

    if (slot.blocked || slot.outputId != (std::uint16_t) outputId || slot.host.isEmpty())
        return nullptr;

    return &slot;
}

const OscOutputSlot* DigitalCollectorThread::findConsoleSlot() noexcept
{
    const auto* table = snapshotOscOutputTable();

    if (table == nullptr)
        return nullptr;

    const auto grandMaOutput = table->maOutput;

    // Compared unsigned, so -1 ("none") is outside.
    if ((std::uint32_t) grandMaOutput.slotIndex >= (std::uint32_t) OscOutputTable::numSlots)
        return nullptr;

    const auto& slot = table->slots[(size_t) grandMaOutput.slotIndex];

    if (slot.blocked || (std::int32_t) slot.outputId != grandMaOutput.outputId || slot.host.isEmpty())
        return nullptr;

    return &slot;
}

void DigitalCollectorThread::sendOsc (juce::uint8 slotIndex, juce::int16 outputId, juce::OSCMessage& message) noexcept
{
    if (const auto* slot = findSendableSlot (slotIndex, outputId))
        sendToSlot (*slot, message);
}

void DigitalCollectorThread::sendConsoleCommand (const Ma3Trigger& consoleTarget, const juce::String& noteName,
                                                 bool itemIsNote, bool on, float fadeSeconds) noexcept
{
    // Nothing is built for a console nobody listens to.
    if (findConsoleSlot() == nullptr)
        return;

    try
    {
        sendConsoleText (buildConsoleCommandText (consoleTarget.sequence, noteName, itemIsNote,
                                                  consoleTarget.actionType, on, fadeSeconds));
    }
    catch (...)
    {
        // Out of memory while building the text: this command is dropped.
    }
}

void DigitalCollectorThread::sendConsoleText (const juce::String& text) noexcept
{
    if (text.isEmpty())
        return;

    const auto* slot = findConsoleSlot();

    if (slot == nullptr)
        return;

    try
    {
        juce::OSCMessage message { juce::OSCAddressPattern ("/cmd") };
        message.addString (text);
        sendToSlot (*slot, message);
    }
    catch (...)
    {
    }
}

void DigitalCollectorThread::sendToSlot (const OscOutputSlot& slot, juce::OSCMessage& message) noexcept
{
    // A backup machine keeps its OSC quiet while its main lives.
    if (OutputHold::isHeld (OutputHold::Kind::osc))
        return;

    try
    {
        if (slot.prefix.isNotEmpty())
            message.setAddressPattern (juce::OSCAddressPattern (slot.prefix + message.getAddressPattern().toString()));
    }
    catch (...)
    {
        // The prefixed address is no OSC address pattern: nothing can be sent.
        return;
    }

    bool sent = false;

    try
    {
        sent = oscSender.sendToIPAddress (slot.host, (int) slot.port, message);
    }
    catch (...)
    {
        sent = false;
    }

    ++sendsThisPass;

    if (auto* o = observer.load())
        o->oscSent (slot, message, sent);

    if (auto* log = globalTriggerLog.load())
    {
        const auto address = parseIPv4Address (slot.host);
        const auto ipv4 = ((std::uint32_t) address.address[0] << 24) | ((std::uint32_t) address.address[1] << 16)
                        | ((std::uint32_t) address.address[2] << 8) | (std::uint32_t) address.address[3];
        log->logOscMessage (false, sent, juce::Time::currentTimeMillis(), message, ipv4, (int) slot.port);
    }
}

//==============================================================================
// MIDI actions

void DigitalCollectorThread::sendMidiAction (const MidiTriggerAction& action, bool skipRepeats, float fade) noexcept
{
    if (! collectorHoldsMidiLock || OutputHold::isHeld (OutputHold::Kind::midi))
        return;

    const int value = midiActionValue (action.startValue, action.endValue, fade);
    auto& sent = fadeStepsSent[action.id % fadeStepTableSize];
    const int lastSent = sent.actionId == action.id ? (int) sent.value : 0; // 0 until one was sent

    // A fade step never repeats itself, nor sends the values its ends send.
    if (skipRepeats
        && (value == lastSent
            || value == midiActionValue (action.startValue, action.endValue, 0.0f)
            || value == midiActionValue (action.startValue, action.endValue, 1.0f)))
        return;

    auto* output = midiOutputs.findOutput (action.outputName);

    if (output == nullptr)
        return;

    if (skipRepeats)
        sent = { action.id, (juce::uint8) value };

    const auto message = midiActionMessage (action.type, action.channel, action.number, value);
    output->sendMessageNow (message); // queued for the output's sender: never waits for the device
    ++sendsThisPass;

    if (auto* o = observer.load())
        o->midiSent (action.outputName, message);

    if (auto* log = globalTriggerLog.load())
        log->logMidiMessage (false, true, juce::Time::currentTimeMillis(), action.outputName, message);
}

//==============================================================================
// OSC actions

void DigitalCollectorThread::sendOscAction (const OscTriggerAction& action, const OscPlaceholderValues& values,
                                            OscFillStyle style, juce::uint8 set) noexcept
{
    if (! action.parsed.valid)
        return;

    const auto* slot = findSendableSlot (action.outputIndex, action.outputId);

    if (slot == nullptr)
        return;

    // From here the message goes out: filling it and its log entry may allocate.
    try
    {
        juce::String setName;

        if (const auto* sets = setList.load(); sets != nullptr && (*sets)[set].inUse.load())
        {
            MasterSet::Record record;

            if ((*sets)[set].readRecord (record))
                setName = juce::String::fromUTF8 (record.name);
        }

        auto filledValues = values;
        filledValues.setName = &setName;

        juce::OSCMessage message { juce::OSCAddressPattern ("/") };

        // A message whose address is no OSC address once filled is dropped.
        if (fillOscMessage (action.parsed, filledValues, style, message))
            sendToSlot (*slot, message);
    }
    catch (...)
    {
    }
}
