// A main and its backup as two real programs on this machine, each on a JACK dummy
// server of its own, linked over TCP on 127.0.0.1 (tests/app/MachineLinkRig.h); the
// programs must be built with the test-only control channel (QUELVO_WITH_TEST_CONTROL,
// as the test build is): the benchmark starts the build's own QuelvoDirector, or the
// program QUELVO_BENCH_PROGRAM names.
//
// BM_MachineLinkPositionGap/<seconds>: how closely the backup's position follows the
// main's while playing (600 s; /60 for a trial run), measured from both programs' own
// outputs. The backup's machine preferences send OSC while the main lives too ("always"),
// and both programs play one cue list, a cue every 100 ms, to one receiver that stamps
// each arrival on the monotonic clock: each cue arrives twice, once from each program,
// and the gap between the two arrivals is |backup - main| as the outputs show it. OSC
// rather than the programs' "position" answers: those pair the position with the block
// clock, which is kept in whole milliseconds and only pulled forward when it falls 1 ms
// behind, too coarse for a target of 1 ms; the OSC arrivals also carry each event
// thread's own lateness, so the figure is an upper bound of the position's gap.
// Counters (ms): "absP50Ms", "absP99Ms", "absMaxMs" over the cues from 5 s after the
// start on (the lock settling), "pairs" measured, "unpaired" cues that came once or
// more than twice, "mainActiveAtEnd" (1 unless a takeover happened), "load1" (the
// machine's one-minute load as the run started). The takeover time is set to its
// longest (5 s) here: the run measures following, and a main starved of the processor
// for 300 ms on a crowded machine looks dead to a backup.
//
// BM_MachineLinkTakeover/<kills>: the takeover time over 20 kills (/3 for a trial
// run). For each, a fresh main and backup; the main plays a cue every 50 ms and is
// killed with SIGKILL 3 s in; the time from the kill to the first cue that reaches the
// receiver after it (the backup's first output: it sends the cues the main had not
// reported as sent at once). Counters (ms): "takeoverP50Ms", "takeoverP99Ms" (the
// nearest rank), "takeoverMaxMs", "kills" measured, "earlyTakeovers" (rounds made again
// because the backup took over before the kill: a main starved of the processor for the
// takeover time looks dead), "load1". The target: the takeover time set (300 ms by
// default) plus the link's and the event thread's latency. Arrivals are stamped by the
// receiver's thread, as the program's other timing benchmarks stamp theirs.
//
//   taskset -c 2-7 build-tests/bench/quelvo_bench --benchmark_filter='BM_MachineLink(PositionGap/60|Takeover/3)$'

#include <juce_core/juce_core.h>

#include <string>

namespace
{
/** The program the end-to-end helpers start: QUELVO_BENCH_PROGRAM, or the build's own. */
std::string linkBenchProgram()
{
    const auto named = juce::SystemStats::getEnvironmentVariable ("QUELVO_BENCH_PROGRAM", {});
    return (named.isNotEmpty() ? named : juce::String (QUELVO_BUILT_PROGRAM)).toStdString();
}
} // namespace

#define QUELVO_APP_BINARY linkBenchProgram()

#include "app/MachineLinkRig.h"
#include "link/LinkSettings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>

namespace
{
double machineLoad()
{
    return juce::File ("/proc/loadavg").loadFileAsString().getDoubleValue();
}

/** The value at `fraction` of the sorted `values`, by the nearest rank. */
double rankOf (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto rank = (size_t) std::ceil (fraction * (double) values.size());
    return values[std::clamp<size_t> (rank, 1, values.size()) - 1];
}

/** A main and a backup on JACK servers of their own, under a fresh folder. */
struct LinkBench
{
    bool start (benchmark::State& state)
    {
        if (const auto made = rig.setUp (testing_support::freshFolder ("link")); ! made)
        {
            state.SkipWithError (made.message());
            return false;
        }
        return true;
    }

    /** Starts a fresh pair playing nothing yet, the cue list `cues` sent to `receiver`. */
    ::testing::AssertionResult startPair (const e2e::StampedOscReceiver& receiver, const e2e::CueList& cues)
    {
        backup.reset();
        main.reset();

        if (! file.existsAsFile())
            file = rig.savedProjectOnMain ("Cue list");
        if (! file.existsAsFile() || ! e2e::writeCueFixture (file, receiver.getPort(), cues))
            return ::testing::AssertionFailure() << "the cue list could not be made";

        main = rig.startMain (file);
        const auto port = e2e::MachineLinkRig::listeningPortOf (*main);
        if (port <= 0)
            return ::testing::AssertionFailure() << "the main does not listen";

        backup = rig.startBackup (port);
        return rig.waitUntilFollowing (*backup, "Cue list");
    }

    /** Whether the backup sends: it took over. */
    bool backupSends() { return backup != nullptr && e2e::linkOf (*backup)[6] == "0"; }

    /** Plays on the main; whether the backup plays along. */
    bool play()
    {
        return main->send ("play") == "ok"
            && testing_support::runMessageLoopUntil ([&] { return e2e::transportOf (*backup)[1] == "0"; }, 20000);
    }

    e2e::MachineLinkRig rig;
    juce::File file;
    std::unique_ptr<e2e::AppProcess> main, backup;
};
} // namespace

static void BM_MachineLinkPositionGap (benchmark::State& state)
{
    const auto seconds = (double) state.range (0);
    constexpr double settleSeconds = 5.0;
    // The longest takeover time on both (a main starved of the processor for 300 ms on a
    // loaded machine would look dead to its backup, and hold its own outputs for a
    // while): this measures following. The backup's OSC "always".
    const auto longTakeover = "linkTakeoverMs=\"" + juce::String (LinkSettings::maxTakeoverMs) + "\"";
    e2e::CueList cues;
    cues.intervalSeconds = 0.1;
    cues.count = (int) (seconds / cues.intervalSeconds);

    for (auto _ : state)
    {
        const auto load = machineLoad();
        LinkBench bench;
        e2e::StampedOscReceiver receiver;
        if (! bench.start (state) || ! e2e::MachineLinkRig::writePreferences (bench.rig.mainHome, longTakeover)
            || ! e2e::MachineLinkRig::writePreferences (bench.rig.backupHome, longTakeover + " linkAlwaysOutputs=\"osc\""))
            return;
        if (const auto started = bench.startPair (receiver, cues); ! started)
        {
            state.SkipWithError (started.message());
            return;
        }
        if (! bench.play())
        {
            state.SkipWithError ("the backup does not play along");
            return;
        }

        const auto lastCue = "/cue/" + juce::String (cues.count);
        testing_support::runMessageLoopUntil ([&]
        {
            return receiver.snapshot().size() >= (size_t) cues.count * 2 || ! bench.main->isRunning() || ! bench.backup->isRunning();
        }, (int) (seconds * 1000.0) + 60000);
        // The other program's last cue, if it is still on its way.
        const auto lastSeen = receiver.snapshot().back().ms;
        testing_support::runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounterHiRes() > lastSeen + 1000.0; }, 5000);

        std::map<juce::String, std::vector<double>> arrivalsOf;
        for (const auto& arrival : receiver.snapshot())
            arrivalsOf[arrival.address].push_back (arrival.ms);

        std::vector<double> gaps;
        int unpaired = 0;
        for (int cue = 1; cue <= cues.count; ++cue)
        {
            const auto& times = arrivalsOf["/cue/" + juce::String (cue)];
            if (times.size() != 2)
                ++unpaired;
            else if (cues.startOf (cue) >= settleSeconds)
                gaps.push_back (std::abs (times[1] - times[0]));
        }

        state.counters["absP50Ms"] = rankOf (gaps, 0.5);
        state.counters["absP99Ms"] = rankOf (gaps, 0.99);
        state.counters["absMaxMs"] = rankOf (gaps, 1.0);
        state.counters["pairs"] = (double) gaps.size();
        state.counters["unpaired"] = unpaired;
        state.counters["mainActiveAtEnd"] = e2e::linkOf (*bench.main)[6] == "0" ? 1 : 0;
        state.counters["load1"] = load;
    }
}
BENCHMARK (BM_MachineLinkPositionGap)->Arg (600)->Arg (60)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

static void BM_MachineLinkTakeover (benchmark::State& state)
{
    const auto kills = (int) state.range (0);
    e2e::CueList cues;
    cues.intervalSeconds = 0.05;
    cues.count = 400;
    constexpr double killAfterMs = 3000.0;

    for (auto _ : state)
    {
        const auto load = machineLoad();
        LinkBench bench;
        if (! bench.start (state))
            return;

        std::vector<double> takeoverMs;
        int earlyTakeovers = 0;
        while ((int) takeoverMs.size() < kills)
        {
            e2e::StampedOscReceiver receiver;
            const auto started = bench.startPair (receiver, cues);
            const bool playing = started && bench.play();

            // Some cues from the main first: it plays and reports what it sent.
            const auto playingSince = juce::Time::getMillisecondCounterHiRes();
            if (playing)
                testing_support::runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounterHiRes() > playingSince + killAfterMs; }, 10000);

            // A backup that heard nothing from a starved main for the takeover time took
            // over before the kill (while it took the project, or while the main played):
            // the round is counted and made again.
            if (bench.backupSends())
            {
                if (++earlyTakeovers > kills)
                {
                    state.SkipWithError ("the backup keeps taking over before the kill");
                    return;
                }
                continue;
            }
            if (! playing)
            {
                state.SkipWithError (started ? "the backup does not play along" : started.message());
                return;
            }

            const auto killedAtMs = juce::Time::getMillisecondCounterHiRes();
            bench.main->kill (SIGKILL);

            // Arrivals are stamped by the receiver's thread, which a loaded machine may
            // hold back: a cue of the main's can be stamped after the kill. The backup
            // cannot send within `guardMs` of it (its silence counts from the main's last
            // heartbeat, at most 100 ms before the kill, and lasts 300 ms).
            constexpr double guardMs = 150.0;
            const auto afterKill = [&]() -> std::optional<double>
            {
                for (const auto& arrival : receiver.snapshot())
                    if (arrival.ms > killedAtMs + guardMs)
                        return arrival.ms;
                return std::nullopt;
            };
            if (! testing_support::runMessageLoopUntil ([&] { return afterKill().has_value(); }, 20000))
            {
                state.SkipWithError ("the backup sent nothing after the kill");
                return;
            }
            takeoverMs.push_back (*afterKill() - killedAtMs);
        }

        state.counters["takeoverP50Ms"] = rankOf (takeoverMs, 0.5);
        state.counters["takeoverP99Ms"] = rankOf (takeoverMs, 0.99);
        state.counters["takeoverMaxMs"] = rankOf (takeoverMs, 1.0);
        state.counters["kills"] = (double) takeoverMs.size();
        state.counters["load1"] = load;
        state.counters["takeoverSetMs"] = LinkSettings::defaultTakeoverMs;
        state.counters["earlyTakeovers"] = earlyTakeovers;
    }
}
BENCHMARK (BM_MachineLinkTakeover)->Arg (20)->Arg (3)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
