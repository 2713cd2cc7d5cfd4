// Costs of the project model: reading a large project from its file bytes, and
// what the auto-save mirror costs per edit, on the editing (message) thread and on
// the thread that applies the edits to the mirror.

#include "LargeProject.h"

#include "model/Identifiers.h"
#include "model/ProjectTreeStream.h"
#include "model/VTreeSync.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
//==============================================================================
void readLargeProject (benchmark::State& state, bool hardened)
{
    const auto& bytes = large_project::sharedBytes();

    for (auto _ : state)
    {
        auto tree = hardened ? ProjectTreeStream::readTree (bytes.getData(), bytes.getSize())
                             : juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());

        if (! tree.isValid())
            state.SkipWithError ("the project did not read back");

        benchmark::DoNotOptimize (tree);
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes.getSize());
    state.counters["file_MB"] = (double) bytes.getSize() / 1.0e6;
}

void BM_ReadLargeProject_Hardened (benchmark::State& state)   { readLargeProject (state, true); }
void BM_ReadLargeProject_JuceReader (benchmark::State& state) { readLargeProject (state, false); }

// The warm-up read grows the heap first, so that neither reader pays the page faults
// of the first large allocation.
BENCHMARK (BM_ReadLargeProject_Hardened)->Unit (benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime (1.0)->MinTime (4.0);
BENCHMARK (BM_ReadLargeProject_JuceReader)->Unit (benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime (1.0)->MinTime (4.0);

//==============================================================================
// Encoding the large project into the file format, the bytes dropped: what a save
// costs before the disk. The same bytes either way (the tests hold them equal).
struct DiscardingStream : juce::OutputStream
{
    juce::int64 written = 0;
    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return written; }
    bool write (const void*, size_t numBytes) override { written += (juce::int64) numBytes; return true; }
};

void writeLargeProject (benchmark::State& state, bool ours)
{
    const auto& project = large_project::shared();
    juce::int64 size = 0;

    for (auto _ : state)
    {
        DiscardingStream out;

        if (ours)
            ProjectTreeStream::writeTree (project, out);
        else
            project.writeToStream (out);

        size = out.written;
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * size);
    state.counters["file_MB"] = (double) size / 1.0e6;
}

void BM_WriteLargeProject_Ours (benchmark::State& state)       { writeLargeProject (state, true); }
void BM_WriteLargeProject_JuceWriter (benchmark::State& state) { writeLargeProject (state, false); }

BENCHMARK (BM_WriteLargeProject_Ours)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (3.0);
BENCHMARK (BM_WriteLargeProject_JuceWriter)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (3.0);

//==============================================================================
// The auto-save arrangement: the live project and its mirror, the queue drained by
// an owner thread. The owner here is never started, so a push costs what it costs
// the editing thread (a notify) and the benchmark applies the blocks itself.
struct IdleOwner : juce::Thread
{
    IdleOwner() : juce::Thread ("bench owner") {}
    void run() override {}
};

struct MirroredProject
{
    vtree::Object live { "masterNode", large_project::shared().createCopy() };
    vtree::Object mirror { "masterNode", large_project::shared().createCopy() };
    IdleOwner owner;

    // Items spread over the whole project, so that paths have realistic lengths.
    std::vector<juce::ValueTree> items;

    MirroredProject()
    {
        juce::Random random (7);
        const large_project::Shape shape;

        for (int i = 0; i < 4096; ++i)
            items.push_back (large_project::item (live.tree, random.nextInt (shape.numTracks),
                                                  random.nextInt (shape.numSets), random.nextInt (shape.itemsPerSet)));
    }

    static MirroredProject& get()
    {
        static MirroredProject project;
        return project;
    }
};

void drain (vtree::Sync& sync)
{
    while (sync.getCount() > 0)
        sync.doUpdate();
}

// Keeps the queue short outside the timed part, as the auto-save thread would.
void drainWhenLong (benchmark::State& state, vtree::Sync* sync)
{
    if (sync != nullptr && sync->getCount() >= 4096)
    {
        state.PauseTiming();
        drain (*sync);
        state.ResumeTiming();
    }
}

// Range 0: the live tree alone; 1: with the mirror attached. The difference is
// what the mirror costs the editing thread per edit (encoding, copying, queueing).
void BM_ItemPropertyEdit_EditingThread (benchmark::State& state)
{
    auto& project = MirroredProject::get();
    std::unique_ptr<vtree::Sync> sync;

    if (state.range (0) != 0)
        sync = std::make_unique<vtree::Sync> (project.live, project.mirror, &project.owner);

    size_t n = 0;
    double seconds = 1000.0;

    for (auto _ : state)
    {
        project.items[n++ % project.items.size()].setProperty (IDs::startSeconds, seconds += 0.001, nullptr);

        drainWhenLong (state, sync.get());
    }

    if (sync != nullptr)
        drain (*sync);
}

BENCHMARK (BM_ItemPropertyEdit_EditingThread)->ArgName ("withMirror")->Arg (0)->Arg (1);

// One iteration adds an item to a set and removes it again: two blocks, each
// carrying a path and, for the addition, the whole item.
void BM_ItemAddAndRemove_EditingThread (benchmark::State& state)
{
    auto& project = MirroredProject::get();
    std::unique_ptr<vtree::Sync> sync;

    if (state.range (0) != 0)
        sync = std::make_unique<vtree::Sync> (project.live, project.mirror, &project.owner);

    auto newItem = project.items.front().createCopy();
    size_t n = 0;

    for (auto _ : state)
    {
        auto set = project.items[n++ % project.items.size()].getParent();
        set.appendChild (newItem, nullptr);
        set.removeChild (newItem, nullptr);

        drainWhenLong (state, sync.get());
    }

    if (sync != nullptr)
        drain (*sync);
}

BENCHMARK (BM_ItemAddAndRemove_EditingThread)->ArgName ("withMirror")->Arg (0)->Arg (1);

//==============================================================================
// The mirror side: taking a block off the queue, decoding it and applying it.
// Edits are made (untimed) in batches; the time is that of applying them.
template <typename MakeEdits>
void applyOnMirror (benchmark::State& state, int blocksPerBatch, MakeEdits&& makeEdits)
{
    auto& project = MirroredProject::get();
    vtree::Sync sync (project.live, project.mirror, &project.owner);

    for (auto _ : state)
    {
        state.PauseTiming();
        makeEdits (project);
        state.ResumeTiming();

        drain (sync);
    }

    state.counters["per_block"] = benchmark::Counter ((double) state.iterations() * blocksPerBatch,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr int editsPerBatch = 1024;

void BM_ItemPropertyEdit_MirrorApply (benchmark::State& state)
{
    double seconds = 2000.0;

    applyOnMirror (state, editsPerBatch, [&] (MirroredProject& project)
    {
        seconds += 1.0;

        for (int i = 0; i < editsPerBatch; ++i)
            project.items[(size_t) i].setProperty (IDs::startSeconds, seconds, nullptr);
    });
}

BENCHMARK (BM_ItemPropertyEdit_MirrorApply)->UseRealTime();

void BM_ItemAddAndRemove_MirrorApply (benchmark::State& state)
{
    juce::ValueTree newItem;

    applyOnMirror (state, 2 * editsPerBatch, [&] (MirroredProject& project)
    {
        if (! newItem.isValid())
            newItem = project.items.front().createCopy();

        for (int i = 0; i < editsPerBatch; ++i)
        {
            auto set = project.items[(size_t) i].getParent();
            set.appendChild (newItem, nullptr);
            set.removeChild (newItem, nullptr);
        }
    });
}

BENCHMARK (BM_ItemAddAndRemove_MirrorApply)->UseRealTime();
} // namespace
