// The event thread with the note and trigger lanes of a played set.
//
// BM_EventPassOverItems: one pass of the event thread over a set of 10,000 trigger
// items, driven on a scripted clock one millisecond of position per pass. "due" 0:
// no item has a moment in any window (every item is passed over); "due" 1: an item
// starts and one ends about every millisecond, each sending an OSC message to a
// socket on 127.0.0.1. The counter "fractionOfPeriod" is a pass's time as a
// fraction of the 1 ms between passes.
//
// BM_TriggerTiming: the real event thread and the real audio engine at 48 kHz, the
// engine's blocks run by a stand-in device thread on the wall clock (128 or 512
// frames per block). 1,500 notes start 5.3 ms apart, each sending an OSC message.
// For each note: fire time (the message has left the OSC sender) minus due time
// (the wall time at which the engine's block clock reaches the note's start:
// the block's start time plus the note's distance from the block's first
// position). Counters in milliseconds: p50, p99, max of fire - due, p99 of
// |fire - due|, and the event loop's measured period.
//
// Arguments: BM_EventPassOverItems {due}; BM_TriggerTiming {frames}.

#include "app/ProcessWideState.h"
#include "engine/AudioEngine.h"
#include "engine/LocateHandOver.h"
#include "engine/MainTimeline.h"
#include "model/Identifiers.h"
#include "preferences/OscOutputTable.h"
#include "tracks/ItemLaneTrack.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
/** A project of one set at 120 bpm (960 ticks a second) with one lane of `kind`
    holding `count` items `spacingTicks` apart, `lengthTicks` long, and the lane
    action `actionText` on start and on end. */
juce::ValueTree projectWithItems (const juce::Identifier& laneType, int count, int firstTick, int spacingTicks,
                                  int lengthTicks, const juce::String& actionText)
{
    juce::ValueTree root ("masterNode");
    juce::ValueTree timeline (IDs::timelineNode);
    juce::ValueTree special (IDs::specialTracksNode);
    juce::ValueTree tempo (IDs::tempoTrackNode);
    juce::ValueTree tempoSets (IDs::contentSets);
    juce::ValueTree tempoSet (IDs::contentSet, { { IDs::setIndex, 0 } });
    tempoSet.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 120.0 }, { IDs::startTicks, 0 } }), nullptr);
    tempoSets.appendChild (tempoSet, nullptr);
    tempo.appendChild (tempoSets, nullptr);
    special.appendChild (tempo, nullptr);
    timeline.appendChild (special, nullptr);

    juce::ValueTree regular (IDs::regularTracksNode);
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
    regular.appendChild (lane, nullptr);
    timeline.appendChild (regular, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

/** Runs every pending update of the lanes and their items, then publishes the lane list. */
void settle (MainTimeline& timeline)
{
    for (int round = 0; round < 2; ++round)
    {
        for (auto& lane : timeline.tracks)
        {
            lane->handleUpdateNowIfNeeded();

            if (auto* items = dynamic_cast<ItemLaneTrack*> (lane.get()))
                for (auto& item : items->getItemsByStart (0))
                    item->handleUpdateNowIfNeeded();
        }

        timeline.publishTrackList();
    }
}

/** OSC slot 0 leads to a socket on 127.0.0.1 that nobody reads (the kernel drops
    what overflows it). */
struct OscSink
{
    OscSink()
    {
        socket.bindToPort (0, "127.0.0.1");
        OscOutputTable::Slots slots;
        slots[0].host = "127.0.0.1";
        slots[0].port = (std::uint16_t) socket.getBoundPort();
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
                           nullptr, false);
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
double nowMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** Notes the time each note's message leaves the sender, by the note's number (its name). */
class FireTimes final : public EventSendObserver
{
public:
    explicit FireTimes (int count) : times ((size_t) count, -1.0) {}

    void midiSent (const juce::String&, const juce::MidiMessage&) override {}

    void oscSent (const OscOutputSlot&, const juce::OSCMessage& message, bool) override
    {
        const auto t = nowMs();

        if (message.size() == 1 && message[0].isString())
        {
            const int index = message[0].getString().getIntValue();

            if (index >= 0 && index < (int) times.size() && times[(size_t) index] < 0.0)
                times[(size_t) index] = t;
        }
    }

    std::vector<double> times;
};

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::llround (fraction * (double) (values.size() - 1));
    return values[index];
}

void BM_TriggerTiming (benchmark::State& state)
{
    const int frames = (int) state.range (0);
    constexpr int noteCount = 1500;
    constexpr double spacingSeconds = 0.0053;
    constexpr double firstSeconds = 0.25;
    OscSink sink;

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

    // Only "On start" fires: the "On end" action is taken out again.
    auto triggers = project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode).getChild (0)
                        .getChildWithName (IDs::triggersNode);
    triggers.removeChild (1, nullptr);

    for (auto _ : state)
    {
        MainTimeline timeline (nullptr, project, nullptr, true);
        settle (timeline);

        FireTimes fired (noteCount);
        auto& eventThread = timeline.getEventThread();
        eventThread.setSendObserver (&fired);

        AudioEngine engine;
        engine.prepare (48000.0, frames);
        engine.connect ({ &timeline.getSetList(), &eventThread.target, &timeline.jumpFlag, &timeline.trackListPublication });
        engine.engineReady = true;
        activeTransportSource = &engine.ownTransportSource;
        playedSetIndex = 0;

        struct Block { double startMs, position; };
        const double periodMs = 1000.0 * frames / 48000.0;
        const auto end = starts.back() + 0.1;
        std::vector<Block> blocks;
        blocks.reserve ((size_t) (end * 1000.0 / periodMs) + 16);

        std::vector<std::vector<float>> outputs (2, std::vector<float> ((size_t) frames));
        float* outputPointers[] = { outputs[0].data(), outputs[1].data() };
        std::vector<float> input ((size_t) frames);
        const float* inputPointers[] = { input.data() };

        transportState = 0;
        const auto passesBefore = eventThread.getPassCount();
        const auto startMs = nowMs();

        // The device: one block per period on the wall clock.
        std::thread device ([&]
        {
            auto next = std::chrono::steady_clock::now();

            while (engine.playPositionSeconds.load() < end)
            {
                std::this_thread::sleep_until (next);
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                    std::chrono::duration<double, std::milli> (periodMs));
                blocks.push_back ({ nowMs(), engine.playPositionSeconds.load() });
                engine.processBlock (inputPointers, 1, outputPointers, 2, frames);
            }
        });

        device.join();
        const auto elapsedMs = nowMs() - startMs;
        const auto passes = eventThread.getPassCount() - passesBefore;
        transportState = 1;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        eventThread.setSendObserver (nullptr);
        activeTransportSource = nullptr;

        std::vector<double> lateness, absolute;
        int missing = 0;

        for (int i = 0; i < noteCount; ++i)
        {
            const auto t = starts[(size_t) i];
            const auto block = std::upper_bound (blocks.begin(), blocks.end(), t,
                                                 [] (double s, const Block& b) { return s < b.position; });

            if (block == blocks.begin() || fired.times[(size_t) i] < 0.0)
            {
                ++missing;
                continue;
            }

            const auto& b = *std::prev (block);
            const auto dueMs = b.startMs + (t - b.position) * 1000.0;
            lateness.push_back (fired.times[(size_t) i] - dueMs);
            absolute.push_back (std::abs (lateness.back()));
        }

        state.counters["p50Ms"] = percentile (lateness, 0.5);
        state.counters["p99Ms"] = percentile (lateness, 0.99);
        state.counters["maxMs"] = lateness.empty() ? 0.0 : *std::max_element (lateness.begin(), lateness.end());
        state.counters["p99AbsMs"] = percentile (absolute, 0.99);
        state.counters["loopPeriodMs"] = passes > 0 ? elapsedMs / (double) passes : 0.0;
        state.counters["missing"] = missing;
    }
}
} // namespace

BENCHMARK (BM_EventPassOverItems)->ArgName ("due")->Arg (0)->Arg (1);
BENCHMARK (BM_TriggerTiming)->ArgName ("frames")->Arg (128)->Arg (512)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
