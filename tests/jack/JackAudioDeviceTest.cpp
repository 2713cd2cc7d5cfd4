// The program's JACK device: its port names (the names the program shows, made valid
// and unique), its MIDI output and input on a real JACK server, a timecode lane's
// MIDI timecode through that output, and cues that keep to the server's frame clock
// across lost cycles.

#include "JackLostCycles.h"
#include "JackTestServer.h"

#include "engine/AudioEngine.h"
#include "engine/EngineRecords.h"
#include "jack/JackAudioDevice.h"
#include "jack/JackFrames.h"
#include "jack/JackMidiInput.h"
#include "jack/JackMidiOutput.h"
#include "process/ProcessWideState.h"
#include "engine/MidiOutputPortFactory.h"
#include "engine/MidiOutputSet.h"
#include "engine/MidiInputPorts.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "preferences/OscOutputTable.h"
#include "preferences/MidiDeviceLists.h"
#include "preferences/MidiPreferences.h"
#include "support/TestSupport.h"
#include "support/OfflineMidiTriggers.h"
#include "support/TimestampedOscReceiver.h"
#include "timeline/TriggerLog.h"
#include "tracks/TimecodeTestFixture.h"
#include "triggers/MidiInputTriggerRegistry.h"
#include "tracks/ItemLaneTrack.h"
#include "triggers/MidiRemoteInput.h"

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

TEST (JackAudioDevice, PortNamesAreTheChannelNamesMadeValidAndUnique)
{
    const juce::String tooLong = juce::String::repeatedString ("x", jack_port_name_size() + 10);

    struct Case { juce::StringArray channels; juce::StringArray ports; };
    const Case cases[] = {
        { { "capture_1", "capture_2" },   { "capture_1", "capture_2" } },
        { { "Mic:L", " Mic R " },         { "Mic-L", "Mic R" } },           // no ':' in a port's own name
        { { "In", "In", "In" },           { "In", "In 2", "In 3" } },
        { { "", "  ", "b" },              { "in_1", "in_2", "b" } },        // nothing usable: a stable name
    };

    for (const auto& c : cases)
        EXPECT_EQ (JackAudio::portNamesFor (c.channels, "in_"), c.ports) << c.channels.joinIntoString ("|");

    // A name longer than JACK takes beside the client's name is cut, and stays unique.
    const auto cut = JackAudio::portNamesFor ({ tooLong, tooLong }, "in_");
    ASSERT_EQ (cut.size(), 2);
    EXPECT_LT (cut[0].getNumBytesAsUTF8() + std::strlen (JackAudio::clientName) + 1, (size_t) jack_port_name_size());
    EXPECT_LT (cut[1].getNumBytesAsUTF8() + std::strlen (JackAudio::clientName) + 1, (size_t) jack_port_name_size());
    EXPECT_NE (cut[0], cut[1]);

    EXPECT_EQ (JackAudio::outputPortName (0), "Mono 1");
    EXPECT_EQ (JackAudio::outputPortName (11), "Mono 12");
}

//==============================================================================
// The MIDI output on a real JACK server of the test's own (one that runs every cycle
// through all its clients, so that the program's client and the recorder below share
// each cycle's clock): a recorder client takes "Quelvo Director:MIDI out", and every
// note sent reaches it once, in order, at the frame of the cycle it was sent on, one
// cycle later.
namespace jack_midi_output
{
constexpr int notes = 24;

/** A JACK client of the test's own with one MIDI port ("in" or "out") on server
    `serverName`, whose process callback (given `this`) runs each cycle once it is
    activated. A subclass closes it in its destructor, before its own members go. */
class MidiPortClient
{
public:
    MidiPortClient (const juce::String& serverName, const char* clientName, bool isInput, JackProcessCallback process)
        : input (isInput)
    {
        jack_status_t status {};
        client = jack_client_open (clientName, (jack_options_t) (JackNoStartServer | JackServerName), &status,
                                   serverName.toRawUTF8());
        if (client == nullptr)
            return;

        port = jack_port_register (client, input ? "in" : "out", JACK_DEFAULT_MIDI_TYPE,
                                   input ? JackPortIsInput : JackPortIsOutput, 0);
        jack_set_process_callback (client, process, this);
    }

    ~MidiPortClient() { close(); }

    /** Activates the client and connects its port with `other`, the port it reads
        from or plays into. */
    bool activateAndConnect (const char* other)
    {
        if (client == nullptr || port == nullptr || jack_activate (client) != 0)
            return false;

        const auto* own = jack_port_name (port);
        return (input ? jack_connect (client, other, own) : jack_connect (client, own, other)) == 0;
    }

protected:
    void close()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
            client = nullptr;
        }
    }

    template <typename Client>
    static Client& from (void* self) { return static_cast<Client&> (*static_cast<MidiPortClient*> (self)); }

    const bool input;
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
};

/** Reads the MIDI it is connected to in its process callback, into room made before
    it starts: for each note, where it came in the cycle and where the note's sending
    time falls one cycle later, on this cycle's clock. */
class MidiRecorder final : public MidiPortClient
{
public:
    struct Received
    {
        int note = -1;
        jack_nframes_t offset = 0;
        juce::int64 dueOffset = 0;
    };

    explicit MidiRecorder (const juce::String& serverName)
        : MidiPortClient (serverName, "midi-recorder", true, process)
    {
    }

    ~MidiRecorder() { close(); }

    /** An event other than the timed notes: its first two bytes, its offset in its
        cycle, and the time on JACK's clock of its frame one cycle earlier (when it
        was sent). */
    struct Other
    {
        int size = 0;
        juce::uint8 bytes[2] {};
        jack_nframes_t offset = 0;
        juce::int64 sentMicros = 0;
    };

    std::array<std::atomic<juce::int64>, notes> sentMicros {};
    std::array<Received, notes> received {};
    std::atomic<int> count { 0 };
    /** Events other than the timed notes: how many, the last one's three bytes, and
        the first ones. */
    std::atomic<int> others { 0 };
    std::atomic<juce::uint32> lastOther { 0 };
    std::array<Other, 64> firstOthers {};

private:
    static int process (jack_nframes_t frames, void* self)
    {
        auto& recorder = from<MidiRecorder> (self);
        auto* buffer = jack_port_get_buffer (recorder.port, frames);
        const auto cycleStart = (juce::int64) jack_last_frame_time (recorder.client);

        for (uint32_t i = 0; i < jack_midi_get_event_count (buffer); ++i)
        {
            jack_midi_event_t event {};
            const auto index = recorder.count.load();

            if (jack_midi_event_get (&event, buffer, i) != 0)
                continue;

            if (event.size != 3 || event.buffer[0] != 0x90 || event.buffer[1] >= notes || index >= notes)
            {
                recorder.lastOther.store (event.size == 3 ? (juce::uint32) (event.buffer[0] << 16 | event.buffer[1] << 8 | event.buffer[2]) : 0u);
                const auto other = recorder.others.load();
                if (other < (int) recorder.firstOthers.size())
                {
                    auto& kept = recorder.firstOthers[(size_t) other];
                    kept.size = (int) event.size;
                    std::memcpy (kept.bytes, event.buffer, std::min<size_t> (event.size, 2));
                    kept.offset = event.time;
                    kept.sentMicros = (juce::int64) jack_frames_to_time (recorder.client, (jack_nframes_t) (cycleStart + event.time - frames));
                }
                recorder.others.store (other + 1);
                continue;
            }

            const int note = event.buffer[1];
            const auto sentFrame = (juce::int64) jack_time_to_frames (recorder.client, (jack_time_t) recorder.sentMicros[(size_t) note].load());
            recorder.received[(size_t) index] = { note, event.time, sentFrame + (juce::int64) frames - cycleStart };
            recorder.count.store (index + 1);
        }

        return 0;
    }
};

/** Plays silence: the device runs its cycles. */
struct SilentCallback : public juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int i = 0; i < numOutputs; ++i)
            juce::FloatVectorOperations::clear (outputs[i], numSamples);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

/** A JACK server of the test's own that runs every cycle through all its clients
    (jackd -S), made the default server from start() until the object goes. */
class OwnDefaultServer
{
public:
    explicit OwnDefaultServer (int framesPerPeriod = 512) : server (framesPerPeriod) { server.synchronous = true; }

    ~OwnDefaultServer()
    {
        if (madeDefault)
            ::setenv ("JACK_DEFAULT_SERVER", previousServer.toRawUTF8(), 1);
    }

    /** Starts it and makes it the default; why it did not start, or empty. */
    juce::String start()
    {
        if (! testing_support::JackTestServer::findJackd().existsAsFile())
            return "jackd is not installed (jackd2, scripts/install-deps.sh)";
        if (! server.start())
            return server.error;

        previousServer = juce::SystemStats::getEnvironmentVariable ("JACK_DEFAULT_SERVER", {});
        ::setenv ("JACK_DEFAULT_SERVER", server.name.toRawUTF8(), 1);
        madeDefault = true;
        return {};
    }

    testing_support::JackTestServer server;

private:
    juce::String previousServer;
    bool madeDefault = false;
};

/** The program's JACK device on the default server, its two outputs open at
    `framesPerPeriod` a cycle, playing silence; closed by close() or with the object. */
struct SilentJackDevice
{
    explicit SilentJackDevice (int framesPerPeriod)
    {
        type->scanForDevices();
        device.reset (type->createDevice ("system", "system"));
        if (device == nullptr)
        {
            error = "no JACK device";
            return;
        }

        juce::BigInteger outputs;
        outputs.setRange (0, 2, true);
        error = device->open ({}, outputs, 48000.0, framesPerPeriod);
        if (error.isEmpty())
            device->start (&silence);
    }

    ~SilentJackDevice() { close(); }

    void close()
    {
        if (device != nullptr)
        {
            device->stop();
            device->close();
        }
    }

    std::unique_ptr<juce::AudioIODeviceType> type { JackAudio::createDeviceType() };
    SilentCallback silence;
    std::unique_ptr<juce::AudioIODevice> device;
    juce::String error;
};
} // namespace jack_midi_output

TEST (JackAudioDeviceOnJack, MidiSentOnTheOutputReachesTheServerAtItsFrameOneCycleLater)
{
    using namespace jack_midi_output;

    OwnDefaultServer own;
    ASSERT_EQ (own.start(), juce::String());

    {
        EXPECT_FALSE (JackMidi::OutputQueue::get().isAttached()) << "no JACK device open: nothing offered";

        SilentJackDevice jack (512);
        ASSERT_EQ (jack.error, juce::String());

        // Offered to the MIDI page, and opened by its identifier as any device.
        const auto offered = midiDeviceLists().outputs();
        EXPECT_TRUE (std::any_of (offered.begin(), offered.end(), [] (const juce::MidiDeviceInfo& info)
        {
            return info.name == "Quelvo Director MIDI out" && info.identifier == JackMidi::outputIdentifier;
        }));
        const auto port = MidiOutputPortFactory::open (JackMidi::outputIdentifier);
        ASSERT_NE (port, nullptr);
        EXPECT_EQ (port->getName(), "Quelvo Director MIDI out");

        MidiRecorder recorder (own.server.name);
        ASSERT_TRUE (recorder.activateAndConnect ("Quelvo Director:MIDI out"));

        // The notes are sent a little more than a third of a cycle apart, so that they
        // fall on many offsets in their cycles.
        auto& queue = JackMidi::OutputQueue::get();
        for (int note = 0; note < notes; ++note)
        {
            const auto sent = (juce::int64) jack_get_time();
            recorder.sentMicros[(size_t) note].store (sent);
            ASSERT_TRUE (queue.push (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), sent));
            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return (juce::int64) jack_get_time() > sent + 4000; }, 5000));
        }

        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return recorder.count.load() == notes; }, 10000))
            << recorder.count.load() << " of " << notes << " notes arrived";
        EXPECT_EQ (recorder.others.load(), 0);

        // The project's outputs open it by its identifier and send on it through their
        // sender, as MIDI actions do: Note On, channel 16, note 60, velocity 127.
        {
            MidiOutputSet outputSet;
            outputSet.outputAdded (juce::ValueTree (IDs::midiOutput, { { IDs::name, JackMidi::outputDeviceName },
                                                                      { IDs::midijuceIdentifier, JackMidi::outputIdentifier } }));
            ASSERT_TRUE (outputSet.tryAcquireForSending());
            auto* output = outputSet.findOutput (JackMidi::outputDeviceName);
            ASSERT_NE (output, nullptr);
            EXPECT_TRUE (output->sendMessageNow (juce::MidiMessage::noteOn (16, 60, (juce::uint8) 127)));
            outputSet.releaseForSending();

            EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return recorder.others.load() == 1; }, 10000));
            EXPECT_EQ (recorder.lastOther.load(), 0x9f3c7fu);
        }

        jack.close();
        EXPECT_FALSE (queue.isAttached());

        int placedWithinTheirCycle = 0;
        for (int i = 0; i < notes; ++i)
        {
            const auto& note = recorder.received[(size_t) i];
            SCOPED_TRACE (i);
            EXPECT_EQ (note.note, i) << "in order, once each";
            if (note.dueOffset >= 0)
            {
                EXPECT_EQ ((juce::int64) note.offset, note.dueOffset) << "at the frame it was sent on";
                placedWithinTheirCycle += note.dueOffset > 0 ? 1 : 0;
            }
            else
            {
                EXPECT_EQ (note.offset, 0u) << "older than a cycle (the cycle came late): at the start";
            }
        }
        EXPECT_GT (placedWithinTheirCycle, notes / 2) << "most notes fall inside their cycles";
    }

}

//==============================================================================
// The MIDI input on a real JACK server: a player client plays a note into
// "Quelvo Director:MIDI in", which the input triggers listen to as to any MIDI input;
// the note fires its trigger and is logged with the input's name, stamped with the
// time it was played.
namespace jack_midi_input
{
/** Plays one note-on at a chosen offset of the next cycle once asked, and notes the
    time (JACK's clock) of that frame. */
class MidiPlayer final : public jack_midi_output::MidiPortClient
{
public:
    explicit MidiPlayer (const juce::String& serverName)
        : MidiPortClient (serverName, "midi-player", false, process)
    {
    }

    ~MidiPlayer() { close(); }

    static constexpr jack_nframes_t offset = 300;
    std::atomic<bool> play { false };
    std::atomic<juce::int64> playedMicros { 0 };

private:
    static int process (jack_nframes_t frames, void* self)
    {
        auto& player = from<MidiPlayer> (self);
        auto* buffer = jack_port_get_buffer (player.port, frames);
        jack_midi_clear_buffer (buffer);

        if (player.play.exchange (false))
        {
            const jack_midi_data_t note[] = { 0x90, 60, 100 };
            jack_midi_event_write (buffer, offset, note, sizeof (note));
            player.playedMicros.store ((juce::int64) jack_frames_to_time (player.client, jack_last_frame_time (player.client) + offset));
        }

        return 0;
    }
};
} // namespace jack_midi_input

TEST (JackAudioDeviceOnJack, ANotePlayedIntoTheMidiInputFiresItsInputTrigger)
{
    using namespace jack_midi_input;
    using namespace jack_midi_output;

    OwnDefaultServer own;
    ASSERT_EQ (own.start(), juce::String());

    // Offline input triggers on with a MIDI phonic mode, stopped.
    TriggerLog log;
    armOfflineMidiTriggers (log);

    {
        EXPECT_FALSE (JackMidi::InputQueue::get().isAttached()) << "no JACK device open: nothing offered";

        SilentJackDevice jack (512);
        ASSERT_EQ (jack.error, juce::String());

        const auto offered = midiDeviceLists().inputs();
        EXPECT_TRUE (std::any_of (offered.begin(), offered.end(), [] (const juce::MidiDeviceInfo& info)
        {
            return info.name == "Quelvo Director MIDI in" && info.identifier == JackMidi::inputIdentifier;
        }));

        juce::StringArray calls;
        juce::MidiMessage fired;
        const auto id = nextMidiInputTriggerId();
        registerMidiInputTrigger ({ {}, 0, 60 }, id, [&] (const MidiInputEvent& event)
        {
            calls.add (event.deviceName + ":" + juce::String (event.message.getChannel()));
            fired = event.message;
        });

        MidiRemoteInput input;
        input.listenToInputs ({ "Quelvo Director MIDI in" });
        EXPECT_EQ (input.getListenedInputs(), juce::StringArray (JackMidi::inputIdentifier));

        MidiPlayer player (own.server.name);
        ASSERT_TRUE (player.activateAndConnect ("Quelvo Director:MIDI in"));
        player.play.store (true);

        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! calls.isEmpty(); }, 10000));
        EXPECT_EQ (calls.joinIntoString (","), "Quelvo Director MIDI in:1");
        const auto entries = log.copyEntries();
        ASSERT_EQ (entries.size(), 1u);
        EXPECT_TRUE (entries[0].isInput);
        EXPECT_TRUE (entries[0].handled);
        EXPECT_EQ (entries[0].source, "Quelvo Director MIDI in");

        // Stamped on the millisecond counter with the time its frame came in: within
        // the cycle before the one it was played in (the cycle an input's events
        // arrive during), give or take the conversion between the two clocks.
        const auto played = (double) player.playedMicros.load();
        const auto playedMs = juce::Time::getMillisecondCounterHiRes() - ((double) jack_get_time() - played) / 1000.0;
        const auto cycleMs = 512.0 / 48.0;
        EXPECT_GE (fired.getTimeStamp() * 1000.0, playedMs - cycleMs - 2.0);
        EXPECT_LE (fired.getTimeStamp() * 1000.0, playedMs + 2.0);

        input.listenToInputs ({});
        unregisterMidiInputTrigger ({ {}, 0, 60 }, id);
        jack.close();
        EXPECT_FALSE (JackMidi::InputQueue::get().isAttached());
    }

    inputTriggerModes = {};
    globalTriggerLog.store (nullptr);
}

//==============================================================================
// What the MIDI input hands on: only what comes in while someone listens, nothing
// held up for more than a second, and a count of what a full queue lost, shown on
// the MIDI page. A player client plays bursts of notes into "Quelvo Director:MIDI in"
// on a server that runs each cycle through every client (the player before the
// program's client, which reads the player's notes in the same cycle).
namespace jack_midi_input
{
/** Plays, when asked, a burst of Note Ons on one channel in its next cycle, spread
    over the cycle; counts its cycles and keeps how many of the burst JACK took. */
class MidiBurstPlayer final : public jack_midi_output::MidiPortClient
{
public:
    explicit MidiBurstPlayer (const juce::String& serverName)
        : MidiPortClient (serverName, "midi-burst-player", false, process)
    {
    }

    ~MidiBurstPlayer() { close(); }

    /** Plays `count` notes on `channel` (1-16), numbered from `firstNote`, and returns
        once every client ran the cycle that played them (false: not within 10 s). */
    bool playAndWait (int channel, int count, int firstNote = 0)
    {
        burstChannel.store (channel);
        burstFirstNote.store (firstNote);
        burstCount.store (count);
        return testing_support::runMessageLoopUntil ([this]
        {
            // With every client running each cycle before the next starts, the player's
            // second cycle after the burst starts after the program read it.
            return burstCount.load() == 0 && cycles.load() >= burstCycle.load() + 3;
        }, 10000);
    }

    std::atomic<int> cycles { 0 };
    std::atomic<int> burstWritten { 0 };
    std::atomic<juce::int64> burstMicros { 0 };

private:
    static int process (jack_nframes_t frames, void* self)
    {
        auto& player = from<MidiBurstPlayer> (self);
        auto* buffer = jack_port_get_buffer (player.port, frames);
        jack_midi_clear_buffer (buffer);

        if (const auto count = player.burstCount.load(); count > 0)
        {
            const auto status = (jack_midi_data_t) (0x90 | (player.burstChannel.load() - 1));
            int written = 0;

            for (int i = 0; i < count; ++i)
            {
                const auto number = player.burstFirstNote.load() + i;
                const jack_midi_data_t note[] = { status, (jack_midi_data_t) (number & 0x7f), (jack_midi_data_t) (1 + (number >> 7)) };
                const auto offset = (jack_nframes_t) ((std::uint64_t) i * frames / (std::uint64_t) count);
                written += jack_midi_event_write (buffer, offset, note, sizeof (note)) == 0 ? 1 : 0;
            }

            player.burstWritten.store (written);
            player.burstMicros.store ((juce::int64) jack_frames_to_time (player.client, jack_last_frame_time (player.client)));
            player.burstCycle.store (player.cycles.load());
            player.burstCount.store (0);
        }

        player.cycles.fetch_add (1);
        return 0;
    }

    std::atomic<int> burstChannel { 1 }, burstFirstNote { 0 }, burstCount { 0 }, burstCycle { 0 };
};

/** Counts the Note Ons it hears per channel and keeps their numbers. Holds up the
    input's thread on the first note of `holdChannel` until released. */
class HeardNotes final : public juce::MidiInputCallback
{
public:
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
    {
        const auto channel = message.getChannel();
        const auto number = message.getNoteNumber() + 128 * (message.getVelocity() - 1);

        {
            const std::lock_guard<std::mutex> lock (notesLock);
            notes[(size_t) channel].push_back (number);
        }
        heard[(size_t) channel].fetch_add (1);

        if (channel == holdChannel.load() && ! holding.exchange (true))
            released.wait (false);
    }

    std::vector<int> notesOn (int channel)
    {
        const std::lock_guard<std::mutex> lock (notesLock);
        return notes[(size_t) channel];
    }

    void release()
    {
        released.store (true);
        released.notify_all();
    }

    std::array<std::atomic<int>, 17> heard {};
    std::atomic<int> holdChannel { 0 };
    std::atomic<bool> holding { false }, released { false };

private:
    std::mutex notesLock;
    std::array<std::vector<int>, 17> notes;
};
} // namespace jack_midi_input

TEST (JackAudioDeviceOnJack, TheMidiInputHandsOnOnlyFreshNotesAndCountsWhatAFullQueueLost)
{
    using namespace jack_midi_input;
    using namespace jack_midi_output;

    OwnDefaultServer own;
    ASSERT_EQ (own.start(), juce::String());

    {
        SilentJackDevice jack (512);
        ASSERT_EQ (jack.error, juce::String());
        auto& queue = JackMidi::InputQueue::get();

        MidiBurstPlayer player (own.server.name);
        ASSERT_TRUE (player.activateAndConnect ("Quelvo Director:MIDI in"));

        // The MIDI page lists the input by its name while it lost nothing.
        MidiPreferences page (juce::ValueTree (IDs::midiSettings));
        page.inputList->refreshDevices();
        const auto row = page.inputList->items.indexOf (juce::MidiDeviceInfo (JackMidi::inputDeviceName, JackMidi::inputIdentifier));
        ASSERT_GE (row, 0);
        EXPECT_EQ (page.inputList->rowText (row), "Quelvo Director MIDI in");

        // 1200 notes while no one listens (the input not chosen): nothing is kept for
        // later, and nothing counts as lost.
        ASSERT_TRUE (player.playAndWait (1, 1200));
        EXPECT_EQ (player.burstWritten.load(), 1200);
        EXPECT_EQ (queue.getNumLost(), 0u);

        // Chosen: a note played now is the one heard, alone.
        HeardNotes heard;
        auto& ports = MidiInputPorts::getInstance();
        // Whatever ends the case, the input's thread is let go and stops listening first.
        const struct LetGo
        {
            HeardNotes& notes;
            ~LetGo()
            {
                notes.release();
                MidiInputPorts::getInstance().removeCallback (JackMidi::inputIdentifier, &notes);
            }
        } letGo { heard };
        ports.addCallback (JackMidi::inputIdentifier, &heard);
        ASSERT_TRUE (player.playAndWait (2, 1, 7));
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return heard.heard[2].load() == 1; }, 10000));
        EXPECT_EQ (heard.notesOn (2), std::vector<int> { 7 });

        // Chosen again (out and in), with notes played between: only the one after.
        ports.removeCallback (JackMidi::inputIdentifier, &heard);
        ASSERT_TRUE (player.playAndWait (1, 50));
        ports.addCallback (JackMidi::inputIdentifier, &heard);
        ASSERT_TRUE (player.playAndWait (2, 1, 8));
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return heard.heard[2].load() == 2; }, 10000));
        EXPECT_EQ (heard.notesOn (2), (std::vector<int> { 7, 8 }));
        EXPECT_EQ (heard.heard[1].load(), 0) << "no note played while the input was not chosen";

        // A listener holds the input's thread up: a note that waited more than a
        // second behind it is dropped, not fired late.
        heard.holdChannel.store (3);
        ASSERT_TRUE (player.playAndWait (3, 1, 1));
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return heard.holding.load(); }, 10000));
        const auto droppedBefore = queue.getNumDroppedAsOld();
        ASSERT_TRUE (player.playAndWait (3, 1, 2));
        const auto secondPlayed = player.burstMicros.load();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return (juce::int64) jack_get_time() > secondPlayed + 1'200'000; }, 10000));
        heard.release();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return queue.getNumDroppedAsOld() == droppedBefore + 1; }, 10000));
        EXPECT_EQ (heard.notesOn (3), std::vector<int> { 1 });

        // 1200 notes in one cycle while the thread is held up on a note: the queue
        // takes what it has room for (1022 beside that note), the other 178 are
        // counted as lost, and the MIDI page says so after the input's name.
        heard.holding.store (false);
        heard.released.store (false);
        heard.holdChannel.store (5);
        ASSERT_TRUE (player.playAndWait (5, 1));
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return heard.holding.load(); }, 10000));
        const auto droppedBeforeBurst = queue.getNumDroppedAsOld();
        ASSERT_TRUE (player.playAndWait (4, 1200));
        ASSERT_EQ (player.burstWritten.load(), 1200);
        EXPECT_EQ (queue.getNumLost(), 178u);
        heard.release();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            return (std::uint64_t) heard.heard[4].load() + queue.getNumDroppedAsOld() - droppedBeforeBurst == 1022u;
        }, 10000));
        page.inputList->refreshDevices();
        EXPECT_EQ (page.inputList->rowText (row), "Quelvo Director MIDI in (178 messages lost: queue full)");

        ports.removeCallback (JackMidi::inputIdentifier, &heard);
    }
}

//==============================================================================
// A timecode lane's MIDI timecode on the JACK MIDI output, through the project's
// outputs and their sender: the eight quarter frames of a frame reach a recorder
// client in order, each at the frame of its own due time, a quarter frame apart,
// though the sender wakes 15 ms after each due time (and so sends them two at a
// time). The server's cycles are long (4096 frames, 85 ms): a quarter frame due
// in the last 15 ms of a cycle is handed over after the next cycle went out and
// so comes at its start; the others land at their own frames.
namespace
{
/** The system's clock, on which a sender wakes 15 ms after each deadline. */
class LateWakingClock final : public SchedulerClock
{
public:
    double nowMs() noexcept override { return system().nowMs(); }
    double toMonotonicMs (double ms) noexcept override { return ms; }

    void waitForWake (const std::atomic<std::uint32_t>& wakeWord, std::uint32_t seen, double deadlineMs) override
    {
        system().waitForWake (wakeWord, seen, deadlineMs + 15.0);
    }

    void wake (const std::atomic<std::uint32_t>& wakeWord) noexcept override { system().wake (wakeWord); }
};

class MtcOutputOnJack : public TimecodeTest
{
protected:
    void SetUp() override
    {
        // The MIDI sending lock is one for the process: the fixture's own event
        // thread would take it back from this case's passes.
        runEventThread = false;
        TimecodeTest::SetUp();
        timecodeTrack.setProperty (IDs::timecodeFromSetEnabled, true, nullptr);
    }
};
} // namespace

TEST_F (MtcOutputOnJack, QuarterFramesLandAtTheFramesOfTheirDueTimesWhenTheSenderWakesLate)
{
    using namespace jack_midi_output;

    OwnDefaultServer own (4096);
    ASSERT_EQ (own.start(), juce::String());

    {
        SilentJackDevice jack (4096);
        ASSERT_EQ (jack.error, juce::String());

        MidiRecorder recorder (own.server.name);
        ASSERT_TRUE (recorder.activateAndConnect ("Quelvo Director:MIDI out"));

        LateWakingClock clock;
        MidiOutputSet outputSet (clock);
        outputSet.outputAdded (juce::ValueTree (IDs::midiOutput, { { IDs::name, JackMidi::outputDeviceName },
                                                                  { IDs::midijuceIdentifier, JackMidi::outputIdentifier } }));
        ASSERT_TRUE (outputSet.tryAcquireForSending());
        setLaneProperty (IDs::midiName, JackMidi::outputDeviceName);
        setLaneProperty (IDs::midiEnabled, true);
        setLaneProperty (IDs::fpsType, 2);

        // 01:02:03:05 at 25 fps: a quarter frame every 10 ms.
        const int frame = 25 * 3723 + 5;
        const std::array<int, 8> nibbles { 5, 0, 3, 0, 2, 0, 1, 0 + 2 };
        TimecodeStepWindow window;
        window.windowStart = (frame - 0.5) / 25.0;
        window.windowEnd = (frame + 0.5) / 25.0;
        window.holdsMidiLock = true;
        window.midiOutputs = &outputSet;
        tc->stepTimecode (window);
        ASSERT_EQ (tc->currentFrame.load(), frame);

        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return recorder.others.load() >= 8; }, 10000))
            << recorder.others.load() << " of 8 quarter frames arrived";
        outputSet.releaseForSending();

        jack.close();

        ASSERT_EQ (recorder.others.load(), 8);
        const auto& quarters = recorder.firstOthers;
        const auto reference = std::find_if (quarters.begin(), quarters.begin() + 8, [] (const auto& q) { return q.offset > 0; });
        ASSERT_NE (reference, quarters.begin() + 8);
        int atTheirFrames = 0;

        for (int i = 0; i < 8; ++i)
        {
            SCOPED_TRACE (i);
            const auto& quarter = quarters[(size_t) i];
            EXPECT_EQ (quarter.size, 2);
            EXPECT_EQ (quarter.bytes[0], 0xf1);
            EXPECT_EQ (quarter.bytes[1], i * 16 + nibbles[(size_t) i]);

            if (quarter.offset == 0)
                continue; // handed over after its cycle went out: at the next one's start

            // A due time to a frame and back rounds by up to a frame (21 µs) each way.
            const auto apart = (double) (i - std::distance (quarters.begin(), reference)) * 10000.0;
            EXPECT_NEAR ((double) (quarter.sentMicros - reference->sentMicros), apart, 45.0);
            ++atTheirFrames;
        }

        EXPECT_GE (atTheirFrames, 5) << "at most the two due in a cycle's last 15 ms come at the next one's start";
    }

}

//==============================================================================
// The show keeps to the server's frame clock: cycles the program's client loses (a
// client it depends on overruns its cycle) cost their audio, and the cues after them
// reach a receiver when the plan says, as the cues before them did. Counting blocks
// instead, every lost cycle would put every later cue a whole cycle (10.7 ms) later:
// 20 lost cycles at least 213 ms. The arrivals are placed on the server's frame clock
// as they come (a dummy server whose own wake comes late on a crowded machine leaves
// that time out of its clock, which is then the show's clock too). The test asserts
// that difference, not a timing figure (BM_TriggerTiming measures those). A single
// cycle miscounted (a cycle counted lost that the server ran after all, as its
// callback ran just as the server began the next one and read that one's frame) is
// told exactly by the show's position against the server's frame counter, which no
// estimate of the time blurs.
TEST (JackAudioDeviceOnJack, CuesKeepTheirPlanAcrossLostCycles)
{
    using namespace jack_lost_cycles;

    jack_midi_output::OwnDefaultServer own;
    own.server.synchronous = false;
    ASSERT_EQ (own.start(), juce::String());

    LostCyclesPlay play (own.server.name);
    ASSERT_EQ (play.run ([] (const std::function<bool()>& done, int timeoutMs)
    {
        return testing_support::runMessageLoopUntil (done, timeoutMs);
    }), juce::String());
    EXPECT_TRUE (play.overrunsEndedInTime) << "the overruns ended before the last ten cues";

    auto& engine = play.engine;
    const auto lostMs = (double) engine.getNumLostFrames() * 1000.0 / 48000.0;
    EXPECT_GE (engine.getNumLostCycles(), LostCyclesPlay::wantedLosses);
    EXPECT_EQ (play.receiver->getNumReceived(), LostCyclesPlay::cueCount);

    // Each lost cycle is in the trigger log with its length, and no other.
    play.timeline.logLostCycles (engine);
    std::uint64_t loggedCycles = 0, loggedFrames = 0;

    for (const auto& entry : play.timeline.getTriggerLog().copyEntries())
    {
        if (! entry.oscAddress.startsWith ("Lost audio cycle: "))
            continue;

        const auto frames = (std::uint32_t) entry.oscAddress.fromFirstOccurrenceOf (": ", false, false).getLargeIntValue();
        EXPECT_EQ (entry.oscAddress, MainTimeline::lostCycleLogText (frames, 48000.0));
        ++loggedCycles;
        loggedFrames += frames;
    }

    EXPECT_EQ (loggedCycles, engine.getNumLostCycles());
    EXPECT_EQ (loggedFrames, engine.getNumLostFrames());

    // Half a cycle, on the server's frame counter: a cycle counted lost that the server
    // ran after all moves the position a whole cycle ahead, one not counted a whole cycle
    // behind. The arrivals, placed on the server's frame clock through its estimate of
    // the time, move with that estimate (a dummy server waking late on a crowded machine
    // shifts it by up to tens of milliseconds between a cue's sending and its arrival):
    // they are held to half of what counting blocks would cost them.
    const auto strayedFrames = play.strayedFrames();
    RecordProperty ("strayedFrames", (int) strayedFrames);
    EXPECT_LT (std::abs (strayedFrames), 256) << "after " << engine.getNumLostCycles() << " lost cycles (" << lostMs
                                              << " ms) the position strayed " << strayedFrames << " frames off the server's";

    const auto strayed = play.strayedMs();
    RecordProperty ("strayedMicros", (int) std::lround (strayed * 1000.0));
    const auto countingBlocksMs = (double) LostCyclesPlay::wantedLosses * 512 * 1000.0 / 48000.0;
    EXPECT_LT (std::abs (strayed), countingBlocksMs / 2) << "cues after " << engine.getNumLostCycles() << " lost cycles ("
                                                          << lostMs << " ms) strayed " << strayed << " ms from those before";
}
