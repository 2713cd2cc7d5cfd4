// Arbitrary bytes as a MIDI input device delivers them: the framework's byte parser
// of the ALSA input (running status, real-time bytes inside messages, sysex split
// over several deliveries) hands each message to the MIDI remote input under the
// device's name, as its device taps do; then the message thread drains the queue
// into the input triggers, the note learning and the trigger log.
//
// The first byte picks the transport state, the input-trigger gates, whether a note
// is being learned and the device; the rest is split into deliveries at the bytes
// the second byte names.
//
// - Nothing may crash.
// - Every input-trigger callback gets a note on or note off of its key's note and,
//   for a key with a channel, of its channel.
// - A drain logs one entry per note on and note off it kept (the queue keeps at most
//   MidiRemoteInput::maxQueuedMessages between drains), and nothing else.

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "timeline/TriggerLog.h"
#include "triggers/MidiRemoteInput.h"

#include <juce_audio_basics/juce_audio_basics.h>
// The framework's parser of the bytes an input delivers (header only, not in the
// module's public header).
#include <juce_audio_basics/midi/juce_MidiDataConcatenator.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_midi_input: %s\n", what);
    std::abort();
}

/** Queues what the parser hands over under one device's name, as a device tap does,
    and counts the messages. */
struct Device
{
    MidiRemoteInput& input;
    juce::String name;
    int queued = 0, notes = 0;

    void handleIncomingMidiMessage (void*, const juce::MidiMessage& message)
    {
        ++queued;
        notes += (message.isNoteOn (true) || message.isNoteOff (false)) ? 1 : 0;
        input.queueMessage (name, message);
    }

    void handlePartialSysexMessage (void*, const juce::uint8*, int, double) {}
};

struct Rig
{
    Rig()
    {
        log.ring.logMidi = true;
        globalTriggerLog.store (&log);
        input.setPlayheadSource (&playhead);

        // Keys on the device, on any device, on any channel, and one the device
        // never matches.
        const MidiInputTriggerKey keys[] = { { "Pads", 1, 60 }, { {}, 10, 36 }, { "Pads", 0, 61 }, { {}, 0, 0 },
                                             { {}, 16, 127 }, { "Other", 1, 60 } };

        for (const auto& key : keys)
            registerMidiInputTrigger (key, nextMidiInputTriggerId(), [key] (const MidiInputEvent& event)
            {
                const auto& m = event.message;

                if (! (m.isNoteOn (true) || m.isNoteOff (false)))
                    fail ("a callback got a message that is no note");

                if (m.getNoteNumber() != key.note || (key.channel != 0 && m.getChannel() != key.channel)
                    || (key.device.isNotEmpty() && event.deviceName != key.device))
                    fail ("a callback got a note of another key");
            });

        learn = std::make_shared<MidiLearnCallback> ([] (juce::MidiMessage& m, juce::String)
        {
            if (! (m.isNoteOn (true) || m.isNoteOff (false)))
                fail ("note learning got a message that is no note");
        });
    }

    MidiRemoteInput input;
    TriggerLog log;
    std::atomic<double> playhead { 2.5 };
    std::shared_ptr<MidiLearnCallback> learn;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never shut down: JUCE's own statics may be gone by the time a static destructor
    // would run at exit.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    static auto* rig = new Rig();
    juce::ignoreUnused (juce);

    if (size < 2)
        return 0;

    const auto choice = data[0];
    const auto split = data[1];
    data += 2;
    size -= 2;

    transportState = choice & 1;
    playedSetIndex = (juce::uint8) ((choice >> 1) & 3);
    inputTriggerModes = {};
    inputTriggerModes.onlineEnabled = (choice & 8) != 0;
    inputTriggerModes.offlineEnabled = (choice & 16) != 0;
    inputTriggerModes.midiOnline = inputTriggerModes.midiOffline = { (choice >> 5) & 3, 1 };

    if ((choice & 128) != 0)
        midiLearnCallback = rig->learn;
    else
        midiLearnCallback.reset();

    Device device { rig->input, (choice & 4) != 0 ? "Pads" : "" };
    juce::MidiDataConcatenator parser (2048);
    const auto entriesBefore = rig->log.getNumWritten();

    // Deliveries end after each byte equal to `split` (and at the end).
    std::size_t start = 0;

    for (std::size_t i = 0; i < size; ++i)
    {
        if (data[i] == split || i + 1 == size)
        {
            parser.pushMidiData (data + start, (int) (i + 1 - start), 1.0, (void*) nullptr, device);
            start = i + 1;
        }
    }

    rig->input.drainQueue(); // drained by hand: no message loop runs here

    // The queue keeps at most maxQueuedMessages notes between drains; the rest of a
    // flood is dropped.
    const auto logged = rig->log.getNumWritten() - entriesBefore;
    const auto kept = std::min<std::uint64_t> ((std::uint64_t) device.notes, MidiRemoteInput::maxQueuedMessages);

    if (logged != kept)
        fail ("a drain logged another number of entries than it kept notes");

    midiLearnCallback.reset();
    return 0;
}
