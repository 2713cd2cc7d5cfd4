/*
 * Turns a parsed MIDI model and the operator's choices into edits of the project tree. One Writer
 * runs through tempo, signatures, cues and markers in that order, and each step finds or makes the
 * content set of the chosen index and appends to it. Cue and marker times arrive in file ticks and
 * pass through one conversion, while tempo points are already in project ticks and get just the
 * insert offset. New tracks are filled while detached and attached afterwards, which decides
 * whether their items are recorded for undo. Whatever finds no place adds a line to a list shared
 * by the steps and returned at the end.
 */
#include "import/MidiImportConversion.h"

#include "model/Identifiers.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
const juce::String itemColour ("ff787878");

/** A project tick as an int: truncated toward zero, held within the int range. */
int toTickInt (double ticks) noexcept
{
    // Clamping would let NaN through, and casting NaN to int is undefined. Infinities also become
    // 0 here, not the nearest int limit.
    if (! std::isfinite (ticks))
        return 0;

    return (int) std::clamp (ticks, (double) INT_MIN, (double) INT_MAX);
}

struct Writer
{
    // Held by reference, so model and choices must outlive the writer.
    const MidiImportModel& model;
    const MidiImportChoices& choices;
    juce::UndoManager* undoManager;
    juce::StringArray unplaced;
    // Numbers the new tracks that have no name of their own, counting from 0 across the whole
    // import.
    int unnamedTrackCounter = 0;

    int convert (double fileTicks) const noexcept
    {
        // The sum stays in double and is cut once at the end. With 960 ticks per quarter and an
        // insert position of 1920, file tick 1440 becomes 720 + 1920 = 2640. The divisor is above
        // 0 because importMidiIntoProject returns early otherwise.
        return toTickInt (fileTicks / model.ticksPerQuarter * 480.0 + choices.insertTicks);
    }

    /** The undo manager for edits below `track`: none for a track not yet in the
        project. Taking the new track back takes its content with it, so its items need
        no undo steps of their own; one step per item would make undoing a large
        import take time growing faster than the import. */
    juce::UndoManager* undoManagerFor (const juce::ValueTree& track) const
    {
        return track.isAChildOf (choices.timelineTree) ? undoManager : nullptr;
    }

    juce::ValueTree specialTrack (const juce::Identifier& type) const
    {
        // Looking up a child of an invalid tree gives an invalid tree, so a missing parent needs
        // no check of its own; callers test the result.
        return choices.timelineTree.getChildWithName (IDs::specialTracksNode).getChildWithName (type);
    }

    //==============================================================================
    void writeTempo()
    {
        const auto tempoTrack = specialTrack (IDs::tempoTrackNode);

        if (! tempoTrack.isValid())
        {
            unplaced.add ("Tempo: the project has no tempo track");
            return;
        }

        auto set = getOrCreateContentSet (tempoTrack, choices.setIndex, undoManager);
        const double x = (double) toTickInt (choices.insertTicks);
        // Must be read before the loop below removes points, since those points may define the
        // tempo at the insert position.
        const double inForce = tempoAt (set, x);
        const double first = choices.insertTicks, last = choices.insertTicks + model.fileLengthTicks;

        // Runs backwards because removing a child shifts the indices of those after it.
        for (int i = set.getNumChildren(); --i >= 0;)
        {
            const auto point = set.getChild (i);

            if (! point.hasType (IDs::bpmPoint))
                continue;

            const double start = toTickInt (point[IDs::startTicks]);

            // The end is included because the model's tempo list closes with a point at the file
            // length; an old point on that tick would compete with it.
            if (start >= first && start <= last)
                set.removeChild (i, undoManager);
        }

        // Pins the old tempo at the insert position, so that the stretch before it does not glide
        // towards the imported tempo. If the tempo was 120 and the file brings 90 at the same
        // tick, both points stand there, 120 first, and the change is a jump. At tick 0 nothing
        // precedes the import, so no pin is needed.
        if (toTickInt (choices.insertTicks) != 0)
            appendTempoPoint (set, inForce, choices.insertTicks);

        for (const auto& p : model.tempoPoints)
            appendTempoPoint (set, (double) p.bpm, p.tick + choices.insertTicks);
    }

    void appendTempoPoint (juce::ValueTree& set, double bpm, double tick)
    {
        // The properties are set without undo while the point is detached; the append is the one
        // step recorded.
        juce::ValueTree point (IDs::bpmPoint);
        point.setProperty (IDs::bpm, bpm, nullptr);
        point.setProperty (IDs::startTicks, tick, nullptr);
        set.appendChild (point, undoManager);
    }

    /** The tempo a set's points give at a tick: 120 without points, geometric
        between two points of different tempo, the last point's past them. */
    static double tempoAt (const juce::ValueTree& set, double x)
    {
        std::vector<std::pair<double, double>> points; // start, bpm

        for (const auto& point : set)
            if (point.hasType (IDs::bpmPoint))
                points.emplace_back ((double) point[IDs::startTicks], (double) point[IDs::bpm]);

        // Stable, so that points on the same tick keep their order in the tree and the last of
        // them counts from that tick on.
        std::stable_sort (points.begin(), points.end(), [] (auto& a, auto& b) { return a.first < b.first; });

        if (points.empty())
            return 120.0;

        for (std::size_t j = 0; j + 1 < points.size(); ++j)
        {
            const auto [s0, b0] = points[j];
            const auto [s1, b1] = points[j + 1];

            // Two points on one tick form an empty segment that no x can match, so the division by
            // s1 - s0 below is not reached with 0.
            if (s0 <= x && x < s1)
            {
                if (std::abs (b1 - b0) < 0.0001 || b0 <= 0.0)
                    return b0;

                // Equal distances multiply the tempo by equal factors: from 60 at tick 0 to 240 at
                // tick 960, tick 480 gives 60 * 4^0.5 = 120, not the linear 150.
                return b0 * std::pow (b1 / b0, (x - s0) / (s1 - s0));
            }
        }

        return points.back().second;
    }

    //==============================================================================
    void writeSignatures()
    {
        const auto signatureTrack = specialTrack (IDs::signatureTrackNode);

        if (! signatureTrack.isValid())
        {
            unplaced.add ("Signatures: the project has no signature track");
            return;
        }

        auto set = getOrCreateContentSet (signatureTrack, choices.setIndex, undoManager);
        const double first = choices.insertTicks, last = choices.insertTicks + model.fileLengthTicks;

        // The start ticks are worked out for the whole set before the first removal. They depend
        // on the bar lengths of earlier points, so computing them while removing would shift the
        // later ones. Unlike for tempo, a point exactly at the end stays, as it governs what
        // follows the import.
        for (const auto& [node, startTick] : signatureStarts (set))
            if (startTick >= first && startTick < last)
                set.removeChild (node, undoManager);

        // Summed in double: a long file of short bars must not wrap the int.
        double bars = choices.insertBar;
        const MidiTimeSignature* previous = nullptr;

        for (const auto& s : model.timeSignatures)
        {
            if (previous != nullptr)
            {
                // Bar length in project ticks: 3/4 gives 3 * 1 * 480 = 1440, and so does 6/8. A
                // change 5760 ticks after a 3/4 signature is 4 bars on, so from bar 10 it lands on
                // bar 14. Truncation puts a change inside a bar at that bar's start.
                const double barTicks = previous->numerator * (4.0 / previous->denominator) * 480.0;
                bars += std::trunc ((s.tick - previous->tick) / barTicks);
            }

            juce::ValueTree point (IDs::signaturePoint);
            point.setProperty (IDs::numerator, s.numerator, nullptr);
            point.setProperty (IDs::denominator, s.denominator, nullptr);
            point.setProperty (IDs::bars, toTickInt (bars), nullptr);
            set.appendChild (point, undoManager);
            previous = &s;
        }
    }

    /** Start ticks of a set's signature points, as the signature track places them:
        sorted by bar, each part starting where the bars of the one before end. */
    static std::vector<std::pair<juce::ValueTree, int>> signatureStarts (const juce::ValueTree& set)
    {
        std::vector<juce::ValueTree> points;

        for (const auto& point : set)
            if (point.hasType (IDs::signaturePoint))
                points.push_back (point);

        std::stable_sort (points.begin(), points.end(), [] (auto& a, auto& b) { return (int) a[IDs::bars] < (int) b[IDs::bars]; });

        std::vector<std::pair<juce::ValueTree, int>> starts;
        double tick = 0.0;
        // Bars before the first signature point count as 4/4, 1920 ticks each.
        int bar = 0, ticksPerBar = 1920;

        for (const auto& point : points)
        {
            const int pointBar = point[IDs::bars];
            // Uses the bar length of the part that ends here, so it must run before ticksPerBar is
            // replaced below. With 3/4 from bar 0, a point at bar 4 starts at 4 * 1440 = 5760.
            tick += (double) (pointBar - bar) * ticksPerBar;
            starts.emplace_back (point, toTickInt (tick));
            bar = pointBar;

            const int n = point[IDs::numerator], d = point[IDs::denominator];
            // The denominator must be a power of two up to 32. Each of these divides 1920, so the
            // integer division below is exact: 7/8 gives 7 * 1920 / 8 = 1680. Any other signature
            // counts as 4/4, which also keeps a denominator of 0 out of the division.
            const bool valid = n >= 1 && n <= 32 && d >= 1 && d <= 32 && (d & (d - 1)) == 0;
            ticksPerBar = valid ? n * 1920 / d : 1920;
        }

        return starts;
    }

    //==============================================================================
    juce::ValueTree newTrack (int targetId, const juce::String& trackName)
    {
        juce::ValueTree track (targetId == MidiCueTarget::newTriggerTrack ? IDs::triggerTrackNode : IDs::noteTrackNode);
        // Without a track name, the file "song.mid" gives "song.mid 0", then "song.mid 1".
        track.setProperty (IDs::name, trackName.isNotEmpty() ? trackName : choices.fileName + " " + juce::String (unnamedTrackCounter++), nullptr);
        return track;
    }

    void appendNewTrack (juce::ValueTree track)
    {
        // Call this after the track has been filled: once attached, undoManagerFor would record
        // every item as its own step. Without a regular tracks node the filled track is dropped
        // and reported.
        auto regular = choices.timelineTree.getChildWithName (IDs::regularTracksNode);

        if (regular.isValid())
            regular.appendChild (track, undoManager);
        else
            unplaced.add ("Track \"" + track[IDs::name].toString() + "\": the project has no regular tracks");
    }

    juce::ValueTree existingCueTarget (int targetId)
    {
        // Target ids start at 4 for the first existing track, so id 5 is index 1. Callers pass ids
        // from firstExisting on; a smaller one would wrap to a huge index and fail the range
        // check.
        const auto index = (std::size_t) (targetId - MidiCueTarget::firstExisting);

        if (index < choices.cueTargetTracks.size() && choices.cueTargetTracks[index].isValid())
            return choices.cueTargetTracks[index];

        unplaced.add ("Cues: the chosen target track " + juce::String (targetId) + " does not exist");
        return {};
    }

    /** Appends one item per cue of `rows` (note rows of one MIDI track) to `track`, in
        start order; cues starting on the same tick keep the order of their rows. A
        lane keeps its items in start order, so items appended in that order join the
        end of its lists, and undoing the appends takes them from there again. */
    void addCues (const std::vector<const std::vector<MidiCue>*>& rows, juce::ValueTree track)
    {
        // A track that is neither a note nor a trigger track is left untouched, without even a new
        // content set.
        juce::Identifier itemType;
        const char* contentType = nullptr;

        if (track.hasType (IDs::noteTrackNode))
            itemType = IDs::noteNode, contentType = "note";
        else if (track.hasType (IDs::triggerTrackNode))
            itemType = IDs::triggerNodeType, contentType = "trigger";
        else
            return;

        struct Placed
        {
            int start, duration;
        };

        std::vector<Placed> placed;

        for (const auto* cues : rows)
            for (const auto& cue : *cues)
            {
                const int start = convert (cue.start);
                // The duration is the difference of the two converted ends, so the item ends
                // exactly where the cue's end converts to. At 1000 ticks per quarter, a cue from
                // 103 to 205 becomes 49 to 98, duration 49; converting its length of 102 directly
                // would give 48 and end a tick early. A cue ending before its start gets 0.
                placed.push_back ({ start, std::max (0, convert (cue.end) - start) });
            }

        std::stable_sort (placed.begin(), placed.end(), [] (const Placed& a, const Placed& b) { return a.start < b.start; });

        auto* const undo = undoManagerFor (track);
        auto set = getOrCreateContentSet (track, choices.setIndex, undo);
        // Shared texts: a file of many notes must not make two strings per item.
        const juce::var contentTypeValue (contentType), colourValue (itemColour);

        for (const auto& cue : placed)
        {
            juce::ValueTree item (itemType);
            item.setProperty (IDs::contentType, contentTypeValue, nullptr);
            item.setProperty (IDs::startTicks, cue.start, nullptr);
            item.setProperty (IDs::durationTick, cue.duration, nullptr);
            item.setProperty (IDs::color, colourValue, nullptr);
            set.appendChild (item, undo);
        }
    }

    void writeCues()
    {
        for (std::size_t t = 0; t < model.tracks.size(); ++t)
        {
            const auto& track = model.tracks[t];
            const MidiTrackChoice choice = t < choices.tracks.size() ? choices.tracks[t] : MidiTrackChoice {};

            if (! choice.importTrack)
                continue;

            if (choice.mergeAllNotes)
            {
                // Pointers into the model's own rows, so the cues are not copied; the model must
                // stay unchanged until addCues has run.
                std::vector<const std::vector<MidiCue>*> rows;

                for (const auto& note : track.notes)
                    rows.push_back (&note.cues);

                // A target of doNotImport matches neither branch, so the track is skipped without
                // a report.
                if (choice.targetId == MidiCueTarget::newTriggerTrack || choice.targetId == MidiCueTarget::newNoteTrack)
                {
                    auto target = newTrack (choice.targetId, track.trackName);
                    addCues (rows, target);
                    appendNewTrack (target);
                }
                else if (choice.targetId >= MidiCueTarget::firstExisting)
                {
                    if (auto target = existingCueTarget (choice.targetId); target.isValid())
                        addCues (rows, target);
                }

                continue;
            }

            // The rows going to one existing track are written together, in start order.
            std::vector<std::pair<juce::ValueTree, std::vector<const std::vector<MidiCue>*>>> rowsPerExistingTarget;

            for (std::size_t r = 0; r < track.notes.size(); ++r)
            {
                const int targetId = r < choice.noteTargetIds.size() ? choice.noteTargetIds[r] : MidiCueTarget::newTriggerTrack;

                if (targetId == MidiCueTarget::newTriggerTrack || targetId == MidiCueTarget::newNoteTrack)
                {
                    // Each row with a new-track target gets a track of its own, and rows of one
                    // named MIDI track all carry that same name.
                    auto target = newTrack (targetId, track.trackName);
                    addCues ({ &track.notes[r].cues }, target);
                    appendNewTrack (target);
                }
                else if (targetId >= MidiCueTarget::firstExisting)
                {
                    if (auto target = existingCueTarget (targetId); target.isValid())
                    {
                        // Value trees compare by the node they refer to, so rows whose targets are
                        // the same track meet in one entry. Entries keep the order in which their
                        // tracks first appeared.
                        auto entry = std::find_if (rowsPerExistingTarget.begin(), rowsPerExistingTarget.end(),
                                                   [&target] (const auto& e) { return e.first == target; });

                        if (entry == rowsPerExistingTarget.end())
                            entry = rowsPerExistingTarget.insert (rowsPerExistingTarget.end(), { target, {} });

                        // Gathered here and written after the loop: rows with starts 0, 960 and
                        // 480 written one by one would be appended as 0, 960, 480, but together as
                        // 0, 480, 960.
                        entry->second.push_back (&track.notes[r].cues);
                    }
                }
            }

            for (const auto& [target, rows] : rowsPerExistingTarget)
                addCues (rows, target);
        }
    }

    //==============================================================================
    void addMarkers (juce::ValueTree track)
    {
        const bool noteTarget = track.hasType (IDs::noteTrackNode);
        std::vector<int> starts;

        for (const auto& marker : model.markers)
            starts.push_back (convert (marker.time));

        // A marker spans to the earliest marker that starts after it, which is its
        // successor whenever the list is in time order.
        std::vector<int> sortedStarts (starts);
        // Just the copy is sorted; `starts` stays parallel to the model's markers, since both are
        // read with the same index below.
        std::sort (sortedStarts.begin(), sortedStarts.end());

        auto* const undo = undoManagerFor (track);
        auto set = getOrCreateContentSet (track, choices.setIndex, undo);

        for (std::size_t k = 0; k < model.markers.size(); ++k)
        {
            // One quarter note in project ticks, the fixed length when markers do not span to the
            // next.
            int duration = 480;

            if (choices.spanToNext)
            {
                // Looks for a strictly later start, so markers on the same tick share a length and
                // do not get 0. Starts 0, 960, 960 and 1920 give 960, 960, 960 and, for the last,
                // 4800.
                const auto later = std::upper_bound (sortedStarts.begin(), sortedStarts.end(), starts[k]);
                duration = later == sortedStarts.end() ? 4800 : *later - starts[k];
            }

            juce::ValueTree item (noteTarget ? IDs::noteNode : IDs::regionContentNode);
            item.setProperty (IDs::name, model.markers[k].name, nullptr);
            item.setProperty (IDs::contentType, noteTarget ? "note" : "region", nullptr);
            item.setProperty (IDs::startTicks, starts[k], nullptr);
            item.setProperty (IDs::color, itemColour, nullptr);
            item.setProperty (IDs::durationTick, duration, nullptr);
            set.appendChild (item, undo);
        }
    }

    void writeMarkers()
    {
        const int id = choices.markerTargetId;

        if (id == MidiMarkerTarget::newTrack)
        {
            juce::ValueTree track (IDs::noteTrackNode);
            track.setProperty (IDs::name, choices.fileName + " markers", nullptr);
            addMarkers (track);
            appendNewTrack (track);
        }
        else if (id >= MidiMarkerTarget::regionTrack)
        {
            // Id 3 is index 0, the region track's slot, which can hold an invalid tree; hence the
            // separate message for index 0. Higher ids are note tracks. The id doNotImport is
            // below this range and writes nothing.
            const auto index = (std::size_t) (id - MidiMarkerTarget::regionTrack);

            if (index < choices.markerTargetTracks.size() && choices.markerTargetTracks[index].isValid())
                addMarkers (choices.markerTargetTracks[index]);
            else
                unplaced.add (index == 0 ? "Markers: the project has no region track"
                                         : "Markers: the chosen target track does not exist");
        }
    }
};

void collectTracks (const juce::ValueTree& parent, std::vector<juce::ValueTree>& cueTargets, std::vector<juce::ValueTree>& noteTracks)
{
    // Depth first, so tracks inside a group are listed at the group's place, before the tracks
    // that follow it. A note track goes into both lists, a trigger track just into the first.
    for (const auto& child : parent)
    {
        if (child.hasType (IDs::triggerTrackNode) || child.hasType (IDs::noteTrackNode))
            cueTargets.push_back (child);

        if (child.hasType (IDs::noteTrackNode))
            noteTracks.push_back (child);
        else if (child.hasType (IDs::groupTrackNode))
            collectTracks (child, cueTargets, noteTracks);
    }
}
} // namespace

MidiImportTargets MidiImportTargets::collect (const juce::ValueTree& timelineTree)
{
    MidiImportTargets targets;
    // Added even when invalid: the slot keeps the note tracks appended next at index 1 and up,
    // which the marker target ids rely on.
    targets.markerTargetTracks.push_back (timelineTree.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::regionTrackNode));
    collectTracks (timelineTree.getChildWithName (IDs::regularTracksNode), targets.cueTargetTracks, targets.markerTargetTracks);
    return targets;
}

juce::ValueTree getOrCreateContentSet (juce::ValueTree track, int setIndex, juce::UndoManager* undoManager)
{
    if (! track.isValid())
        return {};

    auto sets = track.getChildWithName (IDs::contentSets);

    if (! sets.isValid())
    {
        sets = juce::ValueTree (IDs::contentSets);
        track.appendChild (sets, undoManager);
    }

    // The hasProperty test matters for index 0: a missing property converts to 0, so a set without
    // an index would pass for set 0.
    for (const auto& set : sets)
        if (set.hasType (IDs::contentSet) && set.hasProperty (IDs::setIndex) && (int) set[IDs::setIndex] == setIndex)
            return set;

    juce::ValueTree set (IDs::contentSet);
    set.setProperty (IDs::setIndex, setIndex, nullptr);
    sets.appendChild (set, undoManager);
    return set;
}

juce::StringArray importMidiIntoProject (const MidiImportModel& model,
                                         const MidiImportChoices& choices,
                                         juce::UndoManager* undoManager)
{
    // convert divides by this value, so nothing may be written without it. The returned list is
    // then empty, just as after a complete import.
    if (model.ticksPerQuarter <= 0.0)
        return {};

    Writer writer { model, choices, undoManager, {} };

    // The empty check protects existing points: writeTempo clears the file's range before it
    // appends, and writeSignatures below does the same.
    if (choices.importBpm && ! model.tempoPoints.empty())
        writer.writeTempo();

    if (choices.importSignatures && ! model.timeSignatures.empty())
        writer.writeSignatures();

    // Runs without a global switch, because each track's choice decides whether its cues are
    // imported.
    writer.writeCues();

    if (! model.markers.empty())
        writer.writeMarkers();

    return writer.unplaced;
}
