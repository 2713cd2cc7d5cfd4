#pragma once

#include "tracks/SequenceLock.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_osc/juce_osc.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

//==============================================================================
/**
    The trigger log's record of sent and received messages: a ring of the last
    1000 entries that any thread appends to without waiting or allocating.

    A writer claims the next slot with one atomic increment and writes its entry
    through the slot's sequence lock; the log view copies entries out and skips
    one that is being rewritten. Texts longer than an entry's buffer are cut.
    The view that shows the entries comes with the trigger log window.
*/
class TriggerLog
{
public:
    static constexpr int capacity = 1000;

    enum class Kind : std::uint8_t { midi = 0, osc = 1 };

    /** One log line, plain data so that it crosses threads through a sequence lock. */
    struct Entry
    {
        std::int64_t timeMs = 0;      // milliseconds since 1970
        std::uint64_t serial = 0;     // 1 for the first entry ever written
        std::uint32_t ipv4 = 0;       // OSC only
        std::int32_t port = 0;        // OSC only
        std::uint8_t dataSize = 0;    // MIDI bytes kept
        Kind kind = Kind::midi;
        bool isInput = false;
        bool handled = false;
        std::uint8_t data[12] {};     // MIDI bytes; the start of a longer (SysEx) message
        char text[64] {};             // MIDI: port name; OSC: address pattern
    };

    TriggerLog() = default;

    /** Appends a MIDI entry; any thread, never waits or allocates. */
    void logMidiMessage (bool isInput, bool handled, std::int64_t timeMs,
                         const juce::String& portName, const juce::MidiMessage& message) noexcept;

    /** Appends an OSC entry; any thread, never waits or allocates. */
    void logOscMessage (bool isInput, bool handled, std::int64_t timeMs,
                        const juce::OSCMessage& message, std::uint32_t ipv4, int port) noexcept;

    /** Appends an OSC entry by its address text (for input whose address JUCE's pattern
        type would refuse); any thread, never waits or allocates. */
    void logOscMessage (bool isInput, bool handled, std::int64_t timeMs,
                        const juce::String& address, std::uint32_t ipv4, int port) noexcept;

    /** Entries written so far (also those the ring has overwritten). */
    std::uint64_t getNumWritten() const noexcept { return nextSerial.load() - 1; }

    /** The entries still in the ring, oldest first; an entry being rewritten
        while it is read is left out. Message thread. */
    std::vector<Entry> copyEntries() const;

private:
    void append (Entry& entry) noexcept;

    std::atomic<std::uint64_t> nextSerial { 1 };
    std::array<SequenceLock<Entry>, capacity> slots;

    JUCE_DECLARE_NON_COPYABLE (TriggerLog)
};

/** The trigger log the event thread and the remote control log through; set by the
    main timeline, null while there is none. */
extern std::atomic<TriggerLog*> globalTriggerLog;
