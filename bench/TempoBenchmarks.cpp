// Cost of the tick/second conversions of a tempo map, which run for every item,
// grid line and display refresh: maps of 1, 100 and 10,000 points (ramps between
// points of differing tempo), against the linear scan over the same list.

#include "model/Identifiers.h"
#include "process/ProcessWideState.h"
#include "tempo/BpmTrack.h"
#include "tempo/TempoMapMath.h"
#include "timeline/Timeline.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
/** A timeline whose tempo track holds `numPoints` points in set 0, 1920 ticks apart. */
struct TempoMapOfSize
{
    juce::ValueTree timelineNode { IDs::timelineNode };
    juce::ValueTree tempoNode { IDs::tempoTrackNode };
    juce::UndoManager undoManager;
    std::unique_ptr<Timeline> timeline;
    std::unique_ptr<BpmTrack> tempo;
    int lastTick = 0;
    double lastSeconds = 0.0;

    // Fills the tree completely before the Timeline and the BpmTrack are created over it, then
    // asks the finished track for the map's length in seconds.
    explicit TempoMapOfSize (int numPoints)
    {
        juce::ValueTree special (IDs::specialTracksNode);
        timelineNode.appendChild (special, nullptr);
        special.appendChild (tempoNode, nullptr);

        juce::ValueTree set (IDs::contentSet);
        set.setProperty (IDs::setIndex, 0, nullptr);

        // Seeding with the point count gives a map of a given size the same tempos in each run.
        std::mt19937 random (numPoints);
        std::uniform_real_distribution<double> tempoOf (60.0, 200.0);

        for (int i = 0; i < numPoints; ++i)
        {
            juce::ValueTree point (IDs::bpmPoint);
            point.setProperty (IDs::bpm, tempoOf (random), nullptr);
            point.setProperty (IDs::startTicks, i * 1920, nullptr);
            set.appendChild (point, nullptr);
        }

        juce::ValueTree sets (IDs::contentSets);
        sets.appendChild (set, nullptr);
        tempoNode.appendChild (sets, nullptr);

        timeline = std::make_unique<Timeline> (timelineNode, &undoManager, transportState);
        tempo = std::make_unique<BpmTrack> (timeline.get(), &undoManager, tempoNode);

        // Two spacings past the last point, so lookups also land behind it: with 100 points the
        // last is at 99 * 1920 = 190080 and lastTick is 193920. With one point, at tick 0, the
        // range is 0 to 3840.
        lastTick = (numPoints + 1) * 1920;
        lastSeconds = tempo->ticksToSeconds (lastTick, 0);
    }

    ~TempoMapOfSize()
    {
        // The track was given a raw pointer to the timeline, so it is destroyed first.
        tempo.reset();
        timeline.reset();
    }
};

// Draws the lookups ahead of the timed loop, which keeps the generator's cost out of the result.
// The fixed seed gives two benchmarks on maps of equal size the same ticks.
std::vector<int> positionsInTicks (const TempoMapOfSize& map)
{
    std::mt19937 random (1);
    std::uniform_int_distribution<int> tickOf (0, map.lastTick);
    std::vector<int> ticks (4096);
    for (auto& t : ticks)
        t = tickOf (random);
    return ticks;
}

// The counterpart in seconds, bounded by lastSeconds so that it spans the same stretch of the map
// as the ticks do.
std::vector<double> positionsInSeconds (const TempoMapOfSize& map)
{
    std::mt19937 random (2);
    std::uniform_real_distribution<double> secondsOf (0.0, map.lastSeconds);
    std::vector<double> seconds (4096);
    for (auto& s : seconds)
        s = secondsOf (random);
    return seconds;
}

void ticksToSeconds (benchmark::State& state)
{
    TempoMapOfSize map (static_cast<int> (state.range (0)));
    const auto ticks = positionsInTicks (map);
    size_t i = 0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (map.tempo->ticksToSeconds (ticks[i], 0));
        // The mask wraps the index without a division and relies on the 4096 positions being a
        // power of two: 4095 + 1 = 4096, and 4096 & 4095 = 0. A different table size needs a
        // different mask in each of the four loops.
        i = (i + 1) & 4095;
    }
}

void secondsToTicks (benchmark::State& state)
{
    TempoMapOfSize map (static_cast<int> (state.range (0)));
    const auto seconds = positionsInSeconds (map);
    size_t i = 0;

    for (auto _ : state)
    {
        // The set index comes first here, whereas ticksToSeconds takes it last.
        benchmark::DoNotOptimize (map.tempo->secondsToTicks (0, seconds[i]));
        i = (i + 1) & 4095;
    }
}

// Calls TempoMapMath directly on the track's own point list for set 0, with the same map and ticks
// as ticksToSeconds, so the two times differ only by the way of looking up.
void ticksToSecondsLinearScan (benchmark::State& state)
{
    TempoMapOfSize map (static_cast<int> (state.range (0)));
    const auto ticks = positionsInTicks (map);
    const auto& points = map.tempo->pointsBySet[0];
    size_t i = 0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (TempoMapMath::ticksToSeconds (points, ticks[i], false));
        i = (i + 1) & 4095;
    }
}

void secondsToTicksLinearScan (benchmark::State& state)
{
    TempoMapOfSize map (static_cast<int> (state.range (0)));
    const auto seconds = positionsInSeconds (map);
    // Bound once outside the loop, so that finding the set's list is not part of the measured
    // time.
    const auto& points = map.tempo->pointsBySet[0];
    size_t i = 0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (TempoMapMath::secondsToTicks (points, seconds[i], false));
        i = (i + 1) & 4095;
    }
}
} // namespace

// The argument reaches state.range (0) as the number of points; equal sizes in all four lines let
// each lookup be compared with its scan.
BENCHMARK (ticksToSeconds)->Arg (1)->Arg (100)->Arg (10000);
BENCHMARK (secondsToTicks)->Arg (1)->Arg (100)->Arg (10000);
BENCHMARK (ticksToSecondsLinearScan)->Arg (1)->Arg (100)->Arg (10000);
BENCHMARK (secondsToTicksLinearScan)->Arg (1)->Arg (100)->Arg (10000);
