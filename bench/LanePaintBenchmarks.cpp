// Costs of the item lanes and of quantizing:
// - one paint of a note lane 1920 px wide with 1,000 and 10,000 notes, all of them in
//   view and 20 of them in view (target: under 25 % of a 16.7 ms frame at 10,000, within
//   12 times the 1,000 figure);
// - quantizing the start and end of 10,000 selected notes, next to the same property
//   writes made directly through the undo manager (target: within 2 times).

#include "BenchTimeline.h"
#include "LargeProject.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tempo/BpmTrack.h"
#include "tracks/ViewAxis.h"
#include "tracks/ItemLaneTrack.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using bench_timeline::runMessageLoop;

/** A main timeline with one note lane of `numNotes` free-length notes, a quarter note
    apart (starting `offsetTicks` after each line) and an eighth long, over a 1920-pixel
    track area. */
struct NoteLaneProject
{
    juce::ValueTree root { IDs::masterNode };
    juce::ValueTree timelineNode { IDs::timelineNode };
    juce::UndoManager undoManager;
    std::unique_ptr<MainTimeline> timeline;

    NoteLaneProject (int numNotes, int offsetTicks)
    {
        juce::ValueTree special (IDs::specialTracksNode);
        special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
        timelineNode.appendChild (special, nullptr);
        auto regular = large_project::noteLanes (1, numNotes, { { IDs::contentDurationType, 1 } });

        for (auto note : regular.getChild (0).getChildWithName (IDs::contentSets).getChild (0))
        {
            note.setProperty (IDs::startTicks, (int) note.getProperty (IDs::startTicks) + offsetTicks, nullptr);
            note.setProperty (IDs::name, "Cue", nullptr);
        }

        timelineNode.appendChild (regular, nullptr);
        timeline = bench_timeline::open (root, timelineNode, undoManager, 1, 1200);
    }

    ~NoteLaneProject()
    {
        timeline.reset();
        globalUndoManager = nullptr;
    }

    ItemLaneTrack& lane() { return *dynamic_cast<ItemLaneTrack*> (timeline->noteTracks.front()); }

    /** Shows `spanTicks` from `startTicks` across the 1920 pixels. */
    void show (int startTicks, int spanTicks)
    {
        absoluteTimeMode = 0;
        viewStartTicks = startTicks;
        viewScale = 1920.0f * 1000.0f / (float) spanTicks;
        auto& grid = timeline->getGrid();
        grid.committedScale = viewScale;
        grid.recalculateGrid();
    }
};

//==============================================================================
void BM_NoteLanePaint (benchmark::State& state)
{
    const int numNotes = (int) state.range (0);
    const bool allInView = state.range (1) != 0;
    NoteLaneProject project (numNotes, 0);
    project.show (allInView ? 0 : numNotes / 2 * 480, (allInView ? numNotes : 20) * 480);

    auto& lane = project.lane();
    juce::Image image (juce::Image::ARGB, lane.getWidth(), lane.getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        lane.paint (g);
    }

    state.SetLabel ((juce::String (numNotes) + " notes, " + (allInView ? "all" : "20") + " in view").toRawUTF8());
}
BENCHMARK (BM_NoteLanePaint)->ArgsProduct ({ { 1000, 10000 }, { 1, 0 } })->Unit (benchmark::kMicrosecond);

//==============================================================================
/** 10,000 notes 100 ticks after each quarter: quantizing moves every start and end. */
void BM_Quantize (benchmark::State& state)
{
    const bool direct = state.range (0) != 0;
    NoteLaneProject project (10000, 100);
    auto& t = *project.timeline;
    std::vector<ContentBase*> notes;

    for (auto& note : project.lane().getItemsByStart (0))
        notes.push_back (note.get());

    std::sort (notes.begin(), notes.end());
    t.selectedItems = notes;

    for (auto _ : state)
    {
        if (direct)
        {
            // The writes quantizing makes, with the values it finds.
            for (auto* note : notes)
            {
                const int start = (note->startTicks + 240) / 480 * 480;
                const int end = (note->startTicks + note->durationTicks + 240) / 480 * 480;
                note->item.setProperty (IDs::startTicks, start, &project.undoManager);
                note->item.setProperty (IDs::durationTick, juce::jmax (end, start + 480) - start, &project.undoManager);
            }
        }
        else
        {
            t.quantize (1, 1.0f);
        }

        state.PauseTiming();
        project.undoManager.undo();
        project.undoManager.clearUndoHistory();
        state.ResumeTiming();
    }

    if (t.selectedItems.size() != notes.size())
        state.SkipWithError ("the selection changed");

    state.SetLabel (direct ? "10,000 notes, property writes through the undo manager" : "10,000 notes, quantize start and end");
}
BENCHMARK (BM_Quantize)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (10);
} // namespace
