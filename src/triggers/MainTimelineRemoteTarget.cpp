/*
 * Carries out remote control commands on the open project. Transport changes, the external sync
 * query and the blind toggle go through the owner, while playhead, set, region and editing
 * commands go straight to the timeline. Switches for input triggers, external sync and blocked
 * tracks or cameras are stored as properties in the project tree, and their bool result tells the
 * caller whether there was a node to write to. The played set, the viewed set and the input
 * trigger modes are read from shared state outside this object, not from the tree.
 */
#include "triggers/MainTimelineRemoteTarget.h"

#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "sync/TcNetSidebar.h"
#include "tempo/BpmTrack.h"
#include "tracks/GroupTrack.h"
#include "tracks/InputCapableTrack.h"
#include "tracks/RegionTrack.h"

namespace
{
// Writes a blocking flag on a node. The tree is taken by value, but a ValueTree is a handle to
// shared data, so the write reaches the project itself.
void applyBlockMode (juce::ValueTree node, const juce::Identifier& flag, BlockMode mode)
{
    // A toggle reads the current flag with false as the default, so a node that never had the
    // property counts as unblocked and its first toggle blocks it.
    const bool value = mode == BlockMode::block ? true
                     : mode == BlockMode::unblock ? false
                                                  : ! (bool) node.getProperty (flag, false);
    node.setProperty (flag, value, nullptr);
}
} // namespace

MainTimelineRemoteTarget::MainTimelineRemoteTarget (MainTimeline& t, RemoteTargetOwner* o)
    : timeline (t), owner (o)
{
}

//==============================================================================
int MainTimelineRemoteTarget::getTransportState()
{
    return timeline.transport.load();
}

void MainTimelineRemoteTarget::setTransportState (int state)
{
    // Without an owner the request is dropped, although getTransportState() still reports the
    // timeline's own state.
    if (owner != nullptr)
        owner->setTransportState (state, true);
}

int MainTimelineRemoteTarget::getExternalSyncState()
{
    // Reduces the answer to 1 or 0. A missing owner counts as not chasing, so a caller that stops
    // the transport on 1 leaves it alone in that case.
    return owner != nullptr && owner->isChasingExternalSync() ? 1 : 0;
}

double MainTimelineRemoteTarget::getPlayheadSeconds()
{
    return timeline.positionSeconds.load();
}

void MainTimelineRemoteTarget::setPlayheadSeconds (double seconds)
{
    timeline.setPlayHeadPositionS (seconds, true);
}

void MainTimelineRemoteTarget::jumpBack()
{
    timeline.returnToStartPosition();
}

//==============================================================================
int MainTimelineRemoteTarget::getPlayedSetIndex()
{
    return playedSetIndex.load();
}

int MainTimelineRemoteTarget::getViewedSetIndex()
{
    return viewedSetIndex.load();
}

void MainTimelineRemoteTarget::switchToSet (int setIndex)
{
    // Both the played and the viewed set move, so what is heard and what is shown follow the same
    // command.
    requestPlayedSet (setIndex);
    timeline.setViewedSet (setIndex);
}

int MainTimelineRemoteTarget::nextSetIndex (int setIndex)
{
    return timeline.getSetList().nextSetIndex (setIndex);
}

int MainTimelineRemoteTarget::previousSetIndex (int setIndex)
{
    return timeline.getSetList().previousSetIndex (setIndex);
}

int MainTimelineRemoteTarget::findSetIndexByName (const juce::String& name)
{
    return timeline.getSetList().findSetIndexByName (name);
}

double MainTimelineRemoteTarget::getSetStartSeconds (int setIndex)
{
    // Set indices run from 0 to 255. The check comes before the set list is indexed, and a missing
    // tempo track gives 0 because ticks cannot be converted without it.
    if (! juce::isPositiveAndBelow (setIndex, 256) || timeline.bpmTrack == nullptr)
        return 0.0;

    const auto& slot = timeline.getSetList()[setIndex];
    // A slot that is not in use counts as starting at tick 0, whatever start value it still holds.
    const int ticks = slot.inUse.load() ? slot.startTicks.load() : 0;
    return timeline.bpmTrack->ticksToSeconds (ticks, setIndex);
}

// Lists the regions in the order the region track keeps them. The relative jumps in
// OscCommandInterpreter take the first match from the front or the back of this list, so they
// depend on that order being by start time.
std::vector<RemoteControlTarget::Region> MainTimelineRemoteTarget::getRegions (int setIndex)
{
    std::vector<Region> result;
    auto* regionTrack = dynamic_cast<RegionTrack*> (timeline.regionTrack);

    // An index outside 0 to 255, or a timeline whose region track is missing or of another type,
    // gives an empty list, which callers treat as a set without regions.
    if (regionTrack == nullptr || ! juce::isPositiveAndBelow (setIndex, 256))
        return result;

    for (const auto& region : regionTrack->getRegions (setIndex))
    {
        // The conversion is made with the tempo of the given set, so equal ticks can give
        // different seconds in different sets. Without a tempo track the regions are still listed
        // by name, but with a start of 0.
        const double start = timeline.bpmTrack != nullptr ? timeline.bpmTrack->ticksToSeconds (region->startTicks, setIndex) : 0.0;
        result.push_back ({ start, region->item.getProperty (IDs::name).toString() });
    }

    return result;
}

//==============================================================================
void MainTimelineRemoteTarget::runEditingCommand (RemoteEditingCommand command)
{
    // Cut and copy share copySelection(), where true also removes the selection. Undo and redo do
    // nothing while the timeline has no undo manager.
    switch (command)
    {
        case RemoteEditingCommand::autoZoomOnSet:     timeline.autoZoomOnSet(); break;
        case RemoteEditingCommand::autoZoomOnContent: timeline.autoZoomOnContent(); break;
        case RemoteEditingCommand::zoomInTracks:      timeline.zoomTrackHeights (true); break;
        case RemoteEditingCommand::zoomOutTracks:     timeline.zoomTrackHeights (false); break;
        case RemoteEditingCommand::quantize:          timeline.quantizeWithLatestSettings(); break;
        case RemoteEditingCommand::splitSelected:     timeline.splitSelected(); break;
        case RemoteEditingCommand::splitAll:          timeline.splitAll(); break;
        case RemoteEditingCommand::cut:               timeline.copySelection (true); break;
        case RemoteEditingCommand::copy:              timeline.copySelection (false); break;
        case RemoteEditingCommand::paste:             timeline.pasteClipboard(); break;
        case RemoteEditingCommand::duplicate:         timeline.duplicateSelection(); break;
        case RemoteEditingCommand::selectAll:         timeline.selectAll(); break;
        case RemoteEditingCommand::insertAtCursor:    timeline.insertAtCursor(); break;

        case RemoteEditingCommand::undo:
            if (timeline.undoManager != nullptr)
                timeline.undoManager->undo();
            break;

        case RemoteEditingCommand::redo:
            if (timeline.undoManager != nullptr)
                timeline.undoManager->redo();
            break;
    }
}

void MainTimelineRemoteTarget::selectTcNetDeck (int deckIndex)
{
    // The sidebar's rule: only decks 0..3 are taken.
    TcNetSidebar::setSelectedTcNetDeck (timeline.settingsNode.getChildWithName (IDs::tcNetSettings), deckIndex);
}

void MainTimelineRemoteTarget::setClientsBlind (bool blind)
{
    setSessionClientsBlind (blind);
}

void MainTimelineRemoteTarget::setSessionClientsBlind (bool blind)
{
    if (owner != nullptr)
        owner->setSessionClientsBlind (blind);
}

//==============================================================================
bool MainTimelineRemoteTarget::setInputTriggerEnabled (bool online, bool enabled)
{
    auto projectSettings = timeline.root.getChildWithName (IDs::projectSettings);

    // getChildWithName() gives an invalid tree when the node is missing, and a property set on
    // that would be lost, so the caller is told that nothing was changed.
    if (! projectSettings.isValid())
        return false;

    // The preferences node may be absent in a project that never stored these settings, so it is
    // created on the first write.
    auto preferences = projectSettings.getOrCreateChildWithName (IDs::InputTriggerPreferences, nullptr);
    preferences.setProperty (online ? IDs::onlineInputTriggerEnabled : IDs::offlineInputTriggerEnabled, enabled, nullptr);
    return true;
}

bool MainTimelineRemoteTarget::setExternalSyncEnabled (bool enabled)
{
    auto externalSync = timeline.root.getChildWithName (IDs::externalSync);

    if (! externalSync.isValid())
        return false;

    externalSync.setProperty (IDs::externalSyncEnabled, enabled, nullptr);
    return true;
}

InputTriggerModes MainTimelineRemoteTarget::getInputTriggerModes()
{
    return inputTriggerModes;
}

// Delivers a press or release to the first track of that name, ignoring letter case. The result
// tells only that a track was found, not what the track did with the event.
bool MainTimelineRemoteTarget::sendInputEvent (const juce::String& trackName, int phonicMode, int pressMode, bool isPress)
{
    InputCapableTrack* found = nullptr;

    // Trigger tracks are searched before note tracks, so when both have a track of the same name
    // the trigger track receives the event.
    for (auto* list : { &timeline.triggerTracks, &timeline.noteTracks })
    {
        for (auto* track : *list)
        {
            if (track->getTrackState().getProperty (IDs::name).toString().equalsIgnoreCase (trackName))
            {
                found = track;
                break;
            }
        }

        if (found != nullptr)
            break;
    }

    if (found == nullptr)
        return false;

    const int setIndex = playedSetIndex.load();
    // The event is stamped with the current playhead in ticks of the played set. Note the argument
    // order: secondsToTicks() takes the set index first, ticksToSeconds() takes it last.
    const int ticks = timeline.bpmTrack != nullptr ? timeline.bpmTrack->secondsToTicks (setIndex, getPlayheadSeconds()) : 0;
    found->handleInputEvent (phonicMode, pressMode, isPress, ticks, setIndex);
    return true;
}

// Blocks, unblocks or toggles either one track found by name or all lanes at once. With allTracks
// the name is ignored.
bool MainTimelineRemoteTarget::setTrackTriggersBlocked (const juce::String& name, BlockMode mode, bool allTracks)
{
    if (allTracks)
    {
        // Here every mode other than block clears the flag, so a toggle would unblock. Only the
        // trigger, note and camera lanes are written; the flags of group tracks stay as they are.
        for (auto* list : { &timeline.triggerTracks, &timeline.noteTracks, &timeline.cameraTracks })
            for (auto* track : *list)
                track->getTrackState().setProperty (IDs::triggersBlocked, mode == BlockMode::block, nullptr);

        return true;
    }

    auto matches = [&name] (const juce::ValueTree& node) { return node.getProperty (IDs::name).toString().equalsIgnoreCase (name); };

    // Groups are tried first, so a group wins over a lane with the same name. Only the group's own
    // node is written.
    for (const auto& track : timeline.tracks)
    {
        if (dynamic_cast<GroupTrack*> (track.get()) != nullptr && matches (track->trackNode))
        {
            applyBlockMode (track->trackNode, IDs::triggersBlocked, mode);
            return true;
        }
    }

    for (auto* list : { &timeline.triggerTracks, &timeline.noteTracks, &timeline.cameraTracks })
    {
        for (auto* track : *list)
        {
            if (matches (track->getTrackState()))
            {
                applyBlockMode (track->getTrackState(), IDs::triggersBlocked, mode);
                return true;
            }
        }
    }

    return false;
}

// Walks down to the list of camera sources. A missing level gives an invalid tree, whose children
// are again invalid, so callers simply see a list without entries and need no check of their own.
juce::ValueTree MainTimelineRemoteTarget::cameraSources() const
{
    return timeline.root.getChildWithName (IDs::projectSettings)
                        .getChildWithName (IDs::videoSwitcherSettings)
                        .getChildWithName (IDs::videoSwitcherConfiguration)
                        .getChildWithName (IDs::videoSwitcherCameraSources);
}

bool MainTimelineRemoteTarget::setCameraBlockedByIndex (int number, BlockMode mode)
{
    auto sources = cameraSources();

    // Cameras are numbered from 1 for the sender. With four sources, number 4 reaches child 3,
    // while 0 and 5 are refused.
    if (number < 1 || number > sources.getNumChildren())
        return false;

    applyBlockMode (sources.getChild (number - 1), IDs::cameraBlocked, mode);
    return true;
}

bool MainTimelineRemoteTarget::setCameraBlockedByName (const juce::String& name, BlockMode mode)
{
    for (auto source : cameraSources())
    {
        // Camera names must match in letter case too, unlike track names, and the first match is
        // the only one changed.
        if (source.getProperty (IDs::name).toString() == name)
        {
            applyBlockMode (source, IDs::cameraBlocked, mode);
            return true;
        }
    }

    return false;
}
