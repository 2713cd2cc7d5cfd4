/*
 * Packs MIDI and OSC messages into fixed-size records for the ring and turns those records back
 * into display data. Each append asks the ring's filter first, fills a record on the stack and
 * hands it to ring.append. An OSC body holds the address as a 16-bit length and its bytes, then
 * for each argument a type tag followed by a 4-byte number, a length and text, or nothing.
 * MessageData::unpack walks the same layout, so writer and reader must change together.
 * copyEntries unpacks the readable slots and sorts them by time.
 */
#include "timeline/TriggerLog.h"

#include <algorithm>
#include <array>
#include <cstring>

std::atomic<TriggerLog*> globalTriggerLog { nullptr };

namespace
{
/** The number of leading bytes of `text` (UTF-8) that fit in `room` without splitting
    a character. */
size_t utf8BytesThatFit (const char* text, size_t length, size_t room) noexcept
{
    if (length <= room)
        return length;

    size_t n = room;

    // text[n] is the first byte that would be dropped; while it is a continuation byte (10xxxxxx)
    // the cut lies inside a character and moves back. For 61 C3 A9 with room 2, text[2] is A9, so
    // n becomes 1, where C3 starts a character, and only 61 is kept. Reading text[room] stays
    // inside the text because length > room here.
    while (n > 0 && (static_cast<unsigned char> (text[n]) & 0xC0) == 0x80)
        --n;

    return n;
}

/** Appends to a record's body without ever writing past it. */
struct BodyWriter
{
    explicit BodyWriter (TriggerLogRecord& r) noexcept : record (r) {}

    // Relies on bodySize never exceeding bodyCapacity; the unsigned subtraction would otherwise
    // wrap to a huge value.
    size_t room() const noexcept { return (size_t) TriggerLogRecord::bodyCapacity - record.bodySize; }

    // Does not check the size itself: callers must have compared it with room() first.
    void put (const void* data, size_t size) noexcept
    {
        std::memcpy (record.body + record.bodySize, data, size);
        record.bodySize = (std::uint16_t) (record.bodySize + size);
    }

    /** A 16-bit length and the text's bytes, cut to fit at most `maxBytes` or the room
        left. False when not even the length fits. */
    bool putText (const juce::String& text, size_t maxBytes, bool& wasCut) noexcept
    {
        // This test also keeps room() - 2 below from wrapping.
        if (room() < 2)
            return false;

        const auto* utf8 = text.toRawUTF8(); // JUCE keeps its strings in UTF-8: no copy
        const auto length = std::strlen (utf8);
        const auto kept = utf8BytesThatFit (utf8, length, std::min (maxBytes, room() - 2));
        // Only ever turned on, so one flag can gather the cuts of several calls.
        wasCut = wasCut || kept < length;
        const auto size16 = (std::uint16_t) kept;
        put (&size16, 2);
        put (utf8, kept);
        return true;
    }

    TriggerLogRecord& record;
};

// Reads what putText wrote and moves `at` past it. With fewer than 2 bytes left it returns an
// empty string and leaves `at` where it was.
juce::String readText (const TriggerLogRecord& record, size_t& at)
{
    if (at + 2 > record.bodySize)
        return {};

    std::uint16_t size = 0;
    std::memcpy (&size, record.body + at, 2);
    at += 2;
    // The stored length is limited to the bytes left in the body, so a length that is too large
    // shortens the text instead of reading on.
    const auto n = std::min ((size_t) size, (size_t) record.bodySize - at);
    auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (record.body + at), (int) n);
    at += n;
    return text;
}

void fillHeader (TriggerLogRecord& record, std::uint8_t kind, bool isInput, bool handled, std::int64_t timeMs) noexcept
{
    record.kind = kind;
    record.isInput = isInput;
    record.handled = handled;
    record.timeMs = timeMs;
}
} // namespace

//==============================================================================
void TriggerLog::logMidiMessage (bool isInput, bool handled, std::int64_t timeMs,
                                 const juce::String& name, const juce::MidiMessage& message) noexcept
{
    // Asked before anything is packed, so a filtered message costs no copying.
    if (! ring.accepts (TriggerLogRing::kindMidi, isInput))
        return;

    TriggerLogRecord record;
    fillHeader (record, TriggerLogRing::kindMidi, isInput, handled, timeMs);

    const auto* utf8 = name.toRawUTF8();
    const auto nameLength = std::strlen (utf8);
    // No terminator is stored: sourceSize alone marks where the name ends, and unpack reads it
    // that way.
    record.sourceSize = (std::uint8_t) utf8BytesThatFit (utf8, nameLength, (size_t) TriggerLogRecord::sourceCapacity);
    std::memcpy (record.source, utf8, record.sourceSize);

    // A negative size would turn into a huge count in the cast, hence the floor of 0.
    const auto size = (size_t) std::max (0, message.getRawDataSize());
    const auto kept = std::min (size, (size_t) TriggerLogRecord::bodyCapacity);
    std::memcpy (record.body, message.getRawData(), kept);
    record.bodySize = (std::uint16_t) kept;
    record.cut = kept < size || record.sourceSize < nameLength;

    ring.append (record);
}

void TriggerLog::logOscMessage (bool isInput, bool handled, std::int64_t timeMs,
                                const juce::OSCMessage& message, std::uint32_t ipv4, std::uint16_t port) noexcept
{
    if (! ring.accepts (TriggerLogRing::kindOsc, isInput))
        return;

    TriggerLogRecord record;
    fillHeader (record, TriggerLogRing::kindOsc, isInput, handled, timeMs);
    record.ipv4 = ipv4;
    record.port = port;

    BodyWriter body (record);
    bool cut = false;
    // The address may use at most 257 bytes of the body: 2 for its length and 255 of text.
    body.putText (message.getAddressPattern().toString(), 255, cut);

    for (const auto& argument : message)
    {
        const auto type = (char) argument.getType();

        // Stops instead of skipping, so the arguments kept are the first ones of the message, in
        // order.
        if (body.room() < 1 || record.numArguments == 255)
        {
            cut = true;
            break;
        }

        // Body size before the tag, so that a tag whose value does not fit can be taken back. With
        // 3 bytes left the tag takes one, the 2 remaining cannot hold a number, and bodySize
        // returns to the mark.
        const auto mark = record.bodySize;
        body.put (&type, 1);

        if (type == juce::OSCTypes::float32 || type == juce::OSCTypes::int32)
        {
            if (body.room() < 4)
            {
                record.bodySize = mark;
                cut = true;
                break;
            }

            if (type == juce::OSCTypes::float32)
            {
                const float value = argument.getFloat32();
                body.put (&value, 4);
            }
            else
            {
                const std::int32_t value = argument.getInt32();
                body.put (&value, 4);
            }
        }
        else if (type == juce::OSCTypes::string)
        {
            // A string is shortened rather than dropped. With 10 bytes left, a 20-letter ASCII
            // text gets 1 byte of tag, 2 of length and 7 letters; the next argument then finds no
            // room and ends the loop.
            if (! body.putText (argument.getString(), TriggerLogRecord::bodyCapacity, cut))
            {
                record.bodySize = mark;
                cut = true;
                break;
            }
        }

        // Types without a branch above are counted too: only their tag is stored, and unpack gives
        // them an empty text.
        ++record.numArguments;
    }

    record.cut = cut;
    ring.append (record);
}

void TriggerLog::logOscMessage (bool isInput, bool handled, std::int64_t timeMs,
                                const juce::String& address, std::uint32_t ipv4, std::uint16_t port) noexcept
{
    if (! ring.accepts (TriggerLogRing::kindOsc, isInput))
        return;

    TriggerLogRecord record;
    fillHeader (record, TriggerLogRing::kindOsc, isInput, handled, timeMs);
    record.ipv4 = ipv4;
    record.port = port;

    BodyWriter body (record);
    bool cut = false;
    // Same layout as the overload above, ending after the address.
    body.putText (address, 255, cut);
    record.cut = cut;
    ring.append (record);
}

//==============================================================================
juce::String TriggerLog::formatSource (std::uint32_t ipv4, std::uint16_t port)
{
    if (ipv4 == 0 || port == 0)
        return {};

    // The most significant byte of ipv4 is printed first.
    return juce::String::formatted ("%u.%u.%u.%u", (unsigned) (ipv4 >> 24), (unsigned) ((ipv4 >> 16) & 255),
                                    (unsigned) ((ipv4 >> 8) & 255), (unsigned) (ipv4 & 255))
         + " : " + juce::String ((int) port);
}

void MessageData::unpack (const TriggerLogRecord& record)
{
    kind = record.kind == TriggerLogRing::kindMidi ? Kind::midi : Kind::osc;
    isInput = record.isInput;
    handled = record.handled;
    cut = record.cut;
    timeMs = record.timeMs;
    ipv4 = record.ipv4;
    port = record.port;
    entryHeight = record.entryHeight;
    // An object may be unpacked into again and again, and the loop below only appends, so the
    // previous message's arguments must go first.
    oscArguments.clear();
    oscAddress.clear();

    if (kind == Kind::midi)
    {
        source = juce::String::fromUTF8 (record.source, juce::jmin ((int) record.sourceSize, TriggerLogRecord::sourceCapacity));
        // Sizes are limited to the arrays' capacities before they are used for reading.
        const auto size = juce::jmin ((int) record.bodySize, TriggerLogRecord::bodyCapacity);

        // A message the framework cannot take as it is (a cut SysEx, an empty one) is
        // shown by its bytes.
        if (size > 0)
            midiMessage = std::make_unique<juce::MidiMessage> (record.body, size, (double) timeMs * 0.001);
        else
            midiMessage = std::make_unique<juce::MidiMessage>();

        return;
    }

    // Drops the MIDI message of an earlier unpack into the same object.
    midiMessage = nullptr;
    source = TriggerLog::formatSource (ipv4, port);

    size_t at = 0;
    const size_t end = juce::jmin ((size_t) record.bodySize, (size_t) TriggerLogRecord::bodyCapacity);
    // For "/go" with the int32 7 the body is 10 bytes: length 3 at 0, the text at 2 to 4, the tag
    // 'i' at 5 and the value at 6 to 9. `at` moves from 0 to 5 here, and the loop below takes it
    // to 10.
    oscAddress = readText (record, at);

    for (int i = 0; i < (int) record.numArguments && at < end; ++i)
    {
        Argument argument;
        argument.type = (char) record.body[at++];

        if (argument.type == juce::OSCTypes::float32 && at + 4 <= end)
        {
            float value = 0;
            // Values follow tags and texts of any length and so may be unaligned; memcpy reads
            // them at any offset.
            std::memcpy (&value, record.body + at, 4);
            at += 4;
            argument.text = juce::String (value);
        }
        else if (argument.type == juce::OSCTypes::int32 && at + 4 <= end)
        {
            std::int32_t value = 0;
            std::memcpy (&value, record.body + at, 4);
            at += 4;
            argument.text = juce::String (value);
        }
        else if (argument.type == juce::OSCTypes::string)
        {
            argument.text = readText (record, at).trim();
        }

        oscArguments.push_back (std::move (argument));
    }
}

//==============================================================================
std::vector<MessageData> TriggerLog::copyEntries() const
{
    // Sort key of one readable slot. Sorting these small keys leaves the unpacked entries in
    // bySlot until they are moved out once at the end.
    struct Copied
    {
        std::int64_t timeMs;
        std::uint64_t order;
        int slot;
    };

    std::vector<MessageData> out;
    std::vector<Copied> keys;
    std::vector<MessageData> bySlot ((size_t) capacity);
    TriggerLogRecord record;

    for (int i = 0; i < capacity; ++i)
    {
        std::uint64_t version = 0;

        // A slot that cannot be read gets no key and is left out of the result.
        if (ring.read (i, record, version))
        {
            bySlot[(size_t) i].unpack (record);
            keys.push_back ({ record.timeMs, version, i });
        }
    }

    // Oldest first; entries of the same millisecond in slot order from the newest
    // write onwards, so that the ring's order survives a wrap.
    const auto next = (int) (ring.getWriteCounter() % (std::uint32_t) capacity);
    std::sort (keys.begin(), keys.end(), [next] (const Copied& a, const Copied& b)
    {
        if (a.timeMs != b.timeMs)
            return (std::uint64_t) a.timeMs < (std::uint64_t) b.timeMs;

        // Ranks slots by their distance from `next`, going round the ring. With capacity 1000 and
        // next 3, slot 3 ranks 0, slot 999 ranks 996, slot 0 ranks 997 and slot 2 ranks 999.
        // Adding capacity keeps the left side of % from being negative.
        return (a.slot - next + capacity) % capacity < (b.slot - next + capacity) % capacity;
    });

    // Each slot occurs in at most one key, so no entry is moved from twice.
    for (const auto& k : keys)
        out.push_back (std::move (bySlot[(size_t) k.slot]));

    return out;
}
