/*
 * Checks that MIDI files and marker CSV text are read into plain data, and that this data is then
 * written into a project's timeline tree. The MIDI cases share a folder of small generated files.
 * They usually read one into a model, build a fresh timeline with import choices, run the
 * conversion and inspect the tree it changed. Trees are compared with a deep copy taken beforehand
 * where nothing may change or where undo must restore everything. Expected positions are in
 * project ticks, 480 per quarter note, whatever resolution the file has.
 */
#include "import/MidiImportConversion.h"
#include "import/MidiImportModel.h"
#include "import/ReaperCsv.h"
#include "model/Identifiers.h"

#include "MidiTestFiles.h"
#include "../support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <sys/stat.h>

namespace
{
//==============================================================================
class MidiImport : public ::testing::Test
{
protected:
    // Shared by the whole suite, so a case that altered a generated file would change what later
    // cases read. Timelines are built afresh for each import instead.
    static inline juce::File folder;

    // GoogleTest runs this once before the suite's first case, so the files are generated a single
    // time rather than per case.
    static void SetUpTestSuite()
    {
        folder = testing_support::freshFolder ("midi_import");
        // Each bracketed list is one MIDI track, and each pair is an absolute tick in the file's
        // own resolution plus an event. Pairs need not be in time order. The last event sets the
        // file's length: the 6/8 signature at 5760 in song.mid, which several expectations below
        // depend on. Moving or adding an event here shifts those numbers.
        midi_test_files::write (folder, R"PY(
smf(folder + '/song.mid', 1, 480,
    [(0, tempo(120)), (960, tempo(140)), (1920, tempo(140)),
     (0, sig(4, 4)), (0, sig(3, 4)), (3840, sig(3, 4)), (5760, sig(6, 8)),
     (0, marker('Intro')), (1920, marker('Verse'))],
    [(0, instrument('Keys')), (10, instrument('Lead')),
     (0, on(60)), (480, off(60)), (480, on(60, ch=1)), (960, off(60, ch=1)),
     (0, on(62)), (100, on(62)), (200, off(62)),
     (300, on(64)), (400, on(64, v=0)),
     (500, off(70)), (960, marker('Bridge'))],
    [(0, on(72)), (100, on(74)), (3000, marker('Outro'))])
smf(folder + '/res384.mid', 0, 384,
    [(0, tempo(120)), (384, tempo(120)), (768, tempo(90)), (1, on(60)), (2, off(60))])
smf(folder + '/res960.mid', 1, 960,
    [(0, tempo(micros=0)), (0, tempo(120)), (1920, marker('B'))],
    [(960, on(60)), (1440, off(60)), (960, marker('A')), (2880, marker('C'))],
    [(0, on(61, ch=9)), (960, off(61, ch=9))])
smf(folder + '/ties.mid', 0, 480,
    [(0, on(62)), (240, off(62)), (0, on(60)), (480, off(60)), (720, on(60)), (960, off(60)), (480, on(64)), (600, off(64))])
)PY");
    }

    static MidiImportModel model (const juce::String& name) { return MidiImportModel::read (folder.getChildFile (name)); }

    /** A timeline with a tempo track (100 bpm in set 0), a signature track without
        content sets, and a note track inside a group. */
    static juce::ValueTree makeTimeline()
    {
        // The layout is part of the expectations: child 0 of the regular tracks is the group,
        // whose child 0 is the track "Existing", so a newly created track is found from index 1
        // on. The signature track is left bare so that an import has to build its content set
        // levels.
        juce::ValueTree timeline (IDs::timelineNode);
        juce::ValueTree special (IDs::specialTracksNode), regular (IDs::regularTracksNode);
        juce::ValueTree tempoTrack (IDs::tempoTrackNode), sets (IDs::contentSets), set (IDs::contentSet);
        set.setProperty (IDs::setIndex, 0, nullptr);

        // The three points cover the cases of a replaced range: one before it, one inside it and
        // one after it. With an insert at 7680 and a length of 5760 the range ends at 13440, so
        // 9000 falls inside and 20000 stays.
        for (auto [tick, bpm] : std::initializer_list<std::pair<double, double>> { { 0.0, 100.0 }, { 9000.0, 100.0 }, { 20000.0, 80.0 } })
            set.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, bpm }, { IDs::startTicks, tick } }), nullptr);

        sets.appendChild (set, nullptr);
        tempoTrack.appendChild (sets, nullptr);
        special.appendChild (tempoTrack, nullptr);
        special.appendChild (juce::ValueTree (IDs::signatureTrackNode), nullptr);

        juce::ValueTree group (IDs::groupTrackNode);
        group.appendChild (juce::ValueTree (IDs::noteTrackNode, { { IDs::name, "Existing" } }), nullptr);
        regular.appendChild (group, nullptr);

        timeline.appendChild (special, nullptr);
        timeline.appendChild (regular, nullptr);
        return timeline;
    }

    // Leaves the per-track choices and the insert position at their defaults, so a case sets just
    // what it is about. The targets are collected from this same timeline, which ties the returned
    // choices to it.
    static MidiImportChoices choicesFor (const juce::ValueTree& timeline, const juce::String& fileName)
    {
        MidiImportChoices choices;
        const auto targets = MidiImportTargets::collect (timeline);
        choices.cueTargetTracks = targets.cueTargetTracks;
        choices.markerTargetTracks = targets.markerTargetTracks;
        // A ValueTree is a handle to shared data, so this is no copy: what the import writes
        // through the choices shows up in the caller's timeline.
        choices.timelineTree = timeline;
        choices.fileName = fileName;
        return choices;
    }

    /** (startTicks, durationTick) of each item of a track's set 0, in order. */
    static std::vector<std::pair<int, int>> items (const juce::ValueTree& track)
    {
        std::vector<std::pair<int, int>> result;

        // Stored child order is kept, not sorted, so comparisons with this result also check the
        // order in which items were written. A track with no content sets gives an invalid tree,
        // which iterates as empty, and the result is then an empty list rather than an error.
        for (const auto& item : track.getChildWithName (IDs::contentSets).getChildWithName (IDs::contentSet))
            result.emplace_back ((int) item[IDs::startTicks], (int) item[IDs::durationTick]);

        return result;
    }
};

//==============================================================================
TEST_F (MidiImport, AFormatOneFileGivesNotesByNumberMarkersInTrackOrderTempoSegmentsAndSignatures)
{
    const auto m = model ("song.mid");
    ASSERT_TRUE (m.problem.isEmpty()) << m.problem;
    EXPECT_EQ (m.ticksPerQuarter, 480.0);
    EXPECT_EQ (m.fileLengthTicks, 5760.0);

    // The tempo track has no notes and the third track never completes one.
    ASSERT_EQ (m.tracks.size(), 1u);
    const auto& track = m.tracks[0];
    EXPECT_EQ (track.trackName, "Lead") << "the last instrument name wins";
    // Counts completed notes over all rows: one for 62, one for 64 and two for 60.
    EXPECT_EQ (track.totalCues, 4);

    // Rows in the order their first note completed; a repeated note-on restarts the
    // note, a velocity-0 note-on ends it, channels share a row, a stray note-off adds nothing.
    ASSERT_EQ (track.notes.size(), 3u);
    // Completion times decide the order: 62 ends at 200, 64 at 400 and 60 first at 480, although
    // 60 started at tick 0.
    EXPECT_EQ (track.notes[0].noteNumber, 62);
    EXPECT_EQ (track.notes[1].noteNumber, 64);
    EXPECT_EQ (track.notes[2].noteNumber, 60);
    ASSERT_EQ (track.notes[0].cues.size(), 1u);
    // The first note-on for 62 at tick 0 leaves no cue behind; the cue runs from the second one at
    // 100.
    EXPECT_EQ (track.notes[0].cues[0].start, 100.0);
    EXPECT_EQ (track.notes[0].cues[0].end, 200.0);
    EXPECT_EQ (track.notes[1].cues[0].end, 400.0);
    ASSERT_EQ (track.notes[2].cues.size(), 2u);
    EXPECT_EQ (track.notes[2].cues[1].start, 480.0);
    EXPECT_EQ (track.notes[2].cues[1].end, 960.0);
    // The rows themselves stay in completion order; this separate view is ordered by pitch, so 60
    // comes first here although it is the last row.
    EXPECT_EQ (track.notesByNumber().front()->noteNumber, 60);

    juce::StringArray markerNames;
    for (const auto& marker : m.markers)
        markerNames.add (marker.name + "@" + juce::String (marker.time));
    // Markers are grouped by track, not sorted by time, which is why Bridge at 960 follows Verse
    // at 1920. Outro is kept even though its track has no completed note and is missing from the
    // track list.
    EXPECT_EQ (markerNames.joinIntoString (","), "Intro@0,Verse@1920,Bridge@960,Outro@3000");

    // 120, 140, 140: three segments; the last event's reaches the file's end.
    const std::vector<std::pair<double, float>> expectedTempo { { 0, 120.0f }, { 960, 120.0f }, { 960, 140.0f },
                                                                { 1920, 140.0f }, { 1920, 140.0f }, { 5760, 140.0f } };
    // Each segment gives two points, its start and its end at the same bpm, so a tempo change
    // appears as two points on one tick. Three segments make six points.
    ASSERT_EQ (m.tempoPoints.size(), expectedTempo.size());
    for (size_t i = 0; i < expectedTempo.size(); ++i)
    {
        EXPECT_EQ (m.tempoPoints[i].tick, expectedTempo[i].first) << i;
        // MIDI stores tempo as whole microseconds per quarter note, so 140 bpm (428571.43) cannot
        // be stored exactly: 428571 reads back as about 140.00014. Hence the tolerance.
        EXPECT_NEAR (m.tempoPoints[i].bpm, expectedTempo[i].second, 0.001) << i;
    }

    // Of 4/4 and 3/4 at the same time the later wins; a repeated 3/4 is dropped.
    ASSERT_EQ (m.timeSignatures.size(), 2u);
    EXPECT_EQ (m.timeSignatures[0].numerator, 3);
    EXPECT_EQ (m.timeSignatures[1].tick, 5760.0);
    EXPECT_EQ (m.timeSignatures[1].numerator, 6);
    EXPECT_EQ (m.timeSignatures[1].denominator, 8);
}

TEST_F (MidiImport, OtherResolutionsScaleToProjectTicksAndTempoRunsMerge)
{
    const auto m384 = model ("res384.mid");
    EXPECT_EQ (m384.fileLengthTicks, 960.0) << "768 ticks at 384 per quarter";
    // 120, 120, 90 (the change on the file's last tick): two segments.
    ASSERT_EQ (m384.tempoPoints.size(), 4u);
    // The repeated 120 at file tick 384 (project tick 480) adds no points, so the first segment
    // runs straight to 960. In song.mid the repeated 140 is the last tempo event and does keep its
    // own segment.
    EXPECT_EQ (m384.tempoPoints[1].tick, 960.0);
    EXPECT_FLOAT_EQ (m384.tempoPoints[1].bpm, 120.0f);
    EXPECT_NEAR (m384.tempoPoints[2].bpm, 90.0f, 0.001);
    // The 90 bpm segment starts and ends on tick 960, the file's end. This zero-length segment
    // must be kept, or the final tempo would be lost.
    EXPECT_EQ (m384.tempoPoints[3].tick, 960.0);

    const auto m960 = model ("res960.mid");
    ASSERT_EQ (m960.tempoPoints.size(), 2u) << "a tempo of 0 µs is left out";
    for (const auto& p : m960.tempoPoints)
        EXPECT_FLOAT_EQ (p.bpm, 120.0f);
    EXPECT_EQ (m960.tracks.size(), 2u);

    // The octave is the note number divided by 12, minus 5: 60 gives 5 - 5 = 0, and 59 gives 4 - 5
    // = -1. The two ends of the MIDI range, 0 and 127, are included.
    for (const auto& [note, name] : std::initializer_list<std::pair<int, const char*>> { { 60, "C0" }, { 59, "B-1" }, { 0, "C-5" }, { 127, "G5" } })
        EXPECT_EQ (midiNoteName (note), name);
}

TEST_F (MidiImport, AnUnusableTimeDivisionOrAMissingFileGivesNothingToImport)
{
    const auto song = folder.getChildFile ("song.mid");

    // The division field has two forms. With the top bit set, as in 0xe728, the high byte is a
    // negative frame rate (e7 is -25) and the low byte the subframes (28 hex is 40), so there are
    // no ticks per quarter note to scale by.
    for (const auto& [file, why] : std::initializer_list<std::pair<juce::File, const char*>> { { midi_test_files::withDivision (song, 0, "zero.mid"), "division 0" },
                                     { midi_test_files::withDivision (song, 0xe728, "smpte.mid"), "25 fps, 40 subframes" },
                                     { folder.getChildFile ("missing.mid"), "missing" },
                                     { folder, "a folder" } })
    {
        const auto m = MidiImportModel::read (file);
        EXPECT_FALSE (m.problem.isEmpty()) << why;
        EXPECT_TRUE (m.tracks.empty() && m.markers.empty() && m.tempoPoints.empty() && m.timeSignatures.empty()) << why;

        auto timeline = makeTimeline();
        // A deep copy is needed here, since a plain copy of the handle would change along with the
        // timeline and the comparison would pass whatever happened.
        const auto before = timeline.createCopy();
        auto choices = choicesFor (timeline, "x.mid");
        // Tempo and signature import are switched on so that an empty model is shown to leave
        // existing points alone, not merely to add no tracks.
        choices.importBpm = choices.importSignatures = true;
        importMidiIntoProject (m, choices, nullptr);
        EXPECT_TRUE (timeline.isEquivalentTo (before)) << why;
    }
}

TEST_F (MidiImport, NoteRowsSharingATrackArriveInStartOrderAndRowsStartingTogetherInRowOrder)
{
    // song.mid's rows complete in the order 62 (100-200), 64 (300-400), 60 (0-480,
    // 480-960); in ties.mid 62 (0-240) completes before 60 (0-480, 720-960), then 64
    // (480-600).
    const std::vector<std::pair<int, int>> song { { 0, 480 }, { 100, 100 }, { 300, 100 }, { 480, 480 } };
    // The two items at 0 are the tie: row 62 (length 240) comes before row 60 (length 480) because
    // its row completed first, so neither pitch nor length decides.
    const std::vector<std::pair<int, int>> ties { { 0, 240 }, { 0, 480 }, { 480, 120 }, { 720, 240 } };

    for (const auto& [file, expected] : { std::pair { "song.mid", song }, std::pair { "ties.mid", ties } })
    {
        const auto m = model (file);
        ASSERT_EQ (m.tracks.size(), 1u) << file;
        // The row-by-row choice below lists three targets, one per row.
        ASSERT_EQ (m.tracks[0].notes.size(), 3u) << file;

        // Merged into a new track, merged into the existing one, and row by row into
        // the existing one.
        for (const auto& choice : { MidiTrackChoice { true, true, MidiCueTarget::newTriggerTrack, {} },
                                    MidiTrackChoice { true, true, MidiCueTarget::firstExisting, {} },
                                    MidiTrackChoice { true, false, MidiCueTarget::newTriggerTrack, { 4, 4, 4 } } })
        {
            auto timeline = makeTimeline();
            auto choices = choicesFor (timeline, file);
            // song.mid has markers, and a marker track would upset the track counts checked below.
            choices.markerTargetId = MidiMarkerTarget::doNotImport;
            choices.tracks = { choice };
            juce::UndoManager undo;
            ASSERT_TRUE (importMidiIntoProject (m, choices, &undo).isEmpty()) << file;

            const auto regular = timeline.getChildWithName (IDs::regularTracksNode);
            // The chosen track target counts only when the notes are merged. The third choice
            // names a new trigger track too, but with merging off its per-note targets decide, so
            // its items must land in the existing track and no track may be added.
            const auto target = choice.mergeAllNotes && choice.targetId == MidiCueTarget::newTriggerTrack
                                  ? regular.getChild (1)
                                  : regular.getChild (0).getChild (0);
            EXPECT_EQ (items (target), expected) << file << ", merged " << choice.mergeAllNotes << ", target " << choice.targetId;
            EXPECT_EQ (regular.getNumChildren(), choice.targetId == MidiCueTarget::newTriggerTrack && choice.mergeAllNotes ? 2 : 1);
        }
    }
}

TEST (ImportFileReaders, AFifoChosenAsTheFileIsRefusedWithoutWaitingForAWriter)
{
    const auto folder = testing_support::freshFolder ("import_fifo");

    // Opening a FIFO for reading normally blocks until some process opens it for writing, so a
    // reader has to find out what kind of file it has before or while opening it.
    for (const auto* name : { "pipe.mid", "pipe.csv" })
        ASSERT_EQ (::mkfifo (folder.getChildFile (name).getFullPathName().toRawUTF8(), 0600), 0) << name;

    // Nobody ever opens the other end: a reader that waits for a writer never returns.
    testing_support::expectReturnsWithin (std::chrono::seconds (20), [&]
    {
        // Both readers run inside the time limit, so a hang in either one fails the case.
        const auto midi = MidiImportModel::read (folder.getChildFile ("pipe.mid"));
        EXPECT_EQ (midi.problem, "The MIDI file could not be read");
        EXPECT_TRUE (midi.tracks.empty() && midi.markers.empty());

        const auto csv = ReaperCsvData::read (folder.getChildFile ("pipe.csv"));
        // The CSV result is judged by its emptiness alone: no rows and no columns.
        EXPECT_TRUE (csv.rows.empty() && csv.columns.isEmpty());
    });
}

TEST (ImportUndo, ANewTrackIsOneUndoStepWhateverItHoldsAndUndoRedoTakeTheWholeImport)
{
    // The undo steps one import records, and whether undo and redo take it back and
    // bring it again, for a file of `count` notes (MIDI) or marker lines (CSV).
    const auto importAndUndo = [] (bool midi, int count)
    {
        // Just the two empty containers are set up, so the imported track is child 0 and undoing
        // must leave no regular track at all.
        juce::ValueTree timeline (IDs::timelineNode);
        timeline.appendChild (juce::ValueTree (IDs::specialTracksNode), nullptr);
        timeline.appendChild (juce::ValueTree (IDs::regularTracksNode), nullptr);
        const auto regular = timeline.getChildWithName (IDs::regularTracksNode);
        juce::UndoManager undo;

        if (midi)
        {
            juce::MidiMessageSequence track;

            for (int n = 0; n < count; ++n)
            {
                // Pitches cycle through 36 to 59, one note every 240 ticks and 120 long. A pitch
                // returns after 24 * 240 = 5760 ticks, long after its previous note ended, so no
                // note-on restarts a sounding note and the item count equals count.
                track.addEvent (juce::MidiMessage::noteOn (1, 36 + n % 24, (juce::uint8) 100), n * 240.0);
                track.addEvent (juce::MidiMessage::noteOff (1, 36 + n % 24), n * 240.0 + 120.0);
            }

            juce::MidiFile file;
            file.setTicksPerQuarterNote (480);
            file.addTrack (track);
            juce::MemoryOutputStream out;
            file.writeTo (out);

            MidiImportChoices choices;
            choices.timelineTree = timeline;
            choices.fileName = "many.mid";
            // The file is handed over as bytes in memory, without touching the disk. No per-track
            // choices are set, so the defaults put all 24 pitches into one new track.
            importMidiIntoProject (MidiImportModel::read (out.getData(), out.getDataSize()), choices, &undo);
        }
        else
        {
            juce::String text ("#,Name,Start,End\n");

            for (int i = 0; i < count; ++i)
                text << "M" << i << ",Cue " << i << "," << (i / 60) << ":" << juce::String (i % 60).paddedLeft ('0', 2) << ".000,\n";

            ReaperCsvChoices choices;
            choices.regularTracks = regular;
            choices.newTrackName = "many";
            choices.secondsToTicks = [] (double seconds) { return (int) (seconds * 960.0); };
            juce::StringArray unplaced;
            const auto bytes = text.toStdString();
            EXPECT_TRUE (importReaperCsvRows (ReaperCsvData::parse (bytes.data(), bytes.size()), choices, &undo, unplaced));
        }

        const auto imported = regular.createCopy();
        // Read before undoing, because the number belongs to the current transaction. No
        // transaction is begun by hand, so a single undo has to cover the whole import.
        const int steps = undo.getNumActionsInCurrentTransaction();
        EXPECT_EQ (regular.getChild (0).getChildWithName (IDs::contentSets).getChild (0).getNumChildren(), count);
        undo.undo();
        EXPECT_EQ (regular.getNumChildren(), 0) << "undo takes the import back";
        undo.redo();
        EXPECT_TRUE (regular.isEquivalentTo (imported)) << "redo brings it again";
        return steps;
    };

    // The absolute number of steps is left open. Equal counts for 100 and 800 items show that the
    // steps do not grow with the content, as they would if each item were recorded separately.
    for (const bool midi : { true, false })
        EXPECT_EQ (importAndUndo (midi, 100), importAndUndo (midi, 800)) << (midi ? "MIDI" : "CSV") << ": undo steps per item";
}

//==============================================================================
TEST_F (MidiImport, TheConversionWritesAtTheInsertPositionReportsWhatItCannotPlaceAndUndoesAtOnce)
{
    juce::UndoManager undo;
    auto timeline = makeTimeline();
    const auto before = timeline.createCopy();
    const auto m = model ("song.mid");

    auto choices = choicesFor (timeline, "song.mid");
    choices.importBpm = choices.importSignatures = true;
    choices.insertTicks = 7680.0;
    choices.insertBar = 4;
    choices.markerTargetId = MidiMarkerTarget::regionTrack; // the project has none
    // With merging off, the three targets match the rows in completion order 62, 64, 60, not in
    // pitch order.
    choices.tracks = { { true, false, 1, { MidiCueTarget::newNoteTrack, MidiCueTarget::firstExisting, MidiCueTarget::doNotImport } } };

    const auto unplaced = importMidiIntoProject (m, choices, &undo);
    // All the markers together yield one message, and the rest of the import still goes ahead.
    ASSERT_EQ (unplaced.size(), 1) << unplaced.joinIntoString ("\n");
    EXPECT_TRUE (unplaced[0].contains ("region track"));

    // Tempo: the point at 9000 lies in [7680, 13440] and goes; the tempo in force at
    // 7680 (100 bpm) holds up to the insert position.
    juce::StringArray tempo;
    for (const auto& p : timeline.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::tempoTrackNode)
                             .getChildWithName (IDs::contentSets).getChild (0))
        tempo.add (juce::String ((double) p[IDs::startTicks]) + ":" + juce::String ((double) p[IDs::bpm]));
    // The points are in stored order, not by time: the surviving 20000 stands before the new ones,
    // which are appended. The file's ticks are shifted by 7680, so 960 becomes 8640 and its end
    // 5760 becomes 13440. Without the extra 7680:100 point, the tempo would ramp or jump from a
    // different value ahead of the insert position.
    EXPECT_EQ (tempo.joinIntoString (" "), "0:100 20000:80 7680:100 7680:120 8640:120 8640:140 9600:140 9600:140 13440:140");

    // Signatures: the missing content set levels are made; 3/4 at bar 4, then 5760
    // ticks of 3/4 (1440 per bar) later 6/8 at bar 8.
    const auto signatures = timeline.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::signatureTrackNode)
                                .getChildWithName (IDs::contentSets).getChildWithName (IDs::contentSet);
    ASSERT_EQ (signatures.getNumChildren(), 2);
    EXPECT_EQ ((int) signatures.getChild (0)[IDs::bars], 4);
    // Signatures are placed by bar, so the distance is worked out in the preceding metre: 5760 /
    // 1440 = 4 bars after bar 4.
    EXPECT_EQ ((int) signatures.getChild (1)[IDs::bars], 8);
    EXPECT_EQ ((int) signatures.getChild (1)[IDs::denominator], 8);

    // Per note: 62 to a new note track named after the instrument, 64 to the existing
    // note track in the group, 60 not at all.
    const auto regular = timeline.getChildWithName (IDs::regularTracksNode);
    ASSERT_EQ (regular.getNumChildren(), 2);
    const auto newTrack = regular.getChild (1);
    EXPECT_TRUE (newTrack.hasType (IDs::noteTrackNode));
    EXPECT_EQ (newTrack[IDs::name].toString(), "Lead");
    // Note 62 ran from 100 to 200 in the file, so it starts at 7680 + 100 with a length of 100.
    EXPECT_EQ (items (newTrack), (std::vector<std::pair<int, int>> { { 7780, 100 } }));
    EXPECT_EQ (items (regular.getChild (0).getChild (0)), (std::vector<std::pair<int, int>> { { 7980, 100 } }));
    EXPECT_EQ (newTrack.getChildWithName (IDs::contentSets).getChild (0).getChild (0)[IDs::color].toString(), "ff787878");

    // One step must take back tempo, signatures, both note targets and the content set levels that
    // were created on the way.
    undo.undo();
    EXPECT_TRUE (timeline.isEquivalentTo (before)) << timeline.toXmlString();
}

TEST_F (MidiImport, TicksTruncateAfterTheInsertPositionAndMarkersSpanToTheNextLaterOne)
{
    {
        auto timeline = makeTimeline();
        auto choices = choicesFor (timeline, "res384.mid");
        importMidiIntoProject (model ("res384.mid"), choices, nullptr);
        const auto regular = timeline.getChildWithName (IDs::regularTracksNode);
        ASSERT_EQ (regular.getNumChildren(), 2);
        EXPECT_TRUE (regular.getChild (1).hasType (IDs::triggerTrackNode));
        // At 384 ticks per quarter the factor is 480 / 384 = 1.25, so file ticks 1 and 2 become
        // 1.25 and 2.5.
        EXPECT_EQ (items (regular.getChild (1)), (std::vector<std::pair<int, int>> { { 1, 1 } })) << "1.25 and 2.5 truncated";
    }

    auto timeline = makeTimeline();
    auto choices = choicesFor (timeline, "res960.mid");
    choices.insertTicks = 3840.0;
    choices.tracks = { { true, true, MidiCueTarget::newNoteTrack, {} }, { true, true, MidiCueTarget::newTriggerTrack, {} } };
    importMidiIntoProject (model ("res960.mid"), choices, nullptr);

    const auto regular = timeline.getChildWithName (IDs::regularTracksNode);
    ASSERT_EQ (regular.getNumChildren(), 4);
    // These tracks have no instrument name, so the file name and an index are used. The index
    // counts the tracks that have notes: the file's first track holds just tempo and a marker, yet
    // numbering starts at 0.
    EXPECT_EQ (regular.getChild (1)[IDs::name].toString(), "res960.mid 0");
    EXPECT_EQ (regular.getChild (2)[IDs::name].toString(), "res960.mid 1");
    // The factor is 0.5 here: file ticks 960 to 1440 become 480 to 720, and the insert position
    // 3840 moves the start to 4320.
    EXPECT_EQ (items (regular.getChild (1)), (std::vector<std::pair<int, int>> { { 4320, 240 } }));

    // Markers in list order B (4800), A (4320), C (5280): each lasts until the earliest
    // marker after it, the last 4800 ticks.
    const auto markers = regular.getChild (3);
    EXPECT_EQ (markers[IDs::name].toString(), "res960.mid markers");
    // Because the list is not in time order, the end is the nearest later time and not the next
    // entry: B ends at C's 5280, and A, listed after B, ends at B's 4800.
    EXPECT_EQ (items (markers), (std::vector<std::pair<int, int>> { { 4800, 480 }, { 4320, 480 }, { 5280, 4800 } }));

    auto unspanned = makeTimeline();
    // Replacing the whole object also resets the insert position, so the marker times below are
    // unshifted: B is at 960 rather than 4800.
    choices = choicesFor (unspanned, "res960.mid");
    choices.spanToNext = false;
    choices.tracks = { { false, true, 1, {} }, { false, true, 1, {} } };
    importMidiIntoProject (model ("res960.mid"), choices, nullptr);
    ASSERT_EQ (unspanned.getChildWithName (IDs::regularTracksNode).getNumChildren(), 2) << "tracks switched off write nothing";
    EXPECT_EQ (items (unspanned.getChildWithName (IDs::regularTracksNode).getChild (1)),
               (std::vector<std::pair<int, int>> { { 960, 480 }, { 480, 480 }, { 1440, 480 } }));
}
} // namespace
