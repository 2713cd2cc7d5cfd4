// Arbitrary bytes as a Standard MIDI File: read into the import model and written,
// with every kind of target and all options on, into a small project timeline.
//
// - Nothing in the tree may end up with a tick or a bpm that is NaN, infinite or
//   (for the file's own content, which lands after the insert position) negative.

#include "import/MidiImportConversion.h"
#include "import/MidiImportModel.h"
#include "model/Identifiers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_midi_import: %s\n", what);
    std::abort();
}

juce::ValueTree smallTimeline()
{
    juce::ValueTree timeline (IDs::timelineNode), special (IDs::specialTracksNode), regular (IDs::regularTracksNode);
    special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    special.appendChild (juce::ValueTree (IDs::signatureTrackNode), nullptr);
    special.appendChild (juce::ValueTree (IDs::regionTrackNode, { { IDs::name, "Regions" } }), nullptr);
    regular.appendChild (juce::ValueTree (IDs::noteTrackNode, { { IDs::name, "Notes" } }), nullptr);
    regular.appendChild (juce::ValueTree (IDs::triggerTrackNode, { { IDs::name, "Triggers" } }), nullptr);
    timeline.appendChild (special, nullptr);
    timeline.appendChild (regular, nullptr);
    return timeline;
}

void checkNode (const juce::ValueTree& node)
{
    for (const auto* property : { &IDs::startTicks, &IDs::durationTick, &IDs::bpm, &IDs::bars })
    {
        if (! node.hasProperty (*property))
            continue;

        const double value = node[*property];

        if (! std::isfinite (value) || value < 0.0)
            fail ("a tick, bar or bpm in the tree is not finite or is negative");
    }

    if (node.hasType (IDs::bpmPoint) && ! ((double) node[IDs::bpm] > 0.0))
        fail ("a tempo point without a positive bpm");

    for (const auto& child : node)
        checkNode (child);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto model = MidiImportModel::read (data, size);

    if (model.problem.isEmpty() && ! (model.ticksPerQuarter > 0.0 && std::isfinite (model.fileLengthTicks)))
        fail ("a usable model without a positive division or a finite length");

    for (const int markerTarget : { MidiMarkerTarget::newTrack, MidiMarkerTarget::regionTrack, MidiMarkerTarget::regionTrack + 1 })
    {
        auto timeline = smallTimeline();
        juce::UndoManager undo;
        MidiImportChoices choices;
        const auto targets = MidiImportTargets::collect (timeline);
        choices.cueTargetTracks = targets.cueTargetTracks;
        choices.markerTargetTracks = targets.markerTargetTracks;
        choices.timelineTree = timeline;
        choices.fileName = "fuzz.mid";
        choices.importBpm = choices.importSignatures = true;
        choices.markerTargetId = markerTarget;
        choices.spanToNext = markerTarget != MidiMarkerTarget::regionTrack;
        choices.insertTicks = markerTarget == MidiMarkerTarget::newTrack ? 0.0 : 7680.0;
        choices.insertBar = markerTarget == MidiMarkerTarget::newTrack ? 0 : 4;

        for (size_t t = 0; t < model.tracks.size(); ++t)
        {
            MidiTrackChoice track;
            track.mergeAllNotes = (t + (size_t) markerTarget) % 2 == 0;
            track.targetId = 1 + (int) ((t + (size_t) markerTarget) % 5);

            for (size_t n = 0; n < model.tracks[t].notes.size(); ++n)
                track.noteTargetIds.push_back (1 + (int) (n % 6));

            choices.tracks.push_back (track);
        }

        importMidiIntoProject (model, choices, &undo);
        checkNode (timeline);

        undo.undo();

        // Content sets made on the tempo and signature tracks are part of the
        // transaction too: undo must take everything back.
        if (! timeline.isEquivalentTo (smallTimeline()))
            fail ("undo did not take the import back");
    }

    return 0;
}
