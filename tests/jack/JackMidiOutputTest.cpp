// The JACK MIDI output's queue on a server whose 32-bit frame counter wraps while
// the show runs (after 24.86 hours at 48 kHz). A real server always starts its
// counter at 0, so the cycles here come from a counter of the test's own that starts
// just below the wrap, with the times on JACK's clock that such a server gives.

#include "jack/JackFrames.h"
#include "jack/JackMidiOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

TEST (FrameDifferences, AreSignedAndHoldAcrossTheCounterWrap)
{
    constexpr jack_nframes_t last = std::numeric_limits<jack_nframes_t>::max();

    struct Case { jack_nframes_t from, to; std::int32_t frames; };
    const Case cases[] = {
        { 1000, 1512, 512 },
        { 1512, 1000, -512 },
        { last - 255, 256, 512 },       // a cycle across the wrap
        { 256, last - 255, -512 },
        { last, 0, 1 },
        { 0, last, -1 },
        { last - 47999, 48000, 96000 }, // two seconds across it
        { 0, 0x7fffffffu, std::numeric_limits<std::int32_t>::max() },
    };

    for (const auto& c : cases)
        EXPECT_EQ (JackFrames::between (c.from, c.to), c.frames) << c.from << " to " << c.to;

    // A frame's time from a cycle's start on either side of the wrap: 768 frames at
    // 48 kHz are 16 ms.
    const std::int64_t startMicros = 90'000'000'000;
    EXPECT_EQ (JackFrames::microsAtFrame (256, last - 511, startMicros, 48000.0), startMicros + 16'000);
    EXPECT_EQ (JackFrames::microsAtFrame (last - 511, 256, startMicros, 48000.0), startMicros - 16'000);
    EXPECT_EQ (JackFrames::microsAtFrame (last - 511, last - 511, startMicros, 48000.0), startMicros);
}

//==============================================================================
namespace
{
/** A server's counter at 48 kHz, 512 frames a cycle, whose cycle 0 starts at frame
    `firstFrame`, a day into JACK's clock. */
struct CountingServer
{
    static constexpr jack_nframes_t frames = 512, sampleRate = 48000;
    static constexpr std::int64_t firstMicros = 86'400'000'000;

    jack_nframes_t firstFrame = 0;

    /** JACK's clock at `frame` frames after cycle 0's start (exact to the microsecond). */
    std::int64_t microsAt (std::int64_t frame) const
    {
        return firstMicros + std::llround ((double) frame * 1.0e6 / sampleRate);
    }

    jack_nframes_t frameAt (std::int64_t micros) const
    {
        const auto sinceFirst = std::llround ((double) (micros - firstMicros) * sampleRate / 1.0e6);
        return (jack_nframes_t) (firstFrame + (std::uint64_t) sinceFirst); // the counter's 32 bits
    }
};

struct WrittenEvent
{
    jack_nframes_t offset = 0;
    int index = -1; // the test's number of the event, from its bytes
};

/** Cycle `number` of a counting server, collecting what the queue writes into it. */
class CountedCycle final : public JackMidi::OutputCycle
{
public:
    CountedCycle (const CountingServer& countingServer, int number)
        : OutputCycle ((jack_nframes_t) (countingServer.firstFrame + (std::uint64_t) number * CountingServer::frames),
                       CountingServer::frames, CountingServer::sampleRate),
          server (countingServer)
    {
    }

    jack_nframes_t frameAt (juce::int64 micros) const noexcept override { return server.frameAt (micros); }

    void write (jack_nframes_t offset, const juce::uint8* bytes, int size) noexcept override
    {
        written.push_back ({ offset, size == 3 ? bytes[1] | bytes[2] << 7 : -1 });
    }

    std::vector<WrittenEvent> written;

private:
    const CountingServer& server;
};

/** The test's event number `index` (below 16384) as a Note On, in its note and velocity. */
juce::MidiMessage numberedEvent (int index)
{
    return juce::MidiMessage::noteOn (1, index & 0x7f, (juce::uint8) (index >> 7));
}

constexpr jack_nframes_t wrapsAfter (std::uint32_t frames)
{
    return (jack_nframes_t) (0x1'0000'0000ull - frames);
}
} // namespace

// For each start of the counter, 800 cycles of a show that sends three events in
// every cycle (2400 events, more than the queue holds): each goes out once, in the
// next cycle, at the frame it was sent on, and every send finds room. Before the
// frames were compared as signed 32-bit differences, an event sent just before the
// wrap looked four billion frames away and held the queue from then on.
TEST (MidiOutputQueueAcrossTheWrap, EveryEventGoesOutOnceAtItsFrameOneCycleLater)
{
    const jack_nframes_t starts[] = {
        0,                               // a server just started
        wrapsAfter (200 * 512),          // a cycle starts at the wrap
        wrapsAfter (200 * 512 + 37),     // a cycle runs across it
        wrapsAfter (3),
    };

    for (const auto start : starts)
    {
        SCOPED_TRACE (start);
        const CountingServer server { start };
        JackMidi::OutputQueue queue;
        queue.attach (0);
        int sent = 0;

        for (int number = 0; number < 800; ++number)
        {
            // Offsets that move from cycle to cycle, over the whole cycle; sent in time order.
            std::vector<WrittenEvent> expected;
            for (int j = 0; j < 3; ++j)
                expected.push_back ({ (jack_nframes_t) (number * 37 + j * 170) % CountingServer::frames });
            std::sort (expected.begin(), expected.end(), [] (const auto& a, const auto& b) { return a.offset < b.offset; });

            for (auto& event : expected)
            {
                event.index = sent++;
                ASSERT_TRUE (queue.push (numberedEvent (event.index), server.microsAt ((std::int64_t) number * 512 + event.offset)))
                    << "cycle " << number << ": the queue is full";
            }

            CountedCycle next (server, number + 1);
            queue.writeDue (next);
            ASSERT_EQ (next.written.size(), expected.size()) << "cycle " << number + 1;

            for (size_t i = 0; i < expected.size(); ++i)
            {
                EXPECT_EQ (next.written[i].offset, expected[i].offset) << "cycle " << number + 1;
                EXPECT_EQ (next.written[i].index, expected[i].index) << "cycle " << number + 1;
            }
        }

        CountedCycle after (server, 801);
        queue.writeDue (after);
        EXPECT_TRUE (after.written.empty());
    }
}

// Around the wrap, an event due later (a timecode message handed over ahead of its
// time) waits for its cycle and goes out at its frame; one more than a second late
// (queued before the device opened) is dropped without holding up the ones behind it;
// and one only a little late goes out at the start of the cycle.
TEST (MidiOutputQueueAcrossTheWrap, EarlyEventsWaitForTheirCycleAndLateOnesNeverHoldTheQueue)
{
    const CountingServer server { wrapsAfter (4 * 512 + 100) };
    JackMidi::OutputQueue queue;
    queue.attach (0);

    // Sent in cycle 0, due at frame 300 of cycle 9, well past the wrap.
    ASSERT_TRUE (queue.push (numberedEvent (1), server.microsAt (8 * 512 + 300)));

    for (int number = 1; number <= 8; ++number)
    {
        CountedCycle cycle (server, number);
        queue.writeDue (cycle);
        EXPECT_TRUE (cycle.written.empty()) << "cycle " << number;
    }

    CountedCycle ninth (server, 9);
    queue.writeDue (ninth);
    ASSERT_EQ (ninth.written.size(), 1u);
    EXPECT_EQ (ninth.written[0].offset, 300u);
    EXPECT_EQ (ninth.written[0].index, 1);

    // In cycle 10: one stamped 1.5 s before (before the wrap), one stamped two cycles
    // before, one sent during cycle 10.
    ASSERT_TRUE (queue.push (numberedEvent (2), server.microsAt (10 * 512 - 72000)));
    ASSERT_TRUE (queue.push (numberedEvent (3), server.microsAt (8 * 512 + 20)));
    ASSERT_TRUE (queue.push (numberedEvent (4), server.microsAt (10 * 512 + 200)));

    CountedCycle eleventh (server, 11);
    queue.writeDue (eleventh);
    ASSERT_EQ (eleventh.written.size(), 2u);
    EXPECT_EQ (eleventh.written[0].index, 3);
    EXPECT_EQ (eleventh.written[0].offset, 0u);
    EXPECT_EQ (eleventh.written[1].index, 4);
    EXPECT_EQ (eleventh.written[1].offset, 200u);
}

// MIDI timecode handed over ahead of its time waits in a queue of its own: a note sent
// after it and due before it goes out at its own frame, not behind it, and in a cycle
// that holds events of both, they go out in time order.
TEST (MidiOutputQueueAcrossTheWrap, TimecodeSentAheadNeverHoldsBackWhatIsDueBeforeIt)
{
    const CountingServer server { wrapsAfter (2 * 512 + 64) };
    JackMidi::OutputQueue queue;
    queue.attach (0);
    const auto monotonicMsAt = [&] (std::int64_t frame) { return (double) server.microsAt (frame) / 1000.0; };

    // Sent in cycle 0: quarter frames due in cycles 3 and 4, then a note due in cycle 1.
    ASSERT_TRUE (queue.pushAheadAt (numberedEvent (1), monotonicMsAt (2 * 512 + 100)));
    ASSERT_TRUE (queue.pushAheadAt (numberedEvent (2), monotonicMsAt (2 * 512 + 400)));
    ASSERT_TRUE (queue.pushAheadAt (numberedEvent (3), monotonicMsAt (3 * 512 + 50)));
    ASSERT_TRUE (queue.push (numberedEvent (4), server.microsAt (0 * 512 + 300)));
    ASSERT_TRUE (queue.push (numberedEvent (5), server.microsAt (2 * 512 + 250)));

    const std::vector<std::vector<std::pair<jack_nframes_t, int>>> expected {
        { { 300, 4 } },                           // cycle 1
        {},                                       // cycle 2
        { { 100, 1 }, { 250, 5 }, { 400, 2 } },   // cycle 3 (stamped past the wrap)
        { { 50, 3 } },                            // cycle 4
        {},
    };

    for (int number = 1; number <= (int) expected.size(); ++number)
    {
        CountedCycle cycle (server, number);
        queue.writeDue (cycle);
        std::vector<std::pair<jack_nframes_t, int>> written;

        for (const auto& event : cycle.written)
            written.emplace_back (event.offset, event.index);

        EXPECT_EQ (written, expected[(size_t) number - 1]) << "cycle " << number;
    }
}
