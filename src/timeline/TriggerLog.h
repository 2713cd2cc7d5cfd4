#pragma once

#include "timeline/TriggerLogRing.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_osc/juce_osc.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

//==============================================================================
/**
    One logged message as the message thread shows it: unpacked from a ring record
    and turned into text there. Owned by whoever copied it; no other thread sees it.
*/
struct MessageData
{
    enum class Kind : std::int32_t { osc = 0, midi = 1 };

    /** One OSC argument: its type tag ('f', 'i', 's'; anything else shows an empty row)
        and its value as text. */
    struct Argument
    {
        char type = 0;
        juce::String text;
    };

    Kind kind = Kind::osc;
    bool isInput = false;
    /** For a received message: the system acted on it. */
    bool handled = true;
    /** The message was longer than a record and is shown cut. */
    bool cut = false;
    std::int64_t timeMs = 0;
    std::uint32_t ipv4 = 0;
    std::uint16_t port = 0;
    std::int32_t entryHeight = 0;
    /** MIDI: the device or output name; OSC: "a.b.c.d : port", or empty without a target. */
    juce::String source;
    /** MIDI only. */
    std::unique_ptr<juce::MidiMessage> midiMessage;
    /** OSC only: the address pattern, and the arguments the record kept. */
    juce::String oscAddress;
    std::vector<Argument> oscArguments;

    /** Fills this from a ring record. Message thread (allocates). */
    void unpack (const TriggerLogRecord& record);
};

//==============================================================================
/**
    The trigger log: the last 1000 MIDI and OSC messages sent to the outputs or
    received on the remote inputs, as the trigger log view shows them.

    The append operations run on any thread and never wait or lock: the message
    is packed into a fixed record (a longer one is cut to fit) and stored in the
    ring (TriggerLogRing). MIDI and address-text appends allocate nothing; an
    append of a juce::OSCMessage makes the one allocation of copying its address
    pattern, which the framework hands out only by value. Everything else runs on the
    message thread, which copies records out and turns them into MessageData.
*/
class TriggerLog
{
public:
    static constexpr int capacity = TriggerLogRing::capacity;
    using Kind = MessageData::Kind;

    TriggerLog() = default;

    /** Appends a MIDI entry (any thread). The log keeps a copy. */
    void logMidiMessage (bool isInput, bool handled, std::int64_t timeMs,
                         const juce::String& name, const juce::MidiMessage& message) noexcept;

    /** Appends an OSC entry with its arguments (any thread); an ipv4 or port of 0
        means no address is given. Allocates once (the address pattern's copy). */
    void logOscMessage (bool isInput, bool handled, std::int64_t timeMs,
                        const juce::OSCMessage& message, std::uint32_t ipv4, std::uint16_t port) noexcept;

    /** Appends an OSC entry by its address text alone (for received addresses JUCE's
        pattern type would refuse); any thread. */
    void logOscMessage (bool isInput, bool handled, std::int64_t timeMs,
                        const juce::String& address, std::uint32_t ipv4, std::uint16_t port) noexcept;

    /** Empties the log (message thread). */
    void clear() noexcept { ring.clear(); }

    /** Appends that got past the filters since construction (Clear does not reset it). */
    std::uint64_t getNumWritten() const noexcept { return ring.getNumAppended(); }

    /** The used entries, oldest first (message thread). */
    std::vector<MessageData> copyEntries() const;

    /** "%u.%u.%u.%u : port" of a target, empty when either part is 0. */
    static juce::String formatSource (std::uint32_t ipv4, std::uint16_t port);

    /** The ring itself: filter flags, slots and heights. */
    TriggerLogRing ring;

private:
    JUCE_DECLARE_NON_COPYABLE (TriggerLog)
};

/** The trigger log every appender reaches; set by the main timeline right after it
    builds the log view, cleared after its event thread stopped and before the log
    goes. Null while there is none. */
extern std::atomic<TriggerLog*> globalTriggerLog;
