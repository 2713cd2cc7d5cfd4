/*
 * Drives TimecodeReceiver with made-up arrival times instead of threads or a real clock, so each
 * run is repeatable. A Stream produces samples, ChaseRig passes them to one source in the order
 * trim, loss test, processing, and the tests watch the source go from idle through acquiring to
 * locked and back. What the receiver hands to its callback piles up in handedOver, where a null
 * entry means that no source is left to follow. The length of that list therefore shows unwanted
 * re-anchors as well as wanted ones. The published anchor ties a timecode to an arrival time and a
 * speed.
 */
#include "sync/TimecodeReceiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
//==============================================================================
/** A receiver on its own settings and a stopped transport, driven by a scripted clock:
    every sample is offered as the receive thread's pass would, trim and loss test first. */
struct ChaseRig
{
    ChaseRig (int preRollMs, bool variableSpeed, int postRollMs = 1000, int driftToleranceMs = 50)
    {
        settings.variableSpeed.store (variableSpeed);
        receiver.preRollMs.store (preRollMs);
        receiver.postRollMs.store (postRollMs);
        receiver.driftToleranceMs.store (driftToleranceMs);
        // The callback holds a pointer to this rig, so the rig must stay where it was built; its
        // atomic member already rules out copying. The stored pointers own nothing and refer to
        // transports inside the receiver.
        receiver.onSourceChanged = [this] (TransportSource* source) { handedOver.push_back (source); };
    }

    void offer (SyncSource& source, const TimecodeSample& sample)
    {
        // The sample's own arrival time serves as the current time for the loss test, so a gap
        // before this sample is judged before the sample can end it.
        receiver.trimHistory (source);
        receiver.checkLoss (source, sample.arrivalMs);
        receiver.processSample (source, sample);
    }

    /** A pass with nothing received at `now`. */
    void idlePass (SyncSource& source, std::uint32_t now)
    {
        receiver.trimHistory (source);
        receiver.checkLoss (source, now);
    }

    // The settings and the transport state must stay declared ahead of the receiver, because
    // members are initialised in declaration order and the receiver's initialiser uses both.
    ExternalSyncSettings settings;
    std::atomic<int> transportState { 1 };
    TimecodeReceiver receiver { settings, nullptr, transportState };
    std::vector<TransportSource*> handedOver;
};

/** A running source: frame n at `fps` arrives at start + n × (1000 / fps) / speed, with
    seeded jitter of up to `jitterMs` either way. */
struct Stream
{
    int fps = 25;
    // Frames between two samples: 1 when each frame is sent, 2 for MTC, whose eight quarter frames
    // span two frames. At 25 fps that means a sample every 40 or 80 ms.
    int step = 1;
    std::int64_t firstFrame = 90000;
    std::uint32_t startMs = 100000;
    double speed = 1.0;
    int jitterMs = 0;
    // The fixed seed makes the jitter the same on each run. Copying a Stream copies the
    // generator's state too.
    std::mt19937 random { 7 };
    int index = 0;

    TimecodeSample next()
    {
        const std::int64_t frame = firstFrame + static_cast<std::int64_t> (index) * step;
        const double jitter = jitterMs > 0 ? std::uniform_int_distribution<int> (-jitterMs, jitterMs) (random) : 0;
        // The arrival is worked out from the index rather than added up, so jitter and rounding
        // never build up into drift. At speed 1.03 and 25 fps, frames come 38.83 ms apart.
        const double arrival = index * step * 1000.0 / fps / speed + jitter;
        ++index;

        TimecodeSample sample;
        sample.fps = fps;
        sample.frame = static_cast<std::int32_t> (frame);
        sample.timecodeMs = static_cast<std::int32_t> (frame * 1000 / fps);
        // Early jitter on the first sample would make the offset negative, which cannot be
        // converted to unsigned, so it is held at 0. Adding to startMs may wrap past 2^32, and the
        // counter wrap test relies on that.
        sample.arrivalMs = startMs + static_cast<std::uint32_t> (std::llround (std::max (0.0, arrival)));
        return sample;
    }
};

/** Offers samples until the source locks; the number of samples it took, or -1. */
int samplesUntilLock (ChaseRig& rig, SyncSource& source, Stream& stream, int limit = 400)
{
    for (int i = 1; i <= limit; ++i)
    {
        rig.offer (source, stream.next());

        // Checking after each offer leaves the stream at the first sample after the lock, so a
        // caller can simply carry on with it.
        if (source.state == SyncSource::locked)
            return i;
    }

    return -1;
}
} // namespace

//==============================================================================
TEST (TimecodeReceiver, LocksAfterThePreRollAtEachRate)
{
    struct Case { int fps; int preRollMs; bool mtc; int expectedSamples; };

    // The expected count is the number of samples that fit in the pre-roll, cut to a whole number,
    // with a floor of 3: 500 ms at 25 fps is 12.5, so 12, and 50 ms is 1.25, so 3. MTC brings half
    // as many samples, so 1000 ms at 25 fps also gives 12.
    const Case cases[] {
        { 25, 1000, false, 25 }, { 24, 1000, false, 24 }, { 30, 1000, false, 30 },
        { 25, 500, false, 12 }, { 30, 2000, false, 60 }, { 25, 50, false, 3 },
        { 25, 1000, true, 12 }, { 24, 1000, true, 12 }, { 30, 2000, true, 30 }, { 30, 100, true, 3 },  // two lock frames, but Idle only ever moves to Acquiring
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fps << " fps, pre-roll " << c.preRollMs << (c.mtc ? " MTC" : " Art-Net"));

        for (const bool variable : { false, true })
        {
            ChaseRig rig (c.preRollMs, variable, std::max (1000, c.preRollMs));
            auto& source = c.mtc ? rig.receiver.mtc : rig.receiver.artNet;
            Stream stream;
            stream.fps = c.fps;
            stream.step = c.mtc ? 2 : 1;

            rig.offer (source, stream.next());
            EXPECT_EQ (source.state, SyncSource::idle);
            rig.offer (source, stream.next());
            EXPECT_EQ (source.state, SyncSource::acquiring);

            // The 2 stands for the samples already offered above. A failed lock would give 2 - 1 =
            // 1, which matches no row, so it cannot pass by accident.
            const int lockedAfter = 2 + samplesUntilLock (rig, source, stream);
            EXPECT_EQ (lockedAfter, c.expectedSamples);

            ASSERT_EQ (rig.handedOver.size(), 1u);
            EXPECT_EQ (rig.handedOver[0], &source.transport);
            EXPECT_EQ (source.transport.awaitingHandOver.load(), 0);

            const auto anchor = source.transport.anchor.load();
            const auto& last = source.history.back();
            EXPECT_EQ (anchor.timecodeMs, static_cast<std::uint32_t> (last.timecodeMs));
            EXPECT_EQ (anchor.speed, 1.0f);
            // The anchor's arrival is the least late frame's: never after the last frame's.
            EXPECT_LE (static_cast<std::int32_t> (anchor.arrivalMs - last.arrivalMs), 0);
            // Arrivals are rounded and timecodes cut to whole milliseconds, so even an even stream
            // shows up to 2 ms of lateness at 24 or 30 fps. Subtracting as unsigned and reading
            // the result as signed keeps the order right across a counter wrap.
            EXPECT_GE (static_cast<std::int32_t> (anchor.arrivalMs - last.arrivalMs), -2);
        }
    }
}

TEST (TimecodeReceiver, VariableSpeedLockMeasuresTheSpeedAndSnapsNearNominal)
{
    struct Case { double speed; int preRollMs; float expected; float within; };

    // A tolerance of 0 asks for the exact value, which is how snapping to nominal and the limits
    // at 0.5 and 2 are told apart from a close measurement. At speed 1.02 the frames come 39.2 ms
    // apart, so whole-millisecond arrivals blur the measured speed slightly and that row needs
    // some slack.
    const Case cases[] {
        { 1.02, 1000, 1.02f, 0.004f },   // outside the ±0.005 band of a 1 s pre-roll
        { 1.003, 1000, 1.0f, 0.0f },     // inside it: exactly nominal
        { 0.95, 1000, 0.95f, 0.004f },
        { 1.03, 50, 1.0f, 0.0f },        // pre-roll below 100 ms: always nominal
        { 2.6, 1000, 2.0f, 0.0f },       // never above 2
        { 0.4, 2000, 0.5f, 0.0f },       // never below 0.5
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "speed " << c.speed << ", pre-roll " << c.preRollMs);
        ChaseRig rig (c.preRollMs, true);
        Stream stream;
        stream.speed = c.speed;

        ASSERT_GT (samplesUntilLock (rig, rig.receiver.artNet, stream), 0);
        const auto speed = rig.receiver.artNet.transport.anchor.load().speed;
        EXPECT_NEAR (speed, c.expected, c.within);
        // The estimate holds the speed after snapping and limiting, not the raw measurement: for a
        // source at 2.6 it reads 2.0 as well.
        EXPECT_EQ (rig.receiver.artNet.speedEstimate, speed);
    }
}

TEST (TimecodeReceiver, JitterWithinAFrameLocksAndNeverReanchors)
{
    for (const int fps : { 24, 25, 30 })
    {
        SCOPED_TRACE (fps);
        ChaseRig rig (1000, false);
        Stream stream;
        stream.fps = fps;
        stream.jitterMs = 5;

        ASSERT_GT (samplesUntilLock (rig, rig.receiver.artNet, stream), 0);

        // A jitter of 5 ms stays far below the rig's 50 ms drift tolerance, so the 500 further
        // samples must leave the first handover as the only one.
        for (int i = 0; i < 500; ++i)
            rig.offer (rig.receiver.artNet, stream.next());

        EXPECT_EQ (rig.handedOver.size(), 1u);
        EXPECT_EQ (rig.receiver.artNet.state, SyncSource::locked);
    }
}

TEST (TimecodeReceiver, SilenceBeyondThePostRollLosesTheSourceAcrossCounterWraps)
{
    struct Case { std::uint32_t startMs; bool variable; bool mtc; int postRollMs; };

    // The starts lie shortly before the sign bit flips at 0x80000000 or the counter returns to 0.
    // Those ending in ff00 are 256 ms away and cross while the source is still acquiring;
    // 0x7ffffc00 and 0xfffff800 are 1024 and 2048 ms away and cross once it is locked.
    const Case cases[] {
        { 100000, false, false, 1000 }, { 100000, true, false, 1000 }, { 100000, false, true, 500 },
        { 0x7fffff00u, false, false, 1000 }, { 0x7ffffc00u, true, true, 2000 },
        { 0xffffff00u, false, false, 1000 }, { 0xfffff800u, true, false, 3000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << std::hex << c.startMs << std::dec << (c.variable ? " variable" : " fixed") << (c.mtc ? " MTC" : ""));
        ChaseRig rig (500, c.variable, c.postRollMs);
        auto& source = c.mtc ? rig.receiver.mtc : rig.receiver.artNet;
        Stream stream;
        stream.startMs = c.startMs;
        stream.step = c.mtc ? 2 : 1;

        ASSERT_GT (samplesUntilLock (rig, source, stream), 0);

        // Locked across the wrap.
        for (int i = 0; i < 60; ++i)
            rig.offer (source, stream.next());

        ASSERT_EQ (source.state, SyncSource::locked);
        const auto last = source.lastFrameArrivalMs;
        // MTC is allowed 40 ms more silence and variable speed 100 ms more, so the row with both
        // and a post-roll of 2000 has a limit of 2140 ms. Silence of exactly the limit keeps the
        // lock; one more millisecond loses it.
        const auto limit = static_cast<std::uint32_t> (c.postRollMs + (c.mtc ? 40 : 0) + (c.variable ? 100 : 0));

        rig.idlePass (source, last + limit);
        EXPECT_EQ (source.state, SyncSource::locked);
        EXPECT_EQ (rig.handedOver.size(), 1u);

        rig.idlePass (source, last + limit + 1);
        EXPECT_EQ (source.state, SyncSource::idle);
        ASSERT_EQ (rig.handedOver.size(), 2u);
        EXPECT_EQ (rig.handedOver[1], nullptr);
        // The history stays; a new lock needs the pre-roll again.
        EXPECT_FALSE (source.history.empty());
    }
}

TEST (TimecodeReceiver, AFrameStampedAfterThePassIsNotAncient)
{
    ChaseRig rig (500, false);
    Stream stream;

    ASSERT_GT (samplesUntilLock (rig, rig.receiver.ltc, stream), 0);
    // Taken as unsigned, the time since the last frame would be 2^32 - 3 ms and the source would
    // be dropped at once. It has to count as 3 ms in the future.
    rig.idlePass (rig.receiver.ltc, rig.receiver.ltc.lastFrameArrivalMs - 3);
    EXPECT_EQ (rig.receiver.ltc.state, SyncSource::locked);
}

TEST (TimecodeReceiver, AJumpReanchorsOnceTheNewStreamIsStable)
{
    for (const bool variable : { false, true })
    {
        SCOPED_TRACE (variable);
        ChaseRig rig (1000, variable);
        auto& source = rig.receiver.artNet;
        Stream stream;

        ASSERT_GT (samplesUntilLock (rig, source, stream), 0);

        for (int i = 0; i < 10; ++i)
            rig.offer (source, stream.next());

        // One hour on, from the next frame's arrival.
        stream.firstFrame += 25 * 3600;

        // Only the frame numbers jumped, by 90000 frames or one hour; arrivals go on 40 ms apart.
        // The receiver must hold the old anchor until a third sample confirms the new timeline, or
        // a single stray frame would move playback.
        rig.offer (source, stream.next());
        rig.offer (source, stream.next());
        EXPECT_EQ (rig.handedOver.size(), 1u) << "two frames of the new stream are not yet stable";

        const auto third = stream.next();
        rig.offer (source, third);
        ASSERT_EQ (rig.handedOver.size(), 2u);
        // A re-anchor goes through the same callback with the same transport, so repeated pointers
        // in the list are normal.
        EXPECT_EQ (rig.handedOver[1], &source.transport);

        const auto anchor = source.transport.anchor.load();
        EXPECT_EQ (anchor.timecodeMs, static_cast<std::uint32_t> (third.timecodeMs));
        EXPECT_EQ (anchor.arrivalMs, third.arrivalMs);
        EXPECT_NEAR (anchor.speed, 1.0f, 0.05f);

        // The new stream is followed without further re-anchors.
        for (int i = 0; i < 50; ++i)
            rig.offer (source, stream.next());

        EXPECT_EQ (rig.handedOver.size(), 2u);
    }
}

TEST (TimecodeReceiver, AFrozenSourceIsLostThoughItKeepsSending)
{
    ChaseRig rig (500, false);
    auto& source = rig.receiver.artNet;
    Stream stream;

    ASSERT_GT (samplesUntilLock (rig, source, stream), 0);

    // The same frame over and over: never within tolerance, never stable.
    auto frozen = stream.next();
    // The first offer is still an ordinary frame on time. Each repeat then falls 40 ms further
    // behind, so the second is 80 ms off and beyond the 50 ms tolerance.
    rig.offer (source, frozen);

    // A hundred repeats cover 4000 ms, well past the 1000 ms post-roll. The lock can only be lost
    // if the silence is counted from the last good frame and not from the last arrival.
    for (int i = 0; i < 100 && source.state == SyncSource::locked; ++i)
    {
        frozen.arrivalMs += 40;
        rig.offer (source, frozen);
    }

    EXPECT_EQ (source.state, SyncSource::idle);
    ASSERT_FALSE (rig.handedOver.empty());
    EXPECT_EQ (rig.handedOver.back(), nullptr);
}

TEST (TimecodeReceiver, ALostSourceHandsOverToTheNextLockedOneWithoutAGap)
{
    ChaseRig rig (500, false);
    auto& artNet = rig.receiver.artNet;
    auto& mtc = rig.receiver.mtc;
    Stream artNetStream, mtcStream;
    mtcStream.step = 2;
    mtcStream.firstFrame = 50000;

    // MTC locks first and is handed over; Art-Net then goes before it.
    ASSERT_GT (samplesUntilLock (rig, mtc, mtcStream), 0);
    ASSERT_EQ (rig.handedOver.size(), 1u);
    EXPECT_EQ (rig.handedOver[0], &mtc.transport);

    // Art-Net starts 1000 ms after MTC did, and MTC starts over from its first frame on the same
    // clock. MTC's pause since its lock is about 600 ms, inside its post-roll, so it keeps the
    // lock.
    artNetStream.startMs = mtcStream.startMs + 1000;
    mtcStream.startMs = artNetStream.startMs;
    mtcStream.index = 0;
    ASSERT_GT (samplesUntilLock (rig, artNet, artNetStream), 0);
    ASSERT_EQ (rig.handedOver.size(), 2u);
    EXPECT_EQ (rig.handedOver[1], &artNet.transport);
    // Art-Net comes first in the source order, so its lock takes over from MTC although MTC was
    // there earlier.
    EXPECT_EQ (rig.receiver.getSourceOrder()[0], &artNet);

    // Both run on; then Art-Net falls silent while MTC keeps running.
    std::uint32_t now = 0;

    for (int i = 0; i < 200; ++i)
    {
        const auto sample = mtcStream.next();
        now = sample.arrivalMs;
        // In the first passes this clock is behind Art-Net's last arrival, 0 against 440 ms after
        // the common start, so the loss test must cope with a frame from the future here too.
        rig.idlePass (artNet, now);
        rig.offer (mtc, sample);

        // Art-Net's last frame arrives 840 ms after the common start. At 1840 ms the silence is
        // exactly the post-roll, and the next pass at 1920 ms loses the source.
        if (i < 10)
            rig.offer (artNet, artNetStream.next());
    }

    // Three entries mean that MTC followed Art-Net directly, with no null in between, and that
    // nothing MTC did while in second place was handed over.
    ASSERT_EQ (rig.handedOver.size(), 3u);
    EXPECT_EQ (rig.handedOver[2], &mtc.transport);
    EXPECT_EQ (artNet.state, SyncSource::idle);
    EXPECT_EQ (mtc.state, SyncSource::locked);
}

TEST (TimecodeReceiver, SpeedTrackingFollowsADriftingSource)
{
    ChaseRig rig (1000, true);
    auto& source = rig.receiver.artNet;
    Stream stream;
    stream.jitterMs = 5;

    ASSERT_GT (samplesUntilLock (rig, source, stream), 0);

    // The source speeds up by 3 %: re-anchor the stream on the same timeline.
    const auto drifted = stream.index;
    // The copy begins at the frame the old stream would have sent next, at the moment it was due,
    // 40 ms per frame on. The source therefore sees a change of speed without a jump in timecode.
    Stream fast = stream;
    fast.firstFrame = stream.firstFrame + drifted;
    fast.startMs = stream.startMs + static_cast<std::uint32_t> (drifted * 40);
    fast.index = 0;
    fast.speed = 1.03;

    // At 3 % the source gains about 1.17 ms per frame, so an anchor left at nominal speed would be
    // 50 ms off after some 43 frames; 1500 frames call for real tracking. Checking the limits on
    // each pass also catches a swing that has settled by the end.
    for (int i = 0; i < 1500; ++i)
    {
        rig.offer (source, fast.next());
        const auto speed = source.transport.anchor.load().speed;
        ASSERT_GE (speed, 0.5f);
        ASSERT_LE (speed, 2.0f);
    }

    EXPECT_EQ (source.state, SyncSource::locked);
    // The 0.01 tolerance keeps the nominal 1.0 out, so the estimate and the published anchor must
    // both have moved to the new speed.
    EXPECT_NEAR (source.speedEstimate, 1.03f, 0.01f);
    EXPECT_NEAR (source.transport.anchor.load().speed, 1.03f, 0.01f);
}
