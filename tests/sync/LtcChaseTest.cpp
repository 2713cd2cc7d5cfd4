#include "sync/ExternalSyncComponent.h"

#include "engine/DeviceCycle.h"
#include "model/Identifiers.h"
#include "sync/LtcDecoderState.h"
#include "sync/TimecodeReceiver.h"

#include "engine/ChasedEngine.h"
#include "support/LtcTestSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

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

// LTC through the audio callback's decoder, the receive pass and the shell's hand-over
// to the play position. The shell locates from the message thread, on
// the block clock, and its seek lands a block later than the clock it read (as it does
// when a block runs in between): the position must still sit on the source's time to
// the sample at the end of every frame (its last bit, when the source's time is its
// label plus one frame), after the lock and again after the source jumps ten minutes.
// Each case runs on a device that tells its cycle's start (3.3 ms before the block
// clock, as a callback wakes after its cycle began) or on the block clock alone. At
// variable speed the hand-over is placed as well, and the chase's filter keeps it.
TEST (LtcChase, TheChaseHoldsTheSourceToTheSampleFromTheHandOverOn)
{
    struct Case { const char* name; int blockFrames; bool deviceCycle; bool variableSpeed; };
    const Case cases[] { { "512 frames, device cycle", 512, true, false }, { "128 frames, device cycle", 128, true, false },
                         { "512 frames, block clock", 512, false, false }, { "256 frames, block clock", 256, false, false },
                         { "512 frames, device cycle, variable speed", 512, true, true } };
    constexpr double rate = 48000.0;
    constexpr int fps = 25, framesPerStream = 75;
    constexpr int samplesPerFrame = 1920;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The block clock: the counter itself on a device with cycles, started ten
        // minutes ahead of real time so that it counts whole blocks (a block clock behind
        // real time catches up, and a test thread held up on a crowded machine once put
        // it 0.4 s off the cycles); a scripted one otherwise. The set is 800 s long: the
        // jump lands inside it.
        std::uint32_t scriptedMs = 500000;
        engine_test::ChasedEngine chased (rate, c.blockFrames, 768000,
                                          c.deviceCycle ? AudioEngine::MillisecondClock {} : AudioEngine::MillisecondClock ([&] { return scriptedMs; }));
        auto& engine = chased.engine;
        if (c.deviceCycle)
        {
            const auto ahead = std::fmod (engine.blockStartMs.load() + 600000.0, 4294967296.0);
            engine.blockStartMs.store (ahead);
            engine.blockEndMs.store (ahead);
        }
        auto& records = chased.records;
        records.syncSettings.variableSpeed = c.variableSpeed;
        chased.decoder.configure (rate, fps, c.variableSpeed);

        TimecodeReceiver receiver (records.syncSettings, &chased.decoder, records.transportState);
        TransportSource* handedOver = nullptr;
        receiver.onSourceChanged = [&] (TransportSource* source) { handedOver = source; };

        // Ten minutes on at the 76th frame.
        ltc_test::LtcWriter writer (rate, fps);
        writer.appendFrames ({ 1, 0, 0, 0 }, framesPerStream, fps);
        writer.appendFrames ({ 1, 10, 0, 0 }, framesPerStream, fps);
        writer.finish();
        const auto blocks = static_cast<int> (writer.samples.size()) / c.blockFrames;

        const auto blockMs = c.blockFrames * 1000.0 / rate;
        const auto firstBlockMs = engine.blockStartMs.load() - (c.deviceCycle ? 3.3 : 0.0);
        std::vector<float> left (static_cast<std::size_t> (c.blockFrames)), right (left);
        float* outputs[] { left.data(), right.data() };

        // The shell's hand-over: the source's time at the block clock, read before a
        // block and sought after it.
        TransportSource* locating = nullptr;
        double locateSeconds = 0.0;
        int measureFromSample = -1;
        std::vector<double> errors[2];

        for (int b = 0; b < blocks; ++b)
        {
            if (locating != nullptr)
            {
                records.transportSource = locating;
                engine.pendingSeek.request (locateSeconds);
                records.transportState = 0;
                locating = nullptr;
                measureFromSample = (b + 1) * c.blockFrames;
            }

            if (handedOver != nullptr)
            {
                locateSeconds = chased.handOverPosition (*handedOver);
                locating = std::exchange (handedOver, nullptr);
            }

            DeviceCycle cycle;
            cycle.firstFrameMs = firstBlockMs + b * blockMs;
            const float* inputs[] { writer.samples.data() + static_cast<std::ptrdiff_t> (b) * c.blockFrames };
            if (c.deviceCycle)
            {
                const ScopedDeviceCycle current (cycle);
                engine.processBlock (inputs, 1, outputs, 2, c.blockFrames);
            }
            else
            {
                engine.processBlock (inputs, 1, outputs, 2, c.blockFrames);
            }

            scriptedMs = static_cast<std::uint32_t> (500000 + (b + 1) * blockMs);
            receiver.pollLtc (static_cast<std::uint32_t> (cycle.firstFrameMs + blockMs));

            // The frames that ended in this block, once the hand-over's seek was taken.
            const auto blockStart = b * c.blockFrames;
            const auto rateOfBlock = static_cast<double> (records.playRate.load());
            const auto startPosition = engine.playPositionSeconds.load() - rateOfBlock * c.blockFrames / rate;

            for (int end = std::max (1, (blockStart + samplesPerFrame - 1) / samplesPerFrame) * samplesPerFrame; end < blockStart + c.blockFrames;
                 end += samplesPerFrame)
            {
                const auto frame = end / samplesPerFrame - 1;

                if (measureFromSample < 0 || end < measureFromSample || (frame >= framesPerStream && measureFromSample < framesPerStream * samplesPerFrame))
                    continue;

                const auto stream = frame < framesPerStream ? 0 : 1;
                const auto label = stream == 0 ? frame / static_cast<double> (fps) : 600.0 + (frame - framesPerStream) / static_cast<double> (fps);
                const auto position = startPosition + rateOfBlock * (end - blockStart) / rate;
                errors[stream].push_back (position - (label + 1.0 / fps));
            }
        }

        for (int stream = 0; stream < 2; ++stream)
        {
            SCOPED_TRACE (stream == 0 ? "after the lock" : "after the jump");
            ASSERT_GE (errors[stream].size(), 20u) << "the stream was followed";

            // Sample-exact stamps, and the first frame's first bit counts one sample more.
            for (const auto error : errors[stream])
                ASSERT_NEAR (error, 0.0, 2.0 / rate);
        }
    }
}
