#include "tracks/ClickTrack.h"

#include "tracks/ClipTestFiles.h"
#include "tracks/TrackTestFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace clip_test;

namespace
{
class ClickTrackTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        deviceSampleRate = 48000.0;
        folder = ClickTrack::clickSamplesFolder();
        folder.createDirectory();
        buildTimeline();
    }

    void TearDown() override
    {
        TrackTest::TearDown();
        deviceSampleRate = 44100.0;
    }

    ClickTrack& addClickLane (const juce::String& beat = {}, const juce::String& bar = {})
    {
        juce::ValueTree node (IDs::clickTrackNode);

        if (beat.isNotEmpty())
            node.setProperty (IDs::beatTickSample, beat, nullptr);

        if (bar.isNotEmpty())
            node.setProperty (IDs::barTickSample, bar, nullptr);

        regular().appendChild (node, nullptr);
        auto* click = dynamic_cast<ClickTrack*> (lane (node).get());
        EXPECT_NE (click, nullptr);
        return *click;
    }

    static bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    return false;

        return true;
    }

    juce::File folder;
};
} // namespace

//==============================================================================
// A new lane: the built-in sounds, normalised to exactly 1 and resampled to the
// device rate; the factory lists it among the click lanes.
TEST_F (ClickTrackTest, NewLanePlaysTheBuiltInSounds)
{
    auto& click = addClickLane();
    EXPECT_EQ (click.trackNode.getProperty (IDs::beatTickSample).toString(), "Quelvo beat tick");
    EXPECT_EQ (click.trackNode.getProperty (IDs::barTickSample).toString(), "Quelvo bar tick");
    EXPECT_EQ (click.trackNode.getProperty (IDs::audioOutput).toString(), "Stereo 1/2");
    EXPECT_EQ (click.trackType, TrackType::click);
    EXPECT_EQ (timeline->clickTracks, (std::vector<TimelineTrack*> { &click }));

    EXPECT_EQ (click.beatSampleRate, 44100.0);
    EXPECT_EQ (click.beatSample.getNumSamples(), 5270);
    EXPECT_EQ (click.barSample.getNumSamples(), 3777);
    EXPECT_EQ (click.beatSample.getMagnitude (0, 0, 5270), 1.0f);
    EXPECT_EQ (click.barSample.getMagnitude (0, 0, 3777), 1.0f);

    const auto* ticks = click.getPublishedTicks();
    ASSERT_NE (ticks, nullptr);
    EXPECT_EQ (ticks->beatTick.getNumSamples(), 5736);
    EXPECT_EQ (ticks->barTick.getNumSamples(), 4111);
    EXPECT_EQ (ticks->beatTick.getNumChannels(), 1);

    // Bars can sound like beats.
    click.trackNode.setProperty (IDs::barTickSample, "Quelvo beat tick", nullptr);
    EXPECT_EQ (click.getPublishedTicks()->barTick.getNumSamples(), 5736);
}

// Tick names and what they load: user files of the click folder by bare name only;
// a missing or refused file falls back to the built-in sound and the project names it.
TEST_F (ClickTrackTest, TickNamesAndTheirFallback)
{
    const auto outside = folder.getParentDirectory().getChildFile ("outside.wav");
    writeTestWav (outside, 1, 2000);
    writeTestWav (folder.getChildFile ("mine.wav"), 1, 1000);
    folder.getChildFile ("sub").createDirectory();
    writeTestWav (folder.getChildFile ("sub").getChildFile ("deep.wav"), 1, 1000);

    struct Case { juce::String name; juce::String storedAfter; int sampleLength; };
    const Case cases[] {
        { "mine.wav", "mine.wav", 1000 },
        { "../outside.wav", "Quelvo beat tick", 5270 },
        { "sub/deep.wav", "Quelvo beat tick", 5270 },
        { outside.getFullPathName(), "Quelvo beat tick", 5270 },
        { "gone.wav", "Quelvo beat tick", 5270 },
        { "Mine.WAV", "Mine.WAV", 5270 },          // not a user file: the built-in beat
        { "Quelvo bar tick", "Quelvo bar tick", 3777 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& click = addClickLane (c.name);
        EXPECT_EQ (click.trackNode.getProperty (IDs::beatTickSample).toString(), c.storedAfter);
        EXPECT_EQ (click.beatSample.getNumSamples(), c.sampleLength);
        EXPECT_EQ (click.beatSample.getMagnitude (0, 0, c.sampleLength), 1.0f);

        // The same through a live edit of the property.
        auto& live = addClickLane();
        live.trackNode.setProperty (IDs::beatTickSample, c.name, nullptr);
        EXPECT_EQ (live.trackNode.getProperty (IDs::beatTickSample).toString(), c.storedAfter);
        EXPECT_EQ (live.beatSample.getNumSamples(), c.sampleLength);
    }
}

// What reaches the tick at the device rate: all channels when the rates are equal,
// one channel resampled otherwise; a silent file stays silent (no division by zero);
// a file no format reads, or a sample too short to resample, keeps the previous tick.
TEST_F (ClickTrackTest, TicksAtTheDeviceRate)
{
    juce::WavAudioFormat wav;
    writeTestWav (folder.getChildFile ("stereo48.wav"), 2, 3000, 48000.0);
    writeTestFile (wav, folder.getChildFile ("silent.wav"), 1, 3000, 44100.0, {}, [] (int, juce::int64) { return 0.0f; });
    writeTestWav (folder.getChildFile ("short.wav"), 1, 80, 44100.0);
    folder.getChildFile ("junk.wav").replaceWithText ("not audio");

    auto& click = addClickLane ("stereo48.wav");
    EXPECT_EQ (click.getPublishedTicks()->beatTick.getNumChannels(), 2);
    EXPECT_EQ (click.getPublishedTicks()->beatTick.getNumSamples(), 3000);

    click.trackNode.setProperty (IDs::beatTickSample, "mine-missing.wav", nullptr);
    EXPECT_EQ (click.getPublishedTicks()->beatTick.getNumChannels(), 1);
    EXPECT_EQ (click.getPublishedTicks()->beatTick.getNumSamples(), 5736);

    click.trackNode.setProperty (IDs::beatTickSample, "silent.wav", nullptr);
    const auto& silent = click.getPublishedTicks()->beatTick;
    EXPECT_EQ (silent.getNumSamples(), (int) (3000 * 48000.0 / 44100.0));
    EXPECT_TRUE (allFinite (silent));
    EXPECT_EQ (silent.getMagnitude (0, 0, silent.getNumSamples()), 0.0f);

    click.trackNode.setProperty (IDs::beatTickSample, "Quelvo beat tick", nullptr);
    click.trackNode.setProperty (IDs::beatTickSample, "junk.wav", nullptr);
    EXPECT_EQ (click.getPublishedTicks()->beatTick.getNumSamples(), 5736);

    click.trackNode.setProperty (IDs::beatTickSample, "short.wav", nullptr);
    EXPECT_EQ (click.beatSample.getNumSamples(), 80);
    EXPECT_EQ (click.getPublishedTicks()->beatTick.getNumSamples(), 5736); // not rebuilt

    // A device change re-prepares both ticks from the loaded samples.
    click.trackNode.setProperty (IDs::beatTickSample, "Quelvo beat tick", nullptr);
    click.prepareTickSamples (44100.0);
    EXPECT_EQ (click.getPublishedTicks()->beatTick.getNumSamples(), 5270);
    EXPECT_EQ (click.getPublishedTicks()->barTick.getNumSamples(), 3777);
}

namespace
{
/** A 16-bit PCM WAV file whose header claims `channels`, `rate` and `claimedDataBytes`
    of samples, followed by only 256 bytes of them. */
void writeClaimingWav (const juce::File& file, int channels, juce::uint32 claimedDataBytes, int rate = 44100)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + claimedDataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt (rate * channels * 2);
    out.writeShort ((short) (channels * 2));
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) claimedDataBytes);
    for (int i = 0; i < 128; ++i)
        out.writeShort ((short) (i * 100));
    file.replaceWithData (out.getData(), out.getDataSize());
}
} // namespace

// Tick samples are read within bounds whatever their header claims, and only from
// regular files: a FIFO named like a sample is passed over at once.
TEST_F (ClickTrackTest, TickSamplesAreReadWithinBoundsAndOnlyFromRegularFiles)
{
    writeTestWav (folder.getChildFile ("mine.wav"), 1, 1000);
    writeClaimingWav (folder.getChildFile ("wide.wav"), 64, 64u * 2u * 100000u);
    writeClaimingWav (folder.getChildFile ("long.wav"), 1, 0x7ffffff0u);
    writeClaimingWav (folder.getChildFile ("slow.wav"), 1, 0x7ffffff0u, 1001);
    ScopedFifo fifo (folder.getChildFile ("fifo.wav"));
    ASSERT_TRUE (fifo.created);

    auto& click = addClickLane ("mine.wav");
    ASSERT_EQ (click.beatSample.getNumSamples(), 1000);

    // More channels than a tick may have: not read, the previous tick stays.
    click.trackNode.setProperty (IDs::beatTickSample, "wide.wav", nullptr);
    EXPECT_EQ (click.beatSample.getNumChannels(), 1);
    EXPECT_EQ (click.beatSample.getNumSamples(), 1000);

    // A length of a billion samples: only the first 2^18 are read.
    click.trackNode.setProperty (IDs::beatTickSample, "long.wav", nullptr);
    EXPECT_EQ (click.beatSample.getNumChannels(), 1);
    EXPECT_EQ (click.beatSample.getNumSamples(), 1 << 18);
    EXPECT_TRUE (allFinite (click.beatSample));

    // The same at 1001 Hz: at the device rate the tick lasts no longer than 2^18
    // samples at 48 kHz would (not 262 s).
    click.trackNode.setProperty (IDs::beatTickSample, "slow.wav", nullptr);
    EXPECT_EQ (click.beatSample.getNumSamples(), 1 << 18);
    click.prepareTickSamples (96000.0);
    EXPECT_EQ (click.getPublishedTicks()->beatTick.getNumSamples(), 2 * (1 << 18));

    click.trackNode.setProperty (IDs::beatTickSample, "mine.wav", nullptr);
    const auto started = juce::Time::getMillisecondCounter();
    click.trackNode.setProperty (IDs::beatTickSample, "fifo.wav", nullptr);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1000u) << "the open waited for a writer";
    EXPECT_EQ (click.beatSample.getNumSamples(), 1000);
    EXPECT_EQ (click.trackNode.getProperty (IDs::beatTickSample).toString(), "fifo.wav");
}

// The voices: a tick begins at its offset into the block and plays to its end across
// blocks; ticks started while others sound add to them; with every voice busy the
// oldest gives way; stopping silences them all.
TEST_F (ClickTrackTest, TicksSoundFromTheirOffsetsAndAddUp)
{
    auto& click = addClickLane();
    const auto& bar = click.getPublishedTicks()->barTick; // 4111 samples
    const auto& beat = click.getPublishedTicks()->beatTick; // 5736 samples
    EXPECT_FALSE (click.isTicking());

    juce::AudioBuffer<float> out (1, 4096);
    click.startTick (true, 3);
    click.renderTicks (out, 4096);
    EXPECT_EQ (out.getSample (0, 0), 0.0f);
    EXPECT_EQ (out.getSample (0, 3 + 100), bar.getSample (0, 100));

    click.startTick (false, 10);
    click.renderTicks (out, 4096);
    EXPECT_EQ (out.getSample (0, 5), bar.getSample (0, 4096 - 3 + 5));
    EXPECT_FLOAT_EQ (out.getSample (0, 10), bar.getSample (0, 4096 - 3 + 10) + beat.getSample (0, 0));
    EXPECT_EQ (out.getSample (0, 200), beat.getSample (0, 190)) << "the bar tick has ended";

    EXPECT_TRUE (click.isTicking());
    click.renderTicks (out, 4096);
    EXPECT_EQ (out.getSample (0, 0), beat.getSample (0, 4086));
    EXPECT_EQ (out.getSample (0, 5736 - 4086), 0.0f);
    EXPECT_FALSE (click.isTicking()) << "every tick has played to its end";

    for (int i = 0; i < ClickTrack::maxVoices + 1; ++i)
        click.startTick (i == 0, i);

    click.renderTicks (out, 4096);
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.0f) << "the oldest tick (the bar at 0) gave way";
    EXPECT_FLOAT_EQ (out.getSample (0, 1), beat.getSample (0, 0));

    click.stopTicks();
    EXPECT_FALSE (click.isTicking());
    click.renderTicks (out, 4096);
    EXPECT_EQ (out.getMagnitude (0, 0, 4096), 0.0f);
}
