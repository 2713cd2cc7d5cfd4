/*
 * Checks how migrateToSets rewrites a timeline whose items hang directly below their tracks, and
 * which projects projectNeedsSetMigration picks for it. The tests parse the same XML text into a
 * fresh tree, migrate that tree in place and then look the tracks up again by name. Comparisons
 * with an earlier state need createCopy, because a juce::ValueTree is a handle to shared data and
 * a plain second variable would change along with the first. The last test goes through a project
 * file: write, read, decide, migrate, set the version, write again and read back.
 */
#include "model/SetMigration.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "model/ProjectTreeStream.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// A timeline as written before sets: items hang directly below their tracks.
const char* const preSetsTimeline = R"(
<timelineNode>
  <specialTracksNode>
    <tempoTrackNode name="Tempo">
      <bpmPoint bpm="120" startTicks="0"/>
      <bpmPoint bpm="90" startTicks="1920"/>
    </tempoTrackNode>
  </specialTracksNode>
  <gridComponentNode/>
  <regularTracksNode>
    <noteTrackNode name="Notes A">
      <noteNode name="a1" startTicks="0"/>
      <triggersNode/>
      <noteNode name="a2" startTicks="480"/>
      <noteNode name="a3" startTicks="960"/>
    </noteTrackNode>
    <triggerTrackNode name="Empty"/>
    <groupTrackNode name="Group">
      <audioTrackNode name="Audio">
        <audioFileNode name="clip1" filePath="/media/one.wav"/>
        <audioFileNode name="clip2" filePath="/media/two.wav"/>
      </audioTrackNode>
    </groupTrackNode>
    <clickTrackNode name="Click">
      <clickContentNode name="tick"/>
    </clickTrackNode>
    <noteTrackNode name="Notes B">
      <noteNode name="b1"/>
      <noteNode name="b2"/>
      <noteNode name="b3"/>
    </noteTrackNode>
  </regularTracksNode>
</timelineNode>)";

// Builds a new tree on each call, so one test block can change its timeline without touching
// another's. Malformed XML is reported by the EXPECT, but the invalid tree is still returned and
// the caller carries on with it.
juce::ValueTree parse (const char* xml)
{
    auto tree = juce::ValueTree::fromXml (xml);
    EXPECT_TRUE (tree.isValid());
    return tree;
}

// Looks only at direct children of regularTracksNode, so "Audio" inside "Group" is not found here
// and has to be reached through its group. No match gives an invalid tree, which reads as having
// no children and no properties.
juce::ValueTree regularTrack (const juce::ValueTree& timeline, const juce::String& name)
{
    for (const auto& track : timeline.getChildWithName (IDs::regularTracksNode))
        if (track[IDs::name] == juce::var (name))
            return track;
    return {};
}

// Adds one entry per child whatever its type, and an empty string for a child without a name, so
// comparing the list also checks the number and order of the children.
juce::StringArray namesIn (const juce::ValueTree& node)
{
    juce::StringArray names;
    for (const auto& child : node)
        names.add (child[IDs::name].toString());
    return names;
}

/** The single `contentSet` of a migrated track, after checking that it is the only one. */
juce::ValueTree onlyContentSet (const juce::ValueTree& track)
{
    // A missing container yields an invalid tree with no children, so it fails the count below
    // just as an empty container does.
    const auto contentSets = track.getChildWithName (IDs::contentSets);
    EXPECT_EQ (contentSets.getNumChildren(), 1) << track.getType().toString();
    const auto set = contentSets.getChild (0);
    EXPECT_TRUE (set.hasType (IDs::contentSet));
    EXPECT_EQ (set[IDs::setIndex], juce::var (0));
    return set;
}
} // namespace

TEST (SetMigration, PreSetsTimelineGetsOneSetAndEveryTrackItsItemsInOrder)
{
    auto timeline = parse (preSetsTimeline);
    // Has to be a deep copy taken before migrating. A plain handle would follow the changes and
    // make the comparison at the end hold trivially.
    const auto clickBefore = regularTrack (timeline, "Click").createCopy();

    migrateToSets (timeline);

    // One set, with exactly these properties in this order (others come from the set list's defaults).
    const auto masterSets = timeline.getChildWithName (IDs::masterSets);
    ASSERT_EQ (masterSets.getNumChildren(), 1);
    // The set list goes behind the nodes the timeline already had.
    EXPECT_EQ (timeline.indexOf (masterSets), timeline.getNumChildren() - 1);
    const auto set = masterSets.getChild (0);
    ASSERT_TRUE (set.hasType (IDs::masterSet));
    // The loop below reads four property names by index, so any other count must end the test
    // here.
    ASSERT_EQ (set.getNumProperties(), 4);
    const juce::Identifier order[] { IDs::setIndex, IDs::durationTick, IDs::color, IDs::name };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (set.getPropertyName (i), order[i]);
    EXPECT_EQ (set[IDs::setIndex], juce::var (0));
    EXPECT_EQ ((int) set[IDs::durationTick], 7200 * 480);
    EXPECT_EQ (set[IDs::color], juce::var ("ff3296ff"));
    EXPECT_EQ (set[IDs::name], juce::var ("Main set"));

    // Items move in their old order; other children stay with the track.
    const auto notesA = regularTrack (timeline, "Notes A");
    // The source has triggersNode between a1 and a2, so moving only the leading run of items would
    // lose a2 and a3 here. In "Notes B" the three items are adjacent, where a loop that steps
    // forward while removing would skip b2.
    EXPECT_EQ (namesIn (onlyContentSet (notesA)), juce::StringArray ({ "a1", "a2", "a3" }));
    // Items are moved, not copied: none may remain directly below the track.
    EXPECT_FALSE (notesA.getChildWithName (IDs::noteNode).isValid());
    EXPECT_TRUE (notesA.getChildWithName (IDs::triggersNode).isValid());
    EXPECT_EQ (namesIn (onlyContentSet (regularTrack (timeline, "Notes B"))), juce::StringArray ({ "b1", "b2", "b3" }));

    const auto tempo = timeline.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::tempoTrackNode);
    const auto points = onlyContentSet (tempo);
    ASSERT_EQ (points.getNumChildren(), 2);
    // Properties read from XML are held as text, so the cast turns "90" into 90.0 before
    // comparing.
    EXPECT_EQ ((double) points.getChild (1)[IDs::bpm], 90.0);

    // A track without items gets an empty container and no set.
    const auto empty = regularTrack (timeline, "Empty");
    // Checked on its own because an invalid tree also reports no children, and the count alone
    // would pass without a container.
    ASSERT_TRUE (empty.getChildWithName (IDs::contentSets).isValid());
    EXPECT_EQ (empty.getChildWithName (IDs::contentSets).getNumChildren(), 0);

    // A group passes migration on to its tracks and gets no container itself.
    const auto group = regularTrack (timeline, "Group");
    EXPECT_FALSE (group.getChildWithName (IDs::contentSets).isValid());
    const auto audio = group.getChildWithName (IDs::audioTrackNode);
    EXPECT_EQ (namesIn (onlyContentSet (audio)), juce::StringArray ({ "clip1", "clip2" }));
    EXPECT_EQ (onlyContentSet (audio).getChild (1)[IDs::filePath], juce::var ("/media/two.wav"));

    // Click tracks had nothing to migrate.
    EXPECT_TRUE (regularTrack (timeline, "Click").isEquivalentTo (clickBefore));
}

// What masterSets holds decides the outcome, not the state of the tracks. With a set in it the
// timeline stays as it was, although its tracks still have loose items. With an empty list the
// tracks are migrated, but no set is added to the list.
TEST (SetMigration, TimelineWithSetsIsLeftAloneAndEmptySetListGetsNoSet)
{
    {
        auto timeline = parse (preSetsTimeline);
        juce::ValueTree masterSets (IDs::masterSets);
        masterSets.appendChild (juce::ValueTree (IDs::masterSet).setProperty (IDs::setIndex, 3, nullptr), nullptr);
        timeline.appendChild (masterSets, nullptr);
        const auto before = timeline.createCopy();

        migrateToSets (timeline);
        EXPECT_TRUE (timeline.isEquivalentTo (before));
    }
    {
        auto timeline = parse (preSetsTimeline);
        timeline.appendChild (juce::ValueTree (IDs::masterSets), nullptr);

        migrateToSets (timeline);
        EXPECT_EQ (timeline.getChildWithName (IDs::masterSets).getNumChildren(), 0);
        // The items still go into a content set with index 0, although the set list has no set
        // with that index.
        EXPECT_EQ (namesIn (onlyContentSet (regularTrack (timeline, "Notes B"))), juce::StringArray ({ "b1", "b2", "b3" }));
    }
}

TEST (SetMigration, RunningTwiceMigratesOnce)
{
    auto timeline = parse (preSetsTimeline);
    migrateToSets (timeline);
    // The first run leaves a set in masterSets, which is the condition under which the previous
    // test expects no change.
    const auto once = timeline.createCopy();
    migrateToSets (timeline);
    EXPECT_TRUE (timeline.isEquivalentTo (once));
}

TEST (SetMigration, VersionDecidesWhetherAProjectIsMigrated)
{
    struct Case
    {
        const char* version; // nullptr: property missing
        bool migrate;
    };
    const Case cases[] {
        { nullptr, true }, { "0.0.0", true }, { "1.1.9", true }, { "1.2", true }, { "1.2.0.1", true },
        { "1.2.0", false }, { "1.5.1", false }, { "2.0.0", false },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree root (IDs::masterNode);
        if (c.version != nullptr)
            root.setProperty (IDs::quelvoVersion, c.version, nullptr);
        EXPECT_EQ (projectNeedsSetMigration (root), c.migrate) << (c.version != nullptr ? c.version : "(missing)");
    }
}

TEST (SetMigration, OldProjectFileOpensMigratedAndIsSavedAsCurrent)
{
    const auto file = testing_support::freshFolder ("old").getChildFile ("Old.qvp");
    juce::ValueTree oldRoot (IDs::masterNode);
    oldRoot.setProperty (IDs::projectName, "Old", nullptr);
    oldRoot.appendChild (parse (preSetsTimeline), nullptr);
    ASSERT_TRUE (ProjectFile::write (oldRoot, file).wasOk());

    // The stream is local to the lambda and closes the file on return, so the file is not held
    // open when the test writes to the same path again.
    const auto readTree = [] (const juce::File& f)
    {
        juce::FileInputStream in (f);
        return ProjectTreeStream::readTree (in);
    };

    auto opened = readTree (file);
    ASSERT_TRUE (opened.isEquivalentTo (oldRoot));
    // The comparison above shows that writing added no version property, and a missing version
    // counts as old.
    ASSERT_TRUE (projectNeedsSetMigration (opened));
    // The temporary returned by getChildWithName shares its data with opened, so the migration
    // changes the tree that is saved below.
    migrateToSets (opened.getChildWithName (IDs::timelineNode));
    // Without this property the reopened project would count as old again. The literal "1.5.1"
    // checked below has to follow savedVersion whenever that changes.
    opened.setProperty (IDs::quelvoVersion, ProjectFile::savedVersion, nullptr);
    ASSERT_TRUE (ProjectFile::write (opened, file).wasOk());

    const auto reopened = readTree (file);
    EXPECT_TRUE (reopened.isEquivalentTo (opened));
    EXPECT_EQ (reopened[IDs::quelvoVersion], juce::var ("1.5.1"));
    EXPECT_FALSE (projectNeedsSetMigration (reopened));
    EXPECT_EQ (namesIn (onlyContentSet (regularTrack (reopened.getChildWithName (IDs::timelineNode), "Notes A"))),
               juce::StringArray ({ "a1", "a2", "a3" }));
}
