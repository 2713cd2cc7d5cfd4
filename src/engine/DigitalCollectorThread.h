#pragma once

#include "engine/EventThreadTarget.h"
#include "engine/LocateHandOver.h"
#include "engine/TrackListPublication.h"
#include "preferences/OscOutputTable.h"

#include <juce_core/juce_core.h>
#include <juce_osc/juce_osc.h>

#include <array>
#include <atomic>
#include <cstdint>

class MidiOutputSet;
class TimelineTrack;
struct Ma3Trigger;

//==============================================================================
/**
    The event thread "digital_collector": one pass every millisecond over the
    published lane list, through the event reader slot. It starts when built and
    is asked to stop and joined when destroyed (never stopped by force).

    What others write into it: the audio callback its target position and moving
    flag (`target`), every locate its seek record and stamp (`seek`). Each pass
    takes part in the MIDI lock hand-over first (it gives the lock up while the
    message thread reconfigures the outputs and never waits for it); it lets go
    of the lock when it ends, then sends the OSC test sends the message thread
    queued. What a pass fires is filled in with the lanes' triggers.

    OSC goes out through one non-blocking UDP socket to the outputs of this
    thread's copy of the process-wide OSC output table, refreshed before each
    send when something was published.
*/
class DigitalCollectorThread : private juce::Thread
{
public:
    static constexpr int passIntervalMs = 1;

    DigitalCollectorThread (TrackListPublication<TimelineTrack>& tracks, MidiOutputSet& midiOutputs);
    ~DigitalCollectorThread() override;

    /** Written by the audio callback every block. */
    EventThreadTarget target;
    /** Written by every locate, from any thread. */
    EventThreadSeek seek;

    /** Passes run so far; passes in which the MIDI lock was held. Any thread. */
    std::uint64_t getPassCount() const noexcept { return passCount.load(); }
    std::uint64_t getPassesWithMidiLock() const noexcept { return passesWithMidiLock.load(); }

    //==============================================================================
    // OSC and lighting-console senders

    /** Event thread: sends `message` to the configured OSC output in `slotIndex`
        when that output is not blocked, has the id `outputId` and a host; its
        prefix goes in front of the address. Every message sent is logged, a failed
        send as not handled; a message whose prefixed address OSC cannot carry is
        dropped. Other threads hand their messages over with queueOscTestSend(). */
    void sendOsc (juce::uint8 slotIndex, juce::int16 outputId, juce::OSCMessage& message) noexcept;

    /** Message thread (the OSC editor's test send): queues a copy of `message` for
        sendOsc() on the event thread, which sends it in its next pass. Returns
        false, queueing nothing, while `testSendQueueSize` sends are still waiting. */
    bool queueOscTestSend (juce::uint8 slotIndex, juce::int16 outputId, const juce::OSCMessage& message);

    /** Whether queued test sends are still waiting for the event thread. Any thread. */
    bool hasQueuedOscTestSends() const noexcept { return testSendsTaken.load() != testSendsQueued.load(); }

    /** Event thread: the command line of a track's console target, from the firing
        item's plain values (see buildConsoleCommandText), sent by sendConsoleText(). */
    void sendConsoleCommand (const Ma3Trigger& target, const juce::String& noteName, bool itemIsNote,
                             bool on, float fadeSeconds) noexcept;

    /** Event thread: sends `text` as the one string argument of "/cmd" to the grandMA
        output (a slot 0..255 that is not blocked, has the pair's id and a host; its
        prefix goes in front), logged as sendOsc() logs. Empty text sends nothing. */
    void sendConsoleText (const juce::String& text) noexcept;

    static constexpr int testSendQueueSize = 16;

private:
    void run() override;
    void pass() noexcept;
    void sendQueuedOscTestSends() noexcept;
    /** Prefix, send and log; the slot was checked by the caller. */
    void sendToSlot (const OscOutputSlot& slot, juce::OSCMessage& message) noexcept;

    TrackListPublication<TimelineTrack>& tracks;
    MidiOutputSet& midiOutputs;
    std::atomic<std::uint64_t> passCount { 0 }, passesWithMidiLock { 0 };
    std::atomic<bool> runFinished { false };
    bool threadStarted = false;

    // Event thread only: the copy of the OSC output table and the one UDP sender.
    // The socket is non-blocking, so a full send buffer fails a send instead of
    // holding up the pass; hosts are numeric, so no send waits for a name lookup.
    OscOutputTable::Slots oscOutputs;
    MaOutputRef grandMaOutput;
    juce::DatagramSocket oscSocket { true };
    juce::OSCSender oscSender;

    // Test sends from the message thread: one producer, the event thread drains.
    // A slot's message is replaced by the producer only, so the event thread never frees one.
    struct QueuedOscTestSend
    {
        juce::uint8 slotIndex = 0;
        juce::int16 outputId = 0;
        juce::OSCMessage message { juce::OSCAddressPattern ("/") };
    };

    std::array<QueuedOscTestSend, testSendQueueSize> testSendQueue;
    std::atomic<std::uint32_t> testSendsQueued { 0 }, testSendsTaken { 0 };

    JUCE_DECLARE_NON_COPYABLE (DigitalCollectorThread)
};
