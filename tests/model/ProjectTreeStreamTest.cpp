/*
 * Holds a project tree reader and writer to the byte format of juce::ValueTree, with JUCE's own
 * reader and writer as the reference. On the reading side, streams from JUCE or put together by
 * hand go through ProjectTreeStream::readTree, and the result is compared with JUCE's reading,
 * written out again and compared byte for byte, or expected to be invalid. On the writing side,
 * ProjectTreeStream::writeTree must give the bytes that streamBytes gets from JUCE for the same
 * tree. A stream that fails halfway checks how the writer gives up. Random input for the reader
 * comes from fixed seeds, so a failure can be repeated.
 */
#include "model/ProjectTreeStream.h"
#include "model/RandomTrees.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using random_trees::streamBytes;

namespace
{
// Goes through the in-memory overload; the overload that takes a stream is covered by the test
// that reads from a file.
juce::ValueTree readOurs (const juce::MemoryBlock& bytes)
{
    return ProjectTreeStream::readTree (bytes.getData(), bytes.getSize());
}

// A failing ASSERT leaves this helper, not the test that called it, so a loop over seeds goes on
// to the next seed. It also needs the return type to stay void.
void expectSameAsJuceReader (const juce::MemoryBlock& bytes)
{
    const auto ours = readOurs (bytes);
    const auto theirs = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());

    ASSERT_TRUE (ours.isValid());
    EXPECT_TRUE (ours.isEquivalentTo (theirs));
    // Byte equality also holds value kinds and property order to account.
    EXPECT_EQ (streamBytes (ours), bytes);
}

// Builds streams by hand, for content a writer would never produce.
struct Bytes
{
    juce::MemoryOutputStream out;

    // Writes the terminating zero too, because names and texts in the format end with one: "ab"
    // becomes 61 62 00.
    Bytes& text (const char* s)            { out.write (s, std::strlen (s) + 1); return *this; }
    // JUCE's compressed int is a byte holding the number of bytes that follow, with its top bit
    // set for a negative value, then the magnitude from the low byte up. 0 is 00, 300 is 02 2c 01
    // and -5 is 81 05.
    Bytes& count (int n)                   { out.writeCompressedInt (n); return *this; }
    // One bare byte, for value markers and for compressed ints that count() cannot produce.
    Bytes& byte (int b)                    { out.writeByte ((char) b); return *this; }
    // Appends the bytes as they are, with no size in front.
    Bytes& raw (const juce::MemoryBlock& b) { out << b; return *this; }
    juce::MemoryBlock block() const        { return out.getMemoryBlock(); }
};

// A chain of `levels` trees, each the only child of the one before.
juce::MemoryBlock nestedTrees (int levels)
{
    // A node is its type, a property count, the properties, a child count and the children, with
    // no end mark. A chain is therefore just the nodes one after the other: levels = 3 gives n 0
    // 1, n 0 1, n 0 0. The loop builds even 100000 levels without any recursion of its own.
    Bytes b;

    for (int i = 1; i < levels; ++i)
        b.text ("n").count (0).count (1);

    b.text ("n").count (0).count (0);
    return b.block();
}

// A root with one property holding arrays nested `levels` deep.
juce::MemoryBlock nestedArrays (int levels)
{
    // A value starts with its own size, so the arrays are built from the inside out: the finished
    // inner value becomes the payload of the next array around it.
    juce::MemoryBlock value;
    value.append ("\0", 1);  // the innermost element: an empty value

    for (int i = 0; i < levels; ++i)
    {
        Bytes payload;
        payload.count (1).raw (value);
        Bytes wrapped;
        // The size covers the marker byte 7 as well as the payload, hence the 1. On the first
        // level the payload is 01 01 00, a count of one and the empty value, and the whole array
        // comes out as 01 04 07 01 01 00.
        wrapped.count (1 + (int) payload.block().getSize()).byte (7).raw (payload.block());
        value = wrapped.block();
    }

    return Bytes().text ("masterNode").count (1).text ("a").raw (value).count (0).block();
}
} // namespace

//==============================================================================
TEST (ProjectTreeStream, ReadsWhatJuceWritesAsJuceReadsIt)
{
    expectSameAsJuceReader (streamBytes (random_trees::richTree()));

    for (int seed = 1; seed <= 40; ++seed)
    {
        // Puts the seed into the failure message, since the checks sit in a helper that does not
        // know it.
        SCOPED_TRACE (seed);
        juce::Random random (seed);
        expectSameAsJuceReader (streamBytes (random_trees::randomTree (random)));
    }
}

TEST (ProjectTreeStream, ManyDistinctNamesReadBackAsTheyWereWritten)
{
    // More names than the reader keeps at hand, mixed so that they push each other out.
    juce::ValueTree root ("masterNode");
    juce::Random random (5);

    for (int n = 0; n < 40; ++n)
    {
        juce::ValueTree child ("n" + juce::String (random.nextInt (600)));

        // A name drawn twice for one child overwrites the earlier value. A child can therefore end
        // up with fewer than 60 properties, and the stream has no repeated name within a node.
        for (int p = 0; p < 60; ++p)
            child.setProperty ("p" + juce::String (random.nextInt (3000)), p, nullptr);

        root.appendChild (child, nullptr);
    }

    expectSameAsJuceReader (streamBytes (root));
}

TEST (ProjectTreeStream, EveryTruncationGivesAnInvalidTree)
{
    const auto bytes = streamBytes (random_trees::richTree());

    // Stops one short of the full size, which would be a valid tree. The longest prefix lacks just
    // the zero child count of the last node, so even one missing byte at the very end has to be
    // noticed.
    for (size_t length = 0; length < bytes.getSize(); ++length)
        ASSERT_FALSE (ProjectTreeStream::readTree (bytes.getData(), length).isValid()) << "prefix of " << length << " bytes";

    EXPECT_FALSE (ProjectTreeStream::readTree (nullptr, 0).isValid());
}

// Holds for these seeds, not for random bytes in general: the four bytes 61 00 00 00 are a
// complete tree of type "a". Other seeds, or another way of drawing the bytes, can turn up a valid
// tree by chance.
TEST (ProjectTreeStream, RandomBytesGiveAnInvalidTree)
{
    for (int seed = 1; seed <= 200; ++seed)
    {
        juce::Random random (seed);
        // The end of a JUCE range is excluded, so the block has 1 to 4095 bytes and is never
        // empty.
        juce::MemoryBlock bytes ((size_t) random.nextInt ({ 1, 4096 }));
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        EXPECT_FALSE (readOurs (bytes).isValid()) << "seed " << seed;
    }
}

// A random tail may happen to parse, so validity is left open here. What counts is that an
// accepted tree is stable: written, read and written again, it must give the same bytes. It would
// not if the reader let in something that changes on the way through a stream.
TEST (ProjectTreeStream, RandomBytesAfterAValidHeaderNeverGiveAnUnstableTree)
{
    for (int seed = 1; seed <= 500; ++seed)
    {
        juce::Random random (seed);
        juce::MemoryBlock tail ((size_t) random.nextInt ({ 1, 512 }));
        random.fillBitsRandomly (tail.getData(), tail.getSize());
        // The type is complete, so the random bytes begin at the property count and get to the
        // handling of counts, names and values.
        const auto bytes = Bytes().text ("masterNode").raw (tail).block();

        if (const auto tree = readOurs (bytes); tree.isValid())
        {
            const auto written = streamBytes (tree);
            EXPECT_EQ (streamBytes (readOurs (written)), written) << "seed " << seed;
        }
    }
}

// Several counts and sizes here claim far more than the bytes behind them, so a reader that
// reserved memory by them would ask for gigabytes before it met the end. Refusal covers the whole
// stream: a good root with one bad part inside still has to give an invalid tree.
TEST (ProjectTreeStream, HostileOrMalformedContentGivesAnInvalidTree)
{
    // The largest int, which count() writes as 04 ff ff ff 7f.
    const int huge = 0x7fffffff;

    // In a hand-built value, the first number is its size including the marker, then comes the
    // marker: 1 int, 4 double, 5 text, 7 array, 8 binary. In "array overrunning its size", size 2
    // leaves one byte after the marker, while the element count alone takes two, 01 01. A 4
    // followed by four ff bytes is a compressed int of 2^32 - 1, spelled out byte by byte because
    // count() takes an int.
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
    } cases[] = {
        { "child count of 2^31 - 1",    Bytes().text ("masterNode").count (0).count (huge).text ("a").count (0).count (0).block() },
        { "property count of 2^31 - 1", Bytes().text ("masterNode").count (huge).text ("a").count (0).count (0).block() },
        { "negative child count",       Bytes().text ("masterNode").count (0).count (-1).block() },
        { "negative property count",    Bytes().text ("masterNode").count (-3).count (0).block() },
        { "array of 2^31 - 1 elements", Bytes().text ("masterNode").count (1).text ("a").count (6).byte (7).count (huge).count (0).block() },
        { "array overrunning its size", Bytes().text ("masterNode").count (1).text ("a").count (2).byte (7).count (1).byte (5).byte (1).count (0).block() },
        { "binary block of 2 GB",       Bytes().text ("masterNode").count (1).text ("a").count (huge).byte (8).text ("xyz").block() },
        { "text of 2 GB",               Bytes().text ("masterNode").count (1).text ("a").count (huge).byte (5).text ("xyz").block() },
        { "negative value size",        Bytes().text ("masterNode").count (1).text ("a").count (-5).byte (1).count (0).block() },
        { "int of two bytes",           Bytes().text ("masterNode").count (1).text ("a").count (3).byte (1).byte (1).byte (2).count (0).block() },
        { "double of four bytes",       Bytes().text ("masterNode").count (1).text ("a").count (5).byte (4).count (0).count (0).block() },
        { "compressed int of 5 bytes",  Bytes().text ("masterNode").byte (5).byte (1).byte (0).byte (0).byte (0).byte (0).count (0).block() },
        { "count above 2^31 - 1",       Bytes().text ("masterNode").byte (4).byte (0xff).byte (0xff).byte (0xff).byte (0xff).count (0).block() },
        { "empty property name",        Bytes().text ("masterNode").count (1).text ("").count (0).count (0).block() },
        { "empty child type",           Bytes().text ("masterNode").count (0).count (1).text ("").count (0).count (0).block() },
        { "name without its zero",      Bytes().text ("masterNode").count (1).byte ('a').byte ('b').block() },
        { "trees nested 257 deep",      nestedTrees (ProjectTreeStream::maxNestingDepth + 1) },
        { "trees nested 100000 deep",   nestedTrees (100000) },
        { "arrays nested 3000 deep",    nestedArrays (3000) },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (readOurs (c.bytes).isValid()) << c.name;
}

TEST (ProjectTreeStream, AcceptsNestingUpToTheLimit)
{
    const auto deepest = readOurs (nestedTrees (ProjectTreeStream::maxNestingDepth));
    ASSERT_TRUE (deepest.isValid());

    // The root is level 1, and each step down adds one. Counting the levels shows that the chain
    // came back whole, which validity alone would not.
    int levels = 1;
    for (auto node = deepest; node.getNumChildren() > 0; node = node.getChild (0))
        ++levels;

    EXPECT_EQ (levels, ProjectTreeStream::maxNestingDepth);
    // The root node uses up one level of the same allowance, so arrays can go one less deep than
    // trees. A root around maxNestingDepth - 1 arrays sits exactly at the limit, and one more
    // array goes past it.
    EXPECT_TRUE (readOurs (nestedArrays (ProjectTreeStream::maxNestingDepth - 1)).isValid());
    EXPECT_FALSE (readOurs (nestedArrays (ProjectTreeStream::maxNestingDepth)).isValid());
}

TEST (ProjectTreeStream, KeepsBadUtf8AsReplacementCharacters)
{
    // Bad bytes are replaced one for one: the overlong c0 af gives two replacement characters, ef
    // bf bd each, and the cut-off e2 99 gives two as well. A literal such as "a\xff" "b" is split
    // because a hex escape takes in all hex digits that follow, and b is one.
    const struct
    {
        const char* stored;
        const char* read;
    } cases[] = {
        { "plain",                  "plain" },
        { "caf\xc3\xa9",            "caf\xc3\xa9" },
        { "\xf0\x9f\x8e\xb8",       "\xf0\x9f\x8e\xb8" },
        { "a\xff" "b",              "a\xef\xbf\xbd" "b" },
        { "\xc0\xaf",               "\xef\xbf\xbd\xef\xbf\xbd" },         // overlong "/"
        { "\xc1\x97\xc1\x97",       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // overlong pairs
        { "\xed\xa0\x80",           "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // a surrogate
        { "end\xe2\x99",            "end\xef\xbf\xbd\xef\xbf\xbd" },      // cut-off sequence
    };

    for (const auto& c : cases)
    {
        const auto length = (int) std::strlen (c.stored);
        // The stored text goes in twice, as the value of v and as a property name, since both must
        // be repaired alike. The size of the value is the text, its zero and the marker: 5 + 2 = 7
        // for "plain". The second property is a bare true, which is size 1 and marker 2 with no
        // payload.
        const auto bytes = Bytes().text ("masterNode").count (2)
                               .text ("v").count (length + 2).byte (5).text (c.stored)
                               .text (c.stored).count (1).byte (2)
                               .count (0).block();

        const auto tree = readOurs (bytes);
        ASSERT_TRUE (tree.isValid()) << c.stored;

        const auto expected = juce::String::fromUTF8 (c.read);
        EXPECT_EQ (tree["v"].toString(), expected);
        EXPECT_TRUE (tree.hasProperty (juce::Identifier (expected)));

        // What was repaired once reads back unchanged.
        EXPECT_EQ (streamBytes (readOurs (streamBytes (tree))), streamBytes (tree));
    }
}

// The writer never repeats a property name within a node; a damaged file that does
// keeps the first value of each name, and the names in their first order.
TEST (ProjectTreeStream, ARepeatedPropertyNameKeepsItsFirstValue)
{
    // Found by fuzzing: a name repeated with empty binary values, cut off after it.
    juce::MemoryBlock cutOff;
    cutOff.loadFromHexString ("ff000108080808650001010865000101080800010108080001010808");
    EXPECT_FALSE (readOurs (cutOff).isValid());

    // The same properties, complete.
    const auto emptyBinaries = Bytes().text ("\xff").count (4)
                                   .text ("\b\b\be").count (1).byte (8)
                                   .text ("e").count (1).byte (8)
                                   .text ("\b\b").count (1).byte (8)
                                   .text ("\b\b").count (1).byte (8)
                                   .count (0).block();
    const auto tree = readOurs (emptyBinaries);
    ASSERT_TRUE (tree.isValid());
    // Four properties go in, and the name made of two backspaces comes twice, which leaves three.
    // Size 1 is the marker alone, so these binary values have no data.
    EXPECT_EQ (tree.getNumProperties(), 3);

    const auto mixed = Bytes().text ("masterNode").count (4)
                           .text ("a").count (5).byte (1).byte (1).byte (0).byte (0).byte (0)
                           .text ("b").count (3).byte (5).text ("x")
                           .text ("a").count (5).byte (1).byte (2).byte (0).byte (0).byte (0)
                           .text ("a").count (1).byte (8)
                           .count (0).block();
    // Of the three values for "a", int 1, int 2 and an empty binary, the first stays together with
    // its kind, and "b" stays second.
    const auto kept = readOurs (mixed);
    ASSERT_TRUE (kept.isValid());
    ASSERT_EQ (kept.getNumProperties(), 2);
    EXPECT_EQ (kept.getPropertyName (0).toString(), "a");
    EXPECT_TRUE (kept["a"].isInt());
    EXPECT_EQ ((int) kept["a"], 1);
    EXPECT_EQ (kept["b"].toString(), "x");

    // What was read writes and reads back unchanged.
    EXPECT_EQ (streamBytes (readOurs (streamBytes (kept))), streamBytes (kept));
}

// The reader has to leave the stream right behind the tree, however it fetches its bytes, so that
// a caller can go on reading whatever follows.
TEST (ProjectTreeStream, ReadsOneTreeFromAFileAndStopsAfterIt)
{
    const auto folder = testing_support::freshFolder ("stream");
    const auto file = folder.getChildFile ("project.qvp");
    const auto tree = random_trees::richTree();
    const auto bytes = streamBytes (tree);

    {
        // A FileOutputStream appends to a file that exists, so the folder must start out without
        // this one. The enclosing block closes the stream before the file is read, which gets
        // buffered bytes to disk.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        tree.writeToStream (out);
        out.writeString ("after the tree");
    }

    juce::FileInputStream in (file);
    ASSERT_TRUE (in.openedOk());
    const auto read = ProjectTreeStream::readTree (in);
    EXPECT_TRUE (read.isEquivalentTo (tree));
    EXPECT_EQ (in.getPosition(), (juce::int64) bytes.getSize());
    EXPECT_EQ (in.readString(), "after the tree");

    const auto empty = folder.getChildFile ("empty.qvp");
    ASSERT_TRUE (empty.create().wasOk());
    juce::FileInputStream emptyIn (empty);
    EXPECT_FALSE (ProjectTreeStream::readTree (emptyIn).isValid());
}

//==============================================================================
namespace
{
// A tree of several write blocks, with a value larger than a block among its nodes.
juce::ValueTree treeOfManyBlocks()
{
    auto root = random_trees::richTree();
    juce::ValueTree items ("contentSet");

    for (int i = 0; i < 20000; ++i)
        items.appendChild (juce::ValueTree ("audioFileNode", { { "name", "Take " + juce::String (i) },
                                                               { "startTicks", i * 480 },
                                                               { "startSeconds", i * 0.5 } }), nullptr);

    // More than two blocks long, so the value spans at least one whole block wherever it starts.
    juce::MemoryBlock large (ProjectTreeStream::writeBlockSize * 2 + 12345);
    juce::Random (3).fillBitsRandomly (large.getData(), large.getSize());
    // A ValueTree refers to a shared node, so setting the property through the temporary from
    // getChild changes the node inside items.
    items.getChild (7000).setProperty ("waveform", large, nullptr);

    root.appendChild (items, nullptr);
    return root;
}

// A project's shape, broad enough to be written in pieces on several threads: lanes
// of sets of items (some with children of their own and values of every kind),
// childless nodes between them, and a node of more children than one piece takes.
juce::ValueTree projectShapedTree()
{
    juce::Random random (11);
    juce::ValueTree root ("masterNode", { { "projectName", "Shape" }, { "windowWidth", 1400 } });
    root.appendChild (juce::ValueTree ("projectSettings"), nullptr);
    juce::ValueTree timeline ("timelineNode", { { "positionS", 1.5 } });
    juce::ValueTree lanes ("regularTracksNode");

    // 12 lanes of 9 sets of 40 items make 4320 items.
    for (int lane = 0; lane < 12; ++lane)
    {
        juce::ValueTree track ("audioTrackNode", { { "name", "Lane " + juce::String (lane) }, { "height", 60 } });
        juce::ValueTree sets ("contentSets");

        for (int set = 0; set < 9; ++set)
        {
            juce::ValueTree contentSet ("contentSet", { { "setIndex", set } });

            for (int i = 0; i < 40; ++i)
            {
                // juce::Uuid does not draw from the seeded random, so two calls of this function
                // give trees with different bytes. Outputs can be compared only for one and the
                // same tree.
                juce::ValueTree item ("audioFileNode", { { "guid", juce::Uuid().toString() },
                                                         { "name", juce::String::fromUTF8 ("Take \xc3\xa9 ") + juce::String (i) },
                                                         { "startTicks", (juce::int64) i * 480 },
                                                         { "startSeconds", random.nextDouble() },
                                                         { "muted", i % 3 == 0 } });
                // Sets 0 and 7 start with an item that has a child, the others do not.
                if ((i + set) % 7 == 0)
                    item.appendChild (juce::ValueTree ("fadePoint", { { "levels", juce::Array<juce::var> { 0.5, "x", 2 } } }), nullptr);

                contentSet.appendChild (item, nullptr);
            }

            sets.appendChild (contentSet, nullptr);
        }

        // The sets go in before laneOptions because the waveform below is placed through getChild
        // (0) of a track, which has to be the node of sets.
        track.appendChild (sets, nullptr);
        track.appendChild (juce::ValueTree ("laneOptions"), nullptr);
        lanes.appendChild (track, nullptr);
    }

    juce::ValueTree markers ("markers");
    for (int i = 0; i < 3000; ++i)
        markers.appendChild (juce::ValueTree ("marker", { { "timeS", i * 0.25 } }), nullptr);

    juce::MemoryBlock waveform (70000);
    random.fillBitsRandomly (waveform.getData(), waveform.getSize());
    // Lane 5, its sets, set 3, item 9. That item has no child, as (9 + 3) % 7 is 5. The 70000
    // bytes make this set much heavier than its neighbours.
    lanes.getChild (5).getChild (0).getChild (3).getChild (9).setProperty ("waveform", waveform, nullptr);

    timeline.appendChild (juce::ValueTree ("gridComponentNode"), nullptr);
    timeline.appendChild (lanes, nullptr);
    timeline.appendChild (markers, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

// Takes `capacity` bytes, then fails every write; counts the writes.
struct FailingStream : juce::OutputStream
{
    explicit FailingStream (size_t bytes) : capacity (bytes) {}

    bool write (const void*, size_t numBytes) override
    {
        // Counts the call even if nothing is accepted, so that attempts after the first failure
        // show up.
        ++writes;
        // taken never passes capacity, so the unsigned subtraction cannot wrap. With a capacity of
        // 10, a first write of 8 bytes succeeds, a second one takes 2 and returns false, and later
        // ones take nothing.
        const auto accepted = juce::jmin (numBytes, capacity - taken);
        taken += accepted;
        return accepted == numBytes;
    }

    void flush() override {}
    // Refuses to seek, so a writer cannot go back to fill in a size or count.
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return (juce::int64) taken; }

    size_t capacity, taken = 0;
    int writes = 0;
};
} // namespace

TEST (ProjectTreeStream, WritesWhatJuceWritesInOneBlockOrMany)
{
    juce::Random random (17);

    // JUCE has bytes for an invalid tree too, an empty type and two zero counts, and the writer
    // has to give those rather than nothing.
    const struct
    {
        const char* name;
        juce::ValueTree tree;
    } cases[] = {
        { "rich tree",      random_trees::richTree() },
        { "random tree",    random_trees::randomTree (random) },
        { "invalid tree",   juce::ValueTree() },
        { "many blocks",    treeOfManyBlocks() },
        { "project shape",  projectShapedTree() },
    };

    for (const auto& c : cases)
    {
        juce::MemoryOutputStream out;
        EXPECT_TRUE (ProjectTreeStream::writeTree (c.tree, out)) << c.name;
        EXPECT_EQ (out.getMemoryBlock(), streamBytes (c.tree)) << c.name;
    }
}

// Each case is one node holding the values or names the writer has its own paths
// for: every value kind, texts around the sizes it copies in one piece, names and
// texts longer than a piece, text held as non-ASCII UTF-8, more distinct names than
// it keeps lengths for, and nodes sharing their property names in other orders.
TEST (ProjectTreeStream, WritesEveryValueKindAndSizeAsJuceDoes)
{
    // The copies are at least as long as asked and are then cut: 33 makes four copies, 40
    // characters, and keeps 33, while 0 makes one copy and keeps none of it.
    const auto text = [] (int length) { return juce::String::repeatedString ("abcdefghij", length / 10 + 1).substring (0, length); };
    const auto treeWith = [] (std::initializer_list<juce::NamedValueSet::NamedValue> properties)
    {
        return juce::ValueTree ("audioFileNode", properties);
    };

    juce::ValueTree asciiTexts ("contentSet");
    for (int length : { 0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 4085, 4090, 4096, 70000 })
        asciiTexts.appendChild (treeWith ({ { "name", text (length) } }), nullptr);

    juce::ValueTree unicodeTexts ("contentSet");
    // The same text serves as a value and as a property name, so multi-byte characters pass
    // through both.
    for (const char* utf8 : { "\xc3\xa9", "caf\xc3\xa9", "\xe2\x99\xaa Ch\xc3\xb6r \xf0\x9f\x8e\xb8", "abcdefgh\xc3\xa9" })
        unicodeTexts.appendChild (treeWith ({ { "name", juce::String::fromUTF8 (utf8) },
                                              { juce::String::fromUTF8 (utf8), 1 } }), nullptr);
    unicodeTexts.appendChild (treeWith ({ { "name", juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 5000) } }), nullptr);

    // Text that came in as bytes which are not UTF-8 keeps them in the String: JUCE
    // writes it decoded and encoded again, not as held. (Only bytes that decode to at
    // least as many bytes as they take: JUCE sizes such a String by its decoding.)
    juce::ValueTree malformedTexts ("contentSet");
    for (const char* bytes : { "ab\xff" "cd", "\xe2\x99", "x\xc3y" })
        malformedTexts.appendChild (treeWith ({ { "name", juce::String (juce::CharPointer_UTF8 (bytes)) } }), nullptr);

    juce::ValueTree manyNames ("contentSet");
    // Names that come up once alternate with a cycle of seven, a0 to a6, so a recurring name is
    // looked for again after new ones have come in between.
    for (int i = 0; i < 5000; ++i)
        manyNames.appendChild (treeWith ({ { juce::Identifier ("distinct" + juce::String (i)), i },
                                           { juce::Identifier ("a" + juce::String (i % 7)), i * 0.5 } }), nullptr);

    // The same names in every order and count: the writer reuses what it learnt of
    // one node's names for the next.
    juce::ValueTree shuffled ("contentSet");
    const juce::Identifier names[] = { "guid", "name", "color", "startTicks" };
    // Nodes 0 to 15 get one name, 16 to 31 two, 32 to 47 three and 48 to 63 four. Node 17 holds
    // name = 170 and color = 171, node 18 color = 180 and startTicks = 181, so whatever was
    // remembered for the first position no longer fits the next node.
    for (int i = 0; i < 64; ++i)
    {
        juce::ValueTree item ("audioFileNode");
        // Runs of equal counts, each node's names turned one place against the last.
        for (int j = 0; j < 1 + (i / 16) % 4; ++j)
            item.setProperty (names[(i + j) % 4], i * 10 + j, nullptr);
        shuffled.appendChild (item, nullptr);
    }

    juce::MemoryBlock block (ProjectTreeStream::writeBlockSize + 7);
    juce::Random (5).fillBitsRandomly (block.getData(), block.getSize());

    const struct
    {
        const char* name;
        juce::ValueTree tree;
    } cases[] = {
        { "type alone",        juce::ValueTree ("masterNode") },
        { "void",              treeWith ({ { "nothing", juce::var() } }) },
        { "ints",              treeWith ({ { "zero", 0 }, { "one", 1 }, { "min", std::numeric_limits<int>::min() },
                                           { "max", std::numeric_limits<int>::max() }, { "negative", -300 } }) },
        { "int64s",            treeWith ({ { "zero", (juce::int64) 0 }, { "min", std::numeric_limits<juce::int64>::min() },
                                           { "max", std::numeric_limits<juce::int64>::max() } }) },
        { "doubles",           treeWith ({ { "zero", 0.0 }, { "negativeZero", -0.0 }, { "nan", std::nan ("") },
                                           { "infinity", std::numeric_limits<double>::infinity() }, { "third", 1.0 / 3.0 } }) },
        { "bools",             treeWith ({ { "on", true }, { "off", false } }) },
        { "binary",            treeWith ({ { "empty", juce::MemoryBlock() }, { "larger than a block", block } }) },
        { "arrays",            treeWith ({ { "empty", juce::Array<juce::var>() },
                                           { "nested", juce::Array<juce::var> { 1, "two", juce::var (juce::Array<juce::var> { 3.0, juce::var() }) } } }) },
        { "ascii texts",       asciiTexts },
        { "unicode texts",     unicodeTexts },
        { "malformed texts",   malformedTexts },
        { "long names",        treeWith ({ { juce::Identifier (text (3000)), 1 }, { juce::Identifier (text (5000)), "x" },
                                           { juce::Identifier (text (2040)), text (2040) } }) },
        { "long type",         juce::ValueTree (juce::Identifier (text (5000))) },
        { "many names",        manyNames },
        { "shared names",      shuffled },
    };

    // The comparison is by bytes, which tells -0.0 from 0.0 and lets a NaN match itself. Comparing
    // the values would do neither.
    for (const auto& c : cases)
    {
        juce::MemoryOutputStream out;
        EXPECT_TRUE (ProjectTreeStream::writeTree (c.tree, out)) << c.name;
        EXPECT_EQ (out.getMemoryBlock(), streamBytes (c.tree)) << c.name;
    }
}

TEST (ProjectTreeStream, AFailedWriteIsReportedAndNothingMoreIsWritten)
{
    for (const auto& tree : { random_trees::richTree(), treeOfManyBlocks(), projectShapedTree() })
    {
        const auto size = streamBytes (tree).getSize();
        SCOPED_TRACE (std::to_string (size) + " bytes");

        // Half the size puts the failure inside the tree, whatever its shape.
        FailingStream out (size / 2);
        EXPECT_FALSE (ProjectTreeStream::writeTree (tree, out));
        // The part of the failing write that still fits is taken, so the stream ends up exactly
        // full.
        EXPECT_EQ (out.taken, size / 2);
        // Expects the writer to hand over blocks of writeBlockSize bytes. If half the size is 2.5
        // blocks, two writes are accepted and the third fails, which makes 2 + 1 = 3. If it is
        // less than one block, the first write already fails. A higher count means that writing
        // went on after the failure.
        EXPECT_EQ (out.writes, (int) ((size / 2) / ProjectTreeStream::writeBlockSize) + 1) << "writes after the failed one";
    }
}
