#include "model/ProjectTreeStream.h"

#include "model/StrictUtf8.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <vector>

namespace
{
// Value kinds of juce::var::writeToStream: each value is a compressed byte count,
// then (when the count is not 0) a kind byte and count - 1 bytes of payload.
enum ValueKind : uint8_t
{
    kindInt       = 1,  // 4 bytes, little-endian
    kindBoolTrue  = 2,
    kindBoolFalse = 3,
    kindDouble    = 4,  // 8 bytes, little-endian IEEE 754
    kindString    = 5,  // UTF-8 text and its terminating zero
    kindInt64     = 6,  // 8 bytes, little-endian
    kindArray     = 7,  // compressed element count, then the elements
    kindBinary    = 8,  // the raw bytes
};

// Smallest stream forms, used to bound counts by the bytes that remain.
constexpr size_t minPropertyBytes = 3;  // one-character name, its zero, an empty value
constexpr size_t minTreeBytes     = 4;  // one-character type, its zero, two zero counts

uint32_t readLittleEndian32 (const uint8_t* p) noexcept
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

uint64_t readLittleEndian64 (const uint8_t* p) noexcept
{
    return (uint64_t) readLittleEndian32 (p) | ((uint64_t) readLittleEndian32 (p + 4) << 32);
}

// Text of n bytes without zeros; bytes that are not well-formed UTF-8 read as
// U+FFFD, so a damaged name costs its characters, not the project.
bool makeText (const uint8_t* p, size_t n, juce::String& result)
{
    if (n > (size_t) INT_MAX / 2)
        return false;

    result = StrictUtf8::toStringReplacingBadBytes (p, n);
    return true;
}
} // namespace

//==============================================================================
// A direct-mapped table from a name's bytes to its identifier. A miss costs what a
// reader without it pays (the global string pool and its lock); a name whose slot
// another name took is simply looked up again.
struct ProjectTreeStream::Reader::NameCache
{
    struct Entry
    {
        const uint8_t* text = nullptr;  // inside the reader's bytes
        size_t length = 0;
        juce::Identifier name;
    };

    static constexpr size_t numEntries = 256;
    Entry entries[numEntries];

    // FNV-1a over the name's bytes.
    static constexpr uint32_t hashStart = 2166136261u;
    static constexpr uint32_t hashStep (uint32_t hash, uint8_t byte) noexcept { return (hash ^ byte) * 16777619u; }
    static size_t slotOf (uint32_t hash) noexcept { return (hash ^ (hash >> 16)) & (numEntries - 1); }
};

ProjectTreeStream::Reader::Reader (const void* data, size_t numBytes) noexcept
    : bytes (static_cast<const uint8_t*> (data)), size (data != nullptr ? numBytes : 0)
{
}

ProjectTreeStream::Reader::~Reader() = default;

bool ProjectTreeStream::Reader::readByte (uint8_t& result) noexcept
{
    if (position >= size)
        return false;

    result = bytes[position++];
    return true;
}

bool ProjectTreeStream::Reader::readCompressedInt (int& result) noexcept
{
    // One byte holding the number of little-endian magnitude bytes (0..4), with the
    // sign in its top bit, then those bytes.
    uint8_t header = 0;

    if (! readByte (header))
        return false;

    const size_t numBytes = header & 0x7fu;

    if (numBytes > 4 || numBytes > getNumBytesRemaining())
        return false;

    uint32_t magnitude = 0;

    for (size_t i = 0; i < numBytes; ++i)
        magnitude |= (uint32_t) bytes[position + i] << (8 * i);

    position += numBytes;

    const auto value = (header & 0x80u) != 0 ? -(int64_t) magnitude : (int64_t) magnitude;

    if (value < INT_MIN || value > INT_MAX)
        return false;

    result = (int) value;
    return true;
}

bool ProjectTreeStream::Reader::readName (juce::Identifier& result)
{
    // Names are short: one pass finds the terminating zero and hashes the bytes.
    const auto* start = bytes + position;
    const auto* end = bytes + size;
    const auto* zero = start;
    auto hash = NameCache::hashStart;

    while (zero < end && *zero != 0)
        hash = NameCache::hashStep (hash, *zero++);

    if (zero == end || zero == start)
        return false;

    const auto length = (size_t) (zero - start);

    if (names == nullptr)
        names = std::make_unique<NameCache>();

    auto& entry = names->entries[NameCache::slotOf (hash)];

    if (entry.length == length && std::memcmp (entry.text, start, length) == 0)
    {
        result = entry.name;
        position += length + 1;
        return true;
    }

    if (StrictUtf8::isWellFormed (start, length))
    {
        const auto* text = reinterpret_cast<const char*> (start);
        result = juce::Identifier (juce::CharPointer_UTF8 (text), juce::CharPointer_UTF8 (text + length));
    }
    else
    {
        juce::String text;

        if (! makeText (start, length, text))
            return false;

        result = juce::Identifier (text);
    }

    entry = { start, length, result };
    position += length + 1;
    return true;
}

bool ProjectTreeStream::Reader::readValue (juce::var& result, int depth)
{
    int numBytes = 0;

    if (! readCompressedInt (numBytes) || numBytes < 0 || (size_t) numBytes > getNumBytesRemaining())
        return false;

    if (numBytes == 0)
    {
        result = juce::var();
        return true;
    }

    const auto* payload = bytes + position + 1;
    const auto payloadSize = (size_t) numBytes - 1;
    const auto kind = bytes[position];
    position += (size_t) numBytes;

    switch (kind)
    {
        case kindInt:
            if (payloadSize != 4)
                return false;

            result = (int) readLittleEndian32 (payload);
            return true;

        case kindInt64:
            if (payloadSize != 8)
                return false;

            result = (juce::int64) readLittleEndian64 (payload);
            return true;

        case kindDouble:
        {
            if (payloadSize != 8)
                return false;

            const auto bits = readLittleEndian64 (payload);
            double value;
            std::memcpy (&value, &bits, sizeof (value));
            result = value;
            return true;
        }

        case kindBoolTrue:
        case kindBoolFalse:
            if (payloadSize != 0)
                return false;

            result = (kind == kindBoolTrue);
            return true;

        case kindString:
        {
            // The payload ends with the text's zero; like JUCE, stop at the first zero.
            const auto* zero = static_cast<const uint8_t*> (std::memchr (payload, 0, payloadSize));
            const auto length = zero != nullptr ? (size_t) (zero - payload) : payloadSize;
            juce::String text;

            if (! makeText (payload, length, text))
                return false;

            result = std::move (text);
            return true;
        }

        case kindBinary:
            result = juce::MemoryBlock (payload, payloadSize);
            return true;

        case kindArray:
        {
            if (depth + 1 > maxNestingDepth)
                return false;

            Reader elements (payload, payloadSize);
            int count = 0;

            // Every element takes at least one byte.
            if (! elements.readCompressedInt (count) || count < 0
                 || (size_t) count > elements.getNumBytesRemaining())
                return false;

            juce::Array<juce::var> array;
            array.ensureStorageAllocated (count);

            for (int i = 0; i < count; ++i)
            {
                juce::var element;

                if (! elements.readValue (element, depth + 1))
                    return false;

                array.add (std::move (element));
            }

            if (! elements.isExhausted())
                return false;

            result = std::move (array);
            return true;
        }

        default:
            // A kind this format's writer never produces for project data
            // (undefined, objects, methods): skipped, as JUCE's reader does.
            result = juce::var();
            return true;
    }
}

bool ProjectTreeStream::Reader::readTree (juce::ValueTree& result, int depth)
{
    juce::ValueTree tree;

    if (! readNode (tree, depth) || ! readChildren (tree, depth))
        return false;

    result = std::move (tree);
    return true;
}

// The node's type and properties, before its children.
bool ProjectTreeStream::Reader::readNode (juce::ValueTree& result, int depth)
{
    if (depth > maxNestingDepth)
        return false;

    juce::Identifier type;
    int numProperties = 0;

    if (! readName (type) || ! readCompressedInt (numProperties) || numProperties < 0
         || (size_t) numProperties > getNumBytesRemaining() / minPropertyBytes)
        return false;

    juce::ValueTree tree (type);

    for (int i = 0; i < numProperties; ++i)
    {
        juce::Identifier name;
        juce::var value;

        if (! readName (name) || ! readValue (value, depth))
            return false;

        // The writer never repeats a name within a node: a repeat is damage, and the
        // first value is kept. (Setting it again would also compare the two values,
        // which for empty binary blocks means memcmp on null pointers.)
        if (! tree.hasProperty (name))
            tree.setProperty (name, std::move (value), nullptr);
    }

    result = std::move (tree);
    return true;
}

// Each child joins its parent before its own children are read: a tree appended with
// children would have its whole subtree told of the new parent, level after level.
bool ProjectTreeStream::Reader::readChildren (juce::ValueTree& parent, int depth)
{
    int numChildren = 0;

    if (! readCompressedInt (numChildren) || numChildren < 0
         || (size_t) numChildren > getNumBytesRemaining() / minTreeBytes)
        return false;

    for (int i = 0; i < numChildren; ++i)
    {
        juce::ValueTree child;

        if (! readNode (child, depth + 1))
            return false;

        parent.appendChild (child, nullptr);

        if (! readChildren (child, depth + 1))
            return false;
    }

    return true;
}

//==============================================================================
juce::ValueTree ProjectTreeStream::readTree (const void* data, size_t numBytes, size_t* bytesUsed)
{
    Reader reader (data, numBytes);
    juce::ValueTree tree;

    if (! reader.readTree (tree))
        return {};

    if (bytesUsed != nullptr)
        *bytesUsed = reader.getPosition();

    return tree;
}

juce::ValueTree ProjectTreeStream::readTree (juce::InputStream& input)
{
    const auto start = input.getPosition();
    juce::MemoryBlock block;

    // Straight into a block of the stream's length where it is known, without the
    // copy and regrowth of a read of unknown length; whatever follows (a file that
    // grew meanwhile) is appended as before.
    if (const auto expected = input.getTotalLength() - start; expected > 0 && (juce::uint64) expected < (juce::uint64) SIZE_MAX)
    {
        block.setSize ((size_t) expected);
        size_t filled = 0;

        while (filled < block.getSize())
        {
            const auto chunk = (int) juce::jmin ((size_t) (1 << 30), block.getSize() - filled);
            const auto got = input.read (static_cast<char*> (block.getData()) + filled, chunk);

            if (got <= 0)
                break;

            filled += (size_t) got;
        }

        block.setSize (filled);

        if (! input.isExhausted())
        {
            juce::MemoryOutputStream rest (block, true);
            rest.writeFromInputStream (input, -1);
        }
    }
    else
    {
        input.readIntoMemoryBlock (block);
    }

    size_t used = 0;
    auto tree = readTree (block.getData(), block.getSize(), &used);

    if (tree.isValid() && used < block.getSize())
        input.setPosition (start + (juce::int64) used);

    return tree;
}
