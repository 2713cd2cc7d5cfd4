// The editing commands on 10,000 items, each next to the same tree edits made
// directly through the undo manager (target: within twice their time):
// - pasting 10,000 copied notes onto another note lane, against appending 10,000
//   copies with new guids and starts;
// - splitting 10,000 selected notes at one tick, against the same property writes
//   and appends.
// The undo that puts the project back is not timed.

#include "BenchTimeline.h"
#include "LargeProject.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tracks/ContentBase.h"
#include "tracks/TimelineTrack.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// Each of the four benchmarks builds its own EditProject, whose value trees, undo manager and
// timeline live through all its iterations. An iteration makes one batch of edits with the clock
// running, then stops the clock while undoLast takes the batch back, so the next one starts from
// the same notes. The two command runs also set the process-wide cursorTrack and cursorTick once
// the timeline exists; the two plain runs write to the trees themselves.
constexpr int numItems = 10000;

using bench_timeline::runMessageLoop;

/** A main timeline with two note lanes: "Notes 0" holding `numItems` notes in set 0
    (240 ticks every 480, or all over ticks 0..1920 when `stacked`), "Notes 1" empty. */
struct EditProject
{
    juce::ValueTree root { IDs::masterNode };
    juce::ValueTree timelineNode { IDs::timelineNode };
    // Declared before the timeline, which holds a pointer to it, so it is destroyed after the
    // timeline.
    juce::UndoManager undoManager;
    std::unique_ptr<MainTimeline> timeline;
    juce::ValueTree source, target;

    explicit EditProject (bool stacked)
    {
        juce::ValueTree special (IDs::specialTracksNode);
        juce::ValueTree tempo (IDs::tempoTrackNode);
        juce::ValueTree sets (IDs::contentSets);
        juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
        set.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 120.0 }, { IDs::startTicks, 0.0 } }), nullptr);
        sets.appendChild (set, nullptr);
        tempo.appendChild (sets, nullptr);
        special.appendChild (tempo, nullptr);
        timelineNode.appendChild (special, nullptr);

        // The trees are handles to shared data: source and target still refer to the same lanes
        // once `regular` hangs under the timeline node.
        auto regular = large_project::noteLanes (2, 0);
        source = regular.getChild (0);
        target = regular.getChild (1);
        auto sourceSet = setOf (source);

        // Spaced notes start at 0, 480, 960 and so on up to 4,799,520, with a gap of 240 ticks
        // after each; stacked ones all cover 0..1920, so one tick cuts every note.
        for (int i = 0; i < numItems; ++i)
            sourceSet.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::guid, makeContentGuid() },
                                                                     { IDs::startTicks, stacked ? 0 : i * 480 },
                                                                     { IDs::durationTick, stacked ? 1920 : 240 } }),
                                   nullptr);

        timelineNode.appendChild (regular, nullptr);
        root.appendChild (timelineNode, nullptr);
        root.appendChild (juce::ValueTree (IDs::projectSettings, { { IDs::fpsType, 1 } }), nullptr);

        globalUndoManager = &undoManager;
        timeline = std::make_unique<MainTimeline> (nullptr, root, &undoManager, transportState);
        timeline->setSize (1920 + timeline->headerWidth, 800);
        runMessageLoop (50);
        // With the history empty, the first batch opens a transaction of its own and undoLast
        // cannot reach back into the set-up.
        undoManager.clearUndoHistory();
    }

    ~EditProject()
    {
        // cursorTrack may point at a track of this timeline, so it is cleared before the tracks
        // go.
        cursorTrack = nullptr;
        timeline.reset();
        globalUndoManager = nullptr;
    }

    static juce::ValueTree setOf (const juce::ValueTree& lane)
    {
        return lane.getChildWithName (IDs::contentSets).getChildWithName (IDs::contentSet);
    }

    void selectSource()
    {
        timeline->clearSelection();
        timeline->findTrack (source)->selectAllContents();
    }

    /** Undoes the last transaction and lets the lanes settle (untimed by the caller). */
    void undoLast()
    {
        // This only makes the next edit open a new transaction; the undo below still takes back
        // the edits just made, as one step.
        undoManager.beginNewTransaction();
        undoManager.undo();
        runMessageLoop (1);
    }
};

//==============================================================================
void BM_PasteTenThousandNotes (benchmark::State& state)
{
    EditProject project (false);
    // The copy is made once, outside the loop, so only the paste is timed.
    project.selectSource();
    project.timeline->copySelection (false);
    cursorTrack = project.timeline->findTrack (project.target).get();
    cursorTick = 1920;

    for (auto _ : state)
    {
        project.timeline->pasteClipboard();

        state.PauseTiming();
        project.undoLast();
        state.ResumeTiming();
    }

    state.SetItemsProcessed (state.iterations() * numItems);
}
BENCHMARK (BM_PasteTenThousandNotes)->Unit (benchmark::kMillisecond)->Iterations (10);

void BM_SameAppendsThroughTheUndoManager (benchmark::State& state)
{
    EditProject project (false);
    const auto sourceSet = project.setOf (project.source);
    auto set = project.setOf (project.target);

    for (auto _ : state)
    {
        for (const auto& item : sourceSet)
        {
            auto copy = item.createCopy();
            copy.setProperty (IDs::guid, makeContentGuid(), nullptr);
            // Moves every note by the 1920 ticks at which the paste run puts its cursor: the first
            // from 0 to 1920, the last from 4,799,520 to 4,801,440.
            copy.setProperty (IDs::startTicks, (int) item[IDs::startTicks] + 1920, nullptr);
            set.appendChild (copy, &project.undoManager);
        }

        state.PauseTiming();
        project.undoLast();
        state.ResumeTiming();
    }

    state.SetItemsProcessed (state.iterations() * numItems);
}
BENCHMARK (BM_SameAppendsThroughTheUndoManager)->Unit (benchmark::kMillisecond)->Iterations (10);

//==============================================================================
void BM_SplitTenThousandSelectedNotes (benchmark::State& state)
{
    EditProject project (true);
    cursorTrack = project.timeline->findTrack (project.source).get();
    cursorTick = 960;

    for (auto _ : state)
    {
        // Selecting is done anew for each split but kept out of its time.
        state.PauseTiming();
        project.selectSource();
        state.ResumeTiming();

        project.timeline->splitSelected();

        state.PauseTiming();
        project.undoLast();
        state.ResumeTiming();
    }

    state.SetItemsProcessed (state.iterations() * numItems);
}
BENCHMARK (BM_SplitTenThousandSelectedNotes)->Unit (benchmark::kMillisecond)->Iterations (10);

void BM_SameSplitWritesThroughTheUndoManager (benchmark::State& state)
{
    EditProject project (true);
    auto set = project.setOf (project.source);
    auto* um = &project.undoManager;

    for (auto _ : state)
    {
        // Counts to numItems, not to the number of children: the set grows with each append, and
        // the new right halves must not be split again.
        for (int i = 0; i < numItems; ++i)
        {
            auto item = set.getChild (i);
            auto copy = item.createCopy();
            copy.setProperty (IDs::guid, makeContentGuid(), nullptr);
            copy.setProperty (IDs::fadeIn, 0, nullptr);
            // Cut at 960, a note of 0..1920 leaves a left half 0..960 in the item and a right half
            // 960..1920 in the copy. The copy is not in the tree yet, so its writes need no undo;
            // undoing the append removes it whole.
            copy.setProperty (IDs::durationTick, 960, nullptr);
            copy.setProperty (IDs::startTicks, 960, nullptr);
            item.setProperty (IDs::fadeOut, 0, um);
            item.setProperty (IDs::durationTick, 960, um);
            set.appendChild (copy, um);
        }

        state.PauseTiming();
        project.undoLast();
        state.ResumeTiming();
    }

    state.SetItemsProcessed (state.iterations() * numItems);
}
BENCHMARK (BM_SameSplitWritesThroughTheUndoManager)->Unit (benchmark::kMillisecond)->Iterations (10);
} // namespace
