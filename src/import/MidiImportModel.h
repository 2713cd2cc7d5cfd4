#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

//==============================================================================
/*
    A Standard MIDI File read into what the MIDI import offers: per MIDI track the
    completed notes grouped by note number, and for the whole file the markers, the
    tempo as constant-tempo segments and the time-signature changes.

    Units: cues and markers in file ticks (the file's ticks per quarter note);
    tempo points, signatures and the file length in project ticks (480 per quarter
    note) from the start of the file.

    No component and no project: the dialog shows a model and the conversion writes
    one. Any thread, one model per thread.
*/

/** One completed note: note-on and matching note-off, in file ticks. */
struct MidiCue
{
    double start = 0.0;
    double end = 0.0;
};

struct MidiMarker
{
    double time = 0.0; // file ticks
    juce::String name;
};

struct MidiTempoPoint
{
    double tick = 0.0; // project ticks from the file start
    float bpm = 120.0f;
};

struct MidiTimeSignature
{
    double tick = 0.0; // project ticks from the file start
    int numerator = 4;
    int denominator = 4;
};

/** The cues of one note number of one MIDI track, in the order the notes completed. */
struct MidiNoteCues
{
    int noteNumber = 0;
    std::vector<MidiCue> cues;
};

/** One MIDI track that completed at least one note. */
struct MidiTrackCues
{
    /** The last instrument-name event's text; empty without one. */
    juce::String trackName;
    /** One entry per note number, in the order of each number's first completed note. */
    std::vector<MidiNoteCues> notes;
    int totalCues = 0;

    /** The entries in ascending note number (the order the rows are laid out in). */
    std::vector<const MidiNoteCues*> notesByNumber() const;
};

struct MidiImportModel
{
    /** The header's time division as a signed 16-bit number; only a positive one is
        usable (0 and frame-based timing give a model without content). */
    double ticksPerQuarter = 0.0;
    double fileLengthTicks = 0.0;

    /** The tracks with at least one completed note, in file order. */
    std::vector<MidiTrackCues> tracks;
    /** Track by track, event by event. */
    std::vector<MidiMarker> markers;
    /** Pairs of points: each pair is one segment of constant tempo. */
    std::vector<MidiTempoPoint> tempoPoints;
    std::vector<MidiTimeSignature> timeSignatures;

    /** Why the file gives nothing to import; empty for a usable file. */
    juce::String problem;

    /** Project ticks of a time in file ticks. */
    double toProjectTicks (double fileTicks) const noexcept { return fileTicks * 480.0 / ticksPerQuarter; }

    /** Reads a file. A missing file or a folder gives an empty model whose problem is
        "MIDI file not found!". */
    static MidiImportModel read (const juce::File& file);

    /** Reads the bytes of a Standard MIDI File. Unreadable or partly readable bytes
        give whatever the reader delivered, as a rule nothing. */
    static MidiImportModel read (const void* data, size_t numBytes);
};

/** "C0" for note 60, "B-1" for 59, "C-5" for 0, "G5" for 127. */
juce::String midiNoteName (int noteNumber);
