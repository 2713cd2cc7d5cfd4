#pragma once

#include "process/MachineCommands.h"
#include "process/ProcessWideState.h"

#include <juce_core/juce_core.h>

#include <vector>

/** How a block command changes a flag: 0 block (true), 1 unblock (false), 2 toggle. */
enum class BlockMode { block = 0, unblock = 1, toggle = 2 };

/** The single-word editing commands of the remote control. */
enum class RemoteEditingCommand
{
    autoZoomOnSet, autoZoomOnContent, zoomInTracks, zoomOutTracks, quantize, splitSelected, splitAll,
    undo, redo, cut, copy, paste, duplicate, selectAll, insertAtCursor
};

//==============================================================================
/**
    The show as the remote control commands see it: the transport, the playhead, the
    sets and their regions, the editing commands, blocking and the input-trigger and
    external sync switches. `MainTimelineRemoteTarget` acts on the open project; tests
    and the fuzzer record the calls instead. Message thread only.
*/
class RemoteControlTarget
{
public:
    virtual ~RemoteControlTarget() = default;

    /** One region of a set: its start in seconds within the set, and its name. */
    struct Region
    {
        double startSeconds = 0.0;
        juce::String name;
    };

    // Transport and playhead
    virtual int getTransportState() = 0;
    /** 0 plays, 1 stops; always takes the transport. */
    virtual void setTransportState (int state) = 0;
    /** 1 while the transport chases external timecode. */
    virtual int getExternalSyncState() = 0;
    virtual double getPlayheadSeconds() = 0;
    virtual void setPlayheadSeconds (double seconds) = 0;
    virtual void jumpBack() = 0;

    // Sets and regions
    virtual int getPlayedSetIndex() = 0;
    virtual int getViewedSetIndex() = 0;
    /** Plays and views `setIndex`. */
    virtual void switchToSet (int setIndex) = 0;
    virtual int nextSetIndex (int setIndex) = 0;
    virtual int previousSetIndex (int setIndex) = 0;
    virtual int findSetIndexByName (const juce::String& name) = 0;
    virtual double getSetStartSeconds (int setIndex) = 0;
    /** The regions of a set, by start. */
    virtual std::vector<Region> getRegions (int setIndex) = 0;

    // Commands
    virtual void runEditingCommand (RemoteEditingCommand command) = 0;
    /** Deck 0..3 of the TCNet settings. */
    virtual void selectTcNetDeck (int deckIndex) = 0;
    virtual void setClientsBlind (bool blind) = 0;

    // Switches; false when the node they write is missing.
    virtual bool setInputTriggerEnabled (bool online, bool enabled) = 0;
    virtual bool setExternalSyncEnabled (bool enabled) = 0;

    /** The process-wide input-trigger values. */
    virtual InputTriggerModes getInputTriggerModes() = 0;
    /** An input-trigger press or release on the first trigger track, else the first note
        track, named `trackName` (ignoring case), at the playhead in the played set;
        false when no such track exists. */
    virtual bool sendInputEvent (const juce::String& trackName, int phonicMode, int pressMode, bool isPress) = 0;

    /** By name: the first group, trigger, note or camera track named so (ignoring case);
        false when none. `allTracks`: every trigger, note and camera track. */
    virtual bool setTrackTriggersBlocked (const juce::String& name, BlockMode mode, bool allTracks) = 0;
    /** Camera sources by number from 1 or by exact name; false when none matched. */
    virtual bool setCameraBlockedByIndex (int number, BlockMode mode) = 0;
    virtual bool setCameraBlockedByName (const juce::String& name, BlockMode mode) = 0;

    // Main and backup: the operator's "Take over" and "Hand over"; false when refused.
    virtual bool takeOver() { return MachineCommands::takeOver(); }
    virtual bool handOver() { return MachineCommands::handOver(); }
};
