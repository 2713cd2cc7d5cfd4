// The real program chasing LTC, measured from outside on JACK's frame clock: a JACK
// client plays libltc's 25 fps LTC from 01:00:10:00 into the program's first input,
// and another records the program's first output, where an audio lane plays a clip
// whose every sample tells its own index. A recorded sample names the play position
// of the frame it was played in; the LTC client knows which LTC sample it played in
// that frame. Both run on the program's own JACK server, one that runs every cycle
// through all its clients before the next.

#include "EndToEndSupport.h"
#include "LtcSignal.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <jack/jack.h>
#include <ltc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <vector>

// A named namespace: the test files are compiled together, and so are their helpers.
namespace ltc_chase_on_jack
{
using e2e::AppProcess;

constexpr int timeoutMs = 20000;
constexpr double sampleRate = 48000.0;
/** The set's timecode starts at 01:00:00:00; the LTC at 01:00:10:00, 10 s into it. */
constexpr double ltcStartSeconds = 10.0;
constexpr double ltcSeconds = 5.0;
constexpr int clipSamples = 20 * 48000;
/** Clip sample k holds k + 1 in 24 bits: the value names the sample exactly. */
constexpr double clipStep = 1.0 / 8388608.0;

/** One JACK cycle as a client saw it: the frame clock at its start and the client's
    sample count then. */
struct Cycle
{
    jack_nframes_t frame = 0;
    std::int64_t samples = 0;
};

/** A JACK client of its own on the test's server. Its process callback writes into
    room made before it starts: it neither allocates nor waits. */
class OwnClient
{
public:
    OwnClient (const juce::String& serverName, const char* name, const char* portName, unsigned long portFlags, size_t maxCycles)
        : cycles (maxCycles)
    {
        jack_status_t status {};
        client = jack_client_open (name, (jack_options_t) (JackNoStartServer | JackServerName), &status, serverName.toRawUTF8());
        if (client == nullptr)
            return;

        port = jack_port_register (client, portName, JACK_DEFAULT_AUDIO_TYPE, portFlags, 0);
        jack_set_process_callback (client, processCallback, this);
    }

    virtual ~OwnClient() { close(); }

    /** Activates the client and connects its port to the other clients' ports that
        match `pattern` (JACK's regular expression, `flags` their direction); true
        when one was connected. */
    bool activateAndConnect (const char* pattern, unsigned long flags)
    {
        if (client == nullptr || port == nullptr || jack_activate (client) != 0)
            return false;

        int connected = 0;

        if (const char** others = jack_get_ports (client, pattern, JACK_DEFAULT_AUDIO_TYPE, flags))
        {
            for (auto** other = others; *other != nullptr; ++other)
            {
                const auto* own = jack_port_name (port);
                connected += ((flags & JackPortIsInput) != 0 ? jack_connect (client, own, *other)
                                                            : jack_connect (client, *other, own)) == 0 ? 1 : 0;
            }

            jack_free (others);
        }

        return connected > 0;
    }

    /** The cycles run so far; read once the callback has stopped writing them. */
    std::vector<Cycle> takenCycles() const
    {
        return { cycles.begin(), cycles.begin() + (std::ptrdiff_t) cycleCount.load() };
    }

protected:
    /** Ends the callbacks: called by the derived client's destructor, before the
        callback's override goes. */
    void close()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
            client = nullptr;
        }
    }

    /** One cycle of `frames` samples in `buffer`; returns the client's sample count
        for the cycle's record (or -1 to leave the cycle out). */
    virtual std::int64_t process (float* buffer, jack_nframes_t frames) = 0;

private:
    static int processCallback (jack_nframes_t frames, void* self)
    {
        auto& own = *static_cast<OwnClient*> (self);
        auto* buffer = static_cast<float*> (jack_port_get_buffer (own.port, frames));
        const auto frame = jack_last_frame_time (own.client);
        const auto samples = own.process (buffer, frames);
        const auto index = own.cycleCount.load();

        if (samples >= 0 && index < own.cycles.size())
        {
            own.cycles[index] = { frame, samples };
            own.cycleCount.store (index + 1);
        }

        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::vector<Cycle> cycles;
    std::atomic<size_t> cycleCount { 0 };
};

/** Plays libltc's LTC at 25 fps from 01:00:10:00, made before the client starts, from
    the start of a cycle on; each cycle it played in is recorded with the LTC sample
    it began with. */
class LtcPlayer final : public OwnClient
{
public:
    explicit LtcPlayer (const juce::String& serverName)
        : OwnClient (serverName, "ltc-player", "out", JackPortIsOutput, 4096)
    {
        SMPTETimecode start {};
        start.hours = 1;
        start.secs = 10;
        samples = e2e::encodeLtc25 (sampleRate, start, ltcSeconds);
    }

    ~LtcPlayer() override { close(); }

    void play() { playing.store (true); }
    bool hasFinished() const { return position.load() >= samples.size(); }
    /** The LTC's length in samples: libltc makes 1920 a frame at 48 kHz. */
    size_t length() const { return samples.size(); }

private:
    std::int64_t process (float* out, jack_nframes_t frames) override
    {
        if (! playing.load() || position.load() >= samples.size())
        {
            std::fill (out, out + frames, 0.0f);
            return -1;
        }

        const auto first = position.load();
        auto at = first;

        for (jack_nframes_t i = 0; i < frames; ++i)
            out[i] = at < samples.size() ? samples[at++] : 0.0f;

        position.store (at);
        return (std::int64_t) first;
    }

    std::vector<float> samples;
    std::atomic<bool> playing { false };
    std::atomic<size_t> position { 0 };
};

/** Records what reaches its input, every cycle, into room for 60 s. */
class Recorder final : public OwnClient
{
public:
    explicit Recorder (const juce::String& serverName)
        : OwnClient (serverName, "position-probe", "in", JackPortIsInput, maxCycles), recorded ((size_t) maxCycles * 512)
    {
    }

    ~Recorder() override { close(); }

    /** The recording from the sample count a cycle was recorded with. */
    const float* samplesFrom (std::int64_t start) const { return recorded.data() + start; }

private:
    static constexpr int maxCycles = 60 * 48000 / 512;

    std::int64_t process (float* in, jack_nframes_t frames) override
    {
        if (frames != 512 || written + 512 > recorded.size())
            return -1;

        std::copy (in, in + frames, recorded.begin() + (std::ptrdiff_t) written);
        written += frames;
        return (std::int64_t) (written - frames);
    }

    std::vector<float> recorded;
    size_t written = 0; // the callback's own
};

/** A project of one set whose timecode starts at 01:00:00:00, following LTC at 25 fps
    on the first input, and an audio lane on "Mono 1" playing `clip` from the set's start. */
juce::ValueTree chasingProject (const juce::File& clip)
{
    juce::ValueTree root (IDs::masterNode, { { IDs::projectName, "Chase" }, { IDs::quelvoVersion, "1.5.1" },
                                             { IDs::quelvoMinVersion, "1.5.0" } });
    root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);
    root.appendChild (juce::ValueTree (IDs::externalSync, { { IDs::preRoll, 0.3 }, { IDs::afterRoll, 0.3 },
                                                             { IDs::ltcEnabled, true }, { IDs::ltcFpsIndex, 2 },
                                                             { IDs::audioInput, "capture_1" } }),
                      nullptr);

    juce::ValueTree timeline (IDs::timelineNode);
    juce::ValueTree sets (IDs::masterSets, { { IDs::selectedSetIndex, 0 } });
    sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 0 }, { IDs::name, "Show" }, { IDs::timecodeStart, 3600 } }),
                      nullptr);
    timeline.appendChild (sets, nullptr);

    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
    set.appendChild (juce::ValueTree (IDs::audioFileNode, { { IDs::startTicks, 0 }, { IDs::filePath, clip.getFullPathName() } }), nullptr);
    juce::ValueTree contentSets (IDs::contentSets);
    contentSets.appendChild (set, nullptr);
    juce::ValueTree lane (IDs::audioTrackNode, { { IDs::name, "Probe" }, { IDs::audioOutput, "Mono 1" } });
    lane.appendChild (contentSets, nullptr);
    timeline.getOrCreateChildWithName (IDs::regularTracksNode, nullptr).appendChild (lane, nullptr);

    root.appendChild (timeline, nullptr);
    return root;
}

/** Writes the 24-bit clip whose sample k holds k + 1. */
bool writeIndexClip (const juce::File& file)
{
    file.deleteFile();
    juce::WavAudioFormat format;
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, 1, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();

    // Whole numbers, left-justified in 32 bits as the writer takes them: no rounding.
    std::vector<int> values ((size_t) clipSamples);
    for (int k = 0; k < clipSamples; ++k)
        values[(size_t) k] = (k + 1) * 256;

    const int* channels[] = { values.data(), nullptr };
    return writer->write (channels, clipSamples);
}

/** The clip sample a recorded value holds, or -1 for silence or anything else. */
std::int64_t clipIndexOf (float value)
{
    const auto k = std::llround (value / clipStep) - 1;
    return k >= 0 && k < clipSamples && std::abs (value / clipStep - (double) (k + 1)) < 0.25 ? k : -1;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

class LtcChaseOnJack : public e2e::EndToEndOnSynchronousJack
{
};

//==============================================================================
// Locked to the LTC, the program plays each JACK cycle from the LTC's time at that
// cycle's first sample: every cycle the clip is heard in, from the lock until the LTC
// ends, lies within half a frame (20 ms) of the LTC. Without variable speed, as the
// panel starts: the position runs at rate 1 from where the hand-over put it.
TEST_F (LtcChaseOnJack, ThePlayPositionAfterLockStaysWithinHalfAFrameOfTheLtc)
{
    const auto clip = home.getChildFile ("index.wav");
    ASSERT_TRUE (writeIndexClip (clip));

    const auto project = chasingProject (clip);
    const auto file = home.getChildFile ("Documents/Quelvo/Projects/Chase/Chase.qvp");
    file.getParentDirectory().createDirectory();
    {
        juce::FileOutputStream out (file);
        project.writeToStream (out);
    }

    AppProcess app (home, {}, file.getFullPathName(), environment());
    ASSERT_TRUE (app.waitForProject());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("sync") == "ok 3 own -1"; }, timeoutMs))
        << "chase on, nothing followed: " << app.send ("sync");

    Recorder recorder (server->name);
    ASSERT_TRUE (recorder.activateAndConnect ("^Quelvo Director:Mono 1$", JackPortIsOutput)) << "the recorder takes the program's first output";
    LtcPlayer player (server->name);
    ASSERT_TRUE (player.activateAndConnect ("^Quelvo Director:capture_1$", JackPortIsInput)) << "the LTC reaches the program's first input";
    player.play();

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("sync") == "ok 1 ltc -1"; }, timeoutMs))
        << "the LTC is locked and followed: " << app.send ("sync");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return player.hasFinished(); }, timeoutMs));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("sync") == "ok 3 own -1"; }, timeoutMs))
        << "lost after the post-roll: " << app.send ("sync");

    // The cycles taken are whole: the callbacks only add cycles after them.
    const auto played = player.takenCycles();
    const auto heard = recorder.takenCycles();

    std::vector<double> offsetsMs;
    int cyclesAfterLock = 0;

    for (size_t c = 0; c < heard.size(); ++c)
    {
        // The LTC cycle of the same frame.
        const auto ltc = std::find_if (played.begin(), played.end(), [&] (const Cycle& p) { return p.frame == heard[c].frame; });
        if (ltc == played.end() || ltc->samples + 512 > (std::int64_t) player.length())
            continue;

        const auto first = clipIndexOf (recorder.samplesFrom (heard[c].samples)[0]);
        if (first < 0)
            continue; // before the lock (stopped), or a cycle the clip's player refilled

        ++cyclesAfterLock;
        const auto positionSeconds = (double) first / sampleRate;
        const auto ltcSecondsAtCycle = ltcStartSeconds + (double) ltc->samples / sampleRate;
        offsetsMs.push_back ((positionSeconds - ltcSecondsAtCycle) * 1000.0);
    }

    // The lock comes after the 0.3 s pre-roll: most of the 5 s are followed.
    ASSERT_GE (cyclesAfterLock, 200) << "cycles heard while the LTC played";

    const auto [least, most] = std::minmax_element (offsetsMs.begin(), offsetsMs.end());
    std::cout << "play position less LTC over " << offsetsMs.size() << " cycles, ms: min " << *least << " median "
              << median (offsetsMs) << " max " << *most << std::endl;

    EXPECT_LT (std::max (std::abs (*least), std::abs (*most)), 20.0) << "the reading furthest from the LTC, ms";

    ASSERT_TRUE (app.quit());
}
} // namespace ltc_chase_on_jack
