// Costs of the timeline view that run on every paint or edit:
// - the tempo lane's paint on a 1920-pixel lane with 1,000 and 10,000 tempo points,
//   the view on the last 20 (target: under 10 % of a 16.7 ms frame, and 10,000 points
//   within twice the time of 1,000: drawing must not grow with what is out of view);
// - ticksToX and xToTicks on a time-based axis against the bare tempo-map conversion
//   they wrap (target: within 1.5 times);
// - removing 4 bars from 40 lanes of 250 items each against the same tree edits made
//   directly through the undo manager (target: within twice).

#include "BenchTimeline.h"
#include "LargeProject.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tempo/BpmTrack.h"
#include "tempo/GridComponent.h"
#include "tracks/ViewAxis.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
using bench_timeline::runMessageLoop;

/** A main timeline with a 1920-pixel track area, `numPoints` tempo points 1920 ticks
    apart in set 0 (random tempos, so every segment is a ramp) and, optionally,
    `numLanes` note lanes of `itemsPerLane` items a quarter note apart. */
struct ViewProject
{
    juce::ValueTree root { IDs::masterNode };
    juce::ValueTree timelineNode { IDs::timelineNode };
    juce::UndoManager undoManager;
    std::unique_ptr<MainTimeline> timeline;

    ViewProject (int numPoints, int numLanes = 0, int itemsPerLane = 0)
    {
        juce::ValueTree special (IDs::specialTracksNode);
        juce::ValueTree tempo (IDs::tempoTrackNode);
        juce::ValueTree sets (IDs::contentSets);
        juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
        std::mt19937 random (7);
        std::uniform_real_distribution<double> tempoOf (60.0, 200.0);

        for (int i = 0; i < numPoints; ++i)
            set.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, tempoOf (random) }, { IDs::startTicks, i * 1920.0 } }),
                             nullptr);

        sets.appendChild (set, nullptr);
        tempo.appendChild (sets, nullptr);
        special.appendChild (tempo, nullptr);
        timelineNode.appendChild (special, nullptr);

        const auto regular = large_project::noteLanes (numLanes, itemsPerLane);

        timelineNode.appendChild (regular, nullptr);
        timeline = bench_timeline::open (root, timelineNode, undoManager, 1, 800);
    }

    ~ViewProject()
    {
        timeline.reset();
        globalUndoManager = nullptr;
    }
};

//==============================================================================
void BM_TempoLanePaint (benchmark::State& state)
{
    const int numPoints = (int) state.range (0);
    ViewProject project (numPoints);
    auto& lane = *project.timeline->bpmTrack;
    lane.setBounds (0, 0, 1920, 200);

    // The view on the last 20 points: 38,400 ticks over 1920 pixels.
    absoluteTimeMode = 0;
    viewStartTicks = (numPoints - 20) * 1920;
    viewStartSeconds = 0.0;
    viewScale = 50.0f;
    auto& grid = project.timeline->getGrid();
    grid.maxSeconds = 1.0e9;
    grid.committedScale = viewScale;
    grid.recalculateGrid();

    juce::Image image (juce::Image::ARGB, 1920, 200, true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        lane.paint (g);
    }

    state.counters["insertAreas"] = (double) lane.insertAreas.size();
    state.SetLabel ((juce::String (numPoints) + " points, the view on the last 20").toRawUTF8());
}
BENCHMARK (BM_TempoLanePaint)->Arg (1000)->Arg (10000)->Unit (benchmark::kMicrosecond);

//==============================================================================
/** Positions spread over a 100-point map on a time-based axis showing all of it. */
struct ConversionProject
{
    ViewProject project { 100 };
    std::vector<int> ticks;
    std::vector<int> xs;

    ConversionProject()
    {
        absoluteTimeMode = 1;
        viewStartSeconds = 0.0;
        viewScale = 1920.0f / (float) project.timeline->bpmTrack->ticksToSeconds (100 * 1920, 0);
        auto& grid = project.timeline->getGrid();
        grid.committedScale = viewScale;
        grid.recalculateGrid();

        for (int i = 0; i < 1024; ++i)
        {
            ticks.push_back (i * 187);
            xs.push_back ((i * 15) % 1920);
        }
    }
};

void BM_TicksToXAbsolute (benchmark::State& state)
{
    ConversionProject c;

    for (auto _ : state)
        for (const int t : c.ticks)
            benchmark::DoNotOptimize (ticksToX (t));

    state.SetItemsProcessed (state.iterations() * (juce::int64) c.ticks.size());
}
BENCHMARK (BM_TicksToXAbsolute);

void BM_BareTicksToSeconds (benchmark::State& state)
{
    ConversionProject c;
    const auto& tempo = *c.project.timeline->bpmTrack;

    for (auto _ : state)
        for (const int t : c.ticks)
            benchmark::DoNotOptimize (tempo.ticksToSeconds (t, -1));

    state.SetItemsProcessed (state.iterations() * (juce::int64) c.ticks.size());
}
BENCHMARK (BM_BareTicksToSeconds);

void BM_XToTicksAbsolute (benchmark::State& state)
{
    ConversionProject c;

    for (auto _ : state)
        for (const int x : c.xs)
            benchmark::DoNotOptimize (xToTicks (x));

    state.SetItemsProcessed (state.iterations() * (juce::int64) c.xs.size());
}
BENCHMARK (BM_XToTicksAbsolute);

void BM_BareSecondsToTicks (benchmark::State& state)
{
    ConversionProject c;
    const auto& tempo = *c.project.timeline->bpmTrack;
    const double span = viewEndSeconds - viewStartSeconds;

    for (auto _ : state)
        for (const int x : c.xs)
            benchmark::DoNotOptimize (tempo.secondsToTicks (-1, viewStartSeconds + span * x / 1920.0));

    state.SetItemsProcessed (state.iterations() * (juce::int64) c.xs.size());
}
BENCHMARK (BM_BareSecondsToTicks);

//==============================================================================
// Removing 4 bars (ticks 0..7680, 4/4) from 40 lanes of 250 items: 16 items of each
// lane go, 234 move. The undo that puts the project back is not timed.

constexpr int removedTicks = 4 * 1920;

void BM_RemoveFourBars (benchmark::State& state)
{
    ViewProject project (1, 40, 250);
    auto& grid = project.timeline->getGrid();

    for (auto _ : state)
    {
        grid.removeBars (0, removedTicks);

        state.PauseTiming();
        project.undoManager.beginNewTransaction();
        project.undoManager.undo();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_RemoveFourBars)->Unit (benchmark::kMillisecond)->Iterations (20);

void BM_SameEditsThroughTheUndoManager (benchmark::State& state)
{
    ViewProject project (1, 40, 250);
    auto regular = project.timelineNode.getChildWithName (IDs::regularTracksNode);

    for (auto _ : state)
    {
        for (auto lane : regular)
        {
            auto set = lane.getChildWithName (IDs::contentSets).getChild (0);

            for (int i = set.getNumChildren(); --i >= 0;)
            {
                auto item = set.getChild (i);
                const int start = item[IDs::startTicks];

                if (start >= removedTicks)
                    item.setProperty (IDs::startTicks, start - removedTicks, &project.undoManager);
                else
                    set.removeChild (i, &project.undoManager);
            }
        }

        state.PauseTiming();
        project.undoManager.beginNewTransaction();
        project.undoManager.undo();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_SameEditsThroughTheUndoManager)->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace
