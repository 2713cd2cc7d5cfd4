/*
 * Builds synthetic project trees in memory, either a large audio show or plain note lanes, and
 * turns a tree into bytes. The show is assembled top down from nested loops over tracks, sets and
 * items, with one random generator passed by reference through the helpers, so each value depends
 * on all the draws before it. The default show and its bytes are cached in function statics, the
 * bytes being made from the cached tree. Every property is written with a null undo manager, so
 * building leaves no undo history.
 */
#include "LargeProject.h"

#include "model/Identifiers.h"

namespace large_project
{
namespace
{
// Text in the form of a juce::Uuid, from a seeded generator so that runs compare.
juce::String identity (juce::Random& random)
{
    juce::String text;

    // Each draw gives 32 bits as eight hex digits, 32 digits in all. The padding matters: without
    // it a small value would shorten the text and shift the fixed cuts below, which give groups of
    // 8, 4, 4, 4 and 12.
    for (int i = 0; i < 4; ++i)
        text << juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8);

    return text.substring (0, 8) + "-" + text.substring (8, 12) + "-" + text.substring (12, 16)
         + "-" + text.substring (16, 20) + "-" + text.substring (20);
}

juce::String colour (juce::Random& random)
{
    // The draw lies between 0 and 0xffffff, so it fits six digits; a draw of 0x1a2b gives
    // "ff001a2b".
    return "ff" + juce::String::toHexString (random.nextInt (0x1000000)).paddedLeft ('0', 6);
}

constexpr int ticksPerQuarter = 480;
constexpr double secondsPerQuarter = 0.5;  // 120 bpm

juce::ValueTree makeItem (juce::Random& random, int trackIndex, int setIndex, int itemIndex)
{
    // Items start 3840 ticks apart and last 4 to 7 quarters, 1920 to 3360 ticks, so items of one
    // set never overlap and leave a gap of at least 480 ticks.
    const int startTicks = itemIndex * 8 * ticksPerQuarter;
    const int durationTicks = (4 + random.nextInt (4)) * ticksPerQuarter;

    juce::ValueTree item (IDs::audioFileNode);
    item.setProperty (IDs::guid, identity (random), nullptr);
    item.setProperty (IDs::name, "Take " + juce::String (itemIndex + 1) + " of set " + juce::String (setIndex + 1), nullptr);
    item.setProperty (IDs::color, colour (random), nullptr);
    item.setProperty (IDs::startTicks, startTicks, nullptr);
    item.setProperty (IDs::durationTick, durationTicks, nullptr);
    // The multiplication by a double comes first, so no integer division drops a fraction: item 3
    // starts at tick 11520, and 11520 * 0.5 / 480 is 12 seconds.
    item.setProperty (IDs::startSeconds, startTicks * secondsPerQuarter / ticksPerQuarter, nullptr);
    item.setProperty (IDs::durationSeconds, durationTicks * secondsPerQuarter / ticksPerQuarter, nullptr);
    item.setProperty (IDs::fadeIn, random.nextInt (200), nullptr);
    item.setProperty (IDs::fadeOut, random.nextInt (200), nullptr);
    item.setProperty (IDs::fadeInS, random.nextDouble() * 0.2, nullptr);
    item.setProperty (IDs::fadeOutS, random.nextDouble() * 0.2, nullptr);
    // Items 0, 5, 10 and so on carry a text; the others still get the property, with an empty
    // string.
    item.setProperty (IDs::contentComment, itemIndex % 5 == 0 ? juce::String ("Check the level before the chorus") : juce::String(), nullptr);
    item.setProperty (IDs::filePath, "[(media)]/Audio/Track " + juce::String (trackIndex + 1) + "/stem_" + juce::String (itemIndex) + ".wav", nullptr);
    item.setProperty (IDs::offsetSeconds, random.nextDouble() * 10.0, nullptr);
    item.setProperty (IDs::volume, 1.0, nullptr);
    return item;
}
} // namespace

juce::ValueTree build (const Shape& shape)
{
    // Adding, removing or reordering a draw anywhere below changes every value drawn after it, and
    // so the tree that earlier measurements were made on.
    juce::Random random (20261213);

    juce::ValueTree root (IDs::masterNode);
    root.setProperty (IDs::quelvoVersion, "1.5.1", nullptr);
    root.setProperty (IDs::projectName, "Large show", nullptr);
    root.setProperty (IDs::projectLocation, "/home/show/Quelvo/Projects/Large show", nullptr);
    root.setProperty (IDs::windowWidth, 1920, nullptr);
    root.setProperty (IDs::windowHeight, 1080, nullptr);

    juce::ValueTree settings (IDs::projectSettings);
    settings.setProperty (IDs::fpsType, 2, nullptr);
    root.appendChild (settings, nullptr);

    juce::ValueTree timeline (IDs::timelineNode);
    timeline.setProperty (IDs::positionS, 0.0, nullptr);
    juce::ValueTree special (IDs::specialTracksNode);
    special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    timeline.appendChild (special, nullptr);
    timeline.appendChild (juce::ValueTree (IDs::gridComponentNode), nullptr);

    juce::ValueTree tracks (IDs::regularTracksNode);

    for (int t = 0; t < shape.numTracks; ++t)
    {
        juce::ValueTree track (IDs::audioTrackNode);
        track.setProperty (IDs::guid, identity (random), nullptr);
        track.setProperty (IDs::name, "Track " + juce::String (t + 1), nullptr);
        track.setProperty (IDs::color, colour (random), nullptr);
        track.setProperty (IDs::height, 60, nullptr);
        track.setProperty (IDs::volume, 1.0, nullptr);
        track.setProperty (IDs::pan, 0.0, nullptr);

        juce::ValueTree contentSets (IDs::contentSets);

        for (int s = 0; s < shape.numSets; ++s)
        {
            juce::ValueTree contentSet (IDs::contentSet);
            contentSet.setProperty (IDs::setIndex, s, nullptr);

            // The default shape reaches this 40 * 256 times, which makes 512,000 items.
            for (int i = 0; i < shape.itemsPerSet; ++i)
                contentSet.appendChild (makeItem (random, t, s, i), nullptr);

            contentSets.appendChild (contentSet, nullptr);
        }

        track.appendChild (contentSets, nullptr);
        tracks.appendChild (track, nullptr);
    }

    timeline.appendChild (tracks, nullptr);

    juce::ValueTree sets (IDs::masterSets);
    sets.setProperty (IDs::selectedSetIndex, 0, nullptr);

    for (int s = 0; s < shape.numSets; ++s)
    {
        juce::ValueTree set (IDs::masterSet);
        set.setProperty (IDs::guid, identity (random), nullptr);
        set.setProperty (IDs::name, "Song " + juce::String (s + 1), nullptr);
        set.setProperty (IDs::color, colour (random), nullptr);
        // The same index as on the content sets of each track, so master set s and content set s
        // belong together.
        set.setProperty (IDs::setIndex, s, nullptr);
        sets.appendChild (set, nullptr);
    }

    timeline.appendChild (sets, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

// The parameter is a handle on the same node, so the caller's own tree changes. The node itself is
// tested before its children, so a single item can be passed as well as a whole project.
void markMediaKnownMissing (juce::ValueTree node)
{
    if (node.hasType (IDs::audioFileNode))
        node.setProperty (IDs::knownInvalid, true, nullptr);

    for (auto child : node)
        markMediaKnownMissing (child);
}

juce::MemoryBlock toBytes (const juce::ValueTree& project)
{
    juce::MemoryOutputStream out;
    project.writeToStream (out);
    return out.getMemoryBlock();
}

juce::ValueTree item (const juce::ValueTree& project, int trackIndex, int setIndex, int itemIndex)
{
    // The indexes are child positions, which match the set indexes because sets are appended in
    // order. An index out of range gives an invalid tree, and the lookups after it pass that on. A
    // valid result shares its node with the project, so writing to it changes the project.
    return project.getChildWithName (IDs::timelineNode)
                  .getChildWithName (IDs::regularTracksNode)
                  .getChild (trackIndex)
                  .getChildWithName (IDs::contentSets)
                  .getChild (setIndex)
                  .getChild (itemIndex);
}

const juce::ValueTree& shared()
{
    // Built on the first call. The const reference doesn't protect the nodes: a copied handle
    // still refers to them, so a change made through it is seen by every later caller.
    static const juce::ValueTree project = build();
    return project;
}

const juce::MemoryBlock& sharedBytes()
{
    // Taken once, at the first call: changes made to the shared tree before then are included,
    // later ones are not.
    static const juce::MemoryBlock bytes = toBytes (shared());
    return bytes;
}
juce::ValueTree noteLanes (int numLanes, int notesPerLane, const juce::NamedValueSet& laneProperties)
{
    juce::ValueTree regular (IDs::regularTracksNode);

    for (int lane = 0; lane < numLanes; ++lane)
    {
        juce::ValueTree notes (IDs::noteTrackNode, { { IDs::name, "Notes " + juce::String (lane) } });

        // Applied after the name, so a name among these properties replaces the numbered one.
        for (const auto& property : laneProperties)
            notes.setProperty (property.name, property.value, nullptr);

        juce::ValueTree sets (IDs::contentSets);
        juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });

        // Note 3 covers ticks 1440 to 1680. The identities come from juce::Uuid, not from a seed,
        // so they differ from call to call, while positions and lengths stay the same.
        for (int i = 0; i < notesPerLane; ++i)
            set.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::guid, juce::Uuid().toString() },
                                                               { IDs::startTicks, i * 480 },
                                                               { IDs::durationTick, 240 } }),
                             nullptr);

        sets.appendChild (set, nullptr);
        notes.appendChild (sets, nullptr);
        regular.appendChild (notes, nullptr);
    }

    return regular;
}

} // namespace large_project
