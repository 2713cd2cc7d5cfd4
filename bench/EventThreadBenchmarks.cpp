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
// thread follows: the callback hands over the block's first position at its own
// time and the position moves on at the block's rate from there (the note's due
// time is the callback's time plus its distance from the block's first position).
// The block clock above places the same block one period earlier (ending at the
// callback), and the event window never passes the end of the block handed over, so
// against the block clock every note is up to one period late by construction.
// "pulledForward" counts the blocks in which the block clock was pulled forward;
// "missing" the notes that sent nothing.
//
// Arguments: BM_EventPassOverItems {due}; BM_TriggerTiming {frames}.

#include "app/JackTestServer.h"
#include "app/ProcessWideState.h"
#include "engine/AudioEngine.h"
#include "engine/EngineRecords.h"
#include "engine/LocateHandOver.h"
#include "engine/MainTimeline.h"
#include "model/Identifiers.h"
#include "preferences/OscOutputTable.h"
#include "tracks/ItemLaneTrack.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
constexpr double counterRange = 4294967296.0; // the millisecond counter wraps here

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
/** The millisecond counter the engine's block clock runs on, with its fraction. */
double counterMs() noexcept { return std::fmod (juce::Time::getMillisecondCounterHiRes(), counterRange); }

/** A difference of millisecond-counter values brought into [-2^31, 2^31). */
double counterDifference (double a, double b) noexcept
{
    auto d = a - b;

    if (d >= counterRange / 2)
        d -= counterRange;
    else if (d < -counterRange / 2)
        d += counterRange;

    return d;
}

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

/** The engine as the device's callback, as the main component runs it. Each block
    the engine played is noted (into room reserved beforehand: the callback never
    allocates): its span on the block clock, its span of positions and the counter's
    value when the callback came. */
class BlockClockRecorder final : public juce::AudioIODeviceCallback
{
public:
    struct Block
    {
        double clockStartMs, clockEndMs, firstPosition, endPosition, callbackMs;
    };

    BlockClockRecorder (AudioEngine& e, size_t capacity) : engine (e), blocks (capacity) {}

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        callbacks.fetch_add (1);
        const auto callbackMs = counterMs();
        const auto clockStart = engine.blockStartMs.load();
        const auto first = engine.playPositionSeconds.load();

        engine.processBlock (inputChannelData, numInputChannels, outputChannelData, numOutputChannels, numSamples);

        const auto endPosition = engine.playPositionSeconds.load();
        const auto n = count.load (std::memory_order_relaxed);

        if (endPosition > first && n < blocks.size())
        {
            blocks[n] = { clockStart, engine.blockEndMs.load(), first, endPosition, callbackMs };
            count.store (n + 1, std::memory_order_release);
        }
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        engine.prepare (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
    }

    void audioDeviceStopped() override {}

    /** The blocks noted so far; read after the device has stopped. */
    std::vector<Block> played() const
    {
        return { blocks.begin(), blocks.begin() + (std::ptrdiff_t) count.load (std::memory_order_acquire) };
    }

    std::atomic<int> callbacks { 0 };

private:
    AudioEngine& engine;
    std::vector<Block> blocks;
    std::atomic<size_t> count { 0 };
};

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::llround (fraction * (double) (values.size() - 1));
    return values[index];
}

/** The JACK device "system" of the server JACK_DEFAULT_SERVER names, open on its
    first two playback ports and running `callback`. Empty `error` when it runs. */
struct JackDevice
{
    explicit JackDevice (juce::AudioIODeviceCallback& callback)
    {
        type.reset (juce::AudioIODeviceType::createAudioIODeviceType_JACK());

        if (type == nullptr)
        {
            error = "this JUCE has no JACK device type";
            return;
        }

        type->scanForDevices();

        if (! type->getDeviceNames (false).contains ("system"))
        {
            error = "the server offers no \"system\" device";
            return;
        }

        device.reset (type->createDevice ("system", {}));
        juce::BigInteger outputs;
        outputs.setRange (0, 2, true);
        error = device->open ({}, outputs, 48000.0, 0);

        if (error.isEmpty())
            device->start (&callback);
    }

    ~JackDevice()
    {
        if (device != nullptr)
            device->close(); // stops the callback first, then deactivates the client
    }

    std::unique_ptr<juce::AudioIODeviceType> type;
    std::unique_ptr<juce::AudioIODevice> device;
    juce::String error;
};

void BM_TriggerTiming (benchmark::State& state)
{
    const int frames = (int) state.range (0);
    constexpr int noteCount = 2000;
    constexpr double spacingSeconds = 0.0053;
    constexpr double firstSeconds = 0.25;

    if (! testing_support::JackTestServer::findJackd().existsAsFile())
    {
        state.SkipWithError ("jackd is not installed");
        return;
    }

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

    const auto end = starts.back() + 0.1;

    for (auto _ : state)
    {
        // A server of this run's own at the block size asked for; ended (and its entry in
        // JACK's registry of 8 servers per user freed) when the run is over.
        testing_support::JackTestServer server (frames);

        if (! server.start())
        {
            state.SkipWithError (server.error.toRawUTF8());
            return;
        }

        ::setenv ("JACK_DEFAULT_SERVER", server.name.toRawUTF8(), 1);

        MainTimeline timeline (nullptr, project, nullptr, true);
        settle (timeline);

        FireTimes fired (noteCount);
        auto& eventThread = timeline.getEventThread();
        eventThread.setSendObserver (&fired);

        AudioEngine engine;
        engine.connect (engine_test::withProcessWideRecords ({ &timeline.getSetList(), &eventThread.target, &timeline.jumpFlag,
                                                               &timeline.trackListPublication }));
        BlockClockRecorder recorder (engine, (size_t) ((end + 2.0) * 48000.0 / frames) + 64);

        juce::String error;
        double elapsedMs = 0.0;
        std::uint64_t passes = 0;
        int deviceBlockSize = 0;

        {
            JackDevice jack (recorder);
            error = jack.error;

            // The device runs: its blocks stay silent until the engine is ready.
            const auto waitStart = juce::Time::getMillisecondCounter();

            while (error.isEmpty() && recorder.callbacks.load() < 4)
            {
                if (juce::Time::getMillisecondCounter() - waitStart > 5000)
                    error = "the JACK device runs no blocks";

                juce::Thread::sleep (5);
            }

            if (error.isEmpty())
            {
                deviceBlockSize = jack.device->getCurrentBufferSizeSamples();
                activeTransportSource = &engine.ownTransportSource;
                playedSetIndex = 0;
                transportState = 0;
                const auto passesBefore = eventThread.getPassCount();
                const auto startMs = counterMs();
                engine.engineReady.store (true, std::memory_order_release);

                // Played at the device's pace: the position reaches the end after the notes.
                const auto playStart = juce::Time::getMillisecondCounter();
                const auto limitMs = (juce::uint32) (end * 1000.0 * 2.0) + 5000;

                while (engine.playPositionSeconds.load() < end)
                {
                    if (juce::Time::getMillisecondCounter() - playStart > limitMs)
                    {
                        error = "the JACK device stopped running blocks";
                        break;
                    }

                    juce::Thread::sleep (10);
                }

                elapsedMs = counterDifference (counterMs(), startMs);
                passes = eventThread.getPassCount() - passesBefore;
                transportState = 1;
                juce::Thread::sleep (20);
            }
        }

        eventThread.setSendObserver (nullptr);
        activeTransportSource = nullptr;
        ::unsetenv ("JACK_DEFAULT_SERVER");

        if (error.isNotEmpty())
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }

        // Due: the block clock reaching the note, interpolated across the clock's span
        // of the block that played it (start + distance from its first position,
        // unless the clock was pulled forward in that block).
        const auto blocks = recorder.played();
        std::vector<double> lateness, absolute, clockAhead, afterHandOver, handOverAbsolute;
        int missing = 0, pulledForward = 0;
        const double periodMs = 1000.0 * frames / 48000.0;

        for (const auto& b : blocks)
        {
            clockAhead.push_back (counterDifference (b.clockEndMs, b.callbackMs));

            if (counterDifference (b.clockEndMs, b.clockStartMs) > periodMs + 1e-6)
                ++pulledForward;
        }

        for (int i = 0; i < noteCount; ++i)
        {
            const auto t = starts[(size_t) i];
            const auto block = std::upper_bound (blocks.begin(), blocks.end(), t,
                                                 [] (double s, const BlockClockRecorder::Block& b) { return s < b.firstPosition; });

            if (block == blocks.begin() || fired.times[(size_t) i] < 0.0 || t >= std::prev (block)->endPosition)
            {
                ++missing;
                continue;
            }

            const auto& b = *std::prev (block);
            const auto span = counterDifference (b.clockEndMs, b.clockStartMs);
            const auto dueMs = b.clockStartMs + (t - b.firstPosition) / (b.endPosition - b.firstPosition) * span;
            lateness.push_back (counterDifference (fired.times[(size_t) i], dueMs));
            absolute.push_back (std::abs (lateness.back()));
            afterHandOver.push_back (counterDifference (fired.times[(size_t) i], b.callbackMs));
            const auto handedOverDueMs = b.callbackMs + (t - b.firstPosition) / (b.endPosition - b.firstPosition) * periodMs;
            handOverAbsolute.push_back (std::abs (counterDifference (fired.times[(size_t) i], handedOverDueMs)));
        }

        state.counters["deviceFrames"] = deviceBlockSize;
        state.counters["p50Ms"] = percentile (lateness, 0.5);
        state.counters["p99Ms"] = percentile (lateness, 0.99);
        state.counters["maxMs"] = lateness.empty() ? 0.0 : *std::max_element (lateness.begin(), lateness.end());
        state.counters["minMs"] = lateness.empty() ? 0.0 : *std::min_element (lateness.begin(), lateness.end());
        state.counters["p99AbsMs"] = percentile (absolute, 0.99);
        state.counters["loopPeriodMs"] = passes > 0 ? elapsedMs / (double) passes : 0.0;
        state.counters["afterHandOverP50Ms"] = percentile (afterHandOver, 0.5);
        state.counters["afterHandOverP99Ms"] = percentile (afterHandOver, 0.99);
        state.counters["p99AbsHandOverMs"] = percentile (handOverAbsolute, 0.99);
        state.counters["clockAheadP50Ms"] = percentile (clockAhead, 0.5);
        state.counters["pulledForward"] = pulledForward;
        state.counters["missing"] = missing;
    }
}
} // namespace

BENCHMARK (BM_EventPassOverItems)->ArgName ("due")->Arg (0)->Arg (1);
BENCHMARK (BM_TriggerTiming)->ArgName ("frames")->Arg (128)->Arg (512)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
