#pragma once

#include "link/LinkMessages.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

/** What this machine is in a main/backup rig. */
enum class MachineRole
{
    standAlone,
    main,
    backup
};

//==============================================================================
/**
    The machine's main/backup settings: kept with the machine's preferences (the
    "Settings" tree of the preferences file), never in a project, since the same show
    file runs on the main and on its backups.

    Read leniently: a value that is missing, unknown or out of range reads as its
    default (the takeover time is kept within its bounds), so a hand-edited file never
    stops the program.
*/
struct LinkSettings
{
    static constexpr int defaultTakeoverMs = 300;
    static constexpr int minTakeoverMs = 100;
    static constexpr int maxTakeoverMs = 5000;

    MachineRole role = MachineRole::standAlone;
    juce::String mainHost;               // a backup's main
    int mainPort = defaultLinkPort;
    int port = defaultLinkPort;          // the port a main listens on
    juce::String keyFile;                // the file holding the link key
    int takeoverMs = defaultTakeoverMs;  // a backup's silence before it takes over
    bool autoTakeover = true;            // a backup takes over by itself after that silence
    /** A backup whose main is silent and whose main's machine acknowledges nothing
        either (a cut link, or that machine without power): false holds the outputs
        until the link returns or the operator takes over, true takes over as for a
        main that stopped (a rig whose link is a dedicated cable, where a dead main is
        likelier than a cut). */
    bool takeOverUnreachable = false;
    /** Notes of the MIDI control inputs that run "Take over" and "Hand over": channel
        1..16 or 0 for any, note 0..127 or -1 for none. Stored as "CHANNEL:NOTE". */
    struct MidiNote
    {
        int channel = 0;
        int note = -1;
        bool operator== (const MidiNote&) const = default;
    };
    MidiNote takeOverNote, handOverNote;
    std::vector<LinkOutputKind> alwaysOnBackup;   // outputs a backup sends while the main lives

    bool sendsAlwaysOnBackup (LinkOutputKind) const;

    static LinkSettings fromPreferences (const juce::ValueTree& settings);
    void storeInPreferences (juce::ValueTree& settings) const;

    bool operator== (const LinkSettings&) const = default;
};

juce::String getMachineRoleName (MachineRole);

/** The main's address as "HOST[:PORT]" (an IPv6 address in brackets when a port
    follows it); `port` is left as it is when none is given. False with `problem`
    when the text is not such an address. */
bool parseLinkAddress (const juce::String& text, juce::String& host, int& port, juce::String& problem);
