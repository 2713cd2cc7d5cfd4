// Cost of one layout of the item table with 10,000 items: each row's sort keys copied,
// the rows sorted into show order and walked once (placing the shown ones, making the
// components of those in view), with filters hiding part of them; and the same plus
// every row filtered again (what a menu choice costs). Next to it: a bare std::sort of the same rows by the same keys,
// already read. Target: the layout within 5x of the bare sort. Rows are shuffled
// before every pass (not timed), so neither side sorts sorted input.
//
// Also the table built over the large project (12,000, 64,000 and 512,000 items), the
// share of a project open it takes, and its first layout once shown: both must grow
// linearly with the items and stay a few milliseconds per ten thousand of them.

#include "BenchTimeline.h"
#include "LargeProject.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "timeline/MarkerTableContainer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace
{
constexpr int numSets = 20, numTracks = 10, notesPerSet = 50;   // 10,000 notes

/** A main timeline with note lanes full of notes over 20 sets with scattered
    timecode starts, and the item table over it, built once. Every other note is
    "Done", the rest "N/A"; the table hides "N/A" and one lane. */
struct ItemTableProject
{
    ItemTableProject()
    {
        juce::ValueTree timelineNode (IDs::timelineNode);
        juce::ValueTree special (IDs::specialTracksNode);
        special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
        timelineNode.appendChild (special, nullptr);

        juce::ValueTree sets (IDs::masterSets);
        for (int s = 0; s < numSets; ++s)
            sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, s }, { IDs::timecodeStart, (double) ((s * 7) % numSets) * 600.0 } }),
                              nullptr);
        timelineNode.appendChild (sets, nullptr);

        juce::ValueTree regular (IDs::regularTracksNode);
        std::mt19937 rng (7);

        for (int t = 0; t < numTracks; ++t)
        {
            juce::ValueTree lane (IDs::noteTrackNode, { { IDs::name, "Lane " + juce::String (t) } });
            juce::ValueTree contentSets (IDs::contentSets);

            for (int s = 0; s < numSets; ++s)
            {
                juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, s } });

                for (int i = 0; i < notesPerSet; ++i)
                    set.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::name, "Cue" },
                                                                      { IDs::startTicks, (int) (rng() % 400000) },
                                                                      { IDs::durationTick, 480 },
                                                                      { IDs::noteStatus, i % 2 == 0 ? 3 : 4 } }),
                                     nullptr);

                contentSets.appendChild (set, nullptr);
            }

            lane.appendChild (contentSets, nullptr);
            regular.appendChild (lane, nullptr);
        }

        timelineNode.appendChild (regular, nullptr);
        timeline = bench_timeline::open (root, timelineNode, undo, 2, 800);

        table = std::make_unique<MarkerTableContainer> (timelineNode, timeline.get());
        table->setSize (1225, 800);
        table->handleAsyncUpdate();

        auto settings = table->tableFilter;
        settings.getChildWithProperty (IDs::columnName, "Status")
            .appendChild (juce::ValueTree (IDs::tableFilter, { { IDs::filterName, 4 }, { IDs::active, 0 } }), nullptr);
        settings.getChildWithProperty (IDs::columnName, "Track")
            .appendChild (juce::ValueTree (IDs::tableFilter, { { IDs::filterName, "Lane 3" }, { IDs::active, 0 } }), nullptr);
        table->refresh();
        table->handleAsyncUpdate();
    }

    ~ItemTableProject()
    {
        table.reset();
        timeline.reset();
        globalUndoManager = nullptr;
    }

    void shuffleRows() { std::shuffle (table->entries.begin(), table->entries.end(), rng); }

    juce::ValueTree root { "masterNode" };
    juce::UndoManager undo;
    std::unique_ptr<MainTimeline> timeline;
    std::unique_ptr<MarkerTableContainer> table;
    std::mt19937 rng { 11 };
};

ItemTableProject& project()
{
    static ItemTableProject p;
    return p;
}

int countShown (const MarkerTableContainer& table)
{
    return (int) std::count_if (table.entries.begin(), table.entries.end(), [] (const auto& row) { return row.shown; });
}
} // namespace

//==============================================================================
void BM_ItemTableLayout (benchmark::State& state)
{
    auto& p = project();

    for (auto _ : state)
    {
        state.PauseTiming();
        p.shuffleRows();
        state.ResumeTiming();

        p.table->resized();
        p.table->handleAsyncUpdate();
    }

    state.SetLabel ((juce::String ((int) p.table->entries.size()) + " rows, " + juce::String (countShown (*p.table)) + " shown").toRawUTF8());
}
BENCHMARK (BM_ItemTableLayout)->Unit (benchmark::kMicrosecond);

void BM_ItemTableRefreshAndLayout (benchmark::State& state)
{
    auto& p = project();

    for (auto _ : state)
    {
        state.PauseTiming();
        p.shuffleRows();
        state.ResumeTiming();

        p.table->refresh();
        p.table->handleAsyncUpdate();
    }
}
BENCHMARK (BM_ItemTableRefreshAndLayout)->Unit (benchmark::kMicrosecond);

void BM_ItemTableBareSort (benchmark::State& state)
{
    auto& p = project();

    struct Key
    {
        double setStart;
        int startTicks;
        juce::uint32 serial;
    };

    std::vector<Key> keys;
    const auto& sets = p.timeline->getSetList();

    for (const auto& row : p.table->entries)
        keys.push_back ({ sets[row.setIndex].timecodeStart.load(), (int) row.item[IDs::startTicks], row.serial });

    std::mt19937 rng (11);

    for (auto _ : state)
    {
        state.PauseTiming();
        std::shuffle (keys.begin(), keys.end(), rng);
        state.ResumeTiming();

        std::sort (keys.begin(), keys.end(), [] (const Key& a, const Key& b)
        {
            if (a.setStart != b.setStart)
                return a.setStart < b.setStart;
            if (a.startTicks != b.startTicks)
                return a.startTicks < b.startTicks;
            return a.serial < b.serial;
        });

        benchmark::DoNotOptimize (keys.data());
    }
}
BENCHMARK (BM_ItemTableBareSort)->Unit (benchmark::kMicrosecond);

//==============================================================================
namespace
{
template <typename Work>
double secondsTaken (Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

// Each iteration builds the table over the large project of `sets` sets (no main
// timeline: the sets all start at 0), then lays it out once at 1225 x 800. The time
// reported is the construction's; the layout is a counter of its own.
void BM_ItemTableConstruction (benchmark::State& state)
{
    large_project::Shape shape;
    shape.numSets = (int) state.range (0);
    const auto project = large_project::build (shape);
    const auto timelineNode = project.getChildWithName (IDs::timelineNode);
    double buildSeconds = 0.0, layoutSeconds = 0.0;
    std::size_t rows = 0;

    for (auto _ : state)
    {
        std::unique_ptr<MarkerTableContainer> table;
        const auto built = secondsTaken ([&] { table = std::make_unique<MarkerTableContainer> (timelineNode, nullptr); });
        layoutSeconds += secondsTaken ([&]
        {
            table->setSize (1225, 800);
            table->handleAsyncUpdate();
        });

        buildSeconds += built;
        state.SetIterationTime (built);
        rows = table->entries.size();
        table.reset();
    }

    const auto n = (double) juce::jmax ((juce::int64) 1, (juce::int64) state.iterations());
    state.counters["items"] = (double) rows;
    state.counters["build_ms"] = 1000.0 * buildSeconds / n;
    state.counters["build_ms_per_10k"] = rows > 0 ? 1000.0 * buildSeconds / n * 10000.0 / (double) rows : 0.0;
    state.counters["first_layout_ms"] = 1000.0 * layoutSeconds / n;
}
BENCHMARK (BM_ItemTableConstruction)->ArgName ("sets")->Arg (6)->Arg (32)->Arg (256)
    ->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3);
