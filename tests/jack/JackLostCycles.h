#pragma once

// What the lost-cycle case and its benchmark share: a JACK client that overruns its
// cycles on demand (so that the program's client, which runs after it, loses cycles),
// the engine as the device's callback, and a project of numbered OSC cues.

#include "engine/AudioEngine.h"
#include "timeline/MainTimeline.h"
#include "jack/JackFrames.h"
#include "model/Identifiers.h"
#include "engine/EngineRecords.h"
#include "preferences/OscOutputTable.h"
#include "process/ProcessWideState.h"
#include "support/TimestampedOscReceiver.h"
#include "jack/JackAudioDevice.h"
#include "tracks/ItemLaneTrack.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace jack_lost_cycles
{
/** A client of the test's own whose output feeds the program's input, so that the
    program's client runs after it in each cycle. While `overrunning` is raised, every
    `spacing`-th cycle it takes 1.6 periods: the server (not synchronous) then starts
    the next cycle without the clients still busy with the last one, and the program's
    client loses cycles. */
class OverrunningClient
{
public:
    OverrunningClient (const juce::String& serverName, int spacingToUse) : spacing (spacingToUse)
    {
        jack_status_t status {};
        client = jack_client_open ("overrunner", (jack_options_t) (JackNoStartServer | JackServerName), &status,
                                   serverName.toRawUTF8());
        if (client == nullptr)
            return;

        port = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback (client, process, this);
    }

    ~OverrunningClient()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    bool activate() { return client != nullptr && port != nullptr && jack_activate (client) == 0; }

    /** `realtimeMs` (CLOCK_REALTIME) on the server's frame clock, in milliseconds of
        frames since `baseFrame`: JACK's mapping of the moment, current only around now. */
    double framesMsAt (double realtimeMs, jack_nframes_t baseFrame) const
    {
        timespec wall {};
        ::clock_gettime (CLOCK_REALTIME, &wall);
        const auto jackNow = (double) jack_get_time();
        const auto micros = jackNow - ((double) wall.tv_sec * 1.0e6 + (double) wall.tv_nsec * 1.0e-3 - realtimeMs * 1000.0);
        const auto frame = jack_time_to_frames (client, (jack_time_t) std::max (0.0, micros));
        return JackFrames::between (baseFrame, frame) * 1000.0 / jack_get_sample_rate (client);
    }

    jack_nframes_t frameNow() const { return jack_frame_time (client); }

    /** The first frame of the cycle the server began last. */
    jack_nframes_t cycleFrame() const { return jack_last_frame_time (client); }

    /** The first frames of the cycles it overran, in the order it overran them. Read once
        the overruns ended. */
    std::vector<jack_nframes_t> overrunCycles() const
    {
        return { overrunFrames.begin(), overrunFrames.begin() + (std::ptrdiff_t) overrunCount.load() };
    }

    std::atomic<bool> overrunning { false };

private:
    static int process (jack_nframes_t frames, void* self)
    {
        auto& me = *static_cast<OverrunningClient*> (self);

        if (auto* out = static_cast<float*> (jack_port_get_buffer (me.port, frames)))
            std::fill (out, out + frames, 0.0f);

        if (me.overrunning.load() && ++me.cycles % me.spacing == 0)
        {
            if (const auto n = me.overrunCount.load (std::memory_order_relaxed); n < me.overrunFrames.size())
            {
                me.overrunFrames[n] = jack_last_frame_time (me.client);
                me.overrunCount.store (n + 1, std::memory_order_release);
            }

            const auto until = jack_get_time() + (jack_time_t) (1.6 * frames * 1.0e6 / jack_get_sample_rate (me.client));

            while (jack_get_time() < until) {}
        }

        return 0;
    }

    const int spacing;
    int cycles = 0; // process thread
    // Room reserved beforehand: the process thread never allocates.
    std::vector<jack_nframes_t> overrunFrames = std::vector<jack_nframes_t> (4096);
    std::atomic<size_t> overrunCount { 0 };
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
};

/** The engine as the device's callback, as the main component runs it. */
struct EngineCallback final : public juce::AudioIODeviceCallback
{
    explicit EngineCallback (AudioEngine& e) : engine (e) {}

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        engine.processBlock (inputs, numInputs, outputs, numOutputs, numSamples);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        engine.prepare (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
    }

    void audioDeviceStopped() override {}

    AudioEngine& engine;
};

/** A project at 120 bpm (960 ticks a second) whose note lane holds `count` notes named
    0, 1, 2, ... starting `spacingTicks` apart from `firstTick`, each sending its name
    as "/cue" to OSC output slot 0 when it starts. */
inline juce::ValueTree cueProject (int count, int firstTick, int spacingTicks)
{
    juce::ValueTree lane (IDs::noteTrackNode, { { IDs::name, "Cues" } });
    juce::ValueTree triggers (IDs::triggersNode);
    triggers.appendChild (juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, 2 }, { IDs::triggerMoment, 1 },
                                                                 { IDs::oscMessage, "/cue, s,$notename" },
                                                                 { IDs::oscOutputIndex, 0 }, { IDs::oscOutputId, 0 } }),
                          nullptr);
    lane.appendChild (triggers, nullptr);

    juce::ValueTree sets (IDs::contentSets);
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });

    for (int i = 0; i < count; ++i)
        set.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::startTicks, firstTick + i * spacingTicks },
                                                           { IDs::durationTick, 48 }, { IDs::name, juce::String (i) } }),
                         nullptr);

    sets.appendChild (set, nullptr);
    lane.appendChild (sets, nullptr);

    juce::ValueTree tempo (IDs::tempoTrackNode);
    juce::ValueTree tempoSets (IDs::contentSets);
    juce::ValueTree tempoSet (IDs::contentSet, { { IDs::setIndex, 0 } });
    tempoSet.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 120.0 }, { IDs::startTicks, 0 } }), nullptr);
    tempoSets.appendChild (tempoSet, nullptr);
    tempo.appendChild (tempoSets, nullptr);

    juce::ValueTree special (IDs::specialTracksNode);
    special.appendChild (tempo, nullptr);
    juce::ValueTree regular (IDs::regularTracksNode);
    regular.appendChild (lane, nullptr);
    juce::ValueTree timeline (IDs::timelineNode);
    timeline.appendChild (special, nullptr);
    timeline.appendChild (regular, nullptr);
    juce::ValueTree root ("masterNode");
    root.appendChild (timeline, nullptr);
    return root;
}

/** Runs the lanes' and items' pending updates, then publishes the lane list. */
inline void settle (MainTimeline& timeline)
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

inline double medianOf (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? std::nan ("") : values[values.size() / 2];
}

/** The program's JACK device on the server `serverName` (asynchronous: it does not wait
    for late clients), its input fed by an OverrunningClient, playing `cueCount` cues
    100 ms apart from 0.5 s, each an OSC message to a receiver that notes its arrival on
    the server's frame clock. From the tenth cue on the other client overruns until the
    program's client has lost `wantedLosses` cycles, then runs on normally.
    `waitUntil (done, timeoutMs)` runs the message loop until `done` or the time is up
    and tells which. */
struct LostCyclesPlay
{
    static constexpr int cueCount = 120, firstTick = 480, spacingTicks = 96;
    static constexpr std::uint64_t wantedLosses = 20;
    using WaitUntil = std::function<bool (const std::function<bool()>&, int)>;

    explicit LostCyclesPlay (const juce::String& serverName) : overrunner (serverName, 8) {}

    /** Plays the cues; why it could not, or empty. */
    juce::String run (const WaitUntil& waitUntil)
    {
        if (! overrunner.activate())
            return "the overrunning client did not start";

        baseFrame = overrunner.frameNow();
        receiver = std::make_unique<testing_support::TimestampedOscReceiver> (cueCount, [this] (double realtimeMs)
        {
            return overrunner.framesMsAt (realtimeMs, baseFrame);
        });

        if (receiver->getPort() == 0)
            return "no receiver socket";

        OscOutputTable::Slots slots;
        slots[0].host = "127.0.0.1";
        slots[0].port = (std::uint16_t) receiver->getPort();
        oscOutputTable.publish (slots);
        settle (timeline);
        auto& eventThread = timeline.getEventThread();
        engine.connect (engine_test::withProcessWideRecords ({ &timeline.getSetList(), &eventThread.target, &timeline.jumpFlag,
                                                               &timeline.playback.trackListPublication }));
        EngineCallback callback (engine);
        juce::String error;

        {
            std::unique_ptr<juce::AudioIODeviceType> type { JackAudio::createDeviceType() };
            type->scanForDevices();
            // Its input comes from the overrunning client: the program's client runs after it.
            std::unique_ptr<juce::AudioIODevice> device { type->createDevice ("system", "overrunner") };
            juce::BigInteger inputs, outputs;
            inputs.setBit (0);
            outputs.setRange (0, 2, true);
            error = device == nullptr ? juce::String ("no JACK device") : device->open (inputs, outputs, 48000.0, 512);

            if (error.isEmpty())
            {
                device->start (&callback);
                activeTransportSource = &engine.ownTransportSource;
                playedSetIndex = 0;
                transportState = 0;
                engine.engineReady.store (true);

                if (! waitUntil ([this] { sampleLead (receiver->arrivalMs (0) >= 0.0, leadsBefore);
                                          return receiver->arrivalMs (9) >= 0.0; }, 20000))
                    error = "the first ten cues did not come";

                overrunner.overrunning = true;
                if (error.isEmpty() && ! waitUntil ([this] { return engine.getNumLostCycles() >= wantedLosses; }, 30000))
                    error = "the overruns lost the program's client too few cycles";
                overrunner.overrunning = false;
                overrunsEndedInTime = receiver->arrivalMs (cueCount - 10) < 0.0;

                if (error.isEmpty() && ! waitUntil ([this] { sampleLead (receiver->arrivalMs (cueCount - 10) >= 0.0, leadsAfter);
                                                             return receiver->arrivalMs (cueCount - 1) >= 0.0; }, 30000))
                    error = "the last cue did not come";

                transportState = 1;
                device->stop();
                device->close();
            }
        }

        activeTransportSource = nullptr;
        oscOutputTable.publish (OscOutputTable::Slots {});
        receiver->stop();
        return error;
    }

    /** Each cue's arrival minus its plan on the server's frame clock (NaN when it did
        not come), less the median of the ten before the overruns: 0 is on plan. */
    std::vector<double> errorsFromPlan() const
    {
        std::vector<double> positions;
        for (int i = 0; i < cueCount; ++i)
            positions.push_back ((firstTick + i * spacingTicks) / 960.0);

        auto offsets = receiver->offsetsFromPlan (positions);
        std::vector<double> before;

        for (int i = 0; i < 10; ++i)
            if (! std::isnan (offsets[(size_t) i]))
                before.push_back (offsets[(size_t) i]);

        const auto plan = medianOf (before);

        for (auto& o : offsets)
            o -= plan;

        return offsets;
    }

    /** Whether each cue was due while the other client held a cycle up: from the start
        of a cycle it overran, through its 1.6 periods and the period after (the cycle
        whose callback its overrun delayed or took), on the server's frame clock. The
        program's callback hands nothing over then, and the event thread follows the
        clock at most one block past the block handed over before. */
    std::vector<bool> cuesDueInOverruns() const
    {
        constexpr double periodMs = 512 * 1000.0 / 48000.0;
        const auto errors = errorsFromPlan();
        const auto offsets = receiver->offsetsFromPlan (std::vector<double> ((size_t) cueCount, 0.0));
        const auto overruns = overrunner.overrunCycles();
        std::vector<bool> during;

        for (int i = 0; i < cueCount; ++i)
        {
            // Arrival less the cue's error: its plan on the frame clock.
            const auto planMs = offsets[(size_t) i] - errors[(size_t) i];
            bool in = false;

            for (const auto frame : overruns)
            {
                const auto startMs = JackFrames::between (baseFrame, frame) * 1000.0 / 48000.0;
                in = in || (planMs >= startMs && planMs < startMs + 2.6 * periodMs);
            }

            during.push_back (in);
        }

        return during;
    }

    /** How many frames the show's position was ahead of the server's frame clock
        while the last ten cues came, less as many while the first ten came: what the
        losses moved the position off the frame clock, read on no clock but the
        server's counter. A cycle counted lost that the server ran after all moves it
        512 frames ahead, one not counted 512 behind; a server whose wakes come late
        moves neither. */
    std::int64_t strayedFrames() const
    {
        const auto strayed = medianOf (leadsAfter) - medianOf (leadsBefore);
        return std::isnan (strayed) ? 0 : std::llround (strayed);
    }

    /** The median of the last ten cues' errors: how far the losses moved the show. */
    double strayedMs() const
    {
        const auto errors = errorsFromPlan();
        std::vector<double> after;

        for (int i = cueCount - 10; i < cueCount; ++i)
            if (! std::isnan (errors[(size_t) i]))
                after.push_back (errors[(size_t) i]);

        return medianOf (after);
    }

    /** While `wanted`, notes the position's lead over the server's frame clock. The
        program's callback may not have run yet in the cycle the server began last (the
        lead is then a block short): most looks come after it, and the median is taken. */
    void sampleLead (bool wanted, std::vector<double>& leads)
    {
        if (! wanted)
            return;
        const auto frame = overrunner.cycleFrame();
        const auto positionFrames = std::llround (engine.playPositionSeconds.load() * 48000.0);
        leads.push_back ((double) (positionFrames - JackFrames::between (baseFrame, frame)));
    }

    OverrunningClient overrunner;
    std::vector<double> leadsBefore, leadsAfter;
    /** The server's frame the receiver's clock counts from. */
    jack_nframes_t baseFrame = 0;
    std::unique_ptr<testing_support::TimestampedOscReceiver> receiver;
    MainTimeline timeline { nullptr, cueProject (cueCount, firstTick, spacingTicks), nullptr, transportState, true };
    AudioEngine engine;
    /** The overruns ended before the last ten cues came. */
    bool overrunsEndedInTime = false;
};
} // namespace jack_lost_cycles
