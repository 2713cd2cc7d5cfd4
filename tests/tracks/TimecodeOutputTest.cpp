#include "tracks/TimecodeTestFixture.h"

#include "engine/MidiOutputSet.h"
#include "process/OutputHold.h"
#include "sync/TimecodeReceiver.h"
#include "support/FakeMidiDevices.h"
#include "support/ManualSchedulerClock.h"

namespace
{
TimecodeStepWindow windowOf (double start, double end, float rate = 1.0f)
{
    TimecodeStepWindow w;
    w.windowStart = start;
    w.windowEnd = end;
    w.playedSet = 0;
    w.playRate = rate;
    return w;
}

/** The timecode lane following set 0's own timecode (set 0 starts at 0 with timecode 0). */
class TimecodeFromSetTest : public TimecodeTest
{
protected:
    void SetUp() override
    {
        TimecodeTest::SetUp();
        timecodeTrack.setProperty (IDs::timecodeFromSetEnabled, true, nullptr);
    }

    /** The frame sent by one pass over the window, or -1000 when none. */
    int frameSentBy (double start, double end)
    {
        tc->currentFrame = -1000;
        tc->stepTimecode (windowOf (start, end));
        return tc->currentFrame.load();
    }
};
} // namespace

//==============================================================================
TEST_F (TimecodeFromSetTest, SendsTheFrameThatBeginsInsideTheWindow)
{
    struct Case
    {
        const char* what;
        juce::var fpsType;
        double start, end;
        int frame;
    };

    const double realFrame1800 = 1800 * 1.001 / 30.0;   // one minute at 29.97 fps
    const double realFrame17982 = 17982 * 1.001 / 30.0; // ten minutes

    const Case cases[] {
        { "boundary one millisecond early", 2, 0.0385, 0.0390, 1 },
        { "no boundary inside", 2, 0.037, 0.0385, -1000 },
        { "late pass over two boundaries sends the first", 2, 0.0385, 0.1, 1 },
        { "24 fps", 1, 1.0 - 0.002, 1.0, 24 },
        { "30 fps", 4, 2.0 - 0.002, 2.0, 60 },
        { "drop-frame minute skips two labels", 3, realFrame1800 - 0.001, realFrame1800 + 0.001, 1802 },
        { "drop-frame ten minutes skip none", 3, realFrame17982 - 0.001, realFrame17982 + 0.001, 18000 },
        { "before the set's timecode", 2, -1.0, -0.5, -1000 },
        { "entering timecode zero", 2, -0.02, 0.001, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setLaneProperty (IDs::fpsType, c.fpsType);
        EXPECT_EQ (frameSentBy (c.start, c.end), c.frame);
    }
}

TEST_F (TimecodeFromSetTest, FollowsTheSetsTimecodeStart)
{
    // Set 0 with timecode 01:00:00:00 at its start.
    auto setNode = timeline->masterSets.getChild (0);
    setNode.setProperty (IDs::timecodeStart, 3600.0, nullptr);
    setLaneProperty (IDs::fpsType, 2);
    EXPECT_EQ (frameSentBy (0.0385, 0.0390), 90001);
}

TEST_F (TimecodeTest, ItemsSendTheirOwnFramesAndShowThem)
{
    // Items from 1 s for 1 s: one at timecode 10 s, one overlapping it at timecode 0.
    setLaneProperty (IDs::fpsType, 2);
    auto a = addItem (960, 960, 10.0);
    auto b = addItem (1440, 960, 0.0);

    tc->currentFrame = -1000;
    tc->stepTimecode (windowOf (1.0385, 1.0390));
    EXPECT_EQ (tc->currentFrame.load(), 251);
    EXPECT_EQ (a->displayedFrame.load(), 251);
    EXPECT_EQ (a->display.frameNumber.load(), 251);
    EXPECT_EQ (a->display.frameRate.load(), 25);

    // Both items hold the window's end: each sends its own frame, in list order.
    tc->stepTimecode (windowOf (1.5385, 1.5595));
    EXPECT_EQ (a->displayedFrame.load(), 264);
    EXPECT_EQ (b->displayedFrame.load(), 1);
    EXPECT_EQ (tc->currentFrame.load(), 1);

    // An item whose end lies inside the window sends nothing in that pass.
    tc->currentFrame = -1000;
    tc->stepTimecode (windowOf (1.99, 2.0195));
    EXPECT_EQ (tc->currentFrame.load(), 13) << "only the later item, at 0.52 s into it";
    EXPECT_EQ (a->displayedFrame.load(), 264);

    // Another set is played: its items (none) decide.
    tc->currentFrame = -1000;
    auto w = windowOf (1.0385, 1.0390);
    w.playedSet = 2;
    tc->stepTimecode (w);
    EXPECT_EQ (tc->currentFrame.load(), -1000);
}

//==============================================================================
namespace
{
/** The lane sending Art-Net to 127.0.0.2, where a socket bound to port 6454 listens. */
class ArtNetOutputTest : public TimecodeFromSetTest
{
protected:
    void SetUp() override
    {
        TimecodeFromSetTest::SetUp();
        ASSERT_TRUE (receiver.bindToPort (TimecodeTrack::artNetPort, "127.0.0.2"));
        setLaneProperty (IDs::ip, "127.0.0.2");
        setLaneProperty (IDs::artnetEnabled, true);
    }

    /** The next datagram, or an empty one when none arrives within `timeoutMs`. */
    std::vector<juce::uint8> receive (int timeoutMs = 2000)
    {
        std::vector<juce::uint8> data (64);

        if (receiver.waitUntilReady (true, timeoutMs) != 1)
            return {};

        const int n = receiver.read (data.data(), (int) data.size(), false);
        data.resize ((size_t) std::max (0, n));
        return data;
    }

    /** Plays frame windows of 1/fps from `first` frames on, `count` passes. */
    void play (double fps, int first, int count)
    {
        for (int i = first; i < first + count; ++i)
            tc->stepTimecode (windowOf ((i - 0.5) / fps, (i + 0.5) / fps));
    }

    juce::DatagramSocket receiver;
};
} // namespace

TEST_F (ArtNetOutputTest, OnePacketPerFrameWithConsecutiveFramesAndTheLanesType)
{
    struct Case
    {
        juce::var fpsType;
        double fps;
        juce::uint8 type;
    };

    for (const auto& c : { Case { 1, 24.0, 0 }, Case { 2, 25.0, 1 }, Case { 3, 30000.0 / 1001.0, 2 }, Case { 4, 30.0, 3 } })
    {
        SCOPED_TRACE (c.fpsType.toString());
        setLaneProperty (IDs::fpsType, c.fpsType);
        const int labelsPerSecond = c.type == 0 ? 24 : c.type == 1 ? 25 : 30;

        // Half a minute before one minute in, across it.
        const int first = (int) (59.5 * c.fps);
        play (c.fps, first, 40);

        std::int64_t expected = -1;

        for (int i = 0; i < 40; ++i)
        {
            const auto packet = receive();
            ASSERT_EQ (packet.size(), 19u) << i;
            EXPECT_EQ (std::string (packet.begin(), packet.begin() + 8), std::string ("Art-Net\0", 8));
            EXPECT_EQ (packet[8], 0x00);
            EXPECT_EQ (packet[9], 0x97);
            EXPECT_EQ (packet[10], 0x00);
            EXPECT_EQ (packet[11], 0x0e);
            EXPECT_EQ (packet[18], c.type);

            const TimecodeFields fields { packet[17], packet[16], packet[15], packet[14] };
            const auto label = labelOfTimecode (fields, labelsPerSecond);

            if (expected >= 0)
            {
                EXPECT_EQ (label, expected) << "consecutive in the rate's counting";
            }

            expected = nextLabel (c.type == 2 ? FpsTypes::fps2997DropFrame : FpsTypes::fps24, label);
        }

        EXPECT_TRUE (receive (50).empty()) << "one packet per frame";
    }
}

TEST_F (ArtNetOutputTest, NothingForNegativeFramesOrWithBothOutputsOff)
{
    setLaneProperty (IDs::fpsType, 2);
    tc->sendTimecodeFrame (-4, 1.0f, false, nullptr);
    EXPECT_EQ (tc->currentFrame.load(), -4);
    EXPECT_TRUE (receive (100).empty());

    setLaneProperty (IDs::artnetEnabled, false);
    play (25.0, 10, 5);
    EXPECT_EQ (tc->currentFrame.load(), 14) << "the frame is still recorded for the strip";
    EXPECT_TRUE (receive (100).empty());
}

namespace
{
/** Holds one output kind, as a backup machine does, for the scope. */
struct ScopedOutputHold
{
    explicit ScopedOutputHold (OutputHold::Kind k) : kind (k) { OutputHold::setHeld (kind, true); }
    ~ScopedOutputHold() { OutputHold::setHeld (kind, false); }
    OutputHold::Kind kind;
};
} // namespace

// A backup's Art-Net timecode is held: the lane walks its frames and sends nothing,
// and sends again from the first frame after the release.
TEST_F (ArtNetOutputTest, HeldOnABackupUntilReleased)
{
    setLaneProperty (IDs::fpsType, 2);

    {
        const ScopedOutputHold held (OutputHold::Kind::artNetTimecode);
        play (25.0, 10, 5);
        EXPECT_EQ (tc->currentFrame.load(), 14);
        EXPECT_TRUE (receive (100).empty());
    }

    play (25.0, 15, 1);
    const auto packet = receive();
    ASSERT_EQ (packet.size(), 19u);
    EXPECT_EQ (packet[14], 15) << "the frame after the release";
}

TEST_F (ArtNetOutputTest, InvalidIpKeepsPacketsGoingToTheLastValidAddress)
{
    setLaneProperty (IDs::ip, "127.0.0.300");
    ASSERT_EQ (timecodeTrack.getProperty (IDs::ip).toString(), "127.0.0.2");
    play (25.0, 3, 1);
    const auto packet = receive();
    ASSERT_EQ (packet.size(), 19u);
    EXPECT_EQ (packet[14], 3);
}

//==============================================================================
namespace
{
/** The lane sending MIDI timecode on "MTC out", an in-process port timed by a manual clock. */
class MtcOutputTest : public TimecodeFromSetTest
{
protected:
    void SetUp() override
    {
        // The MIDI sending lock is one for the process: a running event thread of the
        // fixture's timeline takes it back a millisecond after the port is added, and
        // this case's own passes would then find it taken.
        runEventThread = false;
        TimecodeFromSetTest::SetUp();
        devices.addDevice ("id-mtc", "MTC out");
        juce::ValueTree node (IDs::midiOutput, { { IDs::name, "MTC out" }, { IDs::midijuceIdentifier, "id-mtc" } });
        outputs.outputAdded (node);
        ASSERT_TRUE (outputs.tryAcquireForSending());
        setLaneProperty (IDs::midiName, "MTC out");
        setLaneProperty (IDs::midiEnabled, true);
    }

    void TearDown() override
    {
        outputs.releaseForSending();
        TimecodeFromSetTest::TearDown();
    }

    /** One pass over the window that enters `frame` at `fps`. */
    void step (double fps, int frame, float rate = 1.0f, bool lock = true)
    {
        auto w = windowOf ((frame - 0.5) / fps, (frame + 0.5) / fps, rate);
        w.holdsMidiLock = lock;
        w.midiOutputs = &outputs;
        tc->stepTimecode (w);
    }

    /** Lets the sender send everything due up to `ms` after `from`, one due time at a time. */
    std::vector<FakeMidiPortRecord::SentMessage> sentUntil (double from, double ms, double interval)
    {
        for (int k = 0; k * interval <= ms + 1e-9; ++k)
        {
            clock.advanceTo (from + k * interval + 1e-6);
            clock.waitUntilIdle();
        }

        return devices.opened().at (0)->sent();
    }

    ManualSchedulerClock clock;
    FakeMidiDevices devices { [this] { return clock.nowMs(); } };
    MidiOutputSet outputs { clock };
};
} // namespace

TEST_F (MtcOutputTest, EightQuarterFramesPerEvenFrameWithTheFramesNibbles)
{
    struct Case
    {
        juce::var fpsType;
        double fps;
        int frame;                    // an even label the pass enters
        std::array<int, 8> nibbles;   // frames lo/hi, seconds, minutes, hours lo, hours hi + rate
        double q;                     // quarter frames per second
    };

    // 01:02:03:05 is 25 × 3723 + 5 at 25 fps; one hour in at 24 and 30; 00:01:00;02 at drop-frame.
    const Case cases[] {
        { 2, 25.0, 25 * 3723 + 5, { 5, 0, 3, 0, 2, 0, 1, 0 + 2 }, 100.0 },
        { 1, 24.0, 24 * 3600 + 22, { 6, 1, 0, 0, 0, 0, 1, 0 }, 96.0 },
        { 4, 30.0, 30 * 3600 + 28, { 12, 1, 0, 0, 0, 0, 1, 0 + 6 }, 120.0 },
        { 3, 30000.0 / 1001.0, 1802, { 2, 0, 0, 0, 1, 0, 0, 0 + 4 }, 120.0 },
    };

    double from = clock.nowMs();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fpsType.toString());
        setLaneProperty (IDs::fpsType, c.fpsType);
        const auto before = devices.opened().at (0)->numSent();

        // Drop-frame enters label 1802 from real frame 1800.
        const int realFrame = (int) realFrameOfLabel (c.fpsType == juce::var (3) ? 2 : 0, c.frame);
        step (c.fps, realFrame);
        ASSERT_EQ (tc->currentFrame.load(), c.frame);
        step (c.fps, realFrame + 1); // odd: nothing queued

        const double interval = 1000.0 / c.q;
        from = clock.nowMs();
        const auto sent = sentUntil (from, 8 * interval, interval);
        ASSERT_EQ (sent.size(), before + 8);

        for (int i = 0; i < 8; ++i)
        {
            const auto& m = sent[before + (size_t) i];
            EXPECT_EQ (m.bytes, (std::vector<juce::uint8> { 0xf1, (juce::uint8) (i * 16 + c.nibbles[(size_t) i]) })) << i;
            EXPECT_NEAR (m.timeMs, from + i * interval, 1e-3) << "queued " << i << " quarter frames after the frame";
        }
    }
}

TEST_F (MtcOutputTest, SpacingFollowsThePlayRateAndNothingWithoutTheLock)
{
    setLaneProperty (IDs::fpsType, 2);

    struct Case
    {
        float rate;
        double interval;
    };

    // Rates that are no finite positive number space as at rate 1.
    for (const auto& c : { Case { 2.0f, 5.0 }, Case { 0.5f, 20.0 }, Case { 0.0f, 10.0 }, Case { -1.0f, 10.0 },
                           Case { std::numeric_limits<float>::quiet_NaN(), 10.0 } })
    {
        SCOPED_TRACE (c.rate);
        const auto before = devices.opened().at (0)->numSent();
        const double from = clock.nowMs();
        step (25.0, 100, c.rate);
        const auto sent = sentUntil (from, 8 * c.interval, c.interval);
        ASSERT_EQ (sent.size(), before + 8);
        EXPECT_NEAR (sent.back().timeMs - sent[before].timeMs, 7 * c.interval, 1e-3);
    }

    const auto before = devices.opened().at (0)->numSent();
    step (25.0, 200, 1.0f, false);
    EXPECT_EQ (tc->currentFrame.load(), 200);
    clock.advanceTo (clock.nowMs() + 100.0);
    clock.waitUntilIdle();
    EXPECT_EQ (devices.opened().at (0)->numSent(), before) << "no MTC without the MIDI lock";

    // No output of the lane's name: nothing, nothing reported.
    setLaneProperty (IDs::midiName, "Elsewhere");
    step (25.0, 300);
    clock.advanceTo (clock.nowMs() + 100.0);
    clock.waitUntilIdle();
    EXPECT_EQ (devices.opened().at (0)->numSent(), before);
}

// A backup's MIDI timecode is held like its Art-Net timecode.
TEST_F (MtcOutputTest, HeldOnABackupUntilReleased)
{
    setLaneProperty (IDs::fpsType, 2);
    const auto before = devices.opened().at (0)->numSent();

    {
        const ScopedOutputHold held (OutputHold::Kind::midiTimecode);
        step (25.0, 100);
        EXPECT_EQ (tc->currentFrame.load(), 100);
        clock.advanceTo (clock.nowMs() + 100.0);
        clock.waitUntilIdle();
        EXPECT_EQ (devices.opened().at (0)->numSent(), before);
    }

    const double from = clock.nowMs();
    step (25.0, 102);
    EXPECT_EQ (sentUntil (from, 80.0, 10.0).size(), before + 8) << "the next even frame's quarter frames";
}

// A pass that came late queues its frame's quarter frames late; the next frame's,
// queued on time 80 ms later at 25 fps, must not go before them.
TEST_F (MtcOutputTest, ANextFramesQuarterFramesNeverGoBeforeALateOnesEnd)
{
    setLaneProperty (IDs::fpsType, 2);
    const auto before = devices.opened().at (0)->numSent();
    const double from = clock.nowMs();

    step (25.0, 100);                         // late: its pieces are due at from .. from + 70
    clock.advanceTo (from + 50.0 + 1e-6);     // pieces 0..5 have gone
    clock.waitUntilIdle();
    step (25.0, 102);                         // the next frame's pass, 30 ms early for them
    const auto sent = sentUntil (clock.nowMs(), 100.0, 10.0);
    ASSERT_EQ (sent.size(), before + 16);

    for (size_t i = 0; i < 16; ++i)
    {
        const auto& m = sent[before + i];
        EXPECT_EQ (m.bytes[1] >> 4, (int) i % 8) << "quarter frame " << i << " is piece " << (i % 8);
        if (i % 8 == 0)
        {
            EXPECT_EQ (m.bytes[1] & 15, i < 8 ? 0 : 2) << "piece 0 (the frames' low nibble) of frame " << (i < 8 ? 100 : 102);
        }

        if (i > 0)
        {
            EXPECT_GE (m.timeMs, sent[before + i - 1].timeMs) << i;
        }
    }

    EXPECT_NEAR (sent[before + 7].timeMs, from + 70.0, 1e-3) << "the late frame keeps its own times";
    EXPECT_NEAR (sent[before + 15].timeMs, from + 50.0 + 70.0, 1e-3) << "the next frame's last piece is back on its time";
}

TEST_F (MtcOutputTest, TheQuarterFramesSentLockAnotherInstancesMtcInput)
{
    setLaneProperty (IDs::fpsType, 2);
    const double interval = 1000.0 / 100.0;
    const int first = 25 * 3723;

    // Two seconds of the lane's MIDI timecode, a pair of frames at a time.
    for (int frame = first; frame < first + 50; frame += 2)
    {
        const auto from = clock.nowMs();
        step (25.0, frame);
        step (25.0, frame + 1);
        sentUntil (from, 7 * interval, interval);
        clock.advanceTo (from + 8 * interval);
    }

    // Replayed into a timecode input with the times they were sent at.
    ExternalSyncSettings settings;
    std::atomic<int> stopped { 1 };
    TimecodeReceiver receiver (settings, nullptr, stopped);
    receiver.mtcEnabled.store (true);
    std::vector<TransportSource*> handedOver;
    receiver.onSourceChanged = [&handedOver] (TransportSource* source) { handedOver.push_back (source); };

    for (const auto& m : devices.opened().at (0)->sent())
    {
        receiver.handleIncomingMidiMessage (nullptr, juce::MidiMessage (m.bytes.data(), (int) m.bytes.size()));
        receiver.pollMtc (static_cast<std::uint32_t> (m.timeMs));
    }

    ASSERT_EQ (handedOver.size(), 1u) << "locked after the pre-roll";
    EXPECT_EQ (handedOver[0], &receiver.mtc.transport);
    const auto& last = receiver.mtc.history.back();
    EXPECT_EQ (last.fps, 25);
    EXPECT_GE (last.frame, first + 24);
    EXPECT_LT (last.frame, first + 50);
    EXPECT_EQ (receiver.mtc.transport.anchor.load().speed, 1.0f);
}
