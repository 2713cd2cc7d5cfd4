#include "model/ProjectTreeStream.h"

#include "model/StrictUtf8.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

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

//==============================================================================
namespace
{
/** A byte buffer that is filled, handed over whole and reused. */
class ByteBuffer
{
public:
    explicit ByteBuffer (size_t capacityToUse = 0)
        : storage (capacityToUse), capacity (capacityToUse)
    {
    }

    size_t size() const noexcept         { return used; }
    size_t spaceLeft() const noexcept    { return capacity - used; }
    const char* data() const noexcept    { return storage.get(); }
    void clear() noexcept                { used = 0; }

    void append (const void* bytes, size_t numBytes) noexcept
    {
        copy (storage.get() + used, static_cast<const char*> (bytes), numBytes);
        used += numBytes;
    }

    void swap (ByteBuffer& other) noexcept
    {
        storage.swapWith (other.storage);
        std::swap (used, other.used);
        std::swap (capacity, other.capacity);
    }

private:
    // Most pieces are a few bytes long: copied inline by fixed-size moves that may
    // overlap, rather than by a call.
    static void copy (char* destination, const char* source, size_t numBytes) noexcept
    {
        if (numBytes >= 8 && numBytes <= 16)
        {
            std::memcpy (destination, source, 8);
            std::memcpy (destination + numBytes - 8, source + numBytes - 8, 8);
        }
        else if (numBytes >= 4 && numBytes < 8)
        {
            std::memcpy (destination, source, 4);
            std::memcpy (destination + numBytes - 4, source + numBytes - 4, 4);
        }
        else if (numBytes > 0 && numBytes < 4)
        {
            destination[0] = source[0];
            destination[numBytes / 2] = source[numBytes / 2];
            destination[numBytes - 1] = source[numBytes - 1];
        }
        else if (numBytes > 16)
        {
            std::memcpy (destination, source, numBytes);
        }
    }

    juce::HeapBlock<char> storage;
    size_t used = 0, capacity = 0;
};

//==============================================================================
/*
    An output stream that gathers what it is given into blocks of
    ProjectTreeStream::writeBlockSize and hands each full block to the destination
    on a thread of its own, so that producing the next block and writing the last
    one overlap. The thread starts with the first full block; content of less than
    a block is written on the calling thread by finish().
*/
class PipelinedBlockStream final : public juce::OutputStream
{
public:
    explicit PipelinedBlockStream (juce::OutputStream& destinationStream)
        : destination (destinationStream),
          filling (ProjectTreeStream::writeBlockSize),
          pending (ProjectTreeStream::writeBlockSize)
    {
    }

    ~PipelinedBlockStream() override { stopThread(); }

    // juce::ValueTree::writeToStream makes several writes of a few bytes for every
    // property: the usual one is a copy into the block and nothing else.
    bool write (const void* data, size_t numBytes) override
    {
        if (numBytes <= filling.spaceLeft())
        {
            filling.append (data, numBytes);
            return true;
        }

        return writeAcrossBlocks (static_cast<const char*> (data), numBytes);
    }

    /** Writes what is left and waits for every block to be written. False when a
        write to the destination failed. */
    bool finish()
    {
        if (thread.joinable())
        {
            if (filling.size() > 0)
                handOver();

            stopThread();
        }
        else
        {
            writeToDestination (filling);
        }

        filling.clear();
        return ! failed;
    }

    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return handedOver + (juce::int64) filling.size(); }

private:
    bool writeAcrossBlocks (const char* bytes, size_t numBytes)
    {
        while (numBytes > filling.spaceLeft())
        {
            const auto part = filling.spaceLeft();
            filling.append (bytes, part);
            bytes += part;
            numBytes -= part;
            handOver();
        }

        filling.append (bytes, numBytes);
        return ! failed;
    }

    // Waits while the block handed over before is still unclaimed by the thread.
    void handOver()
    {
        if (! thread.joinable())
            thread = std::thread ([this] { run(); });

        handedOver += (juce::int64) filling.size();

        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return ! hasPending; });
        pending.swap (filling);
        hasPending = true;
        changed.notify_all();
        lock.unlock();

        filling.clear();
    }

    void run()
    {
        ByteBuffer writing (ProjectTreeStream::writeBlockSize);

        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock (mutex);
                changed.wait (lock, [this] { return hasPending || finished; });

                if (! hasPending)
                    return;

                writing.swap (pending);
                hasPending = false;
                changed.notify_all();
            }

            writeToDestination (writing);
            writing.clear();
        }
    }

    void writeToDestination (const ByteBuffer& block)
    {
        if (! failed && block.size() > 0 && ! destination.write (block.data(), block.size()))
            failed = true;
    }

    void stopThread()
    {
        if (! thread.joinable())
            return;

        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
            changed.notify_all();
        }

        thread.join();
    }

    juce::OutputStream& destination;
    ByteBuffer filling, pending;
    juce::int64 handedOver = 0;

    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool hasPending = false, finished = false;
    std::atomic<bool> failed { false };
};

//==============================================================================
/*
    The bytes juce::ValueTree::writeToStream writes, made directly: JUCE makes three to
    five stream calls per property and a heap copy of every text value; this gathers a
    whole node (type, properties, child count) in one buffer and hands it on in one
    write. Value kinds other than the plain ones (void, int, int64, double, bool, text)
    are written by juce::var::writeToStream itself.
*/
class NodeEncoder
{
public:
    explicit NodeEncoder (juce::OutputStream& destination) : out (destination) {}

    void writeNode (const juce::ValueTree& node)
    {
        bytes.reset();
        writeText (node.getType().toString());
        const int numProperties = node.getNumProperties();
        writeCompressedInt (numProperties);

        for (int i = 0; i < numProperties; ++i)
        {
            const auto name = node.getPropertyName (i);
            writeText (name.toString());
            writeValue (node.getProperty (name));
        }

        const int numChildren = node.getNumChildren();
        writeCompressedInt (numChildren);
        out.write (bytes.getData(), bytes.getDataSize());

        for (const auto& child : node)
            writeNode (child);
    }

private:
    void writeCompressedInt (int value)
    {
        auto un = value < 0 ? (unsigned int) -value : (unsigned int) value;
        juce::uint8 data[5];
        int num = 0;

        while (un > 0)
        {
            data[++num] = (juce::uint8) un;
            un >>= 8;
        }

        data[0] = (juce::uint8) num;

        if (value < 0)
            data[0] |= 0x80;

        bytes.write (data, (size_t) num + 1);
    }

    void writeByte (char byte) { bytes.writeByte (byte); }

    template <typename Number>
    void writeLittleEndian (Number value)
    {
        static_assert (std::is_trivially_copyable_v<Number>);
        char data[sizeof (Number)];
        std::memcpy (data, &value, sizeof (Number));

       #if JUCE_BIG_ENDIAN
        std::reverse (std::begin (data), std::end (data));
       #endif

        bytes.write (data, sizeof (Number));
    }

    /** UTF-8 with its terminating zero, as juce::OutputStream::writeString. */
    void writeText (const juce::String& text)
    {
        bytes.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    }

    void writeValue (const juce::var& value)
    {
        // The markers of juce::var's stream format.
        enum : char { intMarker = 1, trueMarker = 2, falseMarker = 3, doubleMarker = 4, textMarker = 5, int64Marker = 6 };

        if (value.isVoid())
        {
            writeCompressedInt (0);
        }
        else if (value.isInt())
        {
            writeCompressedInt (5);
            writeByte (intMarker);
            writeLittleEndian ((juce::int32) (int) value);
        }
        else if (value.isInt64())
        {
            writeCompressedInt (9);
            writeByte (int64Marker);
            writeLittleEndian ((juce::int64) value);
        }
        else if (value.isDouble())
        {
            writeCompressedInt (9);
            writeByte (doubleMarker);
            writeLittleEndian ((double) value);
        }
        else if (value.isBool())
        {
            writeCompressedInt (1);
            writeByte ((bool) value ? trueMarker : falseMarker);
        }
        else if (value.isString())
        {
            const auto text = value.toString(); // shares the text, copies no bytes
            const auto length = text.getNumBytesAsUTF8() + 1;
            writeCompressedInt ((int) (length + 1));
            writeByte (textMarker);
            bytes.write (text.toRawUTF8(), length);
        }
        else
        {
            value.writeToStream (bytes);
        }
    }

    juce::OutputStream& out;
    juce::MemoryOutputStream bytes { 4096 };
};
} // namespace

bool ProjectTreeStream::writeTree (const juce::ValueTree& tree, juce::OutputStream& output)
{
    PipelinedBlockStream blocks (output);

    if (tree.isValid())
        NodeEncoder (blocks).writeNode (tree);
    else
        tree.writeToStream (blocks);

    return blocks.finish();
}
