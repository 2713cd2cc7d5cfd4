// Cost of one view change on a 1920-pixel track area: the ruler's recalculation
// (view range, subdivision, grid lines and labels) with its paint, and the timecode
// strip's paint (which lays out its own lines), at the finest and the coarsest zoom,
// on both axes, for a set with no signature parts and one with 1,000. Both run on
// every zoom, scroll and follow step, so together they must stay well inside a
// display frame (target: under 20 % of 16.7 ms each).

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tempo/BpmTrack.h"
#include "tempo/GridComponent.h"
#include "tempo/SignatureTrack.h"
#include "tracks/ViewAxis.h"
#include "ui/DialogService.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
/** A main timeline whose track area is 1920 pixels wide, at 120 bpm with `numParts`
    signature parts of two bars each in set 0 (3/4, 4/4, 7/8 and 5/4 in turn). */
struct RulerProject
{
    juce::ValueTree root { IDs::masterNode };
    juce::UndoManager undoManager;
    std::unique_ptr<MainTimeline> timeline;

    explicit RulerProject (int numParts)
    {
        juce::ValueTree timelineNode (IDs::timelineNode);
        juce::ValueTree special (IDs::specialTracksNode);
        special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);

        juce::ValueTree signatures (IDs::signatureTrackNode);
        juce::ValueTree sets (IDs::contentSets);
        juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
        static const int kinds[][2] = { { 3, 4 }, { 4, 4 }, { 7, 8 }, { 5, 4 } };

        for (int i = 0; i < numParts; ++i)
            set.appendChild (juce::ValueTree (IDs::signaturePoint, { { IDs::bars, 2 * i },
                                                                     { IDs::numerator, kinds[i % 4][0] },
                                                                     { IDs::denominator, kinds[i % 4][1] } }),
                             nullptr);

        sets.appendChild (set, nullptr);
        signatures.appendChild (sets, nullptr);
        special.appendChild (signatures, nullptr);
        timelineNode.appendChild (special, nullptr);
        timelineNode.appendChild (juce::ValueTree (IDs::regularTracksNode), nullptr);
        root.appendChild (timelineNode, nullptr);
        root.appendChild (juce::ValueTree (IDs::projectSettings, { { IDs::fpsType, 2 } }), nullptr);

        timeline = std::make_unique<MainTimeline> (nullptr, root, &undoManager, transportState);
        timeline->setSize (1920 + timeline->headerWidth, 800);

        // The maps are rebuilt on the message loop.
        for (int i = 0; i < 200 && (timeline->bpmTrack->rebuildPending || timeline->signatureTrack->rebuildPending); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    ~RulerProject()
    {
        timeline.reset();
    }

    void show (bool secondsAxis, bool finest)
    {
        auto& grid = timeline->getGrid();
        absoluteTimeMode = secondsAxis ? 1 : 0;
        viewStartSeconds = 0.0;
        viewStartTicks = 0;
        // The coarsest scale is raised to show exactly the 24 hours.
        viewScale = finest ? grid.maxScale : grid.minScale;
        grid.committedScale = viewScale;
        grid.recalculateGrid();
    }
};

enum Zoom { finest = 0, coarsest = 1 };

void setLabels (benchmark::State& state, bool secondsAxis, bool finestZoom, int parts)
{
    const auto label = juce::String (secondsAxis ? "seconds" : "ticks") + (finestZoom ? ", finest" : ", coarsest")
                     + ", " + juce::String (parts) + " signature parts";
    state.SetLabel (label.toRawUTF8());
}

void BM_RulerRecalculateAndPaint (benchmark::State& state)
{
    const bool secondsAxis = state.range (0) != 0;
    const bool finestZoom = state.range (1) == finest;
    const int parts = (int) state.range (2);
    RulerProject project (parts);
    project.show (secondsAxis, finestZoom);

    auto& grid = project.timeline->getGrid();
    juce::Image image (juce::Image::ARGB, grid.getWidth(), grid.getHeight(), true);
    size_t lines = 0;

    for (auto _ : state)
    {
        grid.recalculateGrid();
        juce::Graphics g (image);
        grid.paint (g);
        lines = grid.lineX.size();
    }

    state.counters["lines"] = (double) lines;
    setLabels (state, secondsAxis, finestZoom, parts);
}

/** The recalculation alone (the ruler's share without drawing). */
void BM_RulerRecalculate (benchmark::State& state)
{
    const bool secondsAxis = state.range (0) != 0;
    const bool finestZoom = state.range (1) == finest;
    const int parts = (int) state.range (2);
    RulerProject project (parts);
    project.show (secondsAxis, finestZoom);
    auto& grid = project.timeline->getGrid();

    for (auto _ : state)
        grid.recalculateGrid();

    state.counters["lines"] = (double) grid.lineX.size();
    setLabels (state, secondsAxis, finestZoom, parts);
}

void BM_StripPaint (benchmark::State& state)
{
    const bool secondsAxis = state.range (0) != 0;
    const bool finestZoom = state.range (1) == finest;
    const int parts = (int) state.range (2);
    RulerProject project (parts);
    project.show (secondsAxis, finestZoom);

    auto& strip = project.timeline->bottomGrid;
    juce::Image image (juce::Image::ARGB, strip.getWidth(), strip.getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        strip.paint (g);
    }

    state.counters["lines"] = (double) strip.lineX.size();
    setLabels (state, secondsAxis, finestZoom, parts);
}

void rulerCases (benchmark::internal::Benchmark* b)
{
    for (int axis : { 1, 0 })
        for (int zoom : { finest, coarsest })
            for (int parts : { 0, 1000 })
                b->Args ({ axis, zoom, parts });

    b->Unit (benchmark::kMicrosecond);
}
} // namespace

BENCHMARK (BM_RulerRecalculateAndPaint)->Apply (rulerCases);
BENCHMARK (BM_RulerRecalculate)->Apply (rulerCases);
BENCHMARK (BM_StripPaint)->Apply (rulerCases);
