#pragma once

#include "engine/TransportCommands.h"
#include "triggers/RemoteControlTarget.h"

class MainTimeline;

//==============================================================================
/** What the remote control commands ask of the window of the open project: the
    transport, whether it chases external timecode, and the session server's blind
    toggle. Message thread. */
class RemoteTargetOwner : public TransportCommands
{
public:
    /** True while the transport follows an external timecode source. */
    virtual bool isChasingExternalSync() const noexcept = 0;
    /** Sets the session server's blind toggle (without notification), when there is
        a server. */
    virtual void setSessionClientsBlind (bool blind) = 0;
};

//==============================================================================
/**
    The remote control commands acting on the open project: its window (the
    transport; may be null, then transport commands change nothing) and its main
    timeline (playhead, sets, regions, lanes and the project tree). Tree writes are
    made without undo. Message thread only.
*/
class MainTimelineRemoteTarget : public RemoteControlTarget
{
public:
    MainTimelineRemoteTarget (MainTimeline& timeline, RemoteTargetOwner* owner);

    int getTransportState() override;
    void setTransportState (int state) override;
    int getExternalSyncState() override;
    double getPlayheadSeconds() override;
    void setPlayheadSeconds (double seconds) override;
    void jumpBack() override;

    int getPlayedSetIndex() override;
    int getViewedSetIndex() override;
    void switchToSet (int setIndex) override;
    int nextSetIndex (int setIndex) override;
    int previousSetIndex (int setIndex) override;
    int findSetIndexByName (const juce::String& name) override;
    double getSetStartSeconds (int setIndex) override;
    std::vector<Region> getRegions (int setIndex) override;

    void runEditingCommand (RemoteEditingCommand command) override;
    void selectTcNetDeck (int deckIndex) override;
    void setClientsBlind (bool blind) override;

    bool setInputTriggerEnabled (bool online, bool enabled) override;
    bool setExternalSyncEnabled (bool enabled) override;
    InputTriggerModes getInputTriggerModes() override;
    bool sendInputEvent (const juce::String& trackName, int phonicMode, int pressMode, bool isPress) override;

    bool setTrackTriggersBlocked (const juce::String& name, BlockMode mode, bool allTracks) override;
    bool setCameraBlockedByIndex (int number, BlockMode mode) override;
    bool setCameraBlockedByName (const juce::String& name, BlockMode mode) override;

private:
    /** Sets the session server's blind toggle (without notification), when the owner
        has a server. */
    void setSessionClientsBlind (bool blind);

    juce::ValueTree cameraSources() const;

    MainTimeline& timeline;
    RemoteTargetOwner* owner;
};
