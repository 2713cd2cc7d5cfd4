/*
 * Reshapes a timeline tree in place, so that items lying directly under a track end up inside a
 * content set. The master set is put in first, then the special and regular tracks are walked.
 * Group tracks send the walk back over their own children, so nested groups are reached too, while
 * other tracks have their items moved. The version test stands apart: it reads only the project
 * root and starts nothing itself.
 */
#include "model/SetMigration.h"

#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/TrackKinds.h"

namespace
{
/** Length of the one set a migrated timeline gets: 7200 quarter notes. */
constexpr int migratedSetDurationTicks = 3456000;

/** The item node a pre-sets track held directly: the item type of its kind, except
    for click tracks, which had nothing to move. Invalid for group tracks. */
juce::Identifier legacyItemTypeOf (const juce::Identifier& trackType)
{
    if (trackType == IDs::clickTrackNode)
        return {};

    return TrackKinds::itemTypeForTrackNodeType (trackType);
}

void migrateChildTracks (const juce::ValueTree& parent)
{
    // Copy first: the walk must not depend on what migration does to the children.
    juce::Array<juce::ValueTree> tracks;
    for (const auto& child : parent)
        tracks.add (child);

    for (auto& track : tracks)
        migrateTrackToSets (track);
}
} // namespace

bool projectNeedsSetMigration (const juce::ValueTree& projectRoot)
{
    const auto version = projectRoot.getProperty (IDs::quelvoVersion, "0.0.0").toString();
    // compareVersions gives 1 for an older first version and 2 for a different number of parts:
    // "1.1.9" gives 1 and reads true, "1.2.0" gives 0 and reads false.
    return compareVersions (version, "1.2.0") > 0;
}

void migrateToSets (juce::ValueTree timeline)
{
    if (! timeline.isValid())
        return;

    auto masterSets = timeline.getChildWithName (IDs::masterSets);

    if (masterSets.isValid())
    {
        if (masterSets.getChildWithName (IDs::masterSet).isValid())
            return;
    }
    else
    {
        masterSets = juce::ValueTree (IDs::masterSets);
        timeline.appendChild (masterSets, nullptr);

        juce::ValueTree set (IDs::masterSet);
        set.setProperty (IDs::setIndex, 0, nullptr);
        set.setProperty (IDs::durationTick, migratedSetDurationTicks, nullptr);
        set.setProperty (IDs::color, "ff3296ff", nullptr);
        set.setProperty (IDs::name, "Main set", nullptr);
        masterSets.appendChild (set, nullptr);
    }

    migrateChildTracks (timeline.getChildWithName (IDs::specialTracksNode));
    migrateChildTracks (timeline.getChildWithName (IDs::regularTracksNode));
}

void migrateTrackToSets (juce::ValueTree track)
{
    if (! track.isValid())
        return;

    if (track.hasType (IDs::groupTrackNode))
    {
        migrateChildTracks (track);
        return;
    }

    const auto itemType = legacyItemTypeOf (track.getType());
    if (! itemType.isValid())
        return;

    auto contentSets = track.getChildWithName (IDs::contentSets);
    if (! contentSets.isValid())
    {
        contentSets = juce::ValueTree (IDs::contentSets);
        track.appendChild (contentSets, nullptr);
    }

    // A track without items keeps an empty contentSets and gets no contentSet.
    if (! track.getChildWithName (itemType).isValid())
        return;

    juce::ValueTree contentSet (IDs::contentSet);
    contentSet.setProperty (IDs::setIndex, 0, nullptr);
    contentSets.appendChild (contentSet, nullptr);

    // The first match is looked up afresh after each move, which keeps the items in order and
    // avoids walking a child list that shrinks. Removal comes first because a ValueTree node can
    // have only one parent.
    for (auto item = track.getChildWithName (itemType); item.isValid(); item = track.getChildWithName (itemType))
    {
        track.removeChild (item, nullptr);
        contentSet.appendChild (item, nullptr);
    }
}
