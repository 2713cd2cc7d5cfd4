#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

//==============================================================================
/*
    Standard MIDI Files written at test time by a peer, python3-mido (Debian's
    package; its module lives in the system interpreter, hence /usr/bin/python3).

    The script body gets the prelude below: `smf (path, type, tpq, *tracks)` saves a
    file whose tracks are lists of (absolute tick, message) pairs, with the helpers
    on/off/tempo/sig/marker/instrument building the messages.
*/
namespace midi_test_files
{
inline const char* const prelude = R"PY(
import sys, mido
from mido import Message, MetaMessage
def on(n, v=64, ch=0): return Message('note_on', note=n, velocity=v, channel=ch)
def off(n, ch=0): return Message('note_off', note=n, velocity=0, channel=ch)
def tempo(bpm=None, micros=None): return MetaMessage('set_tempo', tempo=micros if micros is not None else mido.bpm2tempo(bpm))
def sig(n, d): return MetaMessage('time_signature', numerator=n, denominator=d)
def marker(text): return MetaMessage('marker', text=text)
def instrument(name): return MetaMessage('instrument_name', name=name)
def smf(path, type, tpq, *tracks):
    mid = mido.MidiFile(type=type, ticks_per_beat=tpq)
    for events in tracks:
        track = mido.MidiTrack()
        now = 0
        for t, msg in sorted(events, key=lambda e: e[0]):
            track.append(msg.copy(time=t - now))
            now = t
        mid.tracks.append(track)
    mid.save(path)
folder = sys.argv[1]
)PY";

/** Runs the script body (after the prelude) with `folder` as `folder`; true on success. */
inline bool write (const juce::File& folder, const juce::String& body)
{
    const auto script = folder.getChildFile ("write_midi.py");
    script.replaceWithText (juce::String (prelude) + body);

    juce::ChildProcess process;

    if (! process.start (juce::StringArray { "/usr/bin/python3", script.getFullPathName(), folder.getFullPathName() },
                         juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
    {
        ADD_FAILURE() << "/usr/bin/python3 could not be started (install python3-mido)";
        return false;
    }

    const auto output = process.readAllProcessOutput();

    if (! process.waitForProcessToFinish (60000) || process.getExitCode() != 0)
    {
        ADD_FAILURE() << "writing MIDI files with mido failed: " << output;
        return false;
    }

    return true;
}

/** A copy of `source` whose header time division is `division` (bytes 12 and 13). */
inline juce::File withDivision (const juce::File& source, int division, const juce::String& name)
{
    juce::MemoryBlock bytes;
    source.loadFileAsData (bytes);
    bytes[12] = (char) ((division >> 8) & 0xff);
    bytes[13] = (char) (division & 0xff);
    const auto copy = source.getSiblingFile (name);
    copy.replaceWithData (bytes.getData(), bytes.getSize());
    return copy;
}
} // namespace midi_test_files
