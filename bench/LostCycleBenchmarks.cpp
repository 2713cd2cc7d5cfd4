// BM_CuesAcrossLostCycles: the real audio engine and event thread playing 120 OSC cues
// 100 ms apart on a JACK server of the run's own (jackd's dummy back-end, 512 frames a
// period, not synchronous), through the program's JACK device. A second client whose
// output feeds the program's input overruns every eighth cycle by 1.6 periods from the
// tenth cue on, until the program's client has lost 20 cycles or more, then runs on
// normally. A UDP receiver notes each cue's kernel receive time, mapped as it comes
// onto the server's frame clock (the clock the show keeps to). Counters, ms: the
// receiver's error of each cue from its plan, the plan placed by the median of the
// ten cues before the losses: "strayedMs" the median of the last ten minus that (what
// lost cycles moved the show by; "strayedFrames" the same read on the server's frame
// counter, LostCyclesPlay::strayedFrames), p50 / p99 / max of |error| and the earliest error
// ("minMs", negative: early) over all cues from the first loss on; "lostCycles" and
// "lostMs" what the engine counted lost. Of those cues, "cuesInOverruns" were due while
// the other client held a cycle up (from the start of a cycle it overran through the
// period after its overrun, LostCyclesPlay::cuesDueInOverruns()): "maxAbsInOverrunsMs"
// is their largest |error|, "p99AbsOutsideMs" and "maxAbsOutsideMs" the others'. The target: every cue within 1 ms of its
// plan across the 20 lost cycles. Run it with bench/lost_cycle_runs.sh for five runs
// with the machine's load at each.

#include "JackTiming.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

namespace
{
/** Runs the message loop until `done` or `timeoutMs` passed; whether `done` came. */
bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) timeoutMs)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void BM_CuesAcrossLostCycles (benchmark::State& state)
{
    using namespace jack_lost_cycles;

    if (! testing_support::JackTestServer::findJackd().existsAsFile())
    {
        state.SkipWithError ("jackd is not installed");
        return;
    }

    for (auto _ : state)
    {
        testing_support::JackTestServer server (512);
        server.synchronous = false;

        if (! server.start())
        {
            state.SkipWithError (server.error.toRawUTF8());
            return;
        }

        ::setenv ("JACK_DEFAULT_SERVER", server.name.toRawUTF8(), 1);
        LostCyclesPlay play (server.name);

        if (const auto error = play.run (pumpUntil); error.isNotEmpty())
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }

        const auto errors = play.errorsFromPlan();
        const auto inOverruns = play.cuesDueInOverruns();
        std::vector<double> late, absolute, absoluteInOverruns, absoluteOutside;

        for (size_t i = 10; i < errors.size(); ++i)
        {
            if (! std::isnan (errors[i]))
            {
                late.push_back (errors[i]);
                absolute.push_back (std::abs (errors[i]));
                (inOverruns[i] ? absoluteInOverruns : absoluteOutside).push_back (std::abs (errors[i]));
            }
        }

        const auto largest = [] (const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end()); };

        state.counters["lostCycles"] = (double) play.engine.getNumLostCycles();
        state.counters["lostMs"] = (double) play.engine.getNumLostFrames() * 1000.0 / 48000.0;
        state.counters["strayedMs"] = play.strayedMs();
        state.counters["strayedFrames"] = (double) play.strayedFrames();
        state.counters["p50AbsMs"] = jack_timing::percentile (absolute, 0.5);
        state.counters["p99AbsMs"] = jack_timing::percentile (absolute, 0.99);
        state.counters["maxAbsMs"] = largest (absolute);
        state.counters["minMs"] = late.empty() ? 0.0 : *std::min_element (late.begin(), late.end());
        state.counters["missing"] = LostCyclesPlay::cueCount - play.receiver->getNumReceived();
        state.counters["cuesInOverruns"] = (double) absoluteInOverruns.size();
        state.counters["maxAbsInOverrunsMs"] = largest (absoluteInOverruns);
        state.counters["p99AbsOutsideMs"] = jack_timing::percentile (absoluteOutside, 0.99);
        state.counters["maxAbsOutsideMs"] = largest (absoluteOutside);
    }
}
} // namespace

BENCHMARK (BM_CuesAcrossLostCycles)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
