// The real audio engine and event thread playing a timeline on a JACK server of the
// run's own (jackd's dummy back-end, opened through JUCE's JACK device type), with
// the engine's block clock noted block by block: what the timing benchmarks measure
// their events against.

#pragma once

#include "jack/JackLostCycles.h"
#include "jack/JackTestServer.h"
#include "process/ProcessWideState.h"
#include "engine/AudioEngine.h"
#include "engine/EngineRecords.h"
#include "jack/JackAudioDevice.h"
#include "timeline/MainTimeline.h"
#include "tracks/ItemLaneTrack.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace jack_timing
{
constexpr double counterRange = 4294967296.0; // the millisecond counter wraps here

/** The millisecond counter the engine's block clock runs on, with its fraction. */
inline double counterMs() noexcept { return std::fmod (juce::Time::getMillisecondCounterHiRes(), counterRange); }

/** A difference of millisecond-counter values brought into [-2^31, 2^31). */
inline double counterDifference (double a, double b) noexcept
{
    auto d = a - b;

    if (d >= counterRange / 2)
        d -= counterRange;
    else if (d < -counterRange / 2)
        d += counterRange;

    return d;
}

inline double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::llround (fraction * (double) (values.size() - 1));
    return values[index];
}

/** Runs every pending update of the lanes and their items, then publishes the lane list. */
using jack_lost_cycles::settle;

/** The engine as the device's callback, as the main component runs it. Each block
    the engine played is noted (into room reserved beforehand: the callback never
    allocates): its span on the block clock, its span of positions and the counter's
    value when the callback came, and the stamp the engine gave it. */
class BlockClockRecorder final : public juce::AudioIODeviceCallback
{
public:
    struct Block
    {
        double clockStartMs, clockEndMs, firstPosition, endPosition, callbackMs;
        /** The block's stamp in the timing slot the engine handed over: the device
            cycle's first frame where the device tells it, else the callback's entry. */
        double handOverMs;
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
            const auto handOver = std::fmod (engine.timingSlots[engine.timingSlotIndex].load().timeMsHiRes, counterRange);
            blocks[n] = { clockStart, engine.blockEndMs.load(), first, endPosition, callbackMs, handOver };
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

/** The block that played position `t` and the block clock's time of reaching it
    (start + distance from its first position, across the clock's span of the
    block); none when no noted block played it. */
struct DueTime
{
    BlockClockRecorder::Block block;
    double dueMs;
};

inline std::optional<DueTime> dueTimeOf (const std::vector<BlockClockRecorder::Block>& blocks, double t)
{
    const auto block = std::upper_bound (blocks.begin(), blocks.end(), t,
                                         [] (double s, const BlockClockRecorder::Block& b) { return s < b.firstPosition; });

    if (block == blocks.begin() || t >= std::prev (block)->endPosition)
        return std::nullopt;

    const auto& b = *std::prev (block);
    const auto span = counterDifference (b.clockEndMs, b.clockStartMs);
    return DueTime { b, b.clockStartMs + (t - b.firstPosition) / (b.endPosition - b.firstPosition) * span };
}

/** The JACK device "system" of the server JACK_DEFAULT_SERVER names, open on its first
    two playback ports and running `callback`. Empty `error` when it runs. With
    `deviceClock`, the program's own device type, which tells the engine each cycle's
    time and lost cycles; without, JUCE's, which tells nothing: the engine then counts
    blocks and stamps them at the callback, as it did for every device before it
    followed the server's clock. */
struct JackDevice
{
    explicit JackDevice (juce::AudioIODeviceCallback& callback, bool deviceClock = true)
    {
        if (deviceClock)
            type = JackAudio::createDeviceType();
        else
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

/** One play of `timeline` from 0 s to `endSeconds` on a JACK server of its own at
    `frames` a period, the engine driving the timeline's event thread (on the server's
    clock with `deviceClock`, see JackDevice). */
struct JackPlay
{
    juce::String error;
    std::vector<BlockClockRecorder::Block> blocks;
    int deviceBlockSize = 0;
    /** The event loop's measured period over the play, ms. */
    double loopPeriodMs = 0.0;

    /** `whilePlaying` is called about every 10 ms on the calling thread while the
        position runs (and `beforePlaying` once, when the device runs its blocks). */
    JackPlay (MainTimeline& timeline, int frames, double endSeconds, const std::function<void()>& whilePlaying = {},
              const std::function<void()>& beforePlaying = {}, bool deviceClock = true)
    {
        // A server of this run's own at the block size asked for; ended (and its entry in
        // JACK's registry of 8 servers per user freed) when the run is over.
        testing_support::JackTestServer server (frames);

        if (! server.start())
        {
            error = server.error;
            return;
        }

        ::setenv ("JACK_DEFAULT_SERVER", server.name.toRawUTF8(), 1);

        auto& eventThread = timeline.getEventThread();
        AudioEngine engine;
        engine.connect (engine_test::withProcessWideRecords ({ &timeline.getSetList(), &eventThread.target, &timeline.jumpFlag,
                                                               &timeline.playback.trackListPublication }));
        BlockClockRecorder recorder (engine, (size_t) ((endSeconds + 2.0) * 48000.0 / frames) + 64);
        double elapsedMs = 0.0;
        std::uint64_t passes = 0;

        {
            JackDevice jack (recorder, deviceClock);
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
                if (beforePlaying)
                    beforePlaying();

                deviceBlockSize = jack.device->getCurrentBufferSizeSamples();
                activeTransportSource = &engine.ownTransportSource;
                playedSetIndex = 0;
                transportState = 0;
                const auto passesBefore = eventThread.getPassCount();
                const auto startMs = counterMs();
                engine.engineReady.store (true, std::memory_order_release);

                // Played at the device's pace.
                const auto playStart = juce::Time::getMillisecondCounter();
                const auto limitMs = (juce::uint32) (endSeconds * 1000.0 * 2.0) + 5000;

                while (engine.playPositionSeconds.load() < endSeconds)
                {
                    if (juce::Time::getMillisecondCounter() - playStart > limitMs)
                    {
                        error = "the JACK device stopped running blocks";
                        break;
                    }

                    if (whilePlaying)
                        whilePlaying();

                    juce::Thread::sleep (10);
                }

                elapsedMs = counterDifference (counterMs(), startMs);
                passes = eventThread.getPassCount() - passesBefore;
                transportState = 1;
                juce::Thread::sleep (20);
            }
        }

        activeTransportSource = nullptr;
        ::unsetenv ("JACK_DEFAULT_SERVER");
        blocks = recorder.played();
        loopPeriodMs = passes > 0 ? elapsedMs / (double) passes : 0.0;
    }
};
} // namespace jack_timing
