// The event thread with the note and trigger lanes of a played set.
//
// BM_EventPassOverItems: one pass of the event thread over a set of 10,000 trigger
// items, driven on a scripted clock one millisecond of position per pass. "due" 0:
// no item has a moment in any window (every item is passed over); "due" 1: an item
// starts and one ends about every millisecond, each sending an OSC message to a
// socket on 127.0.0.1. The counter "fractionOfPeriod" is a pass's time as a
// fraction of the 1 ms between passes.
//
// BM_TriggerTiming: the real event thread and the real audio engine at 48 kHz,
// playing on a JACK server of the run's own (jackd's dummy back-end at 128 or 512
// frames a period, opened through JUCE's JACK device type). 2,000 notes start 5.3 ms
// apart, each sending an OSC message. For each note: fire time (the message has
// left the OSC sender) minus due time (the engine's block clock reaching the note:
// the clock's span of the block that played it, blockStartMs to blockEndMs,
// interpolated at the note's place among the block's positions). Counters in
// milliseconds: p50, p99, min and max of fire - due, p99 of |fire - due|, the event
// loop's measured period, p50 and p99 of fire time minus the counter at the
// callback of the note's block (when the block reached the event thread), and the
// median of the block clock's end minus the counter at the callback.
// "p99AbsHandOverMs" is p99 of |fire - due| with due taken on the clock the event
// thread follows: the callback hands over the block's first position with its stamp
// (the JACK cycle's first frame, where the device tells it) and the position moves on
// at the block's rate from there (the note's due
// time is the callback's time plus its distance from the block's first position).
// The block clock above places the same block one period earlier (ending at the
// callback), and the event window never passes the end of the block handed over, so
// against the block clock every note is up to one period late by construction.
// "pulledForward" counts the blocks in which the block clock was pulled forward;
// "missing" the notes that sent nothing.
// The same notes also send a MIDI note-on, and a timecode lane sends the set's
// timecode at 25 fps as MIDI timecode, both to an in-process MIDI port whose sends
// are stamped when the port's sender thread makes them: "midiP99AbsHandOverMs" is p99
// of |send - due| of the note-ons, "mtcP99AbsHandOverMs" of the first quarter frame of
// each frame sent (every second frame) against the frame's start, both on the
// hand-over clock; "midiMissing" and "mtcFrames" count the note-ons not sent and the
// frames sent. A camera lane's 400 shots, 26.3 ms apart, cut M/E 1 of a switcher
// whose client notes when the event thread hands it each cut (the "floor" of
// BM_SwitcherCueLatency, which also times the real clients and the network):
// "switcherP99AbsHandOverMs" is p99 of |hand-over - due| of the shots' starts on
// the hand-over clock, "switcherMissing" the shots whose cut was not handed over.
// "receiverP50AbsMs", "receiverP99AbsMs" and "receiverMaxAbsMs" are what a UDP
// receiver on 127.0.0.1 sees: |kernel receive time (SO_TIMESTAMPNS) - plan| of the
// notes' OSC messages, the plan being the notes' positions on the receiver's clock
// (put there by the median difference). Unlike the hand-over clock it sees a block
// handed over late and a lost cycle. "receiverMissing" counts the notes not received.
// "callbackAfterCycleP50Ms", "callbackAfterCycleP99Ms" and "callbackAfterCycleMaxMs": how long after its cycle's
// first frame (on JACK's clock) the callback ran (0 for a device without such a clock).
// "eventThreadFifo" is 1 when the event thread got the real-time scheduling it
// asks for (SCHED_FIFO), 0 when it runs at normal priority.
//
// Arguments: BM_EventPassOverItems {due}; BM_TriggerTiming {frames, deviceClock}:
// deviceClock 1 plays on the program's JACK device, which tells the engine each
// cycle's time (the blocks are stamped with it, and lost cycles move the position
// on); 0 on JUCE's JACK device, which tells nothing, so the engine counts blocks and
// stamps them at the callback: how every device was followed before.

#include "JackTiming.h"
#include "LaneProject.h"
#include "TimedSwitcherClient.h"
#include "process/ProcessWideState.h"
#include "engine/LocateHandOver.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "preferences/OscOutputTable.h"
#include "support/FakeMidiDevices.h"
#include "support/TimestampedOscReceiver.h"
#include "tracks/ItemLaneTrack.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include <sched.h>

namespace
{
using namespace jack_timing;

/** A project of one set at 120 bpm (960 ticks a second) with one lane of `kind`
    holding `count` items `spacingTicks` apart, `lengthTicks` long, and the lane
    action `actionText` on start and on end. */
juce::ValueTree projectWithItems (const juce::Identifier& laneType, int count, int firstTick, int spacingTicks,
                                  int lengthTicks, const juce::String& actionText)
{
    juce::ValueTree lane (laneType, { { IDs::name, "Lane" } });
    juce::ValueTree triggers (IDs::triggersNode);

    for (int moment : { 1, 2 })
        triggers.appendChild (juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, 2 }, { IDs::triggerMoment, moment },
                                                                     { IDs::oscMessage, actionText },
                                                                     { IDs::oscOutputIndex, 0 }, { IDs::oscOutputId, 0 } }),
                              nullptr);
    lane.appendChild (triggers, nullptr);

    juce::ValueTree sets (IDs::contentSets);
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
    const auto itemType = laneType == IDs::noteTrackNode ? IDs::noteNode : IDs::triggerNodeType;

    for (int i = 0; i < count; ++i)
        set.appendChild (juce::ValueTree (itemType, { { IDs::startTicks, firstTick + i * spacingTicks },
                                                      { IDs::durationTick, lengthTicks },
                                                      { IDs::name, juce::String (i) } }),
                         nullptr);

    sets.appendChild (set, nullptr);
    lane.appendChild (sets, nullptr);
    return projectWithLane (lane);
}

/** OSC slot 0 leads to `port` on 127.0.0.1, by default a socket of its own that nobody
    reads (the kernel drops what overflows it). */
struct OscSink
{
    explicit OscSink (int port = 0)
    {
        if (port == 0)
        {
            socket.bindToPort (0, "127.0.0.1");
            port = socket.getBoundPort();
        }

        OscOutputTable::Slots slots;
        slots[0].host = "127.0.0.1";
        slots[0].port = (std::uint16_t) port;
        oscOutputTable.publish (slots);
    }

    ~OscSink() { oscOutputTable.publish (OscOutputTable::Slots {}); }

    juce::DatagramSocket socket { false };
};

//==============================================================================
void BM_EventPassOverItems (benchmark::State& state)
{
    const bool due = state.range (0) != 0;
    OscSink sink;

    // Due: one-tick items every tick (about 1.04 ms) from 0 s; not due: from 200 s.
    MainTimeline timeline (nullptr, projectWithItems (IDs::triggerTrackNode, 10000, due ? 0 : 192000, 1, 1,
                                                      "/bench, f, $duration"),
                           nullptr, transportState, false);
    settle (timeline);

    auto& eventThread = timeline.getEventThread();
    LocateTargets locate;
    locate.eventThread = &eventThread.seek;
    std::uint32_t clockMs = 1000;
    double position = 0.0;

    handOverLocate (locate, 0.0, 0, clockMs);
    eventThread.runPass (++clockMs);

    for (auto _ : state)
    {
        position += 0.001;

        if (position > 10.0)
        {
            state.PauseTiming();
            position = 0.001;
            handOverLocate (locate, 0.0, 0, clockMs);
            eventThread.target.targetPosition.store (0.0);
            eventThread.runPass (++clockMs);
            state.ResumeTiming();
        }

        eventThread.target.targetPosition.store (position);
        eventThread.runPass (++clockMs);
    }

    state.counters["fractionOfPeriod"] = benchmark::Counter (0.001, benchmark::Counter::kIsIterationInvariantRate
                                                                        | benchmark::Counter::kInvert);
}

//==============================================================================
/** Notes the time each note's message leaves the sender, by the note's number (its name). */
class FireTimes final : public EventSendObserver
{
public:
    explicit FireTimes (int count) : times ((size_t) count, -1.0) {}

    void midiSent (const juce::String&, const juce::MidiMessage&) override {}

    void oscSent (const OscOutputSlot&, const juce::OSCMessage& message, bool) override
    {
        const auto t = counterMs();

        if (message.size() == 1 && message[0].isString())
        {
            const int index = message[0].getString().getIntValue();

            if (index >= 0 && index < (int) times.size() && times[(size_t) index] < 0.0)
                times[(size_t) index] = t;
        }
    }

    std::vector<double> times;
};

void BM_TriggerTiming (benchmark::State& state)
{
    const int frames = (int) state.range (0);
    const bool deviceClock = state.range (1) != 0;
    constexpr int noteCount = 2000;
    constexpr double spacingSeconds = 0.0053;
    constexpr double firstSeconds = 0.25;

    if (! testing_support::JackTestServer::findJackd().existsAsFile())
    {
        state.SkipWithError ("jackd is not installed");
        return;
    }

    // Slot 0 also reaches a receiver that notes when the kernel received each note's
    // message: what is seen from outside the program.
    testing_support::TimestampedOscReceiver receiver (noteCount);

    if (receiver.getPort() == 0)
    {
        state.SkipWithError ("no receiver socket");
        return;
    }

    OscSink sink (receiver.getPort());

    // Notes by ticks at 960 a second: 5.3 ms apart is not a whole number of ticks, so
    // the notes are placed one by one below.
    auto project = projectWithItems (IDs::noteTrackNode, 0, 0, 1, 1, "/due, s,$notename");
    auto set = project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode).getChild (0)
                   .getChildWithName (IDs::contentSets).getChild (0);
    std::vector<double> starts;

    for (int i = 0; i < noteCount; ++i)
    {
        const int tick = (int) std::lround ((firstSeconds + i * spacingSeconds) * 960.0);
        starts.push_back (tick / 960.0);
        set.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::startTicks, tick }, { IDs::durationTick, 1 },
                                                           { IDs::name, juce::String (i) } }),
                         nullptr);
    }

    // Only "On start" fires: the "On end" action is taken out again. A note-on joins it,
    // on the in-process port "Bench", which also carries a timecode lane's MIDI timecode.
    auto regular = project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode);
    auto triggers = regular.getChild (0).getChildWithName (IDs::triggersNode);
    triggers.removeChild (1, nullptr);
    // Each note's own note-on names it: note number i % 128 on channel i / 128 + 1.
    for (int i = 0; i < noteCount; ++i)
    {
        juce::ValueTree own (IDs::triggersNode);
        own.appendChild (juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, 1 }, { IDs::triggerMoment, 1 },
                                                                { IDs::midiTriggerType, 1 }, { IDs::midiChannel, i / 128 + 1 },
                                                                { IDs::midiTriggerProperty1, i % 128 },
                                                                { IDs::midiTriggerProperty2, 100 }, { IDs::midiName, "Bench" } }),
                         nullptr);
        set.getChild (i).appendChild (own, nullptr);
    }
    regular.appendChild (juce::ValueTree (IDs::timecodeTrackNode, { { IDs::name, "TC" }, { IDs::fpsType, "2" },
                                                                    { IDs::midiEnabled, true }, { IDs::midiName, "Bench" },
                                                                    { IDs::timecodeFromSetEnabled, true } }),
                         nullptr);
    project.getOrCreateChildWithName (IDs::settingsNode, nullptr).getOrCreateChildWithName (IDs::midiSettings, nullptr)
        .getOrCreateChildWithName (IDs::midiOutputs, nullptr)
        .appendChild (juce::ValueTree (IDs::midiOutput, { { IDs::name, "Bench" }, { IDs::midijuceIdentifier, "bench-out" } }),
                      nullptr);

    // A camera lane cutting between cameras 1..4, its shots between the notes.
    constexpr int shotCount = 400;
    constexpr double firstShotSeconds = 0.2552, shotSpacingSeconds = 0.0263;
    std::vector<std::array<int, 3>> shots;
    std::vector<double> shotStarts;

    for (int i = 0; i < shotCount; ++i)
    {
        const int tick = (int) std::lround ((firstShotSeconds + i * shotSpacingSeconds) * 960.0);
        shotStarts.push_back (tick / 960.0);
        shots.push_back ({ tick, 12, 1 + i % 4 });
    }

    auto cameraLane = projectWithCameraShots (shots).getChildWithName (IDs::timelineNode)
                          .getChildWithName (IDs::regularTracksNode).getChild (0);
    cameraLane.getParent().removeChild (cameraLane, nullptr);
    regular.appendChild (cameraLane, nullptr);

    const auto end = std::max (starts.back(), shotStarts.back()) + 0.1;

    for (auto _ : state)
    {
        FakeMidiDevices midiDevices;
        midiDevices.addDevice ("bench-out", "Bench");
        const BenchSwitcherSettings switcher ("ATEM Mini", std::make_shared<TimedSwitcherClient> (nullptr, shotCount + 16));
        MainTimeline timeline (nullptr, project, nullptr, transportState, true);
        settle (timeline);

        FireTimes fired (noteCount);
        auto& eventThread = timeline.getEventThread();
        eventThread.setSendObserver (&fired);
        bool fifo = false;
        const JackPlay play (timeline, frames, end, [&] { fifo = eventThread.getScheduling().first == SCHED_FIFO; }, {},
                             deviceClock);
        eventThread.setSendObserver (nullptr);
        receiver.stop();

        if (play.error.isNotEmpty())
        {
            state.SkipWithError (play.error.toRawUTF8());
            return;
        }

        // Due: the block clock reaching the note, interpolated across the clock's span
        // of the block that played it (start + distance from its first position,
        // unless the clock was pulled forward in that block).
        const auto& blocks = play.blocks;
        std::vector<double> lateness, absolute, clockAhead, afterHandOver, handOverAbsolute;
        int missing = 0, pulledForward = 0;
        const double periodMs = 1000.0 * frames / 48000.0;

        // Due on the clock the event thread follows: the callback's time plus the
        // position's distance into the block it played in.
        const auto handedOverDue = [periodMs] (const BlockClockRecorder::Block& b, double position)
        {
            return b.handOverMs + (position - b.firstPosition) / (b.endPosition - b.firstPosition) * periodMs;
        };

        std::vector<double> callbackAfterCycle;

        for (const auto& b : blocks)
        {
            clockAhead.push_back (counterDifference (b.clockEndMs, b.callbackMs));
            callbackAfterCycle.push_back (counterDifference (b.callbackMs, b.handOverMs));

            if (counterDifference (b.clockEndMs, b.clockStartMs) > periodMs + 1e-6)
                ++pulledForward;
        }

        for (int i = 0; i < noteCount; ++i)
        {
            const auto t = starts[(size_t) i];
            const auto due = dueTimeOf (blocks, t);

            if (! due || fired.times[(size_t) i] < 0.0)
            {
                ++missing;
                continue;
            }

            const auto& b = due->block;
            const auto dueMs = due->dueMs;
            lateness.push_back (counterDifference (fired.times[(size_t) i], dueMs));
            absolute.push_back (std::abs (lateness.back()));
            afterHandOver.push_back (counterDifference (fired.times[(size_t) i], b.callbackMs));
            handOverAbsolute.push_back (std::abs (counterDifference (fired.times[(size_t) i], handedOverDue (b, t))));
        }

        // The port's sends: a note-on names its note; eight quarter frames from piece 0
        // carry the frame whose start their first one marks.
        std::vector<FakeMidiPortRecord::SentMessage> noteOns, quarterFrames;

        for (const auto& port : midiDevices.opened())
            for (const auto& m : port->sent())
                (m.bytes.size() == 2 && m.bytes[0] == 0xf1 ? quarterFrames : noteOns).push_back (m);

        std::vector<double> midiAbsolute, mtcAbsolute;

        const auto againstHandOver = [&] (std::vector<double>& into, double position, double sentMs)
        {
            if (const auto due = dueTimeOf (blocks, position))
                into.push_back (std::abs (counterDifference (sentMs, handedOverDue (due->block, position))));
        };

        for (const auto& m : noteOns)
            if (m.bytes.size() == 3 && (m.bytes[0] & 0xf0) == 0x90)
                if (const int i = (m.bytes[0] & 15) * 128 + m.bytes[1]; i < noteCount)
                    againstHandOver (midiAbsolute, starts[(size_t) i], m.timeMs);

        // The set's timecode runs this far ahead of its positions.
        const auto& playedSet = timeline.getSetList()[0];
        const auto timecodeOffset = playedSet.timecodeStart.load() - playedSet.startSeconds.load();

        for (size_t m = 0; m + 8 <= quarterFrames.size(); ++m)
        {
            if (quarterFrames[m].bytes[1] >> 4 == 0)
            {
                int pieces[8] {};

                for (size_t q = 0; q < 8; ++q)
                    pieces[q] = quarterFrames[m + q].bytes[1] & 15;

                const int frames = pieces[0] | pieces[1] << 4, seconds = pieces[2] | pieces[3] << 4;
                const int minutes = pieces[4] | pieces[5] << 4, hours = pieces[6] | (pieces[7] & 1) << 4;
                const int label = ((hours * 60 + minutes) * 60 + seconds) * 25 + frames;

                // At 25 fps a frame counts from one millisecond before its boundary.
                againstHandOver (mtcAbsolute, (label * 40.0 - 1.0) / 1000.0 - timecodeOffset, quarterFrames[m].timeMs);
            }
        }

        // The cuts handed to the client, one per shot in shot order.
        const auto cuts = switcher.client->times();
        std::vector<double> switcherAbsolute;

        for (size_t i = 0; i < shotStarts.size() && i < cuts.size(); ++i)
            againstHandOver (switcherAbsolute, shotStarts[i], cuts[i]);

        state.counters["deviceFrames"] = play.deviceBlockSize;
        state.counters["p50Ms"] = percentile (lateness, 0.5);
        state.counters["p99Ms"] = percentile (lateness, 0.99);
        state.counters["maxMs"] = lateness.empty() ? 0.0 : *std::max_element (lateness.begin(), lateness.end());
        state.counters["minMs"] = lateness.empty() ? 0.0 : *std::min_element (lateness.begin(), lateness.end());
        state.counters["p99AbsMs"] = percentile (absolute, 0.99);
        state.counters["loopPeriodMs"] = play.loopPeriodMs;
        state.counters["afterHandOverP50Ms"] = percentile (afterHandOver, 0.5);
        state.counters["afterHandOverP99Ms"] = percentile (afterHandOver, 0.99);
        state.counters["p99AbsHandOverMs"] = percentile (handOverAbsolute, 0.99);
        state.counters["clockAheadP50Ms"] = percentile (clockAhead, 0.5);
        state.counters["pulledForward"] = pulledForward;
        state.counters["missing"] = missing;
        state.counters["midiP99AbsHandOverMs"] = percentile (midiAbsolute, 0.99);
        state.counters["midiMissing"] = noteCount - (int) midiAbsolute.size();
        state.counters["mtcP99AbsHandOverMs"] = percentile (mtcAbsolute, 0.99);
        state.counters["mtcFrames"] = (double) mtcAbsolute.size();
        state.counters["switcherP99AbsHandOverMs"] = percentile (switcherAbsolute, 0.99);
        state.counters["switcherMissing"] = shotCount - (int) switcherAbsolute.size();
        state.counters["eventThreadFifo"] = fifo ? 1 : 0;

        // Seen from outside: |arrival - plan| of the notes' messages at the receiver, the
        // plan put on the receiver's clock by the median of arrival - position.
        std::vector<double> offsets;

        for (const auto o : receiver.offsetsFromPlan (starts))
            if (! std::isnan (o))
                offsets.push_back (o);

        const auto planOffset = percentile (offsets, 0.5);
        std::vector<double> stray;

        for (const auto o : offsets)
            stray.push_back (std::abs (o - planOffset));

        state.counters["receiverP50AbsMs"] = percentile (stray, 0.5);
        state.counters["receiverP99AbsMs"] = percentile (stray, 0.99);
        state.counters["receiverMaxAbsMs"] = stray.empty() ? 0.0 : *std::max_element (stray.begin(), stray.end());
        state.counters["receiverMissing"] = noteCount - (int) stray.size();
        state.counters["callbackAfterCycleP50Ms"] = percentile (callbackAfterCycle, 0.5);
        state.counters["callbackAfterCycleP99Ms"] = percentile (callbackAfterCycle, 0.99);
        state.counters["callbackAfterCycleMaxMs"] = callbackAfterCycle.empty() ? 0.0
                                                      : *std::max_element (callbackAfterCycle.begin(), callbackAfterCycle.end());
    }
}
} // namespace

BENCHMARK (BM_EventPassOverItems)->ArgName ("due")->Arg (0)->Arg (1);
BENCHMARK (BM_TriggerTiming)->ArgNames ({ "frames", "deviceClock" })->ArgsProduct ({ { 128, 512 }, { 1, 0 } })
    ->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
