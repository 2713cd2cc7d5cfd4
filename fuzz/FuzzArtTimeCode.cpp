// Arbitrary datagrams as Art-Net timecode: each is parsed as the receive thread reads
// it (19 bytes taken, anything else refused) and every accepted frame runs through
// the chase of the Art-Net source at an arrival the input chooses, with the pre-roll,
// post-roll, tolerance and variable speed changed between datagrams.
//
// - Nothing may crash.
// - An accepted frame is a real label: 24, 25 or 30 fps, a frame count and
//   milliseconds within one day.
// - The source's state is Idle, Acquiring or Locked; a locked source's speed stays
//   within [0.5, 2]; the history never exceeds its reserved room.

#include "sync/TimecodeReceiver.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_art_timecode: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input (data, size);
    ExternalSyncSettings settings;
    std::atomic<int> transportState { 1 };
    TimecodeReceiver receiver (settings, nullptr, transportState);
    int handOvers = 0;
    receiver.onSourceChanged = [&handOvers] (TransportSource*) { ++handOvers; };

    std::uint32_t now = input.ConsumeIntegral<std::uint32_t>();

    while (input.remaining_bytes() > 0)
    {
        receiver.preRollMs.store (input.ConsumeIntegralInRange (100, 10000));
        receiver.postRollMs.store (input.ConsumeIntegralInRange (100, 10000));
        receiver.driftToleranceMs.store (input.ConsumeIntegralInRange (10, 1000));
        settings.variableSpeed.store (input.ConsumeBool());
        now += input.ConsumeIntegralInRange<std::uint32_t> (0, 200);

        const auto datagram = input.ConsumeBytes<std::uint8_t> (input.ConsumeIntegralInRange<std::size_t> (0, 40));
        receiver.trimHistory (receiver.artNet);
        receiver.checkLoss (receiver.artNet, now);

        if (const auto sample = TimecodeFormats::parseArtTimeCode (datagram.data(), datagram.size(), now))
        {
            if (sample->fps != 24 && sample->fps != 25 && sample->fps != 30)
                fail ("rate");
            if (sample->frame < 0 || sample->frame >= 86400 * sample->fps || sample->timecodeMs < 0 || sample->timecodeMs > 86400 * 1000)
                fail ("label");

            receiver.processSample (receiver.artNet, *sample);
        }

        const auto& source = receiver.artNet;

        if (source.state != SyncSource::idle && source.state != SyncSource::acquiring && source.state != SyncSource::locked)
            fail ("state");
        if (source.history.size() > static_cast<std::size_t> (SyncSource::maxHistorySize))
            fail ("history");

        const auto speed = source.transport.anchor.load().speed;
        if (source.state == SyncSource::locked && ! (speed >= 0.5f && speed <= 2.0f))
            fail ("speed");
    }

    return 0;
}
