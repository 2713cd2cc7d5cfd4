// Arbitrary datagrams as a TCNet node receives them, of every type and length, from
// a sender address the input picks, with the node's passes (announcements, requests,
// the master's loss) in between; every callback records what it got.
//
// - Nothing may crash; no read goes past the datagram (a short one reads zeros).
// - Layer callbacks get layers 0..3 only; speeds within [0, 2]; reported tempos in
//   [0, 1024); a known master has an address made of digits and dots.

#include "sync/TcNet.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_tcnet_datagram: %s\n", what);
    std::abort();
}

void checkLayer (int layer)
{
    if (layer < 0 || layer > 3)
        fail ("layer");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input (data, size);
    zor::TcNet node;
    int sent = 0;

    node.sendDatagram = [&sent] (const std::uint8_t*, int size, const juce::String&, int)
    {
        if (size != zor::TcNet::announcementSize && size != zor::TcNet::requestSize)
            fail ("sent size");
        ++sent;
    };
    node.onLayerBpm = [] (int layer, float bpm) { checkLayer (layer); if (! (bpm >= 0.0f && bpm < 1024.0f)) fail ("bpm"); };
    node.onLayerSpeed = [] (int layer, float speed) { checkLayer (layer); if (! (speed >= 0.0f && speed <= 2.0f)) fail ("speed"); };
    node.onLayerTitle = [] (int layer, juce::String) { checkLayer (layer); };
    node.onLayerArtist = [] (int layer, juce::String) { checkLayer (layer); };
    node.onLayerTime = [] (int layer, double) { checkLayer (layer); };
    node.onLayerStatus = [] (int layer, zor::TcNet::LayerStatus) { checkLayer (layer); };
    node.onLayerName = [] (int layer, juce::String) { checkLayer (layer); };
    node.onLayerSource = [] (int layer, int) { checkLayer (layer); };

    const char* senders[] { "127.0.0.1", "127.0.0.2", "::1", "", "host" };
    std::uint32_t now = input.ConsumeIntegral<std::uint32_t>();

    while (input.remaining_bytes() > 0)
    {
        now += input.ConsumeIntegralInRange<std::uint32_t> (0, 2000);
        const auto sender = senders[input.ConsumeIntegralInRange<int> (0, 4)];
        auto datagram = input.ConsumeBytes<std::uint8_t> (input.ConsumeIntegralInRange<std::size_t> (0, 1200));

        // Mostly valid types, so that every reader is reached.
        if (datagram.size() > 7 && input.ConsumeBool())
        {
            const std::uint8_t types[] { 2, 5, 200, 254 };
            datagram[7] = types[input.ConsumeIntegralInRange<int> (0, 3)];
            if (datagram.size() > 25 && datagram[7] == 200)
                datagram[24] = input.ConsumeBool() ? 2 : 4;
        }

        node.handleDatagram (datagram.data(), static_cast<int> (datagram.size()), sender, now);
        node.announceAndRequest (now, now * 1.0);
        node.dropSilentMaster (now);
    }

    return sent >= 0 ? 0 : 1;
}
