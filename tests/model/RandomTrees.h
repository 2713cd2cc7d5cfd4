/*
 * Builds juce::ValueTree samples and turns them into bytes, as shared input for tests. richTree
 * has the same content on each call, while randomTree depends on the state of the Random it is
 * given, so the seed and earlier draws both matter. randomTree recurses for children and fills
 * properties through randomPropertyName and randomValue, which in turn recurses for arrays. Both
 * recursions stop at a fixed depth. streamBytes gives JUCE's own encoding of a tree, which a test
 * can use as the reference.
 */
#pragma once

// Trees and values for the stream and mirror tests: every value kind the project
// file can hold, and random trees built from a seed.

#include <juce_data_structures/juce_data_structures.h>

#include <cmath>
#include <limits>

namespace random_trees
{
inline juce::MemoryBlock streamBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** Names that stress the text handling: separators, non-ASCII, the odd spellings of the file format. */
inline const juce::StringArray& oddNames()
{
    // The static keeps the returned reference good until the program ends. An entry must not be
    // empty, because juce::Identifier asserts on an empty name.
    static const juce::StringArray names { "midijuce::Identifier", "autoCalulateTempo", "a b", "name",
                                           juce::String::fromUTF8 ("caf\xc3\xa9"), "x/y", "^up", ".." };
    return names;
}

inline juce::var randomValue (juce::Random& random, int depth = 0)
{
    // Arrays are the ninth choice and drop out at depth 3, which ends the recursion with at most
    // three arrays inside each other.
    switch (random.nextInt (depth < 3 ? 9 : 8))
    {
        case 0:  return random.nextInt();
        case 1:  return (juce::int64) random.nextInt64();
        // A factor from -0.5 up to 0.5 times a power of ten between -4 and 7, which spreads the
        // magnitudes widely.
        case 2:  return (random.nextDouble() - 0.5) * std::pow (10.0, random.nextInt (12) - 4);
        case 3:  return random.nextBool();
        case 4:  return juce::String::repeatedString (juce::String::fromUTF8 ("\xe2\x99\xaa" "ab"), random.nextInt (4));
        case 5:  return juce::String ("text ") + juce::String (random.nextInt (1000));
        // 0 to 19 bytes, so empty blocks turn up as well.
        case 6:  { juce::MemoryBlock block ((size_t) random.nextInt (20)); random.fillBitsRandomly (block.getData(), block.getSize()); return block; }
        case 7:  return {};
        default:
        {
            juce::Array<juce::var> array;

            // The count is drawn once and runs down: 3 adds three elements, 0 leaves the array
            // empty.
            for (int i = random.nextInt (4); --i >= 0;)
                array.add (randomValue (random, depth + 1));

            return array;
        }
    }
}

inline juce::Identifier randomPropertyName (juce::Random& random)
{
    if (random.nextInt (4) == 0)
        return oddNames()[random.nextInt (oddNames().size())];

    // A pool of twelve names, small enough for the same ones to recur across nodes.
    return "p" + juce::String (random.nextInt (12));
}

inline juce::ValueTree randomTree (juce::Random& random, int depth = 0)
{
    static const char* types[] = { "masterSet", "audioTrackNode", "contentSet", "audioFileNode", "groupTrackNode" };
    juce::ValueTree tree (types[random.nextInt (juce::numElementsInArray (types))]);

    // A name drawn twice overwrites its earlier value, so a node can have fewer properties than
    // were drawn. The tree's depth is not passed on, so array nesting starts afresh for each
    // property.
    for (int i = random.nextInt (5); --i >= 0;)
        tree.setProperty (randomPropertyName (random), randomValue (random), nullptr);

    // The root is depth 0 and nodes at depth 3 get no children, so a tree has at most four levels.
    if (depth < 3)
        for (int i = random.nextInt (4); --i >= 0;)
            tree.appendChild (randomTree (random, depth + 1), nullptr);

    return tree;
}

/** A small project holding every value kind, nesting and odd names. */
inline juce::ValueTree richTree()
{
    juce::ValueTree root ("masterNode");
    root.setProperty ("quelvoVersion", "1.5.1", nullptr);
    root.setProperty ("windowWidth", 1280, nullptr);
    // Needs more than 32 bits, so reading it as an int would lose its upper half.
    root.setProperty ("bigNumber", (juce::int64) 0x7fffffff12345678LL, nullptr);
    root.setProperty ("negative", -123456789, nullptr);
    root.setProperty ("positionS", 12.345678901234567, nullptr);
    root.setProperty ("tiny", std::numeric_limits<double>::denorm_min(), nullptr);
    root.setProperty ("on", true, nullptr);
    root.setProperty ("off", false, nullptr);
    root.setProperty ("empty", "", nullptr);
    root.setProperty ("nothing", juce::var(), nullptr);
    root.setProperty ("unicode", juce::String::fromUTF8 ("\xe2\x99\xaa Ch\xc3\xb6r \xf0\x9f\x8e\xb8"), nullptr);
    root.setProperty ("midijuce::Identifier", "hw:1,0", nullptr);

    // The zeros at the start and in the middle would cut the data short if it were handled as
    // text.
    const char bytes[] = { 0, 1, 2, (char) 0xff, 0, 42 };
    root.setProperty ("binary", juce::MemoryBlock (bytes, sizeof (bytes)), nullptr);
    root.setProperty ("emptyBinary", juce::MemoryBlock(), nullptr);

    // Ends in an empty array, so the property below holds arrays three deep.
    juce::Array<juce::var> inner { 1, "two", 3.5, juce::var (juce::Array<juce::var>()) };
    root.setProperty ("array", juce::Array<juce::var> { juce::var (inner), false, juce::var(), (juce::int64) -5 }, nullptr);

    juce::ValueTree timeline ("timelineNode");
    juce::ValueTree tracks ("regularTracksNode");

    for (int t = 0; t < 3; ++t)
    {
        juce::ValueTree track ("audioTrackNode");
        track.setProperty ("name", "Track " + juce::String (t), nullptr);
        track.setProperty ("color", "ff3296ff", nullptr);
        juce::ValueTree sets ("contentSets");
        juce::ValueTree set ("contentSet");
        set.setProperty ("setIndex", t, nullptr);
        set.appendChild (juce::ValueTree ("audioFileNode", { { "startTicks", 960 * t }, { "durationSeconds", 1.5 } }), nullptr);
        sets.appendChild (set, nullptr);
        track.appendChild (sets, nullptr);
        tracks.appendChild (track, nullptr);
    }

    timeline.appendChild (tracks, nullptr);
    timeline.appendChild (juce::ValueTree ("masterSets"), nullptr);
    root.appendChild (timeline, nullptr);
    root.appendChild (juce::ValueTree ("settingsNode"), nullptr);
    return root;
}
} // namespace random_trees
