// Costs of editing lane-drawn items and of drawing the region lane:
// - one drag event of a note among 10,000 on its lane with 1,000 of them selected (the
//   whole selection moves live; target: under 10 % of a 16.7 ms frame);
// - the region lane's paint with 1,000 and 10,000 regions, all of them in view and 20
//   in view (target: under 25 % of a frame at 10,000, within 12 times the 1,000 figure).

#include "BenchTimeline.h"
#include "LargeProject.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tempo/BpmTrack.h"
#include "tracks/ViewAxis.h"
#include "timeline/TracksComponent.h"
#include "tracks/ContentGui.h"
#include "tracks/ItemLaneTrack.h"
#include "tracks/RegionTrack.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using bench_timeline::runMessageLoop;

/** A main timeline with a 1920-pixel track area, one note lane of `numNotes` notes and
    `numRegions` regions, both a quarter note apart and an eighth long. */
struct EditingProject
{
    juce::ValueTree root { IDs::masterNode };
    juce::ValueTree timelineNode { IDs::timelineNode };
    juce::UndoManager undoManager;
    std::unique_ptr<MainTimeline> timeline;

    EditingProject (int numNotes, int numRegions)
    {
        juce::ValueTree special (IDs::specialTracksNode);
        special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);

        juce::ValueTree regionLane (IDs::regionTrackNode);
        juce::ValueTree sets (IDs::contentSets);
        juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });

        for (int i = 0; i < numRegions; ++i)
            set.appendChild (juce::ValueTree (IDs::regionContentNode, { { IDs::startTicks, i * 480 }, { IDs::durationTick, 240 },
                                                                         { IDs::name, "Part " + juce::String (i) },
                                                                         { IDs::contentComment, "comment" } }),
                             nullptr);

        sets.appendChild (set, nullptr);
        regionLane.appendChild (sets, nullptr);
        special.appendChild (regionLane, nullptr);
        timelineNode.appendChild (special, nullptr);
        timelineNode.appendChild (large_project::noteLanes (1, numNotes, { { IDs::contentDurationType, 1 } }), nullptr);
        timeline = bench_timeline::open (root, timelineNode, undoManager, 1, 1200);
        timeline->selectedItems.clear();
    }

    ~EditingProject()
    {
        removeHoveredContentGui();
        timeline.reset();
        globalUndoManager = nullptr;
    }

    /** Shows `lengthTicks` from `startTicks` across the 1920-pixel track area. */
    void show (int startTicks, int lengthTicks)
    {
        absoluteTimeMode = 0;
        viewStartTicks = startTicks;
        viewScale = 1920.0f * 1000.0f / (float) lengthTicks;
        auto& grid = timeline->getGrid();
        grid.committedScale = viewScale;
        grid.recalculateGrid();
    }
};

juce::MouseEvent dragEvent (juce::Component& view, juce::Point<float> position, juce::Point<float> downPosition)
{
    return { juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys::leftButtonModifier,
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &view, &view, juce::Time::getCurrentTime(), downPosition,
             juce::Time::getCurrentTime(), 1, true };
}

//==============================================================================
void BM_NoteDragEvent (benchmark::State& state)
{
    constexpr int numNotes = 10000, numSelected = 1000, dragged = 5000;
    EditingProject project (numNotes, 0);
    project.show (dragged * 480 - 4800, 20 * 480);
    snapMode = 1; // the magnet: both edge searches run

    auto& t = *project.timeline;
    auto* lane = dynamic_cast<ItemLaneTrack*> (t.tracks.front().get());
    const auto& notes = lane->getItemsByStart (0);

    for (int i = 0; i < numSelected; ++i)
        t.selectedItems.push_back (notes[(size_t) (dragged - numSelected / 2 + i)].get());

    std::sort (t.selectedItems.begin(), t.selectedItems.end());

    auto& area = t.regularTrackArea;
    area.updateHoverView ({ ticksToX (dragged * 480 + 120), 50.0f });
    auto* view = hoveredContentGui;

    if (view == nullptr || view->getModel() != notes[(size_t) dragged].get())
    {
        state.SkipWithError ("no hover view over the dragged note");
        return;
    }

    // Positions in the track area, given to the view in its coordinates of the moment,
    // as the platform does: the view follows the item.
    const juce::Point<float> down (ticksToX (dragged * 480 + 120), 50.0f);
    view->dragKind = ContentGui::move;
    int step = 0;

    for (auto _ : state)
    {
        const auto at = down + juce::Point<float> ((float) (10 + 10 * (step++ & 7)), 0.0f);
        view->mouseDrag (dragEvent (*view, view->getLocalPoint (&area, at), view->getLocalPoint (&area, down)));
        benchmark::DoNotOptimize (view->getModel()->startTicks);
    }

    snapMode = 0;
    t.itemDragInProgress = false;
    state.SetLabel ("10000 notes, 1000 selected, magnet on");
}
BENCHMARK (BM_NoteDragEvent)->Unit (benchmark::kMicrosecond);

//==============================================================================
void BM_RegionLanePaint (benchmark::State& state)
{
    const int numRegions = (int) state.range (0);
    const bool allInView = state.range (1) != 0;
    EditingProject project (0, numRegions);
    project.show (allInView ? 0 : numRegions / 2 * 480, allInView ? numRegions * 480 : 20 * 480);

    auto* lane = project.timeline->regionTrack;
    juce::Image image (juce::Image::ARGB, lane->getWidth(), lane->getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        lane->paint (g);
    }

    state.SetLabel ((juce::String (numRegions) + " regions, " + (allInView ? "all" : "20") + " in view").toRawUTF8());
}
BENCHMARK (BM_RegionLanePaint)
    ->ArgsProduct ({ { 1000, 10000 }, { 1, 0 } })
    ->Unit (benchmark::kMicrosecond);
} // namespace
