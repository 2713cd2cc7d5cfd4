/*
 * Merges chosen sets of one small project tree into another with PartialProjectMerge::run, then
 * checks the changed target, the reported outcome, the media folder and undo. The builders nest
 * the way a project does: items go into content sets, content sets into tracks, and tracks into
 * the timeline that project() wraps. A set index ties a master set to the content sets of the
 * tracks, and many expectations turn on that index being translated from source to target. The
 * merge writes straight into the target tree, so a test that checks undo copies the target first.
 */
#include "import/PartialProjectMerge.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "model/ProjectTreeStream.h"

#include "../support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace
{
using Props = std::initializer_list<juce::NamedValueSet::NamedValue>;

// Children are attached, not copied: a ValueTree is a handle to a shared node, and a node can have
// just one parent. A tree needed in two places has to be built twice or copied first.
juce::ValueTree node (const juce::Identifier& type, Props props = {}, std::initializer_list<juce::ValueTree> children = {})
{
    juce::ValueTree n (type, props);

    for (const auto& child : children)
        n.appendChild (child, nullptr);

    return n;
}

// The guid doubles as the name, so findTrack can look a track up by the same short text that the
// expected trees use as its guid.
juce::ValueTree track (const juce::Identifier& type, const char* guid, std::initializer_list<juce::ValueTree> children)
{
    auto t = node (type, { { IDs::guid, guid }, { IDs::name, guid }, { IDs::track, true } }, children);
    return t;
}

// The index is the setIndex of a master set, not a position among the siblings. In the expected
// tempo track of the first test, the content set with index 2 is the second child.
juce::ValueTree contentSet (int index, std::initializer_list<juce::ValueTree> items)
{
    return node (IDs::contentSet, { { IDs::setIndex, index } }, items);
}

juce::ValueTree contentSets (std::initializer_list<juce::ValueTree> sets)
{
    return node (IDs::contentSets, {}, sets);
}

// A trigger stores both the id and the slot of its output, so a merge that gives an output a new
// place has to rewrite both numbers in the triggers that point at it.
juce::ValueTree output (int id, int slot, const char* name, const char* ip, int port, const char* prefix)
{
    return node (IDs::oscOutput, { { IDs::oscOutputId, id }, { IDs::oscOutputIndex, slot }, { IDs::name, name },
                                   { IDs::oscIp, ip }, { IDs::oscPort, port }, { IDs::oscPrefix, prefix } });
}

// Name and start belong to the set itself. They travel when a set is inserted as a new one, but
// when content goes into an existing set the target's values stay: "Encore" at 7200 merged into
// "Show" leaves "Show" at 10000.
juce::ValueTree masterSet (int index, const char* guid, const char* name, int start)
{
    return node (IDs::masterSet, { { IDs::setIndex, index }, { IDs::guid, guid }, { IDs::name, name }, { IDs::timecodeStart, start } });
}

// The order of the children is part of what is tested, because isEquivalentTo compares children
// position by position. Expected trees are therefore built through this function as well.
juce::ValueTree project (juce::ValueTree outputs, juce::ValueTree sets, juce::ValueTree special, juce::ValueTree regular)
{
    return node (IDs::masterNode, { { IDs::quelvoVersion, ProjectFile::savedVersion } },
                 { node (IDs::settingsNode, {}, { node (IDs::oscSettings, {}, { outputs }) }),
                   node (IDs::timelineNode, {}, { sets, special, regular }) });
}

/** Saved to disk and read back, as the import and the program read projects. */
juce::ValueTree saveAndReopen (const juce::ValueTree& root, const juce::File& file)
{
    // An ASSERT cannot be used in a function that returns a value, so a failed write is recorded
    // and the read still runs. The caller has to check the returned tree before relying on it.
    EXPECT_TRUE (ProjectFile::write (root, file).wasOk());
    juce::FileInputStream in (file);
    return ProjectTreeStream::readTree (in);
}

// Searches depth first and takes the first node with this name, whatever its type. Content items
// are visited too, so a track that a test looks up needs a name that no item or set before it
// carries.
juce::ValueTree findTrack (const juce::ValueTree& parent, const juce::String& name)
{
    for (const auto& child : parent)
    {
        if (child[IDs::name].toString() == name)
            return child;

        if (auto inner = findTrack (child, name); inner.isValid())
            return inner;
    }

    // Properties and children of an invalid tree read as empty, so a missing track shows up as a
    // failed expectation further on and not as a crash.
    return {};
}

// Guids found in both projects, such as "G0" and "X", are added twice. That does no harm, since
// the list is used just for membership.
void collectGuids (const juce::ValueTree& node, juce::StringArray& guids)
{
    if (node.hasProperty (IDs::guid))
        guids.add (node[IDs::guid].toString());

    for (const auto& child : node)
        collectGuids (child, guids);
}

/** A copy in which every guid that is not one of `known` reads "new". */
juce::ValueTree withNewGuidsMasked (const juce::ValueTree& tree, const juce::StringArray& known)
{
    // The masking works on a copy because the caller still needs the real guids, and later undoes
    // the merge on the original tree.
    auto copy = tree.createCopy();
    // A lambda cannot call itself by name, so the recursion goes through a std::function that the
    // lambda captures by reference.
    std::function<void (juce::ValueTree)> mask = [&] (juce::ValueTree node)
    {
        // Freshly made guids differ from run to run and cannot be written into an expected tree.
        // Known ones stay readable, so an item that wrongly kept its source guid "Y" would still
        // say "Y" and fail the comparison with "new".
        if (node.hasProperty (IDs::guid) && ! known.contains (node[IDs::guid].toString()))
            node.setProperty (IDs::guid, "new", nullptr);

        for (auto child : node)
            mask (child);
    };
    mask (copy);
    return copy;
}

// A content set without a set index reads as 0 here, because a missing property converts to 0, and
// would be returned when index 0 is asked for.
juce::ValueTree setOf (const juce::ValueTree& track, int index)
{
    for (const auto& set : track.getChildWithName (IDs::contentSets))
        if ((int) set[IDs::setIndex] == index)
            return set;

    return {};
}

//==============================================================================
TEST (PartialProjectMerge, SetsTracksOutputsAndMediaArriveAndOneUndoTakesThemBack)
{
    const auto folder = testing_support::freshFolder ("partial_merge");
    const auto sourceFolder = folder.getChildFile ("Source.qpf");
    const auto targetFolder = folder.getChildFile ("Target");
    sourceFolder.getChildFile ("Media").createDirectory();
    targetFolder.getChildFile ("Media").createDirectory();

    // Same name, other bytes: must survive. Same name, same bytes: reused.
    sourceFolder.getChildFile ("Media/a.wav").replaceWithText ("RIFF source a");
    targetFolder.getChildFile ("Media/a.wav").replaceWithText ("RIFF target a");
    // This file lies outside both projects and the source names it by its full path. The merged
    // item is expected to keep that path unchanged, although the target's media folder has a b.wav
    // of its own.
    const auto absolute = folder.getChildFile ("elsewhere/b.wav");
    // create() also makes the missing parent folder.
    absolute.create();
    absolute.replaceWithText ("RIFF b");
    targetFolder.getChildFile ("Media/b.wav").replaceWithText ("RIFF b");

    // Points at source output 6 in slot 1. That output is new to the target and becomes id 302 in
    // slot 2, so a trigger copied without mapping would keep two numbers that mean something else,
    // or nothing, in the target.
    auto trigger = node (IDs::singleTrigger, { { IDs::triggerType, 2 }, { IDs::oscOutputId, 6 }, { IDs::oscOutputIndex, 1 } });
    const auto source = saveAndReopen (project (
        node (IDs::oscOutputs, {}, { output (5, 0, "Desk", "10.0.0.1", 8000, "/a"), output (6, 1, "Lights 2", "10.0.0.2", 9000, "/b") }),
        node (IDs::masterSets, {}, { masterSet (0, "G0", "Main", 3600), masterSet (1, "G1", "Encore", 7200), masterSet (2, "G2", "Skip", 0) }),
        node (IDs::specialTracksNode, {}, {
            track (IDs::tempoTrackNode, "TEMPO-S", { contentSets ({ contentSet (0, { node (IDs::bpmPoint, { { IDs::bpm, 130.0 }, { IDs::startTicks, 0.0 } }) }),
                                                                    contentSet (2, { node (IDs::bpmPoint, { { IDs::bpm, 99.0 } }) }) }) }) }),
        node (IDs::regularTracksNode, {}, {
            track (IDs::groupTrackNode, "GA", { track (IDs::groupTrackNode, "GB", {
                track (IDs::triggerTrackNode, "T1", { contentSets ({ contentSet (0, { node (IDs::triggerNodeType, { { IDs::guid, "I1" } }, { trigger }) }),
                                                                     contentSet (2, { node (IDs::triggerNodeType, { { IDs::guid, "I2" } }) }) }) }) }) }),
            track (IDs::noteTrackNode, "N", { contentSets ({ contentSet (1, { node (IDs::noteNode, { { IDs::guid, "X" }, { IDs::name, "new" } }),
                                                                             node (IDs::noteNode, { { IDs::guid, "Y" } }) }) }) }),
            track (IDs::audioTrackNode, "AU", { contentSets ({ contentSet (0, {
                node (IDs::audioFileNode, { { IDs::guid, "A1" }, { IDs::filePath, "[(media)]/Media/a.wav" } }),
                node (IDs::audioFileNode, { { IDs::guid, "A2" }, { IDs::filePath, absolute.getFullPathName() } }),
                node (IDs::audioFileNode, { { IDs::guid, "A3" }, { IDs::filePath, "[(media)]/Media/missing.wav" } }) }) }) }) })),
        sourceFolder.getChildFile ("Source.qvp"));
    // Stops here if saving or reading failed, since the lookups below would quietly return empty
    // trees.
    ASSERT_TRUE (source.isValid());

    const auto targetFile = targetFolder.getChildFile ("Target.qvp");
    auto target = saveAndReopen (project (
        node (IDs::oscOutputs, { { IDs::nextId, 302 } }, { output (300, 0, "Lights", "10.0.0.1", 8000, "/a"), output (301, 1, "Lights 2", "10.0.0.9", 1, "") }),
        node (IDs::masterSets, {}, { masterSet (0, "G0", "Main", 3600), masterSet (1, "GS", "Show", 10000) }),
        node (IDs::specialTracksNode, {}, { track (IDs::tempoTrackNode, "TEMPO-T", { contentSets ({ contentSet (0, {}) }) }) }),
        node (IDs::regularTracksNode, {}, {
            track (IDs::noteTrackNode, "N", { contentSets ({ contentSet (1, { node (IDs::noteNode, { { IDs::guid, "X" }, { IDs::name, "old" } }) }) }) }) })),
        targetFile);
    // Has to be taken before the merge runs: `target` is only a handle, and the merge changes the
    // node behind it.
    const auto before = target.createCopy();

    const auto sourceTimeline = source.getChildWithName (IDs::timelineNode);
    const auto targetTimeline = target.getChildWithName (IDs::timelineNode);
    const auto sourceSets = sourceTimeline.getChildWithName (IDs::masterSets);

    PartialProjectMerge::Inputs inputs;
    inputs.sourceRoot = source;
    inputs.sourceTimeline = sourceTimeline;
    inputs.targetTimeline = targetTimeline;
    inputs.sourceMediaPath = sourceFolder.getChildFile ("Media").getFullPathName();
    inputs.targetProjectFolder = targetFolder;
    inputs.copyMedia = true;
    // Filled in tree order, because the rows below refer to these entries by position: 1 is
    // "Main", 2 is "Show".
    for (const auto& set : targetTimeline.getChildWithName (IDs::masterSets))
        inputs.targetSets.push_back (set);
    // One row for each way a set can go. "Main" (source index 0) becomes a new set, which gets the
    // free index 2. "Encore" goes into the second entry of targetSets, "Show", counted from 1.
    // "Skip" stays out, although its source index 2 equals the index of the new set, so content
    // copied without translating the index would land in the wrong set and be noticed.
    inputs.rows = { { sourceSets.getChild (0), PartialImportTarget::insertNewSet },
                    { sourceSets.getChild (1), 2 },
                    { sourceSets.getChild (2), PartialImportTarget::doNotImport } };

    // Collected before the merge, so that the guids it makes count as new. Source guids are
    // included because the items of a newly made track keep theirs, as "I1" and "A1" do.
    juce::StringArray known;
    collectGuids (source, known);
    collectGuids (target, known);

    juce::UndoManager undo;
    // Passing the undo manager makes the merge one step that can be taken back; the end of the
    // test relies on that.
    const auto outcome = PartialProjectMerge::run (inputs, &undo);

    // The whole merged project, node by node.
    const auto golden = project (
        node (IDs::oscOutputs, { { IDs::nextId, 303 } }, { output (300, 0, "Lights", "10.0.0.1", 8000, "/a"), output (301, 1, "Lights 2", "10.0.0.9", 1, ""),
                                                          node (IDs::oscOutput, { { IDs::oscOutputId, 302 }, { IDs::oscOutputIndex, 2 }, { IDs::name, "Lights 3" },
                                                                                  { IDs::oscIp, "10.0.0.2" }, { IDs::oscPort, 9000 }, { IDs::oscPrefix, "/b" },
                                                                                  { IDs::oscOutputBlocked, false } }) }),
        node (IDs::masterSets, {}, { masterSet (0, "G0", "Main", 3600), masterSet (1, "GS", "Show", 10000), masterSet (2, "new", "Main 2", 3600) }),
        node (IDs::specialTracksNode, {}, { track (IDs::tempoTrackNode, "TEMPO-T", { contentSets ({ contentSet (0, {}),
            contentSet (2, { node (IDs::bpmPoint, { { IDs::bpm, 130.0 }, { IDs::startTicks, 0.0 }, { IDs::guid, "new" } }) }) }) }) }),
        node (IDs::regularTracksNode, {}, {
            track (IDs::noteTrackNode, "N", { contentSets ({ contentSet (1, { node (IDs::noteNode, { { IDs::guid, "X" }, { IDs::name, "new" } }),
                                                                             node (IDs::noteNode, { { IDs::guid, "new" } }) }) }) }),
            track (IDs::groupTrackNode, "GA", { track (IDs::groupTrackNode, "GB", {
                track (IDs::triggerTrackNode, "T1", { contentSets ({ contentSet (2, { node (IDs::triggerNodeType, { { IDs::guid, "I1" } },
                    { node (IDs::singleTrigger, { { IDs::triggerType, 2 }, { IDs::oscOutputId, 302 }, { IDs::oscOutputIndex, 2 } }) }) }) }) }) }) }),
            track (IDs::audioTrackNode, "AU", { contentSets ({ contentSet (2, {
                node (IDs::audioFileNode, { { IDs::guid, "A1" }, { IDs::filePath, "[(media)]/Media/a (2).wav" } }),
                node (IDs::audioFileNode, { { IDs::guid, "A2" }, { IDs::filePath, absolute.getFullPathName() } }),
                node (IDs::audioFileNode, { { IDs::guid, "A3" }, { IDs::filePath, "[(media)]/Media/missing.wav" } }) }) }) }) }));
    // The comparison covers the whole tree, so it also catches changes nobody looked for, such as
    // a touched neighbour set. The single checks after it repeat important parts to make a failure
    // easier to read.
    const auto masked = withNewGuidsMasked (target, known);
    EXPECT_TRUE (masked.isEquivalentTo (golden)) << masked.toXmlString() << "\n--- expected ---\n" << golden.toXmlString();

    // Outputs: one matched by address, port and prefix; one added under a free name.
    EXPECT_EQ (outcome.oscIdMap.at (5).oscOutputId, 300);
    // Output 5 is called "Desk" in the source and "Lights" in the target, yet maps to 300, since
    // the name plays no part in the match. Output 6 differs in address from the target's "Lights
    // 2", so it is added, and because that name is taken it becomes "Lights 3". at() throws if an
    // id was left out of the map.
    EXPECT_EQ (outcome.oscIdMap.at (6).oscOutputId, 302) << "the target's next free id";
    const auto outputs = target.getChildWithName (IDs::settingsNode).getChildWithName (IDs::oscSettings).getChildWithName (IDs::oscOutputs);
    ASSERT_EQ (outputs.getNumChildren(), 3);
    EXPECT_EQ (outputs.getChild (2)[IDs::name].toString(), "Lights 3");
    EXPECT_EQ ((int) outputs.getChild (2)[IDs::oscOutputIndex], 2);

    // Sets: "Main" inserted as set 2 under a free name and a new guid.
    const auto sets = targetTimeline.getChildWithName (IDs::masterSets);
    ASSERT_EQ (sets.getNumChildren(), 3);
    EXPECT_EQ ((int) sets.getChild (2)[IDs::setIndex], 2);
    EXPECT_EQ (sets.getChild (2)[IDs::name].toString(), "Main 2");
    // The target already has a set with guid "G0". Keeping the source guid would give two sets the
    // same identity.
    EXPECT_NE (sets.getChild (2)[IDs::guid].toString(), "G0");

    // Tempo of the new set; the left-out set's tempo does not come along.
    const auto tempo = targetTimeline.getChildWithName (IDs::specialTracksNode).getChild (0);
    EXPECT_EQ ((double) setOf (tempo, 2).getChild (0)[IDs::bpm], 130.0);
    // The two are the target's own set 0 and the new set 2. The 99 bpm point belongs to the source
    // set that was left out.
    EXPECT_EQ (tempo.getChildWithName (IDs::contentSets).getNumChildren(), 2);

    // The trigger track arrives in both of its groups, made again, with only the
    // imported set's content, its trigger pointed at the mapped output.
    const auto regular = targetTimeline.getChildWithName (IDs::regularTracksNode);
    const auto t1 = findTrack (regular, "T1");
    ASSERT_TRUE (t1.isValid());
    // Neither group existed in the target, so both had to be made, with the inner one inside the
    // outer one and the outer one directly under the regular tracks.
    EXPECT_EQ (t1.getParent()[IDs::name].toString(), "GB");
    EXPECT_EQ (t1.getParent().getParent()[IDs::name].toString(), "GA");
    EXPECT_EQ (t1.getParent().getParent().getParent(), regular);
    // The source track has content for sets 0 and 2. Set 0 arrives under index 2, while the
    // source's own set 2, holding "I2", must not appear.
    ASSERT_EQ (t1.getChildWithName (IDs::contentSets).getNumChildren(), 1);
    // Set 2, then its trigger item, then the single trigger inside that item.
    const auto mappedTrigger = setOf (t1, 2).getChild (0).getChild (0);
    EXPECT_EQ ((int) mappedTrigger[IDs::oscOutputIndex], 2);

    // The existing track: the item with a known guid is overwritten, the other added.
    const auto n = findTrack (regular, "N");
    const auto merged = setOf (n, 1);
    // Item "X" exists on both sides and is replaced in place, so it stays first. Item "Y" is
    // unknown to the target and is appended, which makes two and not three.
    ASSERT_EQ (merged.getNumChildren(), 2);
    EXPECT_EQ (merged.getChild (0)[IDs::name].toString(), "new");
    EXPECT_NE (merged.getChild (1)[IDs::guid].toString(), "Y");

    // Media: a different same-named file is kept and the copy renamed; equal bytes reused.
    const auto audio = setOf (findTrack (regular, "AU"), 2);
    // Both projects have an a.wav with different bytes. The copy takes the next free name and the
    // path in the merged item has to follow it, or the item would play the target's file.
    EXPECT_EQ (audio.getChild (0)[IDs::filePath].toString(), "[(media)]/Media/a (2).wav");
    EXPECT_EQ (targetFolder.getChildFile ("Media/a.wav").loadFileAsString(), "RIFF target a");
    EXPECT_EQ (targetFolder.getChildFile ("Media/a (2).wav").loadFileAsString(), "RIFF source a");
    EXPECT_EQ (audio.getChild (1)[IDs::filePath].toString(), absolute.getFullPathName());
    EXPECT_FALSE (targetFolder.getChildFile ("Media/b (2).wav").exists());
    // The audio item for missing.wav still arrives with its path unchanged; the report is what
    // tells the user that the file behind it was not found.
    ASSERT_EQ (outcome.unplaced.size(), 1) << outcome.unplaced.joinIntoString ("\n");
    EXPECT_TRUE (outcome.unplaced[0].contains ("missing.wav"));

    // The project saves and reopens equal; one undo takes back what the import placed.
    EXPECT_TRUE (saveAndReopen (target, targetFile).isEquivalentTo (target));
    undo.undo();
    juce::ValueTree (outputs).setProperty (IDs::nextId, 302, nullptr); // bookkeeping, written without undo
    EXPECT_TRUE (target.isEquivalentTo (before)) << target.toXmlString();
}
} // namespace

namespace
{
TEST (PartialProjectMerge, WhatCannotBePlacedIsReportedInsteadOfDroppedSilently)
{
    // Each case starts from a pair of projects that could be merged and changes one thing.
    // `prepare` edits the trees in place, and `reported` is a piece of the message that must turn
    // up.
    struct Case
    {
        const char* why;
        std::function<void (juce::ValueTree& source, juce::ValueTree& target)> prepare;
        const char* reported;
    };

    const Case cases[] {
        { "all 256 set indices taken", [] (juce::ValueTree&, juce::ValueTree& target) {
              auto sets = target.getChildWithName (IDs::timelineNode).getChildWithName (IDs::masterSets);
              // Index 0 is already taken by the target's own set, so adding 1 to 255 fills all
              // 256.
              for (int i = 1; i < 256; ++i)
                  sets.appendChild (masterSet (i, "", "Full", 0), nullptr);
          }, "no free set index" },
        { "a content set without a set index", [] (juce::ValueTree& source, juce::ValueTree&) {
              // Without an index the content cannot be assigned to a row, even though its track is
              // otherwise complete.
              findTrack (source, "NEW").getChildWithName (IDs::contentSets).getChild (0).removeProperty (IDs::setIndex, nullptr);
          }, "without a usable set index" },
        { "a target without regular tracks", [] (juce::ValueTree&, juce::ValueTree& target) {
              auto timeline = target.getChildWithName (IDs::timelineNode);
              timeline.removeChild (timeline.getChildWithName (IDs::regularTracksNode), nullptr);
          }, "has no place for it" },
        { "a special track the target lacks", [] (juce::ValueTree&, juce::ValueTree& target) {
              auto timeline = target.getChildWithName (IDs::timelineNode);
              timeline.getChildWithName (IDs::specialTracksNode).removeAllChildren (nullptr);
          }, "has no such track" },
    };

    for (const auto& c : cases)
    {
        // Both projects are built anew for each case, because `prepare` and the merge change them
        // and leftovers would leak into the next case.
        auto source = project (node (IDs::oscOutputs), node (IDs::masterSets, {}, { masterSet (0, "S", "Guest", 0) }),
                               node (IDs::specialTracksNode, {}, { track (IDs::signatureTrackNode, "SIG", { contentSets ({ contentSet (0, {
                                   node (IDs::signaturePoint, { { IDs::bars, 0 }, { IDs::numerator, 3 }, { IDs::denominator, 4 } }) }) }) }) }),
                               node (IDs::regularTracksNode, {}, { track (IDs::noteTrackNode, "NEW", { contentSets ({ contentSet (0, {
                                   node (IDs::noteNode, { { IDs::guid, "n1" } }) }) }) }) }));
        auto target = project (node (IDs::oscOutputs), node (IDs::masterSets, {}, { masterSet (0, "T", "Main", 0) }),
                               node (IDs::specialTracksNode, {}, { track (IDs::signatureTrackNode, "SIG-T", {}) }),
                               node (IDs::regularTracksNode));
        c.prepare (source, target);

        PartialProjectMerge::Inputs inputs;
        inputs.sourceRoot = source;
        inputs.sourceTimeline = source.getChildWithName (IDs::timelineNode);
        inputs.targetTimeline = target.getChildWithName (IDs::timelineNode);
        inputs.rows = { { inputs.sourceTimeline.getChildWithName (IDs::masterSets).getChild (0), PartialImportTarget::insertNewSet } };

        const auto outcome = PartialProjectMerge::run (inputs, nullptr);
        // Searches the joined messages and not an exact list, so a case may report further
        // consequences of the same gap without failing.
        EXPECT_TRUE (outcome.unplaced.joinIntoString ("\n").contains (c.reported)) << c.why << ": " << outcome.unplaced.joinIntoString ("\n");
    }
}
} // namespace

namespace
{
TEST (PartialProjectMerge, APipeNamedAsMediaIsReportedAndNeverOpened)
{
    const auto folder = testing_support::freshFolder ("merge_pipe");
    const auto sourceMedia = folder.getChildFile ("Source/Media");
    ASSERT_TRUE (sourceMedia.createDirectory());
    // Opening a pipe for reading waits until someone opens it for writing, and nobody does here. A
    // merge that tried to read or compare this file would therefore hang. The folder has to exist
    // before the pipe can be made in it.
    ASSERT_EQ (::mkfifo (sourceMedia.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);

    auto source = project (node (IDs::oscOutputs), node (IDs::masterSets, {}, { masterSet (0, "S", "Guest", 0) }), node (IDs::specialTracksNode),
                           node (IDs::regularTracksNode, {}, { track (IDs::audioTrackNode, "AU", { contentSets ({ contentSet (0, {
                               node (IDs::audioFileNode, { { IDs::guid, "a" }, { IDs::filePath, "[(media)]/Media/pipe.wav" } }) }) }) }) }));
    auto target = project (node (IDs::oscOutputs), node (IDs::masterSets), node (IDs::specialTracksNode), node (IDs::regularTracksNode));

    PartialProjectMerge::Inputs inputs;
    inputs.sourceRoot = source;
    inputs.sourceTimeline = source.getChildWithName (IDs::timelineNode);
    inputs.targetTimeline = target.getChildWithName (IDs::timelineNode);
    inputs.sourceMediaPath = sourceMedia.getFullPathName();
    inputs.targetProjectFolder = folder.getChildFile ("Target");
    inputs.copyMedia = true;
    inputs.rows = { { inputs.sourceTimeline.getChildWithName (IDs::masterSets).getChild (0), PartialImportTarget::insertNewSet } };

    // Declared outside the lambda so that the result is still there after the timed call.
    PartialProjectMerge::Outcome outcome;
    // The time limit turns a hang into a test failure.
    testing_support::expectReturnsWithin (std::chrono::seconds (20), [&] { outcome = PartialProjectMerge::run (inputs, nullptr); });
    EXPECT_TRUE (outcome.unplaced.joinIntoString ("\n").contains ("pipe.wav")) << outcome.unplaced.joinIntoString ("\n");
    EXPECT_FALSE (folder.getChildFile ("Target/Media/pipe.wav").exists());
}
} // namespace

namespace
{
TEST (PartialProjectMerge, AnEmptyTempoSignatureOrRegionSetClearsTheTargetSetAndUndoRestoresIt)
{
    struct Case
    {
        juce::Identifier trackType;
        // What the target holds in the set before the merge, and what undo has to bring back.
        juce::ValueTree existing;
    };

    const Case cases[] {
        { IDs::tempoTrackNode, node (IDs::bpmPoint, { { IDs::bpm, 90.0 }, { IDs::startTicks, 0 } }) },
        { IDs::signatureTrackNode, node (IDs::signaturePoint, { { IDs::bars, 0 }, { IDs::numerator, 3 }, { IDs::denominator, 4 } }) },
        { IDs::regionTrackNode, node (IDs::regionContentNode, { { IDs::guid, "R" }, { IDs::startTicks, 0 }, { IDs::durationTick, 480 } }) },
    };

    for (const auto& c : cases)
    {
        // The source's set 0 has the special track's content set, but nothing in it;
        // it is merged into the target's set 5, which has a point or region there.
        auto source = project (node (IDs::oscOutputs), node (IDs::masterSets, {}, { masterSet (0, "S", "Guest", 0) }),
                               node (IDs::specialTracksNode, {}, { track (c.trackType, "SPECIAL-S", { contentSets ({ contentSet (0, {}) }) }) }),
                               node (IDs::regularTracksNode));
        // The target's set has index 5 so that it differs both from the source index 0 and from
        // its position in targetSets.
        auto target = project (node (IDs::oscOutputs), node (IDs::masterSets, {}, { masterSet (5, "T", "Main", 0) }),
                               node (IDs::specialTracksNode, {}, { track (c.trackType, "SPECIAL-T", { contentSets ({ contentSet (5, { c.existing.createCopy() }) }) }) }),
                               node (IDs::regularTracksNode));
        const auto before = target.createCopy();

        PartialProjectMerge::Inputs inputs;
        inputs.sourceRoot = source;
        inputs.sourceTimeline = source.getChildWithName (IDs::timelineNode);
        inputs.targetTimeline = target.getChildWithName (IDs::timelineNode);
        inputs.targetSets = { inputs.targetTimeline.getChildWithName (IDs::masterSets).getChild (0) };
        // The 1 stands for the first entry of targetSets, which is the set with index 5.
        inputs.rows = { { inputs.sourceTimeline.getChildWithName (IDs::masterSets).getChild (0), 1 } };

        juce::UndoManager undo;
        const auto outcome = PartialProjectMerge::run (inputs, &undo);
        const auto targetSet = setOf (findTrack (inputs.targetTimeline, "SPECIAL-T"), 5);
        // The content set itself has to survive; it is emptied, not removed.
        ASSERT_TRUE (targetSet.isValid()) << c.trackType.toString();
        EXPECT_EQ (targetSet.getNumChildren(), 0) << c.trackType.toString() << ": the imported empty set replaces the target's";
        // An empty source set is a valid result to import, not something that could not be placed.
        EXPECT_TRUE (outcome.unplaced.isEmpty()) << outcome.unplaced.joinIntoString ("\n");

        undo.undo();
        EXPECT_TRUE (target.isEquivalentTo (before)) << c.trackType.toString() << "\n" << target.toXmlString();
    }
}
} // namespace
