// OSC remote control input through a real UDP socket on 127.0.0.1: messages handled
// per second (receive thread, sender check, decoding, the address grammar on a
// recorded show and the trigger-log entry) next to the bare receive loop of the same
// kind of socket. The handled rate should stay at least half the bare rate.

#include "model/Identifiers.h"
#include "timeline/TriggerLog.h"
#include "triggers/OscReceiver.h"
#include "triggers/RecordingRemoteTarget.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace
{
constexpr int batch = 64;

std::vector<juce::MemoryBlock> makeDatagrams()
{
    std::vector<juce::MemoryBlock> datagrams;

    for (int i = 0; i < batch; ++i)
        datagrams.push_back (encodeOscMessage (i % 2 == 0 ? OscInputMessage { "/forward", { OscArgument::ofFloat (0.5f) } }
                                                          : OscInputMessage { "/region/next", {} }));
    return datagrams;
}

void sendBatch (juce::DatagramSocket& sender, int port, const std::vector<juce::MemoryBlock>& datagrams)
{
    for (const auto& d : datagrams)
        sender.write ("127.0.0.1", port, d.getData(), (int) d.getSize());
}
} // namespace

static void BM_OscBareReceiveLoop (benchmark::State& state)
{
    juce::DatagramSocket socket, sender;
    socket.bindToPort (0, "127.0.0.1");
    sender.bindToPort (0, "127.0.0.1");
    const auto datagrams = makeDatagrams();
    char buffer[65536];

    for (auto _ : state)
    {
        sendBatch (sender, socket.getBoundPort(), datagrams);

        for (int received = 0; received < batch;)
        {
            if (socket.waitUntilReady (true, 1000) != 1)
            {
                state.SkipWithError ("datagram lost");
                return;
            }

            juce::String address;
            int port = 0;
            if (socket.read (buffer, (int) sizeof (buffer), false, address, port) > 0)
                ++received;
        }
    }

    state.SetItemsProcessed (state.iterations() * batch);
}
BENCHMARK (BM_OscBareReceiveLoop)->Unit (benchmark::kMicrosecond)->UseRealTime();

static void BM_OscMessagesHandled (benchmark::State& state)
{
    TriggerLog log;
    globalTriggerLog.store (&log);
    RecordingRemoteTarget show;
    show.regions[0] = { { 0.0, "A" }, { 1.0e9, "B" } };

    juce::DatagramSocket probe;
    probe.bindToPort (0, "127.0.0.1");
    const int port = probe.getBoundPort();
    probe.shutdown();

    juce::ValueTree settings (IDs::oscSettings, { { IDs::oscIp, "127.0.0.1" }, { IDs::oscPort, port },
                                                  { IDs::oscEnabled, true }, { IDs::oscAllowedSenders, "127.0.0.1" } });
    OscReceiver receiver (settings, show);
    receiver.handleAsyncUpdate(); // bind now rather than on the next message loop turn

    if (! receiver.isBound())
    {
        state.SkipWithError ("could not bind");
        globalTriggerLog.store (nullptr);
        return;
    }

    juce::DatagramSocket sender;
    sender.bindToPort (0, "127.0.0.1");
    const auto datagrams = makeDatagrams();

    for (auto _ : state)
    {
        const auto target = log.getNumWritten() + batch;
        sendBatch (sender, port, datagrams);
        const auto deadline = juce::Time::getMillisecondCounter() + 1000;

        // The message thread's part, run here as the posted delivery would run it.
        while (log.getNumWritten() < target)
        {
            if (receiver.handlePendingDatagrams() == 0)
            {
                if (juce::Time::getMillisecondCounter() > deadline)
                {
                    state.SkipWithError ("datagram lost");
                    break;
                }

                std::this_thread::yield();
            }
        }

        show.calls.clearQuick();
        show.playhead = 0.0;
    }

    state.SetItemsProcessed (state.iterations() * batch);
    globalTriggerLog.store (nullptr);
}
BENCHMARK (BM_OscMessagesHandled)->Unit (benchmark::kMicrosecond)->UseRealTime();
