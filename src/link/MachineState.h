#pragma once

#include "link/LinkMessages.h"
#include "link/LinkSettings.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

//==============================================================================
/**
    What this machine is doing in a main/backup rig, as the banner, the "Main and
    backup" window and the session's status read it: a copy taken on the message
    thread (MachineLink::getState()), never shared with another thread.
*/
struct MachineState
{
    MachineRole role = MachineRole::standAlone;

    /** A backup: the link to the main is up. */
    bool linkedToMain = false;

    /** A backup that holds its outputs while its main is silent and the main's machine
        acknowledges nothing either: a split link, or that machine without power. The
        operator decides whether to take over. */
    bool mainUnreachable = false;

    /** A main: the backups linked now. */
    int numBackups = 0;

    /** A main: the largest |backup - main| position its backups report, in ms; none
        while no backup reports one. */
    std::optional<double> syncErrorMs;

    /** A backup: the main's machine name as the main gave it, or the address it is
        set to reach while it never linked. */
    juce::String mainName;

    /** This machine sends the outputs a backup holds (OSC, MIDI, timecode out,
        switcher cuts): a main, or a backup that took over. */
    bool active = false;
    std::optional<juce::Time> activeSince;

    /** A main: when its last backup was lost while none came back; a backup: when
        its link to the main was lost. None while nothing is lost. */
    std::optional<juce::Time> lostSince;

    /** The held output kinds are held (a backup that has not taken over, a main that
        handed over or stood down). */
    bool outputsHeld = false;

    /** A backup: the media it lacks or holds in another form, from its last check
        against the main's list (null before the first). Shared, not copied: the
        state is read several times a second. */
    std::shared_ptr<const std::vector<LinkMediaEntry>> mediaReport;

    /** A machine that stood down or handed over: the name of the machine that sends
        now; empty otherwise. */
    juce::String activePeer;

    /** A backup that has not taken over: what it shows and plays is the main's. */
    bool followsAMain() const noexcept { return role == MachineRole::backup && ! active; }

    bool operator== (const MachineState&) const = default;
};
