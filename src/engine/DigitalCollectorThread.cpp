#include "engine/DigitalCollectorThread.h"

#include "engine/ConsoleCommand.h"
#include "engine/MidiOutputSet.h"
#include "model/SharedHelpers.h"
#include "timeline/TriggerLog.h"
#include "tracks/InputCapableTrack.h"
#include "tracks/TimelineTrack.h"

#include <fcntl.h>

DigitalCollectorThread::DigitalCollectorThread (TrackListPublication<TimelineTrack>& t, MidiOutputSet& outputs)
    : juce::Thread ("digital_collector"), tracks (t), midiOutputs (outputs)
{
    // Any local port; every message names its own destination.
    if (oscSocket.bindToPort (0))
    {
        const int handle = oscSocket.getRawSocketHandle();
        ::fcntl (handle, F_SETFL, ::fcntl (handle, F_GETFL) | O_NONBLOCK);
    }

    oscSender.connectToSocket (oscSocket, "127.0.0.1", 0);

    threadStarted = startThread();
}

DigitalCollectorThread::~DigitalCollectorThread()
{
    signalThreadShouldExit();
    notify();
    stopThread (-1); // the loop checks its exit flag between passes: this only joins

    // JUCE's join polls a flag of its own; this makes everything run() did
    // happen before the members are destroyed, also for ThreadSanitizer.
    while (threadStarted && ! runFinished.load (std::memory_order_acquire))
        juce::Thread::yield();
}

void DigitalCollectorThread::run()
{
    while (! threadShouldExit())
    {
        pass();
        wait (passIntervalMs);
    }

    midiOutputs.releaseForSending();
    runFinished.store (true, std::memory_order_release);
}

void DigitalCollectorThread::pass() noexcept
{
    passCount.fetch_add (1);

    if (midiOutputs.tryAcquireForSending())
        passesWithMidiLock.fetch_add (1);

    sendQueuedOscTestSends();

    TrackListPublication<TimelineTrack>::ScopedRead list (tracks, TrackListReader::event);
    // The lanes' triggers and the timecode senders fire here, between the last
    // seek and `target.targetPosition`, once they exist.
}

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

void DigitalCollectorThread::sendOsc (juce::uint8 slotIndex, juce::int16 outputId, juce::OSCMessage& message) noexcept
{
    snapshotOscOutputTable (oscOutputs, grandMaOutput);

    const auto& slot = oscOutputs[slotIndex];

    if (slot.blocked || slot.outputId != (std::uint16_t) outputId || slot.host.isEmpty())
        return;

    sendToSlot (slot, message);
}

void DigitalCollectorThread::sendConsoleCommand (const Ma3Trigger& target, const juce::String& noteName, bool itemIsNote,
                                                 bool on, float fadeSeconds) noexcept
{
    try
    {
        sendConsoleText (buildConsoleCommandText (target.sequence, noteName, itemIsNote, target.actionType, on, fadeSeconds));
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

    snapshotOscOutputTable (oscOutputs, grandMaOutput);

    // Compared unsigned, so -1 ("none") is outside.
    if ((std::uint32_t) grandMaOutput.slotIndex >= (std::uint32_t) OscOutputTable::numSlots)
        return;

    const auto& slot = oscOutputs[(size_t) grandMaOutput.slotIndex];

    if (slot.blocked || (std::int32_t) slot.outputId != grandMaOutput.outputId || slot.host.isEmpty())
        return;

    try
    {
        juce::OSCMessage message { juce::OSCAddressPattern ("/cmd") };
        message.addString (text);
        sendToSlot (slot, message);
    }
    catch (...)
    {
    }
}

void DigitalCollectorThread::sendToSlot (const OscOutputSlot& slot, juce::OSCMessage& message) noexcept
{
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

    if (auto* log = globalTriggerLog.load())
    {
        const auto address = parseIPv4Address (slot.host);
        const auto ipv4 = ((std::uint32_t) address.address[0] << 24) | ((std::uint32_t) address.address[1] << 16)
                        | ((std::uint32_t) address.address[2] << 8) | (std::uint32_t) address.address[3];
        log->logOscMessage (false, sent, juce::Time::currentTimeMillis(), message, ipv4, (int) slot.port);
    }
}
