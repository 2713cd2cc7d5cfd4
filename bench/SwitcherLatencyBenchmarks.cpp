// From a camera shot's start to its cut arriving at the switcher.
//
// BM_SwitcherCueLatency: the real event thread and audio engine at 48 kHz play a
// camera lane on a JACK server of the run's own (jackd's dummy back-end at 128 or
// 512 frames a period, jack_timing::JackPlay). The lane cuts M/E 1 of a switcher on
// 127.0.0.1 through the real client: "sony" 0 an ATEM (the tests' fake ATEM on UDP
// 9910, which acknowledges as a switcher does), 1 a Sony (the tests' fake Sony over
// TCP). 400 shots start 25.3 ms apart, each on another camera.
//
// For each shot: latency = the program cut's arrival at the fake minus the moment
// the engine's block clock reaches the shot (the clock's span of the block that
// played it, interpolated at the shot's place among the block's positions).
// Counters: p50, p99 and max of the latency as a fraction of a frame at 50 fps
// (20 ms) and in ms; the same split in two: "floor" = the event thread handing the
// cut to the client minus the due time (the event thread's own timing floor), and
// "client" = arrival minus that hand-over (the client's ring, its thread's wait and
// the socket); "loopback" = the bare send-to-receive time of 127.0.0.1 (datagrams
// for the ATEM, a TCP stream for the Sony, read by a thread waiting in recv as the
// fakes do) measured about every 10 ms during the same play; the event loop's
// measured period; "missing" the shots whose cut never arrived or arrived with
// another input.
//
// Arguments: BM_SwitcherCueLatency {sony, frames}.

#include "JackTiming.h"
#include "LaneProject.h"
#include "TimedSwitcherClient.h"
#include "model/Identifiers.h"
#include "switchers/ATEMSwitcherWrapper.h"
#include "switchers/CameraTrack.h"
#include "switchers/FakeSwitchers.h"
#include "switchers/SonySwitcherWrapper.h"

#include <benchmark/benchmark.h>

#include <netinet/tcp.h>

#include <mutex>
#include <thread>

namespace
{
using namespace jack_timing;
using namespace fake_switchers;

constexpr int shotCount = 400;
constexpr double firstSeconds = 0.25, spacingSeconds = 0.0253, frameMs = 20.0;

/** The bare loopback: the send time written into a message over 127.0.0.1 (a
    datagram, or a write on a TCP connection without Nagle's delay) and read by a
    thread waiting in recv with a 20 ms time-out, as the fakes wait. */
class LoopbackProbe
{
public:
    explicit LoopbackProbe (bool stream)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (a);
        const int type = stream ? SOCK_STREAM : SOCK_DGRAM;
        receiver = ::socket (AF_INET, type, 0);
        ::bind (receiver, reinterpret_cast<sockaddr*> (&a), sizeof (a));
        ::getsockname (receiver, reinterpret_cast<sockaddr*> (&a), &length);
        sender = ::socket (AF_INET, type, 0);

        if (stream)
        {
            ::listen (receiver, 1);
            ::connect (sender, reinterpret_cast<sockaddr*> (&a), sizeof (a));
            const int listener = receiver;
            receiver = ::accept (listener, nullptr, nullptr);
            ::close (listener);
            const int on = 1;
            ::setsockopt (sender, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));
        }
        else
        {
            ::connect (sender, reinterpret_cast<sockaddr*> (&a), sizeof (a));
        }

        timeval tv { 0, 20000 };
        ::setsockopt (receiver, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
        thread = std::thread ([this] { run(); });
    }

    ~LoopbackProbe()
    {
        stop = true;
        thread.join();
        ::close (sender);
        ::close (receiver);
    }

    void ping() const
    {
        const double sent = counterMs();
        ::send (sender, &sent, sizeof (sent), MSG_NOSIGNAL);
    }

    std::vector<double> delays() const
    {
        std::lock_guard l (mutex);
        return measured;
    }

private:
    void run()
    {
        std::uint8_t buffer[1024];
        size_t kept = 0;

        while (! stop)
        {
            const auto n = ::recv (receiver, buffer + kept, sizeof (buffer) - kept, 0);

            if (n <= 0)
                continue;

            const double now = counterMs();
            kept += (size_t) n;
            size_t used = 0;

            for (; used + sizeof (double) <= kept; used += sizeof (double))
            {
                double sent;
                std::memcpy (&sent, buffer + used, sizeof (sent));
                std::lock_guard l (mutex);
                measured.push_back (counterDifference (now, sent));
            }

            std::memmove (buffer, buffer + used, kept - used);
            kept -= used;
        }
    }

    int sender = -1, receiver = -1;
    std::atomic<bool> stop { false };
    mutable std::mutex mutex;
    std::vector<double> measured;
    std::thread thread;
};

/** The shots' starts in seconds go to `starts`. */
juce::ValueTree projectWithShots (std::vector<double>& starts)
{
    std::vector<std::array<int, 3>> shots;

    // 25.3 ms is not a whole number of ticks: the starts are taken from the ticks.
    for (int i = 0; i < shotCount; ++i)
    {
        const int tick = (int) std::lround ((firstSeconds + i * spacingSeconds) * 960.0);
        starts.push_back (tick / 960.0);
        shots.push_back ({ tick, 12, 1 + i % 4 });
    }

    return projectWithCameraShots (shots);
}

/** Arrival times of the program cuts of M/E 1, with their inputs. */
struct Cut
{
    double steadyMs;
    int input;
};

std::vector<Cut> atemCuts (const std::vector<Arrival>& arrivals)
{
    std::vector<Cut> cuts;

    for (const auto& a : arrivals)
        if (isCommand (a.bytes, "CPgI") && a.bytes.size() == 24 && a.bytes[20] == 0)
            cuts.push_back ({ a.ms, (a.bytes[22] << 8) | a.bytes[23] });

    return cuts;
}

/** The Sony stream taken apart into its messages (a length byte, then that many). */
std::vector<Cut> sonyCuts (const std::vector<Arrival>& arrivals)
{
    std::vector<Cut> cuts;
    Bytes message;
    size_t wanted = 0;

    for (const auto& a : arrivals)
        for (auto byte : a.bytes)
        {
            if (wanted == 0)
            {
                wanted = byte;
                message.clear();
                continue;
            }

            message.push_back (byte);

            if (--wanted == 0 && message.size() == 4 && message[0] == 1 && message[1] == 0xC0)
                cuts.push_back ({ a.ms, (message[2] << 8) | message[3] });
        }

    return cuts;
}

bool waitUntil (const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto start = juce::Time::getMillisecondCounter();

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) timeoutMs)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}

void BM_SwitcherCueLatency (benchmark::State& state)
{
    const bool sony = state.range (0) != 0;
    const int frames = (int) state.range (1);

    if (! testing_support::JackTestServer::findJackd().existsAsFile())
    {
        state.SkipWithError ("jackd is not installed");
        return;
    }

    std::vector<double> starts;
    const auto project = projectWithShots (starts);
    const auto end = starts.back() + 0.1;

    for (auto _ : state)
    {
        std::unique_ptr<FakeAtem> atem;
        std::unique_ptr<FakeSony> fakeSony;

        if (sony)
        {
            fakeSony = std::make_unique<FakeSony>();
        }
        else
        {
            atem = std::make_unique<FakeAtem>();
            atem->acknowledgePackets = true;

            if (! atem->isBound())
            {
                state.SkipWithError ("UDP port 9910 is taken");
                return;
            }
        }

        std::shared_ptr<GenericVideoSwitcher> real;
        if (sony)
            real = std::make_shared<SonySwitcherWrapper>();
        else
            real = std::make_shared<ATEMSwitcherWrapper>();

        const BenchSwitcherSettings switcher (sony ? "Sony XVS-G1" : "ATEM Mini",
                                              std::make_shared<TimedSwitcherClient> (real, shotCount + 16));
        auto& timed = switcher.client;
        timed->initiate ("127.0.0.1", sony ? fakeSony->port() : 9910);

        if (sony && fakeSony->waitForConnections (1))
            fakeSony->send ({ SonyProtocol::acknowledge });

        juce::String error;

        if (! waitUntil ([&] { return timed->isConnected(); }))
            error = "the switcher client does not connect";

        const double steadyToCounter = juce::Time::getMillisecondCounterHiRes() - steadyMs();
        std::vector<double> lateness, floor, client;
        int missing = 0;
        std::vector<double> loopback;
        double loopPeriodMs = 0.0;
        int deviceFrames = 0;

        if (error.isEmpty())
        {
            MainTimeline timeline (nullptr, project, nullptr, transportState, true);
            settle (timeline);
            LoopbackProbe probe (sony);
            const JackPlay play (timeline, frames, end, [&probe] { probe.ping(); });
            error = play.error;
            loopback = probe.delays();
            loopPeriodMs = play.loopPeriodMs;
            deviceFrames = play.deviceBlockSize;

            // Every cut has arrived once the client's queue is empty; the last one is waited for.
            const auto& received = sony ? fakeSony->received : atem->received;
            const auto arrivedCuts = [&] { return sony ? sonyCuts (received.snapshot()) : atemCuts (received.snapshot()); };
            waitUntil ([&] { return (int) arrivedCuts().size() >= shotCount; }, 2000);
            const auto cuts = arrivedCuts();
            const auto handedOver = timed->times();

            for (int i = 0; i < shotCount; ++i)
            {
                const auto due = dueTimeOf (play.blocks, starts[(size_t) i]);

                if (! due || i >= (int) cuts.size() || i >= (int) handedOver.size() || cuts[(size_t) i].input != 1 + i % 4)
                {
                    ++missing;
                    continue;
                }

                const auto arrival = std::fmod (cuts[(size_t) i].steadyMs + steadyToCounter, counterRange);
                lateness.push_back (counterDifference (arrival, due->dueMs));
                floor.push_back (counterDifference (handedOver[(size_t) i], due->dueMs));
                client.push_back (counterDifference (arrival, handedOver[(size_t) i]));
            }
        }

        if (error.isNotEmpty())
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }

        const auto maxOf = [] (const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end()); };
        state.counters["deviceFrames"] = deviceFrames;
        state.counters["p50Frame"] = percentile (lateness, 0.5) / frameMs;
        state.counters["p99Frame"] = percentile (lateness, 0.99) / frameMs;
        state.counters["maxFrame"] = maxOf (lateness) / frameMs;
        state.counters["p50Ms"] = percentile (lateness, 0.5);
        state.counters["p99Ms"] = percentile (lateness, 0.99);
        state.counters["maxMs"] = maxOf (lateness);
        state.counters["floorP50Ms"] = percentile (floor, 0.5);
        state.counters["floorP99Ms"] = percentile (floor, 0.99);
        state.counters["clientP50Ms"] = percentile (client, 0.5);
        state.counters["clientP99Ms"] = percentile (client, 0.99);
        state.counters["loopbackP50Ms"] = percentile (loopback, 0.5);
        state.counters["loopbackP99Ms"] = percentile (loopback, 0.99);
        state.counters["loopPeriodMs"] = loopPeriodMs;
        state.counters["missing"] = missing;
    }
}
} // namespace

BENCHMARK (BM_SwitcherCueLatency)
    ->ArgNames ({ "sony", "frames" })
    ->Args ({ 0, 128 })
    ->Args ({ 0, 512 })
    ->Args ({ 1, 128 })
    ->Args ({ 1, 512 })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
