// Costs of the importers, each beside the cheapest way to do the same work:
// - reading a 16-track Standard MIDI File of 100,000 notes into the import model,
//   against the framework's reader of the same bytes;
// - converting its cues into the project, against appending the same nodes through
//   the undo manager;
// - merging a set into an existing track whose set holds 1,000 or 10,000 items (the
//   cost per item must stay flat: items are matched by guid through a map);
// - importing a 10,000-line marker list, against the same undoable appends;
// - undoing an import of 12,500 and of 100,000 notes, in a bare project tree and in a
//   project open in the main timeline, into new lanes and into existing ones (the cost
//   per note must stay flat).

#include "BenchTimeline.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "import/MidiImportConversion.h"
#include "import/MidiImportModel.h"
#include "import/PartialProjectMerge.h"
#include "import/ReaperCsv.h"
#include "model/Identifiers.h"
#include "tracks/ContentBase.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

namespace
{
//==============================================================================
const juce::MemoryBlock& largeSmf()
{
    static const juce::MemoryBlock bytes = []
    {
        juce::MidiFile file;
        file.setTicksPerQuarterNote (480);

        for (int t = 0; t < 16; ++t)
        {
            juce::MidiMessageSequence track;

            for (int n = 0; n < 6250; ++n)
            {
                const double start = n * 240.0;
                const int note = 36 + (n * 7 + t) % 48;
                track.addEvent (juce::MidiMessage::noteOn (1 + t % 16, note, (juce::uint8) 100), start);
                track.addEvent (juce::MidiMessage::noteOff (1 + t % 16, note), start + 120.0);
            }

            track.updateMatchedPairs();
            file.addTrack (track);
        }

        juce::MemoryOutputStream out;
        file.writeTo (out);
        return out.getMemoryBlock();
    }();

    return bytes;
}

void BM_ReadSmf_ImportModel (benchmark::State& state)
{
    const auto& bytes = largeSmf();

    for (auto _ : state)
    {
        auto model = MidiImportModel::read (bytes.getData(), bytes.getSize());
        benchmark::DoNotOptimize (model);
    }

    state.counters["notes"] = 100000;
}

void BM_ReadSmf_JuceReader (benchmark::State& state)
{
    const auto& bytes = largeSmf();

    for (auto _ : state)
    {
        juce::MidiFile file;
        juce::MemoryInputStream in (bytes.getData(), bytes.getSize(), false);
        file.readFrom (in, false);
        benchmark::DoNotOptimize (file);
    }
}

BENCHMARK (BM_ReadSmf_ImportModel)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReadSmf_JuceReader)->Unit (benchmark::kMillisecond);

//==============================================================================
juce::ValueTree emptyTimeline()
{
    juce::ValueTree timeline (IDs::timelineNode);
    timeline.appendChild (juce::ValueTree (IDs::specialTracksNode), nullptr);
    timeline.appendChild (juce::ValueTree (IDs::regularTracksNode), nullptr);
    return timeline;
}

void BM_ConvertCues_Import (benchmark::State& state)
{
    const auto model = MidiImportModel::read (largeSmf().getData(), largeSmf().getSize());

    for (auto _ : state)
    {
        state.PauseTiming();
        auto timeline = emptyTimeline();
        juce::UndoManager undo;
        MidiImportChoices choices;
        choices.timelineTree = timeline;
        choices.fileName = "bench.mid";
        state.ResumeTiming();

        importMidiIntoProject (model, choices, &undo);
        benchmark::DoNotOptimize (timeline);

        state.PauseTiming();
        undo.clearUndoHistory();
        timeline = {};
        state.ResumeTiming();
    }
}

void BM_ConvertCues_DirectAppends (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto timeline = emptyTimeline();
        juce::UndoManager undo;
        state.ResumeTiming();

        for (int t = 0; t < 16; ++t)
        {
            juce::ValueTree track (IDs::triggerTrackNode), sets (IDs::contentSets), set (IDs::contentSet);
            set.setProperty (IDs::setIndex, 0, nullptr);
            track.appendChild (sets, &undo);
            sets.appendChild (set, &undo);

            for (int n = 0; n < 6250; ++n)
            {
                juce::ValueTree item (IDs::triggerNodeType);
                item.setProperty (IDs::contentType, "trigger", nullptr);
                item.setProperty (IDs::startTicks, n * 240, nullptr);
                item.setProperty (IDs::durationTick, 120, nullptr);
                item.setProperty (IDs::color, "ff787878", nullptr);
                set.appendChild (item, &undo);
            }

            timeline.getChildWithName (IDs::regularTracksNode).appendChild (track, &undo);
        }

        benchmark::DoNotOptimize (timeline);

        state.PauseTiming();
        undo.clearUndoHistory();
        timeline = {};
        state.ResumeTiming();
    }
}

/** A model of `notes` notes over 16 MIDI tracks, a sixteenth apart on each. */
MidiImportModel modelOfNotes (int notes)
{
    const int notesPerTrack = notes / 16;
    juce::MidiFile file;
    file.setTicksPerQuarterNote (480);

    for (int t = 0; t < 16; ++t)
    {
        juce::MidiMessageSequence track;

        for (int n = 0; n < notesPerTrack; ++n)
        {
            track.addEvent (juce::MidiMessage::noteOn (1 + t, 36 + (n * 7 + t) % 48, (juce::uint8) 100), n * 240.0);
            track.addEvent (juce::MidiMessage::noteOff (1 + t, 36 + (n * 7 + t) % 48), n * 240.0 + 120.0);
        }

        track.updateMatchedPairs();
        file.addTrack (track);
    }

    juce::MemoryOutputStream out;
    file.writeTo (out);
    return MidiImportModel::read (out.getData(), out.getDataSize());
}

/** Undoing an import of 12,500 or 100,000 notes into new trigger tracks of a bare
    project tree: the time per note must stay flat (a new track is one undo step,
    whatever it holds). */
void BM_UndoImport (benchmark::State& state)
{
    const int notes = (int) state.range (0);
    const auto model = modelOfNotes (notes);

    for (auto _ : state)
    {
        state.PauseTiming();
        auto timeline = emptyTimeline();
        juce::UndoManager undo;
        MidiImportChoices choices;
        choices.timelineTree = timeline;
        choices.fileName = "bench.mid";
        importMidiIntoProject (model, choices, &undo);
        state.ResumeTiming();

        undo.undo();
        benchmark::DoNotOptimize (timeline);

        state.PauseTiming();
        undo.clearUndoHistory();
        timeline = {};
        choices = {};
        state.ResumeTiming();
    }

    state.SetItemsProcessed ((int64_t) state.iterations() * notes);
}

/** The same undo in the program: the project is open in a main timeline, whose lanes
    hold an object per item. range(1): 0 imports into 16 new trigger lanes (one undo
    step each), 1 into 16 existing ones (one undo step per note), 2 into 16 existing
    ones that each hold 2,000 items after the imported notes (the undo takes the notes
    out from before them). The lanes' updates that the import and the undo post, and
    the purge of the item registry, run off the clock. */
void BM_UndoImport_OpenTimeline (benchmark::State& state)
{
    const int notes = (int) state.range (0);
    const bool intoExistingLanes = state.range (1) != 0;
    const int laterItemsPerLane = state.range (1) == 2 ? 2000 : 0;
    const auto model = modelOfNotes (notes);

    juce::ValueTree root (IDs::masterNode), timelineNode (IDs::timelineNode);
    juce::ValueTree special (IDs::specialTracksNode);
    special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    timelineNode.appendChild (special, nullptr);
    auto regular = juce::ValueTree (IDs::regularTracksNode);
    timelineNode.appendChild (regular, nullptr);

    juce::UndoManager undo;
    auto timeline = bench_timeline::open (root, timelineNode, undo, 1, 1200);

    MidiImportChoices choices;
    choices.timelineTree = timelineNode;
    choices.fileName = "bench.mid";

    if (intoExistingLanes)
    {
        for (int t = 0; t < 16; ++t)
        {
            juce::ValueTree lane (IDs::triggerTrackNode, { { IDs::name, "Cues " + juce::String (t) } });

            if (laterItemsPerLane > 0)
            {
                // Past the last imported note (100,000 notes end before tick 1,600,000).
                juce::ValueTree contentSets (IDs::contentSets), set (IDs::contentSet, { { IDs::setIndex, 0 } });

                for (int i = 0; i < laterItemsPerLane; ++i)
                    set.appendChild (juce::ValueTree (IDs::triggerNodeType, { { IDs::startTicks, 2000000 + i * 480 } }), nullptr);

                contentSets.appendChild (set, nullptr);
                lane.appendChild (contentSets, nullptr);
            }

            regular.appendChild (lane, nullptr);
            choices.cueTargetTracks.push_back (lane);
            MidiTrackChoice track;
            track.targetId = MidiCueTarget::firstExisting + t;
            choices.tracks.push_back (track);
        }

        bench_timeline::runMessageLoop (50);
    }

    for (auto _ : state)
    {
        state.PauseTiming();
        undo.beginNewTransaction();
        importMidiIntoProject (model, choices, &undo);
        bench_timeline::runMessageLoop (20);
        state.ResumeTiming();

        undo.undo();
        benchmark::DoNotOptimize (regular);

        state.PauseTiming();
        bench_timeline::runMessageLoop (20);
        undo.clearUndoHistory();
        // What the timeline's timer purges within a second in the program: every
        // iteration starts with the registry the first one had.
        purgeExpiredContent();
        state.ResumeTiming();
    }

    state.SetItemsProcessed ((int64_t) state.iterations() * notes);
    state.SetLabel (laterItemsPerLane > 0 ? "into existing lanes before later items"
                                          : intoExistingLanes ? "into existing lanes" : "into new lanes");

    timeline.reset();
    globalUndoManager = nullptr;
}

BENCHMARK (BM_ConvertCues_Import)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_UndoImport)->Arg (12500)->Arg (100000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_UndoImport_OpenTimeline)
    ->ArgsProduct ({ { 12500, 100000 }, { 0, 1, 2 } })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (5);
BENCHMARK (BM_ConvertCues_DirectAppends)->Unit (benchmark::kMillisecond);

//==============================================================================
/** A project whose one note track holds `items` notes in set 0. */
juce::ValueTree projectWithItems (int items)
{
    juce::ValueTree root (IDs::masterNode), timeline (IDs::timelineNode), sets (IDs::masterSets), regular (IDs::regularTracksNode);
    sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 0 }, { IDs::guid, "set" }, { IDs::name, "Main" } }), nullptr);
    juce::ValueTree track (IDs::noteTrackNode, { { IDs::guid, "track" }, { IDs::track, true } });
    juce::ValueTree contentSets (IDs::contentSets), set (IDs::contentSet, { { IDs::setIndex, 0 } });

    for (int i = 0; i < items; ++i)
        set.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::guid, "item" + juce::String (i) }, { IDs::startTicks, i * 480 } }), nullptr);

    contentSets.appendChild (set, nullptr);
    track.appendChild (contentSets, nullptr);
    regular.appendChild (track, nullptr);
    timeline.appendChild (sets, nullptr);
    timeline.appendChild (regular, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

void BM_MergeIntoExistingSet (benchmark::State& state)
{
    const int items = (int) state.range (0);
    const auto source = projectWithItems (items);

    for (auto _ : state)
    {
        state.PauseTiming();
        auto target = projectWithItems (items);
        juce::UndoManager undo;
        PartialProjectMerge::Inputs inputs;
        inputs.sourceRoot = source;
        inputs.sourceTimeline = source.getChildWithName (IDs::timelineNode);
        inputs.targetTimeline = target.getChildWithName (IDs::timelineNode);
        inputs.targetSets = { inputs.targetTimeline.getChildWithName (IDs::masterSets).getChild (0) };
        inputs.rows = { { inputs.sourceTimeline.getChildWithName (IDs::masterSets).getChild (0), 1 } };
        state.ResumeTiming();

        auto outcome = PartialProjectMerge::run (inputs, &undo);
        benchmark::DoNotOptimize (outcome);

        state.PauseTiming();
        undo.clearUndoHistory();
        target = {};
        state.ResumeTiming();
    }

    state.SetItemsProcessed ((int64_t) state.iterations() * items);
}

BENCHMARK (BM_MergeIntoExistingSet)->Arg (1000)->Arg (10000)->Unit (benchmark::kMillisecond);

//==============================================================================
const ReaperCsvData& largeCsv()
{
    static const ReaperCsvData data = []
    {
        juce::String text ("#,Name,Start,End,Length,Color\n");

        for (int i = 0; i < 10000; ++i)
            text << "M" << i << ",\"Marker, " << i << "\"," << (i / 60) << ":" << juce::String (i % 60).paddedLeft ('0', 2)
                 << ".000,,,FF0000\n";

        const auto bytes = text.toStdString();
        return ReaperCsvData::parse (bytes.data(), bytes.size());
    }();

    return data;
}

void BM_ImportCsv (benchmark::State& state)
{
    const auto& data = largeCsv();

    for (auto _ : state)
    {
        state.PauseTiming();
        juce::ValueTree regular (IDs::regularTracksNode);
        juce::UndoManager undo;
        juce::StringArray unplaced;
        ReaperCsvChoices choices;
        choices.regularTracks = regular;
        choices.newTrackName = "bench";
        choices.secondsToTicks = [] (double seconds) { return (int) (seconds * 960.0); };
        state.ResumeTiming();

        importReaperCsvRows (data, choices, &undo, unplaced);
        benchmark::DoNotOptimize (regular);

        state.PauseTiming();
        undo.clearUndoHistory();
        state.ResumeTiming();
    }
}

void BM_ImportCsv_DirectAppends (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        juce::ValueTree regular (IDs::regularTracksNode);
        juce::UndoManager undo;
        state.ResumeTiming();

        juce::ValueTree track (IDs::noteTrackNode), sets (IDs::contentSets), set (IDs::contentSet);
        set.setProperty (IDs::setIndex, 0, nullptr);
        track.appendChild (sets, &undo);
        sets.appendChild (set, &undo);

        for (int i = 0; i < 10000; ++i)
        {
            juce::ValueTree item (IDs::noteNode);
            item.setProperty (IDs::name, "Marker, " + juce::String (i), nullptr);
            item.setProperty (IDs::startTicks, i * 960, nullptr);
            item.setProperty (IDs::durationTick, 480, nullptr);
            item.setProperty (IDs::color, "FFFF0000", nullptr);
            set.appendChild (item, &undo);
        }

        regular.appendChild (track, &undo);
        benchmark::DoNotOptimize (regular);

        state.PauseTiming();
        undo.clearUndoHistory();
        state.ResumeTiming();
    }
}

BENCHMARK (BM_ImportCsv)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ImportCsv_DirectAppends)->Unit (benchmark::kMillisecond);
} // namespace
