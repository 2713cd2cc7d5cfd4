// A real-time reader's take, walk and drop of a set's published item list, the
// work the audio callback and the event thread do per lane and pass, while another
// thread (standing in for the message thread) keeps publishing new lists.

#include "tracks/SetContentSlot.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
struct BenchItem
{
    int startTicks = 0;
    int durationTick = 480;
};

using Slot = SetContentSlot<BenchItem, 1>;

void fill (Slot& slot, int numItems)
{
    slot.itemsByStart.clear();

    for (int i = 0; i < numItems; ++i)
        slot.itemsByStart.push_back (std::make_shared<BenchItem> (BenchItem { i * 480, 480 }));
}

/** Publishes the slot again and again, releasing retired lists, until stopped. */
struct Publisher
{
    Publisher (Slot& s, bool active) : slot (s)
    {
        if (active)
            thread = std::thread ([this]
            {
                bool pending = false;

                while (! stop.load (std::memory_order_relaxed))
                {
                    if (pending)
                        pending = slot.releaseRetired();

                    pending = slot.publish() || pending;
                    ++publications;
                }

                while (slot.releaseRetired()) {}
            });
    }

    ~Publisher()
    {
        stop = true;

        if (thread.joinable())
            thread.join();
    }

    Slot& slot;
    std::atomic<bool> stop { false };
    std::atomic<long> publications { 0 };
    std::thread thread;
};

void readerTakeWalkDrop (benchmark::State& state)
{
    Slot slot;
    fill (slot, (int) state.range (0));
    slot.publish();
    Publisher publisher (slot, state.range (1) != 0);

    for (auto _ : state)
    {
        long sum = 0;

        if (const auto* items = slot.take (0))
            for (const auto& item : *items)
                sum += item->startTicks;

        slot.drop (0);
        benchmark::DoNotOptimize (sum);
    }

    state.SetItemsProcessed (state.iterations() * state.range (0));
    state.counters["publications"] = (double) publisher.publications.load();
}
} // namespace

// Arguments: items in the set, whether a publisher runs at the same time.
BENCHMARK (readerTakeWalkDrop)
    ->ArgNames ({ "items", "publishing" })
    ->Args ({ 16, 0 })
    ->Args ({ 16, 1 })
    ->Args ({ 1024, 0 })
    ->Args ({ 1024, 1 })
    ->UseRealTime();
