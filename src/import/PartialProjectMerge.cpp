/*
 * Carries chosen sets of one project tree over into another, in stages that feed each other. The
 * OSC stage fills a map from source output ids to target ones, and the set stage fills a map from
 * source set indexes to target ones; track content is then copied or merged by looking up both. A
 * set with no entry in the set map has its content skipped, so leaving a set out needs no further
 * handling. Target tracks are found by guid, special tracks by node type. What cannot be placed is
 * collected as text lines in the outcome while the merge carries on.
 */
#include "import/PartialProjectMerge.h"

#include "model/AtomicFileWrite.h"
#include "model/Identifiers.h"
#include "model/ProjectSaver.h"
#include "model/SharedHelpers.h"

namespace
{
// The fallback applies only when the property is absent. Callers pass -1 because a plain
// `node[property]` would turn a missing index into 0, which is a valid set index and a valid slot.
int intOr (const juce::ValueTree& node, const juce::Identifier& property, int fallback)
{
    return node.hasProperty (property) ? (int) node[property] : fallback;
}

juce::String newGuid()
{
    return juce::Uuid().toString();
}

// A node counts as a track by carrying the `track` property, whatever its type, so other children
// of a track list or group are passed over.
bool isTrackNode (const juce::ValueTree& node)
{
    return node.hasProperty (IDs::track);
}

juce::String trackLabel (const juce::ValueTree& track)
{
    return "Track \"" + track[IDs::name].toString() + "\"";
}
} // namespace

// `inputs` is kept by reference and must outlive the object; run() satisfies this by keeping the
// object local to the call.
PartialProjectMerge::PartialProjectMerge (const Inputs& inputs, juce::UndoManager* um)
    : in (inputs), undoManager (um)
{
}

// The order matters: remapOscIds() reads the map built by mergeOscOutputs(), the track steps read
// the one built by mergeSets(), and mergeTrack() needs the target's guids collected before it can
// tell an existing track from a new one.
PartialProjectMerge::Outcome PartialProjectMerge::run (const Inputs& inputs, juce::UndoManager* undoManager)
{
    PartialProjectMerge merge (inputs, undoManager);
    merge.mergeOscOutputs();
    merge.mergeSets();
    merge.collectTargetTracks (inputs.targetTimeline.getChildWithName (IDs::specialTracksNode));
    merge.collectTargetTracks (inputs.targetTimeline.getChildWithName (IDs::regularTracksNode));

    for (const auto& track : inputs.sourceTimeline.getChildWithName (IDs::specialTracksNode))
        merge.mergeTrack (track, true);

    for (const auto& track : inputs.sourceTimeline.getChildWithName (IDs::regularTracksNode))
        merge.mergeTrack (track, false);

    return std::move (merge.outcome);
}

//==============================================================================
void PartialProjectMerge::mergeOscOutputs()
{
    const auto sourceSettings = in.sourceRoot.getChildWithName (IDs::settingsNode);
    auto targetRoot = in.targetTimeline.getRoot();
    auto targetSettings = targetRoot.getChildWithName (IDs::settingsNode);

    // With settings missing on either side no id gets mapped, and imported triggers keep the
    // output ids they came with.
    if (! sourceSettings.isValid() || ! targetSettings.isValid())
        return;

    const auto sourceOutputs = sourceSettings.getChildWithName (IDs::oscSettings).getChildWithName (IDs::oscOutputs);

    // Checked before the target nodes are fetched, so a source without outputs does not add empty
    // OSC nodes to the open project.
    if (sourceOutputs.getNumChildren() == 0)
        return;

    auto targetOutputs = getOrAppendChild (getOrAppendChild (targetSettings, IDs::oscSettings), IDs::oscOutputs);

    // The counter is written without undo, here and when an id is handed out. Undoing the import
    // removes the added outputs but does not wind the counter back, so a later import takes fresh
    // ids.
    if (! targetOutputs.hasProperty (IDs::nextId))
        targetOutputs.setProperty (IDs::nextId, 256, nullptr);

    for (const auto& output : sourceOutputs)
    {
        const int sourceId = intOr (output, IDs::oscOutputId, -1);

        if (sourceId < 0)
            continue;

        bool matched = false;

        // Outputs added earlier in this loop are searched too, so a second source output with the
        // same stored address, port and prefix maps to the one just added instead of taking
        // another slot.
        for (const auto& existing : targetOutputs)
        {
            if (existing[IDs::oscIp].toString() == output[IDs::oscIp].toString()
                && (int) existing[IDs::oscPort] == (int) output[IDs::oscPort]
                && existing[IDs::oscPrefix].toString() == output[IDs::oscPrefix].toString())
            {
                outcome.oscIdMap[sourceId] = { (int) existing[IDs::oscOutputId], (int) existing[IDs::oscOutputIndex] };
                matched = true;
                break;
            }
        }

        if (matched)
            continue;

        // Slots and names are gathered anew for each output because the previous pass may have
        // appended one. With slots 0, 1 and 3 in use, the first added output gets 2 and the next
        // gets 4.
        std::vector<bool> slotUsed (256, false);
        juce::StringArray names;

        for (const auto& existing : targetOutputs)
        {
            if (const int slot = existing[IDs::oscOutputIndex]; slot >= 0 && slot < 256)
                slotUsed[(size_t) slot] = true;

            names.add (existing[IDs::name].toString());
        }

        const auto freeSlot = std::find (slotUsed.begin(), slotUsed.end(), false);

        if (freeSlot == slotUsed.end())
        {
            // No map entry is made here, so triggers that use this output are not remapped.
            ++outcome.outputsWithoutSlot;
            continue;
        }

        const int slot = (int) (freeSlot - slotUsed.begin());
        const int newId = targetOutputs[IDs::nextId];
        targetOutputs.setProperty (IDs::nextId, newId + 1, nullptr);

        auto name = output.getProperty (IDs::name, "Imported Output").toString();

        if (names.contains (name))
        {
            // Trailing digits are dropped before numbering, so a taken "Out 2" becomes "Out 3"
            // rather than "Out 2 2". The count starts at 2 and goes up to the first free name.
            const auto base = name.trimCharactersAtEnd ("0123456789").trimEnd();
            int n = 2;

            while (names.contains (base + " " + juce::String (n)))
                ++n;

            name = base + " " + juce::String (n);
        }

        juce::ValueTree added (IDs::oscOutput);
        added.setProperty (IDs::oscOutputId, newId, nullptr);
        added.setProperty (IDs::oscOutputIndex, slot, nullptr);
        added.setProperty (IDs::name, name, nullptr);
        added.setProperty (IDs::oscIp, output.getProperty (IDs::oscIp, "127.0.0.1"), nullptr);
        added.setProperty (IDs::oscPort, output.getProperty (IDs::oscPort, 9000), nullptr);
        added.setProperty (IDs::oscPrefix, output.getProperty (IDs::oscPrefix, ""), nullptr);
        added.setProperty (IDs::oscOutputBlocked, output.getProperty (IDs::oscOutputBlocked, false), nullptr);
        targetOutputs.appendChild (added, undoManager);
        outcome.oscIdMap[sourceId] = { newId, slot };
    }
}

// Walks the node and all its descendants, rewriting id and slot together. Run it once per copied
// node: with the map 1 to 5 and 5 to 7, a second pass would turn an id already changed from 1 to 5
// into 7.
void PartialProjectMerge::remapOscIds (juce::ValueTree node)
{
    if (node.hasType (IDs::singleTrigger) && (int) node[IDs::triggerType] == 2)
    {
        const int id = intOr (node, IDs::oscOutputId, -1);

        if (const auto mapped = outcome.oscIdMap.find (id); id >= 0 && mapped != outcome.oscIdMap.end())
        {
            node.setProperty (IDs::oscOutputId, mapped->second.oscOutputId, nullptr);
            node.setProperty (IDs::oscOutputIndex, mapped->second.oscOutputIndex, nullptr);
        }
    }

    for (auto child : node)
        remapOscIds (child);
}

//==============================================================================
void PartialProjectMerge::mergeSets()
{
    auto targetMasterSets = in.targetTimeline.getChildWithName (IDs::masterSets);

    // A row set to `doNotImport` (300) enters neither branch below and gets no `setMap` entry,
    // which is what makes the track steps skip its content.
    for (const auto& row : in.rows)
    {
        auto sourceSet = row.sourceSet;
        const int sourceIndex = intOr (sourceSet, IDs::setIndex, -1);

        if (row.targetId == PartialImportTarget::insertNewSet)
        {
            // Rebuilt for each row, since a set inserted by an earlier row now occupies its index.
            // Indexes outside 0 to 255 are ignored, which keeps the array access in range.
            std::vector<bool> taken (256, false);

            for (const auto& set : targetMasterSets)
                if (const int index = intOr (set, IDs::setIndex, -1); index >= 0 && index < 256)
                    taken[(size_t) index] = true;

            const auto free = std::find (taken.begin(), taken.end(), false);

            if (free == taken.end() || ! targetMasterSets.isValid())
            {
                outcome.unplaced.add ("Set \"" + sourceSet[IDs::name].toString() + "\": the project has no free set index");
                continue;
            }

            const int newIndex = (int) (free - taken.begin());
            // Keyed by the index read before the source set is renumbered, because the content
            // sets inside the source tracks still carry that old number. If source set 0 becomes
            // 2, content marked 0 is found here and sent to 2.
            setMap[sourceIndex] = { newIndex, false };

            sourceSet.setProperty (IDs::setIndex, newIndex, nullptr);
            sourceSet.getParent().removeChild (sourceSet, nullptr);

            juce::StringArray names, guids;

            for (const auto& set : targetMasterSets)
            {
                names.add (set[IDs::name].toString());
                guids.add (guidOf (set));
            }

            // A guid already used by a target set is replaced, for instance when the same set is
            // imported twice or both projects descend from one file.
            if (guids.contains (guidOf (sourceSet)))
                sourceSet.setProperty (IDs::guid, newGuid(), nullptr);

            // Index and guid are written to the source set before this copy and so come along; the
            // name suffix and the start limit below touch the copy alone.
            auto copy = sourceSet.createCopy();
            const auto name = sourceSet[IDs::name].toString();

            // The number is added to the whole name, digits included: a taken "Act 1" becomes "Act
            // 1 2", or "Act 1 3" if that is taken as well.
            if (names.contains (name))
            {
                int n = 2;

                while (names.contains (name + " " + juce::String (n)))
                    ++n;

                copy.setProperty (IDs::name, name + " " + juce::String (n), nullptr);
            }

            // A set never starts outside the day, whatever the source file held.
            const double start = copy[IDs::timecodeStart];

            // Written as a negated range so that a NaN start is caught too. 90000 becomes 86399,
            // while -5 and NaN become 0.
            if (! (start >= 0.0 && start <= 86399.0))
                copy.setProperty (IDs::timecodeStart, start > 86399.0 ? 86399 : 0, nullptr);

            targetMasterSets.appendChild (copy, undoManager);
        }
        else if (row.targetId >= 1 && row.targetId <= 256 && (size_t) row.targetId <= in.targetSets.size())
        {
            // Target ids count from 1 and the list from 0, so id 3 reads element 2. The upper
            // bound of 256 keeps the special values 300 and 400 from being taken for list
            // positions, however long the list is.
            const auto& target = in.targetSets[(size_t) row.targetId - 1];

            if (target.isValid())
                setMap[sourceIndex] = { intOr (target, IDs::setIndex, -1), true };
        }
    }
}

//==============================================================================
void PartialProjectMerge::collectTargetTracks (const juce::ValueTree& parent)
{
    // Groups are entered in the map as well as searched, because targetParentFor() looks them up
    // by guid. If two tracks share a guid, the one visited last stays.
    for (const auto& child : parent)
    {
        if (! isTrackNode (child))
            continue;

        guidMap[guidOf (child)] = child;

        if (child.hasType (IDs::groupTrackNode))
            collectTargetTracks (child);
    }
}

void PartialProjectMerge::reportBadSetIndex (const juce::ValueTree& track)
{
    outcome.unplaced.add (trackLabel (track) + ": content without a usable set index was left out");
}

// Sends each source track to one of three merges. A group is not copied itself: its children are
// handled as regular tracks, and targetParentFor() creates the group once a new track needs it, so
// a group with nothing imported leaves no empty shell.
void PartialProjectMerge::mergeTrack (const juce::ValueTree& track, bool special)
{
    if (! isTrackNode (track))
        return;

    if (track.hasType (IDs::groupTrackNode))
    {
        for (const auto& child : track)
            mergeTrack (child, false);
    }
    else if (special)
    {
        mergeSpecialTrack (track);
    }
    else if (const auto existing = guidMap.find (guidOf (track)); existing != guidMap.end())
    {
        mergeIntoExistingTrack (track, existing->second);
    }
    else
    {
        mergeNewTrack (track);
    }
}

// Pairs the track with the target's by node type, not guid, and replaces the content of each
// mapped set instead of merging item by item.
void PartialProjectMerge::mergeSpecialTrack (const juce::ValueTree& track)
{
    auto target = in.targetTimeline.getChildWithName (IDs::specialTracksNode).getChildWithName (track.getType());

    for (const auto& sourceSet : track.getChildWithName (IDs::contentSets))
    {
        const int s = intOr (sourceSet, IDs::setIndex, -1);

        if (s < 0)
        {
            reportBadSetIndex (track);
            return;
        }

        const auto mapped = setMap.find (s);

        // An empty set still counts: it clears what the target set had.
        if (mapped == setMap.end())
            continue;

        // Tested only once a mapped set is found, so a missing track is not reported when nothing
        // of it was to be imported.
        if (! target.isValid())
        {
            outcome.unplaced.add (trackLabel (track) + ": the project has no such track");
            return;
        }

        auto targetSets = getOrAppendChild (target, IDs::contentSets);
        juce::ValueTree targetSet;

        for (const auto& set : targetSets)
            if (set.hasType (IDs::contentSet) && intOr (set, IDs::setIndex, -1) == mapped->second.targetSetIndex)
                targetSet = set;

        if (! targetSet.isValid())
        {
            targetSet = juce::ValueTree (IDs::contentSet);
            // Set without undo because the node is not attached yet; undoing the append below
            // removes it whole.
            targetSet.setProperty (IDs::setIndex, mapped->second.targetSetIndex, nullptr);
            targetSets.appendChild (targetSet, undoManager);
        }

        // The imported tempo, signatures or regions replace what the set had.
        for (int i = targetSet.getNumChildren(); --i >= 0;)
            targetSet.removeChild (i, undoManager);

        for (const auto& item : sourceSet)
        {
            auto copy = item.createCopy();
            copy.setProperty (IDs::guid, newGuid(), nullptr);
            remapOscIds (copy);
            targetSet.appendChild (copy, undoManager);
        }
    }
}

// Copies the whole track, then strips the copy down to the imported sets and renumbers them. A
// track left with no imported set is not added.
void PartialProjectMerge::mergeNewTrack (const juce::ValueTree& track)
{
    auto copy = track.createCopy();
    remapOscIds (copy);

    auto sets = copy.getChildWithName (IDs::contentSets);
    bool anyImported = false;

    // Only the content of imported sets comes along: a content set of a set left out
    // would land in whatever target set has its index.
    for (int i = 0; i < sets.getNumChildren();)
    {
        auto set = sets.getChild (i);
        const int s = intOr (set, IDs::setIndex, -1);
        const auto mapped = setMap.find (s);

        if (s < 0)
            reportBadSetIndex (track);

        if (s < 0 || mapped == setMap.end())
        {
            sets.removeChild (i, nullptr);
            continue;
        }

        for (auto item : set)
            relinkMedia (item);

        set.setProperty (IDs::setIndex, mapped->second.targetSetIndex, nullptr);
        anyImported = true;
        ++i;
    }

    if (! anyImported)
        return;

    auto parent = targetParentFor (track.getParent());

    if (parent.isValid())
        parent.appendChild (copy, undoManager);
    else
        outcome.unplaced.add (trackLabel (track) + ": the project has no place for it");
}

// Finds the target counterpart of a source parent, calling itself for the parent above when a
// group is missing. A chain that does not end at the regular tracks node gives an invalid tree,
// which mergeNewTrack() reports.
juce::ValueTree PartialProjectMerge::targetParentFor (const juce::ValueTree& sourceParent)
{
    if (sourceParent.hasType (IDs::regularTracksNode))
        return in.targetTimeline.getChildWithName (IDs::regularTracksNode);

    if (! sourceParent.hasType (IDs::groupTrackNode))
        return {};

    const auto guid = guidOf (sourceParent);

    if (const auto existing = guidMap.find (guid); existing != guidMap.end())
        return existing->second;

    // The whole missing chain of groups is made again, outermost first, each group
    // without the tracks that were not imported.
    auto outer = targetParentFor (sourceParent.getParent());

    if (! outer.isValid())
        return {};

    juce::ValueTree group (sourceParent.getType());
    group.copyPropertiesFrom (sourceParent, nullptr);
    outer.appendChild (group, undoManager);
    // Recorded so that the next track from the same source group joins this one instead of
    // creating a second.
    guidMap[guid] = group;
    return group;
}

// Merges by item: one whose guid is already in the target set is updated in place, others are
// added, and target items unknown to the source stay, unlike in mergeSpecialTrack().
void PartialProjectMerge::mergeIntoExistingTrack (const juce::ValueTree& track, juce::ValueTree target)
{
    auto targetSets = getOrAppendChild (target, IDs::contentSets);

    for (auto sourceSet : track.getChildWithName (IDs::contentSets))
    {
        const int s = intOr (sourceSet, IDs::setIndex, -1);

        if (s < 0)
        {
            reportBadSetIndex (track);
            return;
        }

        const auto mapped = setMap.find (s);

        if (mapped == setMap.end())
            continue;

        const auto [t, existed] = mapped->second;

        // The set was inserted by this import, so there is nothing to match against: the content
        // set goes in whole, with new guids for its items.
        if (! existed)
        {
            sourceSet.setProperty (IDs::setIndex, t, nullptr);
            auto copy = sourceSet.createCopy();

            for (auto item : copy)
            {
                item.setProperty (IDs::guid, newGuid(), nullptr);
                relinkMedia (item);
                remapOscIds (item);
            }

            targetSets.appendChild (copy, undoManager);
            continue;
        }

        juce::ValueTree targetSet;

        for (const auto& set : targetSets)
            if (set.hasType (IDs::contentSet) && intOr (set, IDs::setIndex, -1) == t)
                targetSet = set;

        if (! targetSet.isValid())
        {
            targetSet = juce::ValueTree (IDs::contentSet);
            targetSet.setProperty (IDs::setIndex, t, nullptr);
            targetSets.appendChild (targetSet, undoManager);
        }

        // Matched by guid through one map: a set of many items must not cost a
        // search per item.
        std::unordered_map<juce::String, juce::ValueTree> byGuid;

        for (const auto& existing : targetSet)
            if (const auto guid = guidOf (existing); guid.isNotEmpty())
                byGuid.emplace (guid, existing);

        auto copy = sourceSet.createCopy();

        for (auto item : copy)
        {
            relinkMedia (item);
            remapOscIds (item);

            // Items without a guid are not matched with each other; they are added as new.
            if (const auto same = byGuid.find (guidOf (item)); same != byGuid.end() && guidOf (item).isNotEmpty())
            {
                copyTreePropertiesAndChildren (same->second, item, undoManager);
            }
            else
            {
                // A ValueTree node can have only one parent and `item` still belongs to `copy`,
                // which is being iterated, so a separate copy is appended.
                auto added = item.createCopy();
                // The old guid was compared only with this one set, so a new one keeps it from
                // repeating an item elsewhere in the project.
                added.setProperty (IDs::guid, newGuid(), nullptr);
                targetSet.appendChild (added, undoManager);
            }
        }
    }
}

//==============================================================================
void PartialProjectMerge::relinkMedia (juce::ValueTree item)
{
    if (! item.hasProperty (IDs::filePath))
        return;

    static const juce::String marker = juce::String (ProjectSaver::mediaFolderMarker) + "/Media";
    const auto stored = item[IDs::filePath].toString();
    // Turns a media-folder path into a real one under the source project's folder; a path without
    // the marker passes through unchanged.
    const auto sourcePath = stored.replace (marker, in.sourceMediaPath);

    if (! in.copyMedia)
    {
        // The path is rewritten even if the file turns out to be missing, so the item names the
        // place where it was expected.
        item.setProperty (IDs::filePath, sourcePath, nullptr);

        if (! isRegularFile (juce::File::createFileWithoutCheckingPath (sourcePath)))
            outcome.unplaced.add ("Media file missing: " + sourcePath);

        return;
    }

    const auto copied = mediaFileFor (juce::File::createFileWithoutCheckingPath (sourcePath));

    // A copy made under another name ("a (2).wav") is what a media-folder path must
    // now name; an absolute path keeps naming the file it named before.
    if (copied.isNotEmpty() && stored.startsWith (marker + "/"))
        item.setProperty (IDs::filePath, marker + "/" + copied, nullptr);
}

// Returns the file's name inside the open project's "Media" folder, or an empty string if it could
// not be provided, in which case relinkMedia() leaves the item's path alone.
juce::String PartialProjectMerge::mediaFileFor (const juce::File& source)
{
    const auto key = source.getFullPathName();

    if (const auto done = copiedMedia.find (key); done != copiedMedia.end())
        return done->second;

    juce::String result;

    // Only regular files: a pipe named by a foreign project would block the copy.
    if (! juce::File::isAbsolutePath (source.getFullPathName()) || ! isRegularFile (source))
    {
        outcome.unplaced.add ("Media file missing: " + key);
    }
    else if (in.targetProjectFolder == juce::File())
    {
        outcome.unplaced.add ("Media file not copied: " + key + " (the open project has no folder yet)");
    }
    else
    {
        const auto mediaFolder = in.targetProjectFolder.getChildFile ("Media");
        mediaFolder.createDirectory();
        const auto target = ProjectSaver::mediaCopyTarget (source, mediaFolder);

        // Nothing is copied when the source already is the target file or the target holds the
        // same content; the existing file is used instead.
        if (target == source || (target.exists() && filesHaveSameContent (target, source)))
            result = target.getFileName();
        else if (const auto copy = copyFileAtomically (source, target); copy.wasOk())
            result = target.getFileName();
        else
            outcome.unplaced.add ("Media file not copied: " + key + " (" + copy.getErrorMessage() + ")");
    }

    // Failures are stored too, as an empty name, so a missing file used by ten items is tried and
    // reported once.
    copiedMedia[key] = result;
    return result;
}
