#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include "engine/WakeWord.h"

#include <jack/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

//==============================================================================
/*
    The program's JACK MIDI input: the port "MIDI in" of its JACK client, offered as
    a MIDI input device while a JACK audio device is open, so that the MIDI input
    triggers (and any other MIDI input user) can listen to it as to an ALSA input.

    The process callback reads the cycle's events, stamps each with the time its
    frame came in (on the framework's millisecond counter, in seconds, as JUCE's own
    inputs stamp theirs) and hands them over through a lock-free queue; a thread of
    this input's own, woken by the callback when a cycle brought events, takes them
    from there and calls the attached callbacks, as a device's input thread does.

    Only what comes in while a callback is attached is for anyone: while none is,
    the callback queues nothing, and when one attaches (the input chosen, or chosen
    again) the thread drops what is still queued from a cycle before that moment.
    It also drops events more than maxAgeMs old when it gets to them, so that a
    thread held up never fires a backlog of triggers at once. Events that find the
    queue full are lost, and counted.
*/
namespace JackMidi
{
/** The device identifier stored for the input in a project. */
inline constexpr const char* inputIdentifier = "jack:MIDI in";
/** The port's own name on the program's client. */
inline constexpr const char* inputPortName = "MIDI in";
/** The device name shown. */
inline constexpr const char* inputDeviceName = "Quelvo Director MIDI in";

/** The system's MIDI inputs (JUCE's), and after them the program's JACK MIDI
    input while a JACK device is open. Message thread. */
juce::Array<juce::MidiDeviceInfo> availableInputs();

/** What the MIDI page shows after an input's name about its state: for the JACK
    input, how many events it lost since the device opened because its queue was
    full ("(12 messages lost: queue full)"); otherwise, and while none was lost,
    nothing. Message thread. */
juce::String inputStatus (const juce::String& identifier);

class InputQueue final : private juce::Thread
{
public:
    static InputQueue& get();
    ~InputQueue() override;

    /** Message thread: a JACK device with the port opened (true) or closed (false).
        Opening starts the count of lost events afresh. */
    void setAttached (bool attached) noexcept;
    bool isAttached() const noexcept { return deviceAttached.load(); }

    /** The process callback: queues the events of `portBuffer` for this cycle of
        `frames` frames while a callback is attached. Events that find the queue full
        are lost (counted); longer ones than an event holds are dropped. Never blocks
        or allocates. */
    void readCycle (void* portBuffer, jack_nframes_t frames, jack_client_t* client) noexcept;

    /** Message thread. Once removeCallback returns, the callback is not called again.
        A callback attached while none was takes only what comes in from then on. */
    void addCallback (juce::MidiInputCallback* callback);
    void removeCallback (juce::MidiInputCallback* callback);

    /** Events lost since the device opened because the queue was full. Any thread. */
    std::uint64_t getNumLost() const noexcept { return lost.load(); }

    /** Events dropped unheard since the device opened for being older than maxAgeMs
        when the thread got to them. Any thread. */
    std::uint64_t getNumDroppedAsOld() const noexcept { return droppedAsOld.load(); }

    static constexpr int maxEventBytes = 32;
    /** The oldest an event may be, from the moment it came in, to reach the callbacks. */
    static constexpr double maxAgeMs = 1000.0;

private:
    InputQueue();
    void run() override;
    void stopReading();

    struct Event
    {
        double timeStampSeconds = 0.0; // when it came in
        double readMs = 0.0;           // when its cycle read it, on the millisecond counter
        int size = 0;
        juce::uint8 bytes[maxEventBytes] {};
    };

    static constexpr int capacity = 1024;
    juce::AbstractFifo fifo { capacity };
    std::unique_ptr<Event[]> events;
    std::atomic<bool> deviceAttached { false };
    /** A callback is attached, and since when (the millisecond counter): written by
        the message thread, read by the process callback and this input's thread. */
    std::atomic<bool> listening { false };
    std::atomic<double> listeningSinceMs { 0.0 };
    std::atomic<std::uint64_t> lost { 0 }, droppedAsOld { 0 };
    WakeWord arrived; // the process callback queued events; also the thread's exit

    std::mutex callbacksLock; // the message thread and this input's thread, never the process callback
    std::vector<juce::MidiInputCallback*> callbacks;
};
} // namespace JackMidi
