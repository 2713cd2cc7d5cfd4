#pragma once

#include "import/MidiImportModel.h"

#include <juce_data_structures/juce_data_structures.h>

//==============================================================================
/*
    Writes a MIDI import model into the project tree: tempo and signature points,
    one note or trigger item per cue, the markers as note or region items; all into
    one set, from an insert position on. Message thread.
*/

/** Cue targets of a track's box and of a note's box. */
namespace MidiCueTarget
{
inline constexpr int newTriggerTrack = 1, newNoteTrack = 2, doNotImport = 3, firstExisting = 4;
}

/** Marker targets of the marker box. */
namespace MidiMarkerTarget
{
inline constexpr int newTrack = 1, doNotImport = 2, regionTrack = 3;
}

/** What the operator chose for one MIDI track of the model. */
struct MidiTrackChoice
{
    bool importTrack = true;
    bool mergeAllNotes = true;
    /** The track-wide target, used while merging. */
    int targetId = MidiCueTarget::newTriggerTrack;
    /** One target per entry of the track's `notes`, used while not merging; a missing
        entry reads as a new trigger track. */
    std::vector<int> noteTargetIds;
};

/** Everything the conversion reads besides the model. */
struct MidiImportChoices
{
    bool importBpm = false;
    bool importSignatures = false;
    bool spanToNext = true;
    int markerTargetId = MidiMarkerTarget::newTrack;
    /** Parallel to the model's tracks; a missing entry reads as the defaults. */
    std::vector<MidiTrackChoice> tracks;

    /** Existing note and trigger tracks, in the order of the boxes (target id 4 on). */
    std::vector<juce::ValueTree> cueTargetTracks;
    /** The region track (possibly invalid) first, then the note tracks (id 3 on). */
    std::vector<juce::ValueTree> markerTargetTracks;

    /** The project's `timelineNode`. */
    juce::ValueTree timelineTree;
    /** The file's name with its extension: names new tracks. */
    juce::String fileName;

    int setIndex = 0;
    /** Where the file's start lands: a bar's first tick, and that bar's index. */
    double insertTicks = 0.0;
    int insertBar = 0;
};

/** The tracks a MIDI import can put cues on and markers into, as the boxes list them. */
struct MidiImportTargets
{
    std::vector<juce::ValueTree> cueTargetTracks;
    std::vector<juce::ValueTree> markerTargetTracks;

    static MidiImportTargets collect (const juce::ValueTree& timelineTree);
};

/** Writes the import. Returns a line for everything that could not be placed
    (empty when all arrived). */
juce::StringArray importMidiIntoProject (const MidiImportModel& model,
                                         const MidiImportChoices& choices,
                                         juce::UndoManager* undoManager);

/** The `contentSet` of `setIndex` under a track's `contentSets`, each level made and
    appended through `undoManager` when missing (a new set's `setIndex` is set before it
    is attached). Invalid for an invalid track. */
juce::ValueTree getOrCreateContentSet (juce::ValueTree track, int setIndex, juce::UndoManager* undoManager);
