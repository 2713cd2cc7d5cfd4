// Timing accuracy of a MIDI output's background sender on the real clock: one
// frame of MIDI timecode at a time (eight quarter frames 1000/96 ms apart, as at
// 24 fps) queued on the sender, and how late each one reaches the port. Reported
// as counters in microseconds: mean, median, 99th percentile, worst and best
// lateness, and the worst error of the spacing between two quarter frames. The
// producer's time per queued message (it must never wait), median and worst, is
// reported as well.

#include "engine/ScheduledMidiOutput.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numeric>
#include <thread>
#include <vector>

namespace
{
/** A port that notes the clock time of every send in a preallocated table. */
class TimingPort final : public MidiOutputPort
{
public:
    explicit TimingPort (std::vector<double>& sendTimes) : times (sendTimes) {}

    juce::String getName() const override       { return "Timing"; }
    juce::String getIdentifier() const override { return "timing"; }

    void sendMessageNow (const juce::MidiMessage&) override
    {
        const auto index = count.load (std::memory_order_relaxed);

        if (index < times.size())
            times[index] = SchedulerClock::system().nowMs();

        count.store (index + 1, std::memory_order_release);
    }

    std::atomic<std::size_t> count { 0 };

private:
    std::vector<double>& times;
};

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[(std::size_t) std::lround (fraction * (double) (values.size() - 1))];
}

void BM_MidiTimecodeSendAccuracy (benchmark::State& state)
{
    constexpr int quarterFramesPerFrame = 8;
    constexpr double spacingMs = 1000.0 / 96.0; // quarter frames at 24 fps
    const auto maxEvents = (std::size_t) state.max_iterations * quarterFramesPerFrame;

    std::vector<double> dueTimes (maxEvents), sendTimes (maxEvents);
    auto port = std::make_unique<TimingPort> (sendTimes);
    auto* timing = port.get();
    ScheduledMidiOutput output (std::move (port), SchedulerClock::system());
    output.startSender();

    std::size_t queued = 0;
    std::vector<double> producerNs;
    producerNs.reserve (maxEvents);

    for (auto _ : state)
    {
        const auto now = output.nowMs();

        for (int i = 0; i < quarterFramesPerFrame; ++i)
        {
            const auto due = now + i * spacingMs;
            const auto message = juce::MidiMessage::quarterFrame (i, 0);
            const auto before = std::chrono::steady_clock::now();
            const auto taken = output.queueMessage (due, message);
            producerNs.push_back ((double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - before).count());

            if (! taken)
                state.SkipWithError ("the sender refused a quarter frame");

            dueTimes[queued++] = due;
        }

        while (timing->count.load (std::memory_order_acquire) < queued)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    output.stopSender();

    std::vector<double> lateUs, spacingErrorUs;

    for (std::size_t i = 0; i < queued; ++i)
    {
        lateUs.push_back ((sendTimes[i] - dueTimes[i]) * 1000.0);

        if (i % quarterFramesPerFrame != 0)
            spacingErrorUs.push_back (std::abs ((sendTimes[i] - sendTimes[i - 1]) - spacingMs) * 1000.0);
    }

    if (lateUs.empty())
        return;

    state.counters["late_mean_us"] = std::accumulate (lateUs.begin(), lateUs.end(), 0.0) / (double) lateUs.size();
    state.counters["late_median_us"] = percentile (lateUs, 0.5);
    state.counters["late_p99_us"] = percentile (lateUs, 0.99);
    state.counters["late_max_us"] = *std::max_element (lateUs.begin(), lateUs.end());
    state.counters["late_min_us"] = *std::min_element (lateUs.begin(), lateUs.end());
    state.counters["spacing_err_max_us"] = spacingErrorUs.empty() ? 0.0 : *std::max_element (spacingErrorUs.begin(), spacingErrorUs.end());
    state.counters["queue_median_ns"] = percentile (producerNs, 0.5);
    state.counters["queue_max_ns"] = *std::max_element (producerNs.begin(), producerNs.end());
    state.counters["dropped"] = (double) output.getSender().getNumDroppedLate();
}
} // namespace

BENCHMARK (BM_MidiTimecodeSendAccuracy)->Iterations (200)->UseRealTime()->Unit (benchmark::kMillisecond);
