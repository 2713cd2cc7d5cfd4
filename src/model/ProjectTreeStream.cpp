#include "model/ProjectTreeStream.h"

#include "model/StrictUtf8.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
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

//==============================================================================
namespace
{
// Most pieces of the stream are a few bytes long: copied inline by fixed-size moves
// that may overlap, rather than by a call.
inline void copyBytes (char* destination, const char* source, size_t numBytes) noexcept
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

/** The most room a writer may claim for one piece it writes in place. */
constexpr size_t maxClaimBytes = 4096;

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
    char* end() noexcept                 { return storage.get() + used; }
    void clear() noexcept                { used = 0; }

    /** Takes the bytes written from end() up to `newEnd`. */
    void extendTo (const char* newEnd) noexcept
    {
        jassert (newEnd >= end() && newEnd <= storage.get() + capacity);
        used = (size_t) (newEnd - storage.get());
    }

    void append (const void* bytes, size_t numBytes) noexcept
    {
        copyBytes (storage.get() + used, static_cast<const char*> (bytes), numBytes);
        used += numBytes;
    }

    void swap (ByteBuffer& other) noexcept
    {
        storage.swapWith (other.storage);
        std::swap (used, other.used);
        std::swap (capacity, other.capacity);
    }

private:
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

    Besides write(), a writer that knows how long its next piece is at most can
    claim() room for it and write it in place, then commit() what it wrote.
*/
class PipelinedBlockStream final : public juce::OutputStream
{
public:
    /** The most a single claim() may ask for. */
    static constexpr size_t maxClaim = maxClaimBytes;

    explicit PipelinedBlockStream (juce::OutputStream& destinationStream)
        : destination (destinationStream),
          filling (ProjectTreeStream::writeBlockSize),
          pending (ProjectTreeStream::writeBlockSize)
    {
        static_assert (maxClaim <= ProjectTreeStream::writeBlockSize);
    }

    ~PipelinedBlockStream() override { stopThread(); }

    bool write (const void* data, size_t numBytes) override
    {
        if (numBytes <= filling.spaceLeft())
        {
            filling.append (data, numBytes);
            return true;
        }

        return writeAcrossBlocks (static_cast<const char*> (data), numBytes);
    }

    /** Where the next `numBytes` (at most maxClaim) may be written; commit() takes
        what was written there. It is the block itself when the block has room; near
        the block's end it is a spare buffer, which commit() spreads over this block
        and the next, so that every block but the last is handed over full. */
    char* claim (size_t numBytes) noexcept
    {
        jassert (numBytes <= maxClaim);
        claimedSpare = numBytes > filling.spaceLeft();
        return claimedSpare ? spare : filling.end();
    }

    /** Takes the bytes written since claim() up to `end`. */
    void commit (const char* end)
    {
        if (claimedSpare)
        {
            claimedSpare = false;
            write (spare, (size_t) (end - spare));
        }
        else
        {
            filling.extendTo (end);
        }
    }

    /** True once a write to the destination has failed: what follows is dropped. */
    bool hasFailed() const noexcept { return failed.load (std::memory_order_relaxed); }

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
    char spare[maxClaim];
    bool claimedSpare = false;

    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool hasPending = false, finished = false;
    std::atomic<bool> failed { false };
};

//==============================================================================
/** Bytes made for one piece of the stream. */
struct PieceBytes
{
    juce::HeapBlock<char> data;
    size_t size = 0, capacity = 0;
};

/*
    An output stream into PieceBytes, which grow as they are written; claim() and
    commit() as for PipelinedBlockStream. Reports a failure once `stop` is set, so
    that a writer working on it gives up early.
*/
class PieceBuffer final : public juce::OutputStream
{
public:
    explicit PieceBuffer (const std::atomic<bool>& stopFlag) : stop (stopFlag) {}

    bool write (const void* data, size_t numBytes) override
    {
        reserve (numBytes);
        copyBytes (bytes.data.get() + bytes.size, static_cast<const char*> (data), numBytes);
        bytes.size += numBytes;
        return true;
    }

    char* claim (size_t numBytes)
    {
        reserve (numBytes);
        return bytes.data.get() + bytes.size;
    }

    void commit (const char* end) noexcept { bytes.size = (size_t) (end - bytes.data.get()); }

    bool hasFailed() const noexcept { return stop.load (std::memory_order_relaxed); }

    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return (juce::int64) bytes.size; }

    /** Hands over what was written for what `other` held, which is then written to. */
    void exchange (PieceBytes& other) noexcept { std::swap (bytes, other); }

private:
    void reserve (size_t numBytes)
    {
        if (bytes.size + numBytes <= bytes.capacity)
            return;

        bytes.capacity = std::max ({ bytes.size + numBytes, bytes.capacity * 2, (size_t) 65536 });
        bytes.data.realloc (bytes.capacity);
    }

    const std::atomic<bool>& stop;
    PieceBytes bytes;
};

//==============================================================================
/*
    How many bytes juce::OutputStream::writeString writes for a name (its UTF-8
    length as JUCE counts it, plus the terminating zero), by the address of the
    name's pooled text. A project repeats a few dozen names hundreds of thousands of
    times; the tree holds every name it uses for as long as it is written, so an
    address stands for one name throughout.
*/
class NameLengths
{
public:
    size_t bytesOf (const juce::Identifier& name)
    {
        const auto* key = name.getCharPointer().getAddress();
        auto slot = slotOf (key);

        for (; slots[slot].key != nullptr; slot = (slot + 1) & (numSlots - 1))
            if (slots[slot].key == key)
                return slots[slot].bytes;

        const auto bytes = juce::CharPointer_UTF8::getBytesRequiredFor (name.getCharPointer()) + 1;

        // Half full at most, so that a search always ends at an empty slot; names past
        // that are measured each time.
        if (numUsed < numSlots / 2)
        {
            slots[slot] = { key, bytes };
            ++numUsed;
        }

        return bytes;
    }

private:
    static constexpr size_t numSlots = 4096;

    static size_t slotOf (const char* key) noexcept
    {
        return (size_t) (((uint64_t) reinterpret_cast<uintptr_t> (key) * 0x9e3779b97f4a7c15ull) >> 52);
    }

    struct Slot
    {
        const char* key = nullptr;
        size_t bytes = 0;
    };

    std::vector<Slot> slots = std::vector<Slot> (numSlots);
    size_t numUsed = 0;
};

//==============================================================================
using NamedValue = juce::NamedValueSet::NamedValue;

/*
    A node's properties, in order, read where the node keeps them. JUCE holds them as
    one array of NamedValue, and getPropertyPointer() points at a value inside it: the
    first property's value leads to the whole array, without the copy of every name
    and the search by name that getPropertyName() and getProperty() cost per
    property. Whether that holds for the JUCE at hand is checked once; when it does
    not, the properties are read the long way.
*/
static_assert (std::is_standard_layout_v<NamedValue>);

const NamedValue* namedValueOf (const juce::var* value) noexcept
{
    return reinterpret_cast<const NamedValue*> (reinterpret_cast<const char*> (value) - offsetof (NamedValue, value));
}

bool propertiesAreOneArray()
{
    static const bool holds = []
    {
        juce::ValueTree probe ("probe", { { "a", 1 }, { "b", "two" }, { "c", 3.0 } });
        const auto* first = namedValueOf (probe.getPropertyPointer ("a"));

        for (int i = 0; i < probe.getNumProperties(); ++i)
        {
            const auto name = probe.getPropertyName (i);

            if (first[i].name != name || &first[i].value != probe.getPropertyPointer (name))
                return false;
        }

        return true;
    }();

    return holds;
}

/** True when none of the bytes has its top bit set. */
bool isAscii (const char* text, size_t numBytes) noexcept
{
    uint64_t bits = 0;
    size_t i = 0;

    for (; i + 8 <= numBytes; i += 8)
    {
        uint64_t word;
        std::memcpy (&word, text + i, 8);
        bits |= word;
    }

    for (; i < numBytes; ++i)
        bits |= (uint8_t) text[i];

    return (bits & 0x8080808080808080ull) == 0;
}

//==============================================================================
/*
    The bytes juce::ValueTree::writeToStream writes, made directly into the blocks of
    a PipelinedBlockStream or a PieceBuffer: each property (name and value) is one
    claim of room in the block, filled in place. JUCE makes three to five stream calls per property, copies
    every name and searches for every value by its name. Value kinds other than the
    plain ones (void, int, int64, double, bool, text) are written by
    juce::var::writeToStream itself.
*/
template <typename Destination>
class NodeEncoder
{
public:
    explicit NodeEncoder (Destination& destination) : out (destination) {}

    void writeNode (const juce::ValueTree& node)
    {
        // After a failed write nothing more reaches the file: the rest is not made.
        if (out.hasFailed())
            return;

        writeHeader (node);

        for (const auto& child : node)
            writeNode (child);
    }

    /** The node's type, its properties and its child count: what comes before its
        children. */
    void writeHeader (const juce::ValueTree& node)
    {
        const int numProperties = node.getNumProperties();

        // Siblings mostly share their type: it is copied when it changes.
        if (! node.hasType (lastType))
            lastType = node.getType();

        writeNameAndCount (lastType, numProperties);

        if (const auto* properties = propertiesOf (node, numProperties))
        {
            for (int i = 0; i < numProperties; ++i)
                writeProperty (properties[i].name, properties[i].value);
        }
        else
        {
            for (int i = 0; i < numProperties; ++i)
            {
                const auto name = node.getPropertyName (i);
                const auto* value = node.getPropertyPointer (name);
                writeProperty (name, value != nullptr ? *value : juce::var());
            }
        }

        auto* p = out.claim (maxCountBytes);
        p = putCount (p, node.getNumChildren());
        out.commit (p);
    }

private:
    /** The node's properties where it keeps them, or null to read them the long way.
        Nodes mostly have the names of the node before them, in the same order: when
        that one's first and last names are found in this node as far apart as its
        whole array, the first is at the start. Only otherwise is a name copied for
        the first one. */
    const NamedValue* propertiesOf (const juce::ValueTree& node, int numProperties)
    {
        if (numProperties == 0 || ! propertiesAreOneArray())
            return nullptr;

        if (previous != nullptr && numProperties == previousCount)
        {
            const auto* first = node.getPropertyPointer (previous[0].name);
            const auto* last = node.getPropertyPointer (previous[numProperties - 1].name);

            if (first != nullptr && last != nullptr
                 && reinterpret_cast<uintptr_t> (last) - reinterpret_cast<uintptr_t> (first) == (size_t) (numProperties - 1) * sizeof (NamedValue))
                return previous = namedValueOf (first);
        }

        const auto* first = node.getPropertyPointer (node.getPropertyName (0));

        if (first == nullptr)
            return nullptr;

        previousCount = numProperties;
        return previous = namedValueOf (first);
    }

    // The markers of juce::var's stream format.
    enum : char { intMarker = 1, trueMarker = 2, falseMarker = 3, doubleMarker = 4, textMarker = 5, int64Marker = 6 };

    static constexpr size_t maxCountBytes = 5;           // a compressed int
    static constexpr size_t maxFixedValueBytes = 11;     // count, marker and 8 bytes
    static constexpr size_t maxTextHeaderBytes = maxCountBytes + 1;
    // Names up to this long go in the same claim as their value.
    static constexpr size_t maxNameInClaim = maxClaimBytes / 2;

    /** As juce::OutputStream::writeCompressedInt. */
    static char* putCount (char* p, int value) noexcept
    {
        auto magnitude = value < 0 ? 0u - (unsigned int) value : (unsigned int) value;
        auto* header = p++;
        char numBytes = 0;

        while (magnitude > 0)
        {
            *p++ = (char) (juce::uint8) magnitude;
            magnitude >>= 8;
            ++numBytes;
        }

        *header = (char) (numBytes | (value < 0 ? 0x80 : 0));
        return p;
    }

    template <typename Number>
    static char* putLittleEndian (char* p, Number value) noexcept
    {
        static_assert (std::is_trivially_copyable_v<Number>);
        std::memcpy (p, &value, sizeof (Number));

       #if JUCE_BIG_ENDIAN
        std::reverse (p, p + sizeof (Number));
       #endif

        return p + sizeof (Number);
    }

    /** A name as juce::OutputStream::writeString writes it (its raw UTF-8 and zero),
        then a count. */
    void writeNameAndCount (const juce::Identifier& name, int count)
    {
        const auto nameBytes = names.bytesOf (name);
        const auto* text = name.getCharPointer().getAddress();

        if (nameBytes + maxCountBytes > maxClaimBytes)
        {
            out.write (text, nameBytes);
            auto* p = out.claim (maxCountBytes);
            out.commit (putCount (p, count));
            return;
        }

        auto* p = out.claim (nameBytes + maxCountBytes);
        copyBytes (p, text, nameBytes);
        out.commit (putCount (p + nameBytes, count));
    }

    void writeProperty (const juce::Identifier& name, const juce::var& value)
    {
        auto nameBytes = names.bytesOf (name);
        const auto* nameText = name.getCharPointer().getAddress();

        if (nameBytes > maxNameInClaim)
        {
            out.write (nameText, nameBytes);
            nameBytes = 0;
        }

        if (value.isString())
        {
            writeText (nameText, nameBytes, value);
            return;
        }

        auto* p = out.claim (nameBytes + maxFixedValueBytes);
        copyBytes (p, nameText, nameBytes);
        p += nameBytes;

        if (value.isDouble())
        {
            *p++ = 1; *p++ = 9; *p++ = doubleMarker;
            p = putLittleEndian (p, (double) value);
        }
        else if (value.isInt())
        {
            *p++ = 1; *p++ = 5; *p++ = intMarker;
            p = putLittleEndian (p, (juce::int32) (int) value);
        }
        else if (value.isBool())
        {
            *p++ = 1; *p++ = 1;
            *p++ = (bool) value ? trueMarker : falseMarker;
        }
        else if (value.isInt64())
        {
            *p++ = 1; *p++ = 9; *p++ = int64Marker;
            p = putLittleEndian (p, (juce::int64) value);
        }
        else if (value.isVoid())
        {
            *p++ = 0;
        }
        else
        {
            out.commit (p);
            value.writeToStream (out);
            return;
        }

        out.commit (p);
    }

    /** A text value as juce::var writes it: its length with the zero, plus one for the
        marker, then the marker and the text re-encoded as UTF-8 by
        juce::String::copyToUTF8. ASCII text is its own encoding and is copied as it is. */
    void writeText (const char* nameText, size_t nameBytes, const juce::var& value)
    {
        const auto text = value.toString(); // shares the text, copies no bytes
        const auto* raw = text.toRawUTF8();
        const auto rawLength = std::strlen (raw);
        const char* bytes = raw;
        size_t length = rawLength + 1;
        juce::HeapBlock<char> reencoded;

        if (! isAscii (raw, rawLength))
        {
            length = text.getNumBytesAsUTF8() + 1;
            reencoded.malloc (length);
            text.copyToUTF8 (reencoded.get(), length);
            bytes = reencoded.get();
        }

        const bool textInClaim = nameBytes + maxTextHeaderBytes + length <= maxClaimBytes;
        auto* p = out.claim (nameBytes + maxTextHeaderBytes + (textInClaim ? length : 0));
        copyBytes (p, nameText, nameBytes);
        p = putCount (p + nameBytes, (int) (length + 1));
        *p++ = textMarker;

        if (textInClaim)
        {
            copyBytes (p, bytes, length);
            out.commit (p + length);
        }
        else
        {
            out.commit (p);
            out.write (bytes, length);
        }
    }

    Destination& out;
    NameLengths names;
    juce::Identifier lastType;
    // The properties of the last node read in place (the tree keeps them meanwhile).
    const NamedValue* previous = nullptr;
    int previousCount = 0;
};
//==============================================================================
/*
    A large tree cut into pieces of the stream that are made on several threads at
    once and written in order. Making the bytes of a large project is mostly waiting
    for memory: its nodes, property arrays and texts lie all over the heap, and
    after other work they are no longer in any cache. Threads that each walk a part
    of the tree wait for memory side by side.

    The cut goes down the tree a level at a time: each node that has children becomes
    its header (type, properties, child count) and its children, until there are
    enough pieces that hold nodes below them. A node with very many children is cut
    into runs of its children instead. Headers and childless nodes are made by the
    calling thread as it reaches them; every other piece by a worker. Workers take
    the pieces in stream order and stay at most a window of pieces ahead of the
    calling thread, which copies each piece into the blocks as its turn comes.
*/
class ParallelTreeWriter
{
public:
    explicit ParallelTreeWriter (PipelinedBlockStream& destination) : out (destination) {}

    ~ParallelTreeWriter() { stopWorkers(); }

    /** Writes `tree` in pieces on several threads; false, with nothing written, when
        the tree is too small or too narrow for that to pay. */
    bool write (const juce::ValueTree& tree)
    {
        if (! cut (tree))
            return false;

        made = std::make_unique<std::atomic<bool>[]> (pieces.size());
        const auto numWorkers = juce::jlimit (1u, maxWorkers, std::thread::hardware_concurrency() - 1);

        for (unsigned i = 0; i < numWorkers; ++i)
            workers.emplace_back ([this] { work(); });

        NodeEncoder<PipelinedBlockStream> encoder (out);

        for (size_t i = 0; i < pieces.size() && ! out.hasFailed(); ++i)
        {
            auto& piece = pieces[i];

            if (piece.kind == Piece::header)
            {
                encoder.writeHeader (piece.node);
                continue;
            }

            if (piece.kind == Piece::leaf)
            {
                encoder.writeNode (piece.node);
                continue;
            }

            made[i].wait (false, std::memory_order_acquire);
            out.write (piece.bytes.data.get(), piece.bytes.size);
            piece.bytes.size = 0;

            {
                const std::lock_guard<std::mutex> lock (spareLock);
                spare.push_back (std::move (piece.bytes));
            }

            written.fetch_add (1, std::memory_order_release);
            written.notify_all();
        }

        stopWorkers();
        return true;
    }

private:
    struct Piece
    {
        enum Kind { header, leaf, whole, children };

        Kind kind;
        juce::ValueTree node;
        int first = 0, last = 0;    // children: the node's children [first, last)
        PieceBytes bytes;
    };

    static constexpr unsigned maxWorkers = 4;
    // Enough pieces for the workers to share evenly and to keep each piece small.
    static constexpr size_t wantedPieces = 512;
    static constexpr int maxRunsPerNode = 64;
    static constexpr int childrenLookedAt = 8;
    static constexpr int maxLevels = 16;
    // How far ahead of the writing the workers may be, in pieces: room for the others
    // to go on while one of them is held up.
    static constexpr size_t window = 128;

    static Piece pieceFor (const juce::ValueTree& node)
    {
        return { node.getNumChildren() > 0 ? Piece::whole : Piece::leaf, node };
    }

    /** Whether a whole piece is cut further: into runs of its children when it has
        very many, else into its children when they have children of their own (as
        far as the first few tell). Children without any would each be the calling
        thread's to write. */
    static bool cutsFurther (const Piece& piece)
    {
        if (piece.kind != Piece::whole)
            return false;

        const int numChildren = piece.node.getNumChildren();

        if (numChildren > maxRunsPerNode)
            return true;

        for (int i = 0; i < std::min (numChildren, childrenLookedAt); ++i)
            if (piece.node.getChild (i).getNumChildren() > 0)
                return true;

        return false;
    }

    /** Cuts the tree into pieces; false when it is not worth more than one thread. */
    bool cut (const juce::ValueTree& root)
    {
        pieces.push_back (pieceFor (root));

        for (int level = 0;; ++level)
        {
            const auto numShared = (size_t) std::count_if (pieces.begin(), pieces.end(), [] (const Piece& piece)
            {
                return piece.kind == Piece::whole || piece.kind == Piece::children;
            });

            if (numShared >= wantedPieces || level == maxLevels || std::none_of (pieces.begin(), pieces.end(), cutsFurther))
            {
                // A small tree comes apart into headers and childless nodes first.
                if (numShared < 2)
                    return false;

                for (size_t i = 0; i < pieces.size(); ++i)
                    if (pieces[i].kind == Piece::whole || pieces[i].kind == Piece::children)
                        shared.push_back (i);

                return true;
            }

            std::vector<Piece> next;
            next.reserve (pieces.size() * 2);

            for (auto& piece : pieces)
            {
                if (! cutsFurther (piece))
                {
                    next.push_back (std::move (piece));
                    continue;
                }

                const int numChildren = piece.node.getNumChildren();
                next.push_back ({ Piece::header, piece.node });

                if (numChildren <= maxRunsPerNode)
                {
                    for (int i = 0; i < numChildren; ++i)
                        next.push_back (pieceFor (piece.node.getChild (i)));
                }
                else
                {
                    const int run = (numChildren + maxRunsPerNode - 1) / maxRunsPerNode;

                    for (int first = 0; first < numChildren; first += run)
                        next.push_back ({ Piece::children, piece.node, first, std::min (numChildren, first + run) });
                }
            }

            pieces.swap (next);
        }
    }

    void work()
    {
        PieceBuffer buffer (stop);
        NodeEncoder<PieceBuffer> encoder (buffer);

        for (;;)
        {
            const auto turn = nextShared.fetch_add (1, std::memory_order_relaxed);

            if (turn >= shared.size())
                return;

            // At most a window ahead of the writing.
            for (auto done = written.load (std::memory_order_acquire); turn >= done + window; done = written.load (std::memory_order_acquire))
            {
                if (stop.load (std::memory_order_relaxed))
                    return;

                written.wait (done, std::memory_order_acquire);
            }

            if (stop.load (std::memory_order_relaxed))
                return;

            {
                const std::lock_guard<std::mutex> lock (spareLock);

                if (! spare.empty())
                {
                    buffer.exchange (spare.back());
                    spare.pop_back();
                }
            }

            const auto index = shared[turn];
            auto& piece = pieces[index];

            if (piece.kind == Piece::whole)
                encoder.writeNode (piece.node);
            else
                for (int i = piece.first; i < piece.last; ++i)
                    encoder.writeNode (piece.node.getChild (i));

            buffer.exchange (piece.bytes);
            made[index].store (true, std::memory_order_release);
            made[index].notify_one();
        }
    }

    void stopWorkers()
    {
        stop.store (true, std::memory_order_relaxed);
        // Wakes the workers waiting for their turn; they find the stop.
        written.fetch_add (window, std::memory_order_release);
        written.notify_all();

        for (auto& worker : workers)
            worker.join();

        workers.clear();
    }

    PipelinedBlockStream& out;
    std::vector<Piece> pieces;
    std::vector<size_t> shared;     // the pieces the workers make, in stream order
    std::unique_ptr<std::atomic<bool>[]> made;

    std::atomic<bool> stop { false };
    std::atomic<size_t> nextShared { 0 }, written { 0 };
    std::mutex spareLock;
    std::vector<PieceBytes> spare;
    std::vector<std::thread> workers;
};
} // namespace

bool ProjectTreeStream::writeTree (const juce::ValueTree& tree, juce::OutputStream& output)
{
    PipelinedBlockStream blocks (output);

    if (! tree.isValid())
        tree.writeToStream (blocks);
    else if (! ParallelTreeWriter (blocks).write (tree))
        NodeEncoder<PipelinedBlockStream> (blocks).writeNode (tree);

    return blocks.finish();
}
