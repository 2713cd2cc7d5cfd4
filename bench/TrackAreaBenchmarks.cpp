// Costs of the track area that run on every pointer move and lasso step:
// - the hover test of one mouse move over a note lane of 1,000 and of 10,000 notes,
//   the pointer over the first, a middle and the last note, a new hover view made each
//   time (target: under 5 % of a 16.7 ms frame at 10,000, within 12 times the 1,000
//   figure);
// - one lasso update covering 1,000 and 10,000 notes with all of them selected at the
//   press (target: under 50 % of a frame at 10,000, within 15 times the 1,000 figure).

#include "BenchTimeline.h"
#include "LargeProject.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tempo/BpmTrack.h"
#include "timeline/TracksComponent.h"
#include "tracks/ViewAxis.h"
#include "tracks/ContentGui.h"
#include "tracks/ItemLaneTrack.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using bench_timeline::runMessageLoop;

/** A main timeline with a 1920-pixel track area and `numLanes` note lanes of
    `notesPerLane` notes, a quarter note apart and an eighth long. */
struct LaneProject
{
    juce::ValueTree root { IDs::masterNode };
    juce::ValueTree timelineNode { IDs::timelineNode };
    juce::UndoManager undoManager;
    std::unique_ptr<MainTimeline> timeline;

    LaneProject (int numLanes, int notesPerLane)
    {
        juce::ValueTree special (IDs::specialTracksNode);
        special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
        timelineNode.appendChild (special, nullptr);
        const auto regular = large_project::noteLanes (numLanes, notesPerLane, { { IDs::contentDurationType, 1 } });

        timelineNode.appendChild (regular, nullptr);
        timeline = bench_timeline::open (root, timelineNode, undoManager, 1, 1200);
    }

    ~LaneProject()
    {
        removeHoveredContentGui();
        timeline.reset();
        globalUndoManager = nullptr;
    }

    /** Shows ticks from `startTicks` at 10 ticks per pixel. */
    void showFrom (int startTicks)
    {
        absoluteTimeMode = 0;
        viewStartTicks = startTicks;
        viewScale = 100.0f;
        auto& grid = timeline->getGrid();
        grid.committedScale = viewScale;
        grid.recalculateGrid();
    }
};

//==============================================================================
void BM_HoverTestPerMouseMove (benchmark::State& state)
{
    const int numNotes = (int) state.range (0);
    const int which = (int) state.range (1); // 0 first, 1 middle, 2 last
    LaneProject project (1, numNotes);
    const int index = which == 0 ? 0 : which == 1 ? numNotes / 2 : numNotes - 1;
    project.showFrom (juce::jmax (0, index * 480 - 1000));

    auto& area = project.timeline->regularTrackArea;
    const juce::Point<float> overNote (ticksToX (index * 480 + 120), 50.0f); // half-way along the note

    for (auto _ : state)
    {
        area.updateHoverView (overNote);
        benchmark::DoNotOptimize (hoveredContentGui);

        state.PauseTiming();
        removeHoveredContentGui();
        state.ResumeTiming();
    }

    state.SetLabel ((juce::String (numNotes) + " notes, pointer over the " + (which == 0 ? "first" : which == 1 ? "middle" : "last")
                     + " note").toRawUTF8());
}
BENCHMARK (BM_HoverTestPerMouseMove)
    ->ArgsProduct ({ { 1000, 10000 }, { 0, 1, 2 } })
    ->Unit (benchmark::kMicrosecond);

//==============================================================================
void BM_LassoUpdate (benchmark::State& state)
{
    const int numNotes = (int) state.range (0);
    LaneProject project (10, numNotes / 10);
    project.showFrom (0);
    viewScale = 1920.0f * 1000.0f / (float) (numNotes / 10 * 480);
    project.timeline->getGrid().committedScale = viewScale;
    project.timeline->getGrid().recalculateGrid();

    auto& t = *project.timeline;
    auto& area = t.regularTrackArea;
    std::vector<ContentBase*> all;

    for (auto* lane : t.noteTracks)
        for (auto& note : dynamic_cast<ItemLaneTrack*> (lane)->getItemsByStart (0))
            all.push_back (note.get());

    std::sort (all.begin(), all.end());
    t.dragStartItems = all;
    area.lassoStart = { 0, 0 };
    area.lassoEnd = { 1919, 10 * 100 - 1 };

    for (auto _ : state)
    {
        area.lassoUpdatePending = true;
        area.lassoUpdate ({});
        benchmark::DoNotOptimize (t.selectedItems.data());
    }

    if (t.selectedItems.size() != all.size())
        state.SkipWithError ("the lasso does not cover every note");

    state.SetLabel ((juce::String (numNotes) + " notes, all selected at the press").toRawUTF8());
}
BENCHMARK (BM_LassoUpdate)->Arg (1000)->Arg (10000)->Unit (benchmark::kMicrosecond);
} // namespace
