#pragma once

#include <atomic>
#include <cstddef>

//==============================================================================
/**
    The outputs a backup machine keeps quiet while its main lives, one switch per
    kind. Written on the message thread by the shell's main/backup link (`MachineLink`);
    read, lock-free and without allocation, at the point where each kind is sent: the
    event thread (OSC, MIDI actions and test sends, camera lanes' switcher commands) and
    the timecode lanes (Art-Net and MIDI timecode). A held send is dropped, as if the
    output were not there; nothing is queued for later.

    The TCNet node sends only its announcements and data requests, which is how it
    listens to decks: nothing of it is held (`tcNet` is kept for a TCNet timecode
    output).
*/
namespace OutputHold
{
enum class Kind : int
{
    osc = 0,
    midi,
    midiTimecode,
    artNetTimecode,
    tcNet,
    switcherCuts
};

constexpr size_t numKinds = 6;

/** Whether sends of `kind` are held now. Any thread, real-time ones included. */
bool isHeld (Kind kind) noexcept;

/** Holds or releases `kind`. Message thread. */
void setHeld (Kind kind, bool held) noexcept;
} // namespace OutputHold
