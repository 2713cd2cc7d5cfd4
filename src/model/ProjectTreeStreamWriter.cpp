// ProjectTreeStream's writing side (writeTree): the node encoder and the streams that
// overlap making the bytes with writing them. The reading side is ProjectTreeStream.cpp.

#include "model/ProjectTreeStream.h"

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
