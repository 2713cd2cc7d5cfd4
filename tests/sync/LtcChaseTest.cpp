#include "sync/ExternalSyncComponent.h"

#include "model/Identifiers.h"
#include "sync/LtcDecoderState.h"

#include "support/LtcTestSignal.h"

#include <gtest/gtest.h>

// LTC from audio to a locked source: the decoder the panel configures for the running
// device, and the receive pass draining its frames (run here on a scripted clock).
TEST (LtcChase, LtcAtTheDevicesRateLocksAfterTheDeviceChangesItsRate)
{
    for (const double rate : { 48000.0, 96000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        juce::ValueTree project (IDs::masterNode);
        juce::ValueTree stored (IDs::externalSync);
        stored.setProperty (IDs::ltcEnabled, true, nullptr);
        stored.setProperty (IDs::ltcFpsIndex, 2, nullptr);
        project.appendChild (stored, nullptr);

        LtcDecoderState decoder;
        ExternalSyncSettings settings;
        std::vector<TransportSource*> handedOver;
        ExternalSyncComponent::ShellConnections shell;
        shell.onSourceChanged = [&handedOver] (TransportSource* source) { handedOver.push_back (source); };

        // Built for one device, then that device restarts at the rate under test.
        ExternalSyncComponent panel (project, juce::ValueTree ("memory"), &decoder, shell, nullptr, settings, 22050.0, 256);
        auto& receiver = panel.getReceiver();
        receiver.stopReceiving();
        panel.audioDeviceStarted (rate, 512);
        EXPECT_EQ (decoder.nominalFps.load(), 25);

        ltc_test::LtcWriter writer (rate, 25.0);
        writer.appendFrames ({ 1, 0, 0, 0 }, 40, 25);
        writer.finish();

        const std::uint32_t startMs = 0xfffff000u;
        std::uint32_t blockStart = startMs;

        for (std::size_t offset = 0; offset < writer.samples.size(); offset += 512)
        {
            blockStart = startMs + static_cast<std::uint32_t> (static_cast<double> (offset) / rate * 1000.0);
            const auto size = std::min<std::size_t> (512, writer.samples.size() - offset);
            decodeLtcBlock (decoder, writer.samples.data() + offset, static_cast<int> (size), blockStart);
            receiver.pollLtc (blockStart);
        }

        ASSERT_EQ (handedOver.size(), 1u) << "locked once, after the pre-roll";
        EXPECT_EQ (handedOver[0], &receiver.ltc.transport);
        const auto anchor = receiver.ltc.transport.anchor.load();
        EXPECT_GE (anchor.timecodeMs, 3600000u + 960u);
        EXPECT_LE (anchor.timecodeMs, 3600000u + 1600u);

        // The anchor puts each frame's label at its first bit: the position at the clock's
        // startMs (the first frame's first sample) is 01:00:00:00, within the millisecond
        // cuts, where a frame's last bit would put it one frame (40 ms) behind.
        const auto positionAtStart = static_cast<std::int32_t> (anchor.timecodeMs - (anchor.arrivalMs - startMs));
        EXPECT_NEAR (positionAtStart, 3600000, 2);

        // Silent after the last frame (which arrived at its first bit, 40 ms before its
        // end): lost after the post-roll and one block.
        const auto last = receiver.ltc.lastFrameArrivalMs + 40;
        const auto margin = static_cast<std::uint32_t> (512 * 1000.0 / rate);
        receiver.pollLtc (last + 1000 + margin);
        EXPECT_EQ (handedOver.size(), 1u);
        receiver.pollLtc (last + 1000 + margin + 1);
        ASSERT_EQ (handedOver.size(), 2u);
        EXPECT_EQ (handedOver[1], nullptr);
    }
}
