/*
 * Turns the bytes of one UDP datagram into an address with typed arguments, and such a message
 * back into bytes. Decoding moves a bounds-checked cursor over the address, then the type tags,
 * then the data of each tag in tag order, so each read starts where the one before ended. A read
 * that does not fit ends the decoding as malformed. Encoding writes the same layout in the same
 * order.
 */
#include "triggers/OscDatagram.h"

#include "model/StrictUtf8.h"

#include <cstring>

namespace
{
// Cursor over borrowed bytes, which must outlive it. `pos` never passes `size`, since each read
// checks `remaining()` before it advances; this keeps the unsigned subtraction there from
// wrapping. A failed read leaves `pos` where it was.
struct Reader
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;

    std::size_t remaining() const noexcept { return size - pos; }

    // An OSC string: UTF-8 bytes, a terminating zero, zero padding to a multiple of 4.
    bool readString (juce::String& out)
    {
        const auto* start = data + pos;
        // The search stops at the end of the datagram, so a string without its zero gives null
        // rather than a read past the data.
        const auto* end = static_cast<const std::uint8_t*> (std::memchr (start, 0, remaining()));

        if (end == nullptr)
            return false;

        const auto length = static_cast<std::size_t> (end - start);
        // At least one zero always follows the text: length 3 takes 4 bytes, length 4 takes 8.
        const auto padded = (length + 4) & ~static_cast<std::size_t> (3);

        if (padded > remaining())
            return false;

        const auto* text = reinterpret_cast<const char*> (start);

        // JUCE's own check passes overlong forms, which its string copies then
        // write past their buffers with.
        if (! StrictUtf8::isWellFormed (text, length))
            return false;

        out = juce::String::fromUTF8 (text, static_cast<int> (length));
        pos += padded;
        return true;
    }

    bool readBigEndian32 (std::uint32_t& out)
    {
        if (remaining() < 4)
            return false;

        out = (std::uint32_t) data[pos] << 24 | (std::uint32_t) data[pos + 1] << 16
            | (std::uint32_t) data[pos + 2] << 8 | (std::uint32_t) data[pos + 3];
        pos += 4;
        return true;
    }

    bool skip (std::size_t bytes)
    {
        if (remaining() < bytes)
            return false;

        pos += bytes;
        return true;
    }
};

void appendPadded (juce::MemoryOutputStream& out, const juce::String& text)
{
    const auto utf8 = text.toRawUTF8();
    const auto length = std::strlen (utf8);
    out.write (utf8, length);
    // From 1 to 4 zeros, so the terminator is there even when the length is already a multiple of
    // 4: 5 bytes get 3 zeros, 8 bytes get 4.
    const std::size_t padding = 4 - (length % 4);
    const char zeros[4] {};
    out.write (zeros, padding);
}

void appendBigEndian32 (juce::MemoryOutputStream& out, std::uint32_t value)
{
    const std::uint8_t bytes[4] { (std::uint8_t) (value >> 24), (std::uint8_t) (value >> 16),
                                  (std::uint8_t) (value >> 8), (std::uint8_t) value };
    out.write (bytes, 4);
}
} // namespace

OscDatagramKind decodeOscDatagram (const void* data, std::size_t size, OscInputMessage& out)
{
    // A reused `out` keeps nothing from an earlier message. After a malformed result it may hold
    // the address and the arguments read so far, so callers check the kind first.
    out = {};

    if (data == nullptr || size == 0 || size % 4 != 0)
        return OscDatagramKind::malformed;

    static constexpr char bundleTag[8] = { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0 };

    if (size >= 8 && std::memcmp (data, bundleTag, 8) == 0)
        return OscDatagramKind::bundle;

    Reader reader { static_cast<const std::uint8_t*> (data), size };

    if (! reader.readString (out.address))
        return OscDatagramKind::malformed;

    if (reader.remaining() == 0)
        return OscDatagramKind::message;

    juce::String tags;

    if (! reader.readString (tags) || ! tags.startsWithChar (','))
        return OscDatagramKind::malformed;

    for (int i = 1; i < tags.length(); ++i)
    {
        const auto tag = tags[i];
        OscArgument argument;
        argument.typeTag = (char) tag;
        std::uint32_t word = 0;

        switch (tag)
        {
            case 'i':
                if (! reader.readBigEndian32 (word))
                    return OscDatagramKind::malformed;
                argument.type = OscArgument::Type::int32;
                argument.intValue = (std::int32_t) word;
                break;

            case 'f':
                if (! reader.readBigEndian32 (word))
                    return OscDatagramKind::malformed;
                argument.type = OscArgument::Type::float32;
                // Copies the bit pattern, where a cast would convert the number: 0x3F800000 has to
                // become 1.0.
                std::memcpy (&argument.floatValue, &word, sizeof (float));
                break;

            case 's':
            case 'S':
                if (! reader.readString (argument.stringValue))
                    return OscDatagramKind::malformed;
                argument.type = tag == 's' ? OscArgument::Type::string : OscArgument::Type::other;
                break;

            case 'b':
                // The length is checked before it is rounded up, because a word near the top of
                // the 32-bit range would wrap to 0 in `word + 3u`. `skip` then checks the padding
                // as well; a length of 5 skips 8 bytes.
                if (! reader.readBigEndian32 (word) || word > reader.remaining()
                    || ! reader.skip ((word + 3u) & ~3u))
                    return OscDatagramKind::malformed;
                break;

            // These values are stepped over, not read, so that the arguments after them are still
            // found at the right position.
            case 'h': case 'd': case 't':
                if (! reader.skip (8))
                    return OscDatagramKind::malformed;
                break;

            case 'c': case 'r': case 'm':
                if (! reader.skip (4))
                    return OscDatagramKind::malformed;
                break;

            // These tags have no data, but the argument is still added, so later arguments keep
            // their index.
            case 'T': case 'F': case 'N': case 'I':
                break;

            default:
                // Without a known size the start of the next argument cannot be found.
                return OscDatagramKind::malformed;
        }

        out.arguments.push_back (std::move (argument));
    }

    if (reader.remaining() != 0)
        return OscDatagramKind::malformed;

    return OscDatagramKind::message;
}

juce::MemoryBlock encodeOscMessage (const OscInputMessage& message)
{
    juce::MemoryOutputStream out;
    appendPadded (out, message.address);

    juce::String tags (",");

    // One tag per argument, in the order in which the second loop writes the data; a decoder pairs
    // them by position alone.
    for (const auto& argument : message.arguments)
        tags << (argument.type == OscArgument::Type::int32     ? "i"
                 : argument.type == OscArgument::Type::float32 ? "f"
                 : argument.type == OscArgument::Type::string  ? "s"
                                                               : "N");
    appendPadded (out, tags);

    for (const auto& argument : message.arguments)
    {
        if (argument.type == OscArgument::Type::int32)
            appendBigEndian32 (out, (std::uint32_t) argument.intValue);
        else if (argument.type == OscArgument::Type::float32)
        {
            std::uint32_t word = 0;
            std::memcpy (&word, &argument.floatValue, sizeof (float));
            appendBigEndian32 (out, word);
        }
        else if (argument.type == OscArgument::Type::string)
            appendPadded (out, argument.stringValue);
    }

    return out.getMemoryBlock();
}
