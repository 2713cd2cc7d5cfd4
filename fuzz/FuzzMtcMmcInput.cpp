// Arbitrary bytes as a MIDI input delivers them to the timecode receiver: messages of
// any length and status (quarter frames, MMC locates and their near misses, sysex of
// any size), with receive passes at clock times the input chooses and the MTC and MMC
// switches and the transport state changed in between.
//
// - Nothing may crash.
// - A locate's target is finite and within one day; it comes only while stopped.
// - A decoded timecode is a real label at 24, 25 or 30 fps; the MTC source's state
//   is Idle, Acquiring or Locked and its history within its reserved room.

#include "sync/TimecodeReceiver.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_mtc_mmc_input: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input (data, size);
    ExternalSyncSettings settings;
    std::atomic<int> transportState { 1 };
    TimecodeReceiver receiver (settings, nullptr, transportState);
    receiver.preRollMs.store (200);
    receiver.onMmcLocate = [&transportState] (double seconds)
    {
        if (! std::isfinite (seconds) || seconds < 0.0 || seconds > 86400.0)
            fail ("locate target");
        if (transportState.load() != 1)
            fail ("locate while playing");
    };

    std::uint32_t now = input.ConsumeIntegral<std::uint32_t>();

    while (input.remaining_bytes() > 0)
    {
        receiver.mtcEnabled.store (input.ConsumeIntegralInRange (0, 7) != 0);
        receiver.mmcEnabled.store (input.ConsumeBool());
        transportState.store (input.ConsumeIntegralInRange (0, 3) != 0 ? 1 : 0);

        auto bytes = input.ConsumeBytes<std::uint8_t> (input.ConsumeIntegralInRange<std::size_t> (1, 20));
        if (bytes.empty())
            break;

        // Quarter frames and locates often, so that assembly and locates are reached.
        switch (input.ConsumeIntegralInRange (0, 3))
        {
            case 0: bytes.resize (2); bytes[0] = 0xf1; bytes[1] &= 0x7f; break;
            case 1:
                if (bytes.size() >= 7)
                {
                    const std::uint8_t head[] { 0xf0, 0x7f, bytes[2], 0x06, 0x44, 0x06, 0x01 };
                    std::copy (std::begin (head), std::end (head), bytes.begin());
                }
                break;
            default: break;
        }

        receiver.handleIncomingMidiMessage (nullptr, juce::MidiMessage (bytes.data(), static_cast<int> (bytes.size())));

        if (input.ConsumeBool())
        {
            now += input.ConsumeIntegralInRange<std::uint32_t> (0, 100);
            receiver.pollMtc (now);

            const auto& source = receiver.mtc;
            if (source.state != SyncSource::idle && source.state != SyncSource::acquiring && source.state != SyncSource::locked)
                fail ("state");
            if (source.history.size() > static_cast<std::size_t> (SyncSource::maxHistorySize))
                fail ("history");
            for (const auto& sample : source.history)
                if ((sample.fps != 24 && sample.fps != 25 && sample.fps != 30) || sample.frame < 0 || sample.frame >= 86400 * sample.fps)
                    fail ("label");
        }
    }

    return 0;
}
