#include "engine/AudioEngine.h"

#include "engine/EngineRecords.h"
#include "timeline/MainTimeline.h"
#include "support/LtcTestSignal.h"
#include "sync/LtcDecoderState.h"
#include "tempo/TempoFixture.h"
#include "timeline/MasterSets.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
/**
    The engine at 48 kHz with a set in use and an LTC reader connected; its clock
    stands still at 5000 ms, so the block clock advances by exactly each block. Two
    input channels: silence on channel 0, 25 fps LTC from 01:00:00:00 on channel 1.
*/
struct AudioEngineLtcInputTest : ::testing::Test
{
    std::uint32_t clockMs = 5000;
    engine_test::EngineRecords records;
    AudioEngine engine { [this] { return clockMs; } };
    LtcDecoderState decoder;

    tempo_test::ProjectTree tree { 0 };
    tempo_test::TimelineWithMaps maps { tree };
    std::unique_ptr<MasterSets> sets;

    std::vector<float> silence, ltc;
    std::vector<std::vector<float>> outputs;
    std::size_t offset = 0;

    void SetUp() override
    {
        tree.masterSets.appendChild (tempo_test::makeSet (0, 0.0, 0, 96000), nullptr);
        sets = std::make_unique<MasterSets> (tree.masterSets);

        playedSetIndex = 0;
        records.transportSource = &engine.ownTransportSource;
        records.syncSettings.ltcEnabled = true;
        records.syncSettings.ltcInputChannel = 1;

        decoder.configure (48000.0, 25, false);
        engine.prepare (48000.0, 512);
        AudioEngine::Connections connections;
        connections.sets = sets.get();
        connections.ltcDecoder = &decoder;
        engine.connect (records.into (connections));
        engine.engineReady = true;
        engine.outputEnabled = true;

        ltc_test::LtcWriter writer (48000.0, 25);
        writer.appendFrames ({ 1, 0, 0, 0 }, 25, 25);
        writer.finish();
        ltc = writer.samples;
        silence.assign (ltc.size(), 0.0f);
    }

    void TearDown() override
    {
        playedSetIndex = 0;
    }

    /** The next `numSamples` of both input channels, in one block of `numInputs` of them. */
    void runBlock (int numSamples, int numInputs = 2)
    {
        const float* inputs[] = { silence.data() + offset, ltc.data() + offset };
        outputs.assign (2, std::vector<float> ((std::size_t) std::max (0, numSamples), 0.0f));
        float* outputPointers[] = { outputs[0].data(), outputs[1].data() };
        engine.processBlock (inputs, numInputs, outputPointers, 2, numSamples);
        offset += (std::size_t) std::max (0, numSamples);
    }

    /** The whole signal in blocks of 480 samples (10 ms). */
    void runSignal (int numInputs = 2)
    {
        while (offset + 480 <= ltc.size())
            runBlock (480, numInputs);
    }

    std::vector<TimecodeSample> drain()
    {
        std::vector<TimecodeSample> frames;

        for (TimecodeSample sample; decoder.frameQueue.pop (sample);)
            frames.push_back (sample);

        return frames;
    }
};
} // namespace

TEST_F (AudioEngineLtcInputTest, DecodesTheLtcChannelWhetherPlayingOrStoppedWithArrivalsOnTheBlockClock)
{
    const auto clockAtStart = engine.blockStartMs.load();

    // Stopped for the first half second, playing for the second.
    while (offset + 480 <= ltc.size())
    {
        records.transportState = offset < 24000 ? 1 : 0;
        runBlock (480);
    }

    const auto frames = drain();
    ASSERT_EQ (frames.size(), 24u) << "the last frame ends after the last whole block";

    for (std::size_t n = 0; n < frames.size(); ++n)
    {
        EXPECT_EQ (frames[n].frame, 90000 + (int) n);
        EXPECT_EQ (frames[n].fps, 25);

        // The frame's first edge lies n × 40 ms into the signal: its arrival is where its
        // last edge fell, counted from the start of that edge's block (not from the
        // block's end), less the length of the frame's 80 bits.
        const auto startMs = clockAtStart + (double) n * 40.0;
        EXPECT_NEAR ((double) frames[n].arrivalMs, startMs, 2.0);
    }

    EXPECT_EQ (std::string (decoder.timecodeText.data()), "01:00:00.23");
    EXPECT_GT (engine.playPositionSeconds.load(), 0.4) << "the second half played";
}

TEST_F (AudioEngineLtcInputTest, NothingIsDecodedUnlessEnabledOnAnInputTheDeviceHasWithSamples)
{
    struct Case
    {
        const char* name;
        bool enabled;
        int channel, numInputs;
        bool connected, setInUse;
        bool decodes;
        bool settingsConnected = true;
    };

    const Case cases[] = {
        { "enabled on channel 1 of 2", true, 1, 2, true, true, true },
        { "disabled", false, 1, 2, true, true, false },
        { "no channel chosen", true, -1, 2, true, true, false },
        { "channel the device does not have", true, 2, 2, true, true, false },
        { "channel 1 of a device with one input", true, 1, 1, true, true, false },
        { "no input at all", true, 1, 0, true, true, false },
        { "channel 0 carries silence", true, 0, 2, true, true, false },
        { "no reader connected", true, 1, 2, false, true, false },
        { "played set not in use", true, 1, 2, true, false, false },
        { "no sync settings connected", true, 1, 2, true, true, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        records.syncSettings.ltcEnabled = c.enabled;
        records.syncSettings.ltcInputChannel = c.channel;
        playedSetIndex = c.setInUse ? 0 : 7;

        LtcDecoderState fresh;
        fresh.configure (48000.0, 25, false);

        AudioEngine::Connections connections;
        connections.sets = sets.get();
        connections.ltcDecoder = c.connected ? &fresh : nullptr;
        connections = records.into (connections);

        if (! c.settingsConnected)
            connections.syncSettings = nullptr;

        engine.connect (connections);

        offset = 0;
        runSignal (c.numInputs);

        EXPECT_EQ (fresh.frameQueue.size(), c.decodes ? 24 : 0);
        EXPECT_EQ (fresh.newFrame.load(), c.decodes);
        engine.connect (records.into ({ sets.get() }));
    }

    // An empty block changes nothing, not even the sample counters.
    records.syncSettings.ltcEnabled = true;
    records.syncSettings.ltcInputChannel = 1;
    playedSetIndex = 0;
    AudioEngine::Connections connections;
    connections.sets = sets.get();
    connections.ltcDecoder = &decoder;
    engine.connect (records.into (connections));

    const auto counted = decoder.samplesSinceFrame;
    offset = 0;
    runBlock (0);
    EXPECT_EQ (decoder.samplesSinceFrame, counted);
    runBlock (1);
    EXPECT_EQ (decoder.samplesSinceFrame, counted + 1);
}
