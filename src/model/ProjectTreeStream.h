#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <cstdint>
#include <memory>

//==============================================================================
/**
    Reads a project tree from bytes that come from outside the process: project
    files, recovery copies, blocks of the tree mirror; and writes a whole project
    tree in the same format.

    The bytes are JUCE's binary ValueTree stream, as written by
    juce::ValueTree::writeToStream (node type, property count, each property as a
    name and a juce::var stream value, child count, children in order). The reader
    lives here because juce::ValueTree::readFromStream trusts its input: it reserves
    storage for whatever child count it reads, builds arrays and binary blocks of
    any claimed size, recurses without limit and returns half-read trees. writeTree
    writes the bytes juce::ValueTree::writeToStream would, a node per write instead of
    several writes per property, and overlaps making them with the writes to the file.

    This reader
    - checks every count and length against the bytes that remain before it
      allocates anything for it, so the work and memory stay proportional to the
      input;
    - nests trees and array values at most maxNestingDepth levels deep;
    - gives an invalid tree, never a partial one, for an empty stream, a stream that
      ends before the root tree is complete, and any content a writer could not
      have produced (empty names, negative counts, fixed-size values of the wrong
      size, array values whose elements overrun their length) and names or texts
      that are not well-formed UTF-8 (StrictUtf8).

    Value kinds the writer does not know are read as an empty var and skipped, as
    JUCE does. Bytes after the root tree are left unread.
*/
class ProjectTreeStream
{
public:
    /** Deepest nesting accepted: the root tree is level 1; each child tree and each
        array value adds one level. Real projects stay far below it. */
    static constexpr int maxNestingDepth = 256;

    /** Reads one tree from the start of `data`. On success, `bytesUsed` (when given)
        receives the length of the tree's bytes; on failure the result is invalid. */
    static juce::ValueTree readTree (const void* data, size_t numBytes, size_t* bytesUsed = nullptr);

    /** Reads one tree from the stream's current position to its end. On success the
        stream is left just after the tree when it can be repositioned; on failure
        the result is invalid and the position is unspecified. */
    static juce::ValueTree readTree (juce::InputStream& input);

    /** Writes `tree` to `output` as juce::ValueTree::writeToStream does. The bytes
        are gathered in blocks of writeBlockSize; once the first block is full they
        are handed to `output` on a thread of this call while the next block is
        filled, so `output` must not be used elsewhere meanwhile. A large tree is
        cut into parts whose bytes are made on several threads of this call at once
        and put in order. Once a write has failed nothing more is written. Returns
        false when a write to `output` failed. The tree must not change during the
        call: no thread may edit it meanwhile. */
    static bool writeTree (const juce::ValueTree& tree, juce::OutputStream& output);

    /** Bytes gathered before they are handed to the output stream. */
    static constexpr size_t writeBlockSize = 1 << 20;

    //==============================================================================
    /**
        A cursor over a block of bytes in the tree stream format. Every read returns
        false, and leaves its output untouched, when the bytes are short or
        malformed; the cursor is then no longer meaningful.
    */
    class Reader
    {
    public:
        Reader (const void* data, size_t numBytes) noexcept;
        ~Reader();

        bool readByte (uint8_t& result) noexcept;

        /** An int as written by juce::OutputStream::writeCompressedInt. */
        bool readCompressedInt (int& result) noexcept;

        /** A zero-terminated, non-empty name (node type or property name). */
        bool readName (juce::Identifier& result);

        /** One value as written by juce::var::writeToStream. `depth` is the
            nesting level of the tree that holds the value. */
        bool readValue (juce::var& result, int depth);

        /** One tree with its properties and children; `depth` is its nesting level
            (1 for a root). */
        bool readTree (juce::ValueTree& result, int depth = 1);

        size_t getPosition() const noexcept { return position; }
        size_t getNumBytesRemaining() const noexcept { return size - position; }
        bool isExhausted() const noexcept { return position == size; }

    private:
        struct NameCache;

        bool readNode (juce::ValueTree& result, int depth);
        bool readChildren (juce::ValueTree& parent, int depth);

        const uint8_t* bytes;
        size_t size;
        size_t position = 0;

        // Names already read, by their bytes: a project repeats a few dozen names
        // hundreds of thousands of times. Made at the first name.
        std::unique_ptr<NameCache> names;
    };
};
