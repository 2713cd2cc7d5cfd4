// Timecode lanes' LTC through the engine's block: an item's LTC, drained from its
// ring as the real LTC thread fills it, reaches the lane's routed output only within
// the item's span, and libltc reads it there with the item's labels, frame for frame
// in step with the timeline; a seek starts it again from the new position. A lane
// that takes its timecode from the set sends the played set's timecode. While the
// play is between items the LTC thread sleeps, and wakes for the item's LTC.

#include "engine/LaneMixingFixture.h"
#include "timeline/MainTimeline.h"
#include "model/FpsType.h"
#include "process/ProcessWideState.h"
#include "tracks/TimecodeTrack.h"

#include <ltc.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
struct DecoderDeleter
{
    void operator() (LTCDecoder* decoder) const { ltc_decoder_free (decoder); }
};

struct DecodedFrame
{
    std::int64_t label;
    std::int64_t offStart;
};

/** What libltc reads from one recorded channel. */
std::vector<DecodedFrame> decode (std::vector<float> samples, double sampleRate, FpsType fps)
{
    std::unique_ptr<LTCDecoder, DecoderDeleter> decoder (ltc_decoder_create ((int) (sampleRate / exactFramesPerSecond (fps)), 64));
    std::vector<DecodedFrame> frames;
    ltc_off_t position = 0;

    // libltc reads floats in [-1, 1]; the set-timecode LTC is ±1.5.
    for (auto& s : samples)
        s = std::clamp (s, -1.0f, 1.0f);

    for (size_t at = 0; at < samples.size(); at += 1024)
    {
        const auto n = std::min<size_t> (1024, samples.size() - at);
        ltc_decoder_write_float (decoder.get(), samples.data() + at, n, position);
        position += (ltc_off_t) n;

        for (LTCFrameExt frame; ltc_decoder_read (decoder.get(), &frame) > 0;)
        {
            SMPTETimecode time {};
            ltc_frame_to_time (&time, &frame.ltc, 0);
            frames.push_back ({ labelOfTimecode ({ time.hours, time.mins, time.secs, time.frame }, framesPerSecond (fps)),
                                frame.off_start });
        }
    }

    return frames;
}

class TimecodeMixingTest : public LaneMixingTest
{
protected:
    static constexpr FpsType fps = FpsTypes::fps25;
    static constexpr int samplesPerFrame = 1920; // 48 kHz at 25 fps

    void prepareTree() override
    {
        // 120 bpm: 960 ticks a second.
        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    }

    /** A 25 fps lane with LTC on, routed to "Mono 2" (device channel 1). */
    TimecodeTrack& addTimecodeLane (bool fromSet = false)
    {
        auto& made = addLane<TimecodeTrack> (IDs::timecodeTrackNode, "Mono 2");
        made.trackNode.setProperty (IDs::fpsType, fpsTypeToProperty (fps), nullptr);
        made.trackNode.setProperty (IDs::timecodeFromSetEnabled, fromSet, nullptr);
        made.trackNode.setProperty (IDs::ltcEnabled, true, nullptr);
        flushTrackList();
        EXPECT_EQ (made.fpsIndex.load(), fps);
        EXPECT_TRUE (made.ltcEnabled.load());
        return made;
    }

    TimecodeContent& addItem (TimecodeTrack& onLane, double startSeconds, double lengthSeconds, double timecodeStart)
    {
        juce::ValueTree node (IDs::timecodeContentNode, { { IDs::startTicks, (int) std::lround (startSeconds * 960.0) },
                                                          { IDs::durationTick, (int) std::lround (lengthSeconds * 960.0) },
                                                          { IDs::timecodeStart, timecodeStart },
                                                          { IDs::guid, juce::Uuid().toString() } });
        contentSetOf (onLane.trackNode, 0).appendChild (node, nullptr);
        flushTrackList();

        auto& items = onLane.getItemsByStart (0);
        auto it = std::find_if (items.begin(), items.end(), [&] (const auto& i) { return i->item == node; });
        EXPECT_NE (it, items.end());
        return **it;
    }

    /** Waits (without feeding blocks) until the LTC thread has primed the item and
        filled at least half its ring. */
    static bool waitForRing (const TimecodeContent& item)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

        while (! (item.ltc.isPrimed() && item.ltc.getNumReady() >= ItemLtcGenerator::ringCapacity / 2))
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::yield();
        }

        return true;
    }

    /** Seeks to `from` and consumes the seek with one block (whose output is dropped). */
    void seek (double from)
    {
        play (from);
        block();
        ASSERT_NEAR (engine.playPositionSeconds.load(), from + 512.0 / rate, 1e-9);
    }

    /** Blocks of 512 until `samples` are recorded, keeping the item's ring topped up
        as a device running in real time would find it. */
    std::vector<std::vector<float>> recordWithRing (const TimecodeContent& item, int samples)
    {
        std::vector<std::vector<float>> recorded (numOutputs);

        while ((int) recorded[0].size() < samples)
        {
            EXPECT_TRUE (waitForRing (item));
            block();

            for (int c = 0; c < numOutputs; ++c)
                recorded[(size_t) c].insert (recorded[(size_t) c].end(), outputs[(size_t) c].begin(), outputs[(size_t) c].end());
        }

        return recorded;
    }
};

//==============================================================================
TEST_F (TimecodeMixingTest, ItemLtcPlaysOnItsRouteOnlyWithinItsSpanWithTheItemsLabelsInStepWithTheTimeline)
{
    auto& lane = addTimecodeLane();
    auto& item = addItem (lane, 1.0, 2.0, 3600.0); // 01:00:00:00 at 1 s, until 3 s

    seek (0.0);
    ASSERT_TRUE (waitForRing (item));
    const auto recordedFrom = engine.playPositionSeconds.load();
    const auto recorded = recordWithRing (item, (int) (3.5 * rate));

    // Sample of the recording where a timeline time falls.
    const auto sampleAt = [&] (double seconds) { return (std::int64_t) std::llround ((seconds - recordedFrom) * rate); };
    const auto itemStart = sampleAt (1.0), itemEnd = sampleAt (3.0);

    // Only channel 1, only within the span (one sample of slack at each edge), at ±1.
    for (int c = 0; c < numOutputs; ++c)
    {
        const auto& channel = recorded[(size_t) c];

        for (std::int64_t i = 0; i < (std::int64_t) channel.size(); ++i)
        {
            const bool inside = i > itemStart && i < itemEnd - 1;
            const bool outside = i < itemStart - 1 || i > itemEnd;

            if (c == 1 && inside)
            {
                ASSERT_EQ (std::abs (channel[(size_t) i]), 1.0f) << "sample " << i;
            }
            else if (c != 1 || outside)
            {
                ASSERT_EQ (channel[(size_t) i], 0.0f) << "channel " << c << " sample " << i;
            }
        }
    }

    // The frames of the span (libltc may miss the first, which nothing precedes), the
    // j-th one labelled 01:00:00:00 + j and starting j frames after the item's start.
    const auto frames = decode (recorded[1], rate, fps);
    ASSERT_GE (frames.size(), 48u);

    for (size_t k = 0; k < frames.size(); ++k)
    {
        const auto j = (std::int64_t) std::llround ((double) (frames[k].offStart - itemStart) / samplesPerFrame);

        if (k == 0)
            EXPECT_LE (j, 1);
        else
            EXPECT_EQ (frames[k].label, frames[k - 1].label + 1) << "frame " << k;

        EXPECT_EQ (frames[k].label, 3600 * 25 + j) << "frame " << k;
        EXPECT_NEAR ((double) frames[k].offStart, (double) (itemStart + j * samplesPerFrame), 2.0) << "frame " << k;
    }
}

TEST_F (TimecodeMixingTest, WhileThePlayIsBetweenItemsTheLtcThreadSleepsAndWakesForTheNextItemsLtc)
{
    auto& lane = addTimecodeLane();
    auto& item = addItem (lane, 1.5, 1.0, 3600.0); // 01:00:00:00 at 1.5 s, until 2.5 s

    // The LTC thread reads the program's transport state.
    struct Playing
    {
        Playing() { transportState = 0; }
        ~Playing() { transportState = 1; }
    } playing;

    seek (0.0);
    ASSERT_TRUE (waitForRing (item));

    // Blocks at about a device's pace (a 512-sample block is 10.7 ms at 48 kHz) up to
    // 0.3 s before the item; the last 1 s of them is timed. Passes every 10 ms would
    // make about a hundred; a thread that sleeps while every ring stays full passes
    // once per SmpteCollectorThread::idleCheckMs at most, after at most one run of
    // 10 ms passes (idleAfterMs) that the seek's restart started and a slow machine
    // may have delayed into the timed stretch. A slow machine only makes fewer passes.
    auto& smpte = timeline->getSmpteThread();
    std::uint64_t passesBefore = 0;
    auto timedFrom = std::chrono::steady_clock::now();
    bool timing = false;

    while (engine.playPositionSeconds.load() < 1.2)
    {
        if (! timing && engine.playPositionSeconds.load() >= 0.2)
        {
            timing = true;
            passesBefore = smpte.getPassCount();
            timedFrom = std::chrono::steady_clock::now();
        }

        block();
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    const auto passes = smpte.getPassCount() - passesBefore;
    const auto timedMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - timedFrom).count();
    EXPECT_LE ((double) passes, timedMs / SmpteCollectorThread::idleCheckMs
                                    + SmpteCollectorThread::idleAfterMs / SmpteCollectorThread::passIntervalMs + 2.0)
        << "over " << timedMs << " ms";
    EXPECT_EQ (item.ltc.getNumReady(), ItemLtcGenerator::ringCapacity - 1 - (ItemLtcGenerator::ringCapacity - 1) % samplesPerFrame)
        << "the ring stayed full";

    // Into the item: its LTC from its first frame on, frame after frame.
    const auto recordedFrom = engine.playPositionSeconds.load();
    const auto frames = decode (recordWithRing (item, (int) ((2.4 - recordedFrom) * rate))[1], rate, fps);

    ASSERT_GE (frames.size(), 20u);
    EXPECT_LE (frames.front().label, 3600 * 25 + 1);

    for (size_t k = 1; k < frames.size(); ++k)
        EXPECT_EQ (frames[k].label, frames[k - 1].label + 1) << "frame " << k;
}

TEST_F (TimecodeMixingTest, ASeekIntoTheItemStartsItsLtcAgainFromTheNewPosition)
{
    auto& lane = addTimecodeLane();
    auto& item = addItem (lane, 1.0, 2.0, 3600.0);

    seek (2.5);
    ASSERT_TRUE (waitForRing (item));
    (void) recordWithRing (item, (int) (0.2 * rate)); // the old position's LTC is in the ring now

    // Back to 1.5 s: 01:00:00:12 (0.48 s into the item) is the frame playing there.
    seek (1.5);
    ASSERT_TRUE (waitForRing (item));
    const auto frames = decode (recordWithRing (item, (int) (0.5 * rate))[1], rate, fps);

    ASSERT_GE (frames.size(), 10u);
    EXPECT_GE (frames.front().label, 3600 * 25 + 12);
    EXPECT_LE (frames.front().label, 3600 * 25 + 13);

    for (size_t k = 1; k < frames.size(); ++k)
        EXPECT_EQ (frames[k].label, frames[k - 1].label + 1) << "frame " << k;
}

TEST_F (TimecodeMixingTest, WithoutLtcEnabledTheItemIsSilentButItsRingStaysFilled)
{
    auto& lane = addTimecodeLane();
    auto& item = addItem (lane, 0.0, 2.0, 0.0);
    lane.trackNode.setProperty (IDs::ltcEnabled, false, nullptr);
    flushTrackList();
    ASSERT_FALSE (lane.ltcEnabled.load());

    seek (0.0);
    const auto recorded = recordWithRing (item, (int) (0.5 * rate));

    for (const auto& channel : recorded)
        EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float s) { return s == 0.0f; }));

    EXPECT_GE (item.ltc.getNumReady(), ItemLtcGenerator::ringCapacity / 2);
}

TEST_F (TimecodeMixingTest, ALaneTakingItsTimecodeFromTheSetSendsThePlayedSetsTimecode)
{
    auto& lane = addTimecodeLane (true);
    addItem (lane, 0.0, 10.0, 7200.0); // not read while the lane follows the set

    auto setNode = masterSetsNode.isValid() ? masterSetsNode.getChildWithProperty (IDs::setIndex, 0) : juce::ValueTree();
    ASSERT_TRUE (setNode.isValid());
    setNode.setProperty (IDs::timecodeStart, 3600.0, nullptr);
    testing_support::runMessageLoopUntil ([] { return false; }, 10);
    const auto& set = timeline->getSetList()[0];
    ASSERT_EQ (set.timecodeStart.load(), 3600.0);

    seek (2.0);
    const auto recordedFrom = engine.playPositionSeconds.load();
    const auto recorded = record ((int) (1.0 * rate));

    for (int c : { 0, 2, 3 })
        EXPECT_TRUE (std::all_of (recorded[(size_t) c].begin(), recorded[(size_t) c].end(), [] (float s) { return s == 0.0f; }));

    const auto frames = decode (recorded[1], rate, fps);
    ASSERT_GE (frames.size(), 23u);

    // Frame N starts at timecode N / 25 s, which is where the set plays it (libltc
    // places these frames 3 samples late: a quarter of a half-cell).
    const auto timecodeAtRecordingStart = set.timecodeStart.load() + recordedFrom - set.startSeconds.load();

    for (size_t k = 0; k < frames.size(); ++k)
    {
        const auto expectedOffset = ((double) frames[k].label / 25.0 - timecodeAtRecordingStart) * rate;
        EXPECT_NEAR ((double) frames[k].offStart, expectedOffset, 4.0) << "frame " << k;

        if (k > 0)
        {
            EXPECT_EQ (frames[k].label, frames[k - 1].label + 1) << "frame " << k;
        }
    }

    EXPECT_GE (frames.front().label, 3602 * 25);
    EXPECT_LE (frames.front().label, 3602 * 25 + 2);
}
} // namespace
