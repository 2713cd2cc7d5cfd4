#pragma once

#include <functional>

//==============================================================================
/**
    Where the operator's "Take over" and "Hand over" of a main/backup rig go, from
    wherever they are given: the commands and their keys, the buttons of the "Main and
    backup" window, the remote control's OSC addresses and MIDI notes. The application
    sets the calls (and the notes of the machine's settings) while its link lives and
    clears them before it goes.

    Message thread only.
*/
namespace MachineCommands
{
/** A note on the enabled MIDI control inputs: `channel` 1..16 or 0 for any; no note
    is bound while `note` is negative. */
struct MidiNote
{
    int channel = 0;
    int note = -1;

    bool matches (int messageChannel, int messageNote) const
    {
        return note >= 0 && note == messageNote && (channel == 0 || channel == messageChannel);
    }

    bool operator== (const MidiNote&) const = default;
};

struct Calls
{
    std::function<bool()> takeOver, handOver;
    MidiNote takeOverNote, handOverNote;
};

void set (Calls calls);

/** False when no link runs or it refused (the link writes why). */
bool takeOver();
bool handOver();

/** A note from a MIDI control input: true when it is bound to "Take over" or "Hand
    over" (it is then theirs, also its note off); its note on runs the command. The
    remote input asks before the input triggers. */
bool takeMidiNote (int channel, int note, bool noteOn);
} // namespace MachineCommands
