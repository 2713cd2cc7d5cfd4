#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include "engine/WakeWord.h"

#include <jack/types.h>

#include <atomic>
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

class InputQueue final : private juce::Thread
{
public:
    static InputQueue& get();
    ~InputQueue() override;

    /** Message thread: a JACK device with the port opened (true) or closed (false). */
    void setAttached (bool attached) noexcept { deviceAttached.store (attached); }
    bool isAttached() const noexcept { return deviceAttached.load(); }

    /** The process callback: queues the events of `portBuffer` for this cycle of
        `frames` frames. Events that find the queue full, or that are longer than an
        event holds, are dropped. Never blocks or allocates. */
    void readCycle (void* portBuffer, jack_nframes_t frames, jack_client_t* client) noexcept;

    /** Message thread. Once removeCallback returns, the callback is not called again. */
    void addCallback (juce::MidiInputCallback* callback);
    void removeCallback (juce::MidiInputCallback* callback);

    static constexpr int maxEventBytes = 32;

private:
    InputQueue();
    void run() override;
    void stopReading();

    struct Event
    {
        double timeStampSeconds = 0.0;
        int size = 0;
        juce::uint8 bytes[maxEventBytes] {};
    };

    static constexpr int capacity = 1024;
    juce::AbstractFifo fifo { capacity };
    std::unique_ptr<Event[]> events;
    std::atomic<bool> deviceAttached { false };
    WakeWord arrived; // the process callback queued events; also the thread's exit

    std::mutex callbacksLock; // the message thread and this input's thread, never the process callback
    std::vector<juce::MidiInputCallback*> callbacks;
};
} // namespace JackMidi
