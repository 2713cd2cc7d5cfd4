// chaseAfterLock: how closely the program follows LTC and Art-Net timecode once it has
// locked, at fixed speed (the panel's default) or variable speed, measured as an outside observer would:
// the program's position against the source's timecode at the moment each frame
// arrives.
//
// The real audio engine runs on a device clock of the run's own: 48 kHz blocks of
// 512 frames (argument 0) handed to the callback in real time with their cycle's start
// (as the JACK device hands them), however late this thread wakes. The real timecode
// receiver runs its own thread, and a thread in place of the message thread makes the
// shell's hand-over as the transport does it (locate to the source's time at the audio
// clock, then play), at whatever moment it wakes.
//   - LTC (argument 1 = 0): 25 fps LTC from 01:00:00:00 on the engine's LTC input. A
//     frame arrives with its last bit: at that sample the source's time is its label
//     plus one frame, known to the sample; the program's position at that sample is
//     its block's start plus the samples before it at the block's rate.
//   - Art-Net (argument 1 = 1): ArtTimeCode at 25 fps sent to 127.0.0.1:6454, frame k
//     due at the stream's start plus k frames; the source's time as each datagram
//     arrives is its label. The moment of arrival is read from the sender's monotonic
//     clock just before the send: on the loopback device the kernel takes a datagram
//     in (and stamps it) within the sending call, microseconds later.
// Argument 2 = 1 adds 2,000 ArtDmx datagrams a second (512 channels each) on the same
// port from another socket, beside the timecode. Argument 3 = 1 chases at variable
// speed (the panel's switch) instead of fixed speed.
//
// Counters (ms, program minus source, over the frames arriving from 300 ms after the
// shell's hand-over on, for four seconds): "p50Ms" (signed median), "absP99Ms" and
// "absMaxMs" (of |error|), "minMs" and "maxMs" (signed extremes), "frames" measured;
// for Art-Net "sendLateP99Ms", how late the sender's thread sent (p99): the source's own
// jitter, which no receiver can follow. The target: within one 128-frame block
// (2.7 ms) after lock, also beside the DMX.
//
// Art-Net binds the fixed port 6454: run it in a network namespace of its own,
//   unshare --map-root-user --net sh -c 'ip link set lo up && exec build-tests/bench/quelvo_bench --benchmark_filter=chaseAfterLock'

#include "engine/DeviceCycle.h"
#include "sync/TimecodeReceiver.h"

#include "engine/ChasedEngine.h"
#include "support/LtcTestSignal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double chaseRate = 48000.0;
constexpr int chaseFps = engine_test::ChasedEngine::ltcFps;
constexpr double measuredSeconds = 4.0;
constexpr double settleAfterHandOverMs = 300.0;

/** The monotonic clock in milliseconds: the clock of juce::Time::getMillisecondCounterHiRes. */
double monotonicNowMs() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return static_cast<double> (now.tv_sec) * 1000.0 + static_cast<double> (now.tv_nsec) * 1.0e-6;
}

void sleepUntilMs (double ms) noexcept
{
    timespec until {};
    until.tv_sec = static_cast<time_t> (ms / 1000.0);
    until.tv_nsec = static_cast<long> ((ms - static_cast<double> (until.tv_sec) * 1000.0) * 1.0e6);
    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {}
}

/** A UDP socket that sends to 127.0.0.1:6454. */
struct ArtNetSender
{
    ArtNetSender() : handle (::socket (AF_INET, SOCK_DGRAM, 0))
    {
        target.sin_family = AF_INET;
        target.sin_port = htons (static_cast<std::uint16_t> (TimecodeReceiver::artNetPort));
        target.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    }

    ~ArtNetSender() { ::close (handle); }

    void send (const std::uint8_t* data, std::size_t size) const noexcept
    {
        ::sendto (handle, data, size, 0, reinterpret_cast<const sockaddr*> (&target), sizeof (target));
    }

    int handle;
    sockaddr_in target {};
};

/** Where the program stood at the start of one block, on the device's clock. */
struct BlockRecord
{
    double startMs = 0.0;
    double position = 0.0;
    double rate = 1.0;
};

struct ChaseRun
{
    std::vector<double> errorsMs;
    std::vector<double> sendLateMs;
};

ChaseRun runChase (int blockFrames, bool artNet, bool withDmx, bool variableSpeed)
{
    // One set from 01:00:00:00, 200 s long.
    engine_test::ChasedEngine chased (chaseRate, blockFrames, 192000);
    auto& engine = chased.engine;
    auto& records = chased.records;
    records.syncSettings.ltcEnabled = ! artNet;
    records.syncSettings.variableSpeed = variableSpeed;
    chased.decoder.configure (chaseRate, chaseFps, variableSpeed);

    TimecodeReceiver receiver (records.syncSettings, &chased.decoder, records.transportState);
    receiver.artNetEnabled = artNet || withDmx;
    receiver.setArtNetAdapter ("127.0.0.1");

    // The shell: the receive thread tells it the source, it follows on its own thread.
    std::atomic<TransportSource*> handedOver { nullptr };
    std::atomic<double> handOverMs { -1.0 };
    std::atomic<bool> finished { false };

    receiver.onSourceChanged = [&handedOver] (TransportSource* source)
    {
        if (source != nullptr)
            handedOver.store (source);
    };

    std::thread shell ([&]
    {
        while (! finished.load())
        {
            if (auto* source = handedOver.exchange (nullptr))
            {
                // As the transport follows an external source: the source's time at the
                // audio clock becomes the pending seek, then the transport plays.
                records.transportSource.exchange (source);
                engine.pendingSeek.request (chased.handOverPosition (*source));
                records.transportState = 0;

                if (handOverMs.load() < 0.0)
                    handOverMs.store (monotonicNowMs());
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    receiver.startReceiving();

    // The source: LTC written ahead for the whole run, or a thread sending ArtTimeCode.
    const auto totalSeconds = 2.5 + measuredSeconds + settleAfterHandOverMs * 0.001;
    const auto totalFrames = static_cast<int> (totalSeconds * chaseFps);
    const auto totalBlocks = static_cast<int> (totalSeconds * chaseRate / blockFrames);
    ltc_test::LtcWriter writer (chaseRate, chaseFps);

    if (! artNet)
    {
        writer.appendFrames ({ 1, 0, 0, 0 }, totalFrames, chaseFps);
        writer.finish();
    }

    writer.samples.resize (static_cast<std::size_t> ((totalBlocks + 1) * blockFrames), 0.0f);

    const auto startMs = monotonicNowMs() + 50.0;
    const auto framePeriodMs = 1000.0 / chaseFps;
    std::vector<double> sentMs (static_cast<std::size_t> (totalFrames), -1.0);
    std::thread timecodeSender, dmxSender;

    if (artNet)
    {
        timecodeSender = std::thread ([&]
        {
            ArtNetSender socket;
            auto label = ltc_test::Timecode { 1, 0, 0, 0 };

            for (int k = 0; k < totalFrames && ! finished.load(); ++k, label = label.next (chaseFps))
            {
                const std::uint8_t packet[19] { 'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x97, 0, 14, 0, 0,
                                                static_cast<std::uint8_t> (label.frames), static_cast<std::uint8_t> (label.seconds),
                                                static_cast<std::uint8_t> (label.minutes), static_cast<std::uint8_t> (label.hours), 1 };
                sleepUntilMs (startMs + k * framePeriodMs);
                sentMs[static_cast<std::size_t> (k)] = monotonicNowMs();
                socket.send (packet, sizeof (packet));
            }
        });
    }

    if (withDmx)
    {
        dmxSender = std::thread ([&]
        {
            ArtNetSender socket;
            std::vector<std::uint8_t> packet (18 + 512, 0);
            const std::uint8_t header[18] { 'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50, 0, 14, 0, 0, 0, 0, 0x02, 0x00 };
            std::copy (std::begin (header), std::end (header), packet.begin());

            // Two datagrams every millisecond.
            for (int n = 0; ! finished.load(); ++n)
            {
                packet[12] = static_cast<std::uint8_t> (n);
                packet[18 + (n % 512)] = static_cast<std::uint8_t> (n);
                socket.send (packet.data(), packet.size());
                socket.send (packet.data(), packet.size());
                sleepUntilMs (startMs + n);
            }
        });
    }

    // The device: block b starts at startMs plus b blocks on its clock.
    std::vector<BlockRecord> blocks (static_cast<std::size_t> (totalBlocks));
    std::vector<float> left (static_cast<std::size_t> (blockFrames)), right (static_cast<std::size_t> (blockFrames));
    float* outputs[] { left.data(), right.data() };
    const auto blockMs = blockFrames * 1000.0 / chaseRate;

    for (int b = 0; b < totalBlocks; ++b)
    {
        DeviceCycle cycle;
        cycle.firstFrameMs = startMs + b * blockMs;
        sleepUntilMs (cycle.firstFrameMs);

        const float* inputs[] { writer.samples.data() + static_cast<std::ptrdiff_t> (b) * blockFrames };
        {
            const ScopedDeviceCycle current (cycle);
            engine.processBlock (inputs, 1, outputs, 2, blockFrames);
        }

        // The block played from its start at its rate up to the position now.
        const double rate = records.playRate.load();
        blocks[static_cast<std::size_t> (b)] = { cycle.firstFrameMs, engine.playPositionSeconds.load() - rate * blockFrames / chaseRate, rate };
    }

    finished = true;
    receiver.stopReceiving();
    shell.join();

    if (timecodeSender.joinable())
        timecodeSender.join();

    if (dmxSender.joinable())
        dmxSender.join();

    ChaseRun run;
    const auto handOver = handOverMs.load();

    if (handOver < 0.0 || records.transportState.load() != 0)
        return run;

    const auto positionAt = [&] (double ms)
    {
        const auto b = std::clamp (static_cast<int> ((ms - startMs) / blockMs), 0, totalBlocks - 1);
        const auto& block = blocks[static_cast<std::size_t> (b)];
        return block.position + (ms - block.startMs) * 0.001 * block.rate;
    };

    for (int k = 0; k < totalFrames; ++k)
    {
        // The moment frame k arrives and the source's time (in the set) then.
        double arrivalMs = 0.0, sourceSeconds = 0.0;

        if (artNet)
        {
            arrivalMs = sentMs[static_cast<std::size_t> (k)];
            sourceSeconds = k / static_cast<double> (chaseFps);
        }
        else
        {
            // The frame's last bit ends at sample (k + 1) × 1920.
            arrivalMs = startMs + (k + 1) * framePeriodMs;
            sourceSeconds = (k + 1) / static_cast<double> (chaseFps);
        }

        if (arrivalMs < handOver + settleAfterHandOverMs || arrivalMs > handOver + settleAfterHandOverMs + measuredSeconds * 1000.0
            || arrivalMs >= startMs + (totalBlocks - 1) * blockMs)
            continue;

        run.errorsMs.push_back ((positionAt (arrivalMs) - sourceSeconds) * 1000.0);

        if (artNet)
            run.sendLateMs.push_back (arrivalMs - (startMs + k * framePeriodMs));
    }

    return run;
}

double percentileOf (std::vector<double> values, double p)
{
    if (values.empty())
        return std::nan ("");

    std::sort (values.begin(), values.end());
    return values[static_cast<std::size_t> (p * static_cast<double> (values.size() - 1))];
}

void chaseAfterLock (benchmark::State& state)
{
    const auto blockFrames = static_cast<int> (state.range (0));
    const bool artNet = state.range (1) != 0;
    const bool withDmx = state.range (2) != 0;
    const bool variableSpeed = state.range (3) != 0;
    std::vector<double> errors, sendLate;

    for (auto _ : state)
    {
        const auto run = runChase (blockFrames, artNet, withDmx, variableSpeed);

        if (run.errorsMs.empty())
        {
            state.SkipWithError ("the source was never locked and handed over");
            return;
        }

        errors.insert (errors.end(), run.errorsMs.begin(), run.errorsMs.end());
        sendLate.insert (sendLate.end(), run.sendLateMs.begin(), run.sendLateMs.end());
    }

    std::vector<double> magnitudes (errors.size());
    std::transform (errors.begin(), errors.end(), magnitudes.begin(), [] (double e) { return std::abs (e); });

    state.counters["p50Ms"] = percentileOf (errors, 0.5);
    state.counters["absP99Ms"] = percentileOf (magnitudes, 0.99);
    state.counters["absMaxMs"] = percentileOf (magnitudes, 1.0);
    state.counters["minMs"] = percentileOf (errors, 0.0);
    state.counters["maxMs"] = percentileOf (errors, 1.0);
    state.counters["frames"] = static_cast<double> (errors.size());

    if (artNet)
        state.counters["sendLateP99Ms"] = percentileOf (sendLate, 0.99);
}
} // namespace

BENCHMARK (chaseAfterLock)->ArgNames ({ "block", "artNet", "dmx", "variableSpeed" })
    ->Args ({ 512, 0, 0, 0 })->Args ({ 512, 0, 1, 0 })->Args ({ 512, 1, 0, 0 })->Args ({ 512, 1, 1, 0 })
    ->Args ({ 512, 0, 0, 1 })->Args ({ 512, 1, 1, 1 })
    ->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
