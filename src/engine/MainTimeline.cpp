/*
 * Keeps the list of track objects in step with the project's value tree and routes number keys to
 * tracks. The constructor builds the special lanes and then the regular ones from their nodes, and
 * only then listens to the tree; from there on, added and removed nodes create and drop track
 * objects through createTrack() and removeTrackObject(). Flags on a node let a move within the
 * tree keep its existing object. The set indices are process-wide atomics, and keyPressed()
 * combines the played one with the playhead to place an input event.
 */
#include "engine/MainTimeline.h"

#include "app/ProcessWideState.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "model/TrackKinds.h"
#include "tempo/BpmTrack.h"
#include "tempo/SignatureTrack.h"
#include "tracks/GroupTrack.h"
#include "tracks/InputCapableTrack.h"
#include "tracks/RegionTrack.h"
#include "tracks/TimelineTrack.h"
#include "tracks/TrackStrip.h"

#include <algorithm>

std::atomic<juce::uint8> viewedSetIndex { 0 };
std::atomic<juce::uint8> playedSetIndex { 0 };
juce::ValueTree masterSetsNode;
// Weak, so deleting the lane leaves null here instead of a dangling pointer.
juce::WeakReference<TimelineTrack> cursorTrack;
int cursorTick = 0;

namespace
{
/** Lane of a kind whose own class is not part of this build: follows its node
    through the shared handler only. */
class PlainTrack final : public TimelineTrack,
                         public juce::ValueTree::Listener
{
public:
    PlainTrack (Timeline* owner, juce::ValueTree node, juce::UndoManager* um)
        : TimelineTrack (owner, node, um)
    {
        trackType = TrackKinds::trackTypeForNodeType (trackNode.getType());
        trackNode.addListener (this);
    }

    ~PlainTrack() override { trackNode.removeListener (this); }

    bool areTriggersEnabled() override
    {
        // Of the kinds handled here, only these three can fire triggers, and a block in effect
        // overrides them.
        return (trackType == TrackType::note || trackType == TrackType::trigger || trackType == TrackType::camera)
            && ! triggersBlockedEffective.load();
    }

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        if (tree == trackNode && property == IDs::triggersBlocked)
            updateTriggersBlocked();

        handleTrackPropertyChange (tree, property);
    }
};

// Feeds a node's present content to a listener as if it had just been added, since a listener
// hears only later changes. Children go first, so the property handlers run with the child content
// already known.
void replayNode (juce::ValueTree::Listener& listener, juce::ValueTree node)
{
    for (auto child : node)
        listener.valueTreeChildAdded (node, child);

    for (int i = 0; i < node.getNumProperties(); ++i)
        listener.valueTreePropertyChanged (node, node.getPropertyName (i));
}
} // namespace

//==============================================================================
juce::String makeUniqueTrackName (MainTimeline* timeline, const juce::String& wanted, const TimelineTrack* ignore)
{
    if (timeline == nullptr)
        return wanted;

    // Looks through regular and special lanes alike. The track in `ignore` is passed over, so that
    // one being renamed does not clash with its own name.
    const auto taken = [timeline, ignore] (const juce::String& name)
    {
        const auto check = [&] (const std::vector<std::shared_ptr<TimelineTrack>>& list)
        {
            return std::any_of (list.begin(), list.end(), [&] (const auto& t)
            {
                return t != nullptr && t.get() != ignore && t->trackNode.getProperty (IDs::name).toString() == name;
            });
        };
        return check (timeline->tracks) || check (timeline->specialTracks);
    };

    if (! taken (wanted))
        return wanted;

    // The old number is cut off before a new one is tried: with "Cue7" taken, the stem is "Cue"
    // and the candidates are "Cue 2", "Cue 3" and so on until one is free.
    const auto stem = wanted.trimCharactersAtEnd ("0123456789");

    for (int n = 2;; ++n)
    {
        auto candidate = stem + " " + juce::String (n);

        if (! taken (candidate))
            return candidate;
    }
}

//==============================================================================
MainTimeline::MainTimeline (juce::ValueTree timelineNode, juce::UndoManager* um)
    : Timeline (std::move (timelineNode), um)
{
    globalMainTimeline = this;

    masterSets = node.getOrCreateChildWithName (IDs::masterSets, nullptr);

    // At least one set must exist, with index 0; it is added without undo, so the user cannot undo
    // it away.
    if (masterSets.getNumChildren() == 0)
    {
        juce::ValueTree firstSet (IDs::masterSet);
        firstSet.setProperty (IDs::setIndex, 0, nullptr);
        masterSets.appendChild (firstSet, nullptr);
    }

    masterSetsNode = masterSets;
    viewedSetIndex.store ((juce::uint8) readStoredInt (masterSets.getProperty (IDs::selectedSetIndex), 0, 0, 255));

    auto special = node.getChildWithName (IDs::specialTracksNode);
    auto tempoNode = special.getChildWithName (IDs::tempoTrackNode);

    if (tempoNode.isValid())
    {
        auto tempo = std::make_shared<BpmTrack> (this, undoManager, tempoNode);
        // A plain pointer beside the owning entry in specialTracks; the destructor clears it
        // before that entry goes.
        tempoTrack = tempo.get();
        // Content times depend on the tempo map, so every regular track recomputes them for the
        // set whose map changed.
        tempo->onTempoMapChanged = [this] (int setIndex)
        {
            for (auto& t : tracks)
                t->updateContentTimes (setIndex);
        };
        specialTracks.push_back (tempo);
    }

    if (special.isValid())
    {
        // A new project brings only its tempo node: the signature and region nodes are
        // made here, without undo, for the lanes built on them.
        auto signatureNode = special.getOrCreateChildWithName (IDs::signatureTrackNode, nullptr);
        auto signatures = std::make_shared<SignatureTrack> (this, signatureNode, undoManager);
        signatureTrack = signatures.get();
        specialTracks.push_back (signatures);

        auto regionNode = special.getOrCreateChildWithName (IDs::regionTrackNode, nullptr);
        specialTracks.push_back (std::make_shared<RegionTrack> (this, undoManager, regionNode));
    }

    auto regular = node.getChildWithName (IDs::regularTracksNode);

    for (auto child : regular)
        createTrack (regular, child);

    // Attached last: the loop above has already built the lanes, and nodes made during
    // construction cause no callbacks here.
    node.addListener (this);
}

MainTimeline::~MainTimeline()
{
    // Detached first, so that nothing the tracks change while they go can reach a half-destroyed
    // timeline.
    node.removeListener (this);
    selectedTracks.clear();
    tracks.clear();
    tempoTrack = nullptr;
    signatureTrack = nullptr;
    specialTracks.clear();

    // The globals are cleared only if they still refer to this timeline; one created since may
    // have taken them over.
    if (masterSetsNode == masterSets)
        masterSetsNode = {};

    if (globalMainTimeline == this)
        globalMainTimeline = nullptr;
}

std::shared_ptr<TimelineTrack> MainTimeline::addTrack (juce::ValueTree parentNode, juce::ValueTree trackNode)
{
    return createTrack (parentNode, trackNode);
}

std::shared_ptr<TimelineTrack> MainTimeline::createTrack (juce::ValueTree, juce::ValueTree trackNode)
{
    if (TrackKinds::trackTypeForNodeType (trackNode.getType()) < 0)
        return nullptr;

    if (trackNode.hasType (IDs::groupTrackNode))
    {
        auto group = std::make_shared<GroupTrack> (this, trackNode, undoManager);
        // Listed before it collects its children, so a lookup through the timeline during that
        // step already finds the group.
        tracks.push_back (group);
        group->collectChildTracks();
        return group;
    }

    auto track = std::make_shared<PlainTrack> (this, trackNode, undoManager);
    replayNode (*track, trackNode);
    tracks.push_back (track);
    return track;
}

void MainTimeline::clearSelection()
{
    selectedTracks.clear();
    repaint();

    for (auto& t : tracks)
        t->repaint();
}

void MainTimeline::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == masterSets && property == IDs::selectedSetIndex)
        viewedSetIndex.store ((juce::uint8) readStoredInt (masterSets.getProperty (IDs::selectedSetIndex), 0, 0, 255));
    else if (property == IDs::soloTrack)
        updateSoloInTimeline();
}

// Recomputed from all listed tracks instead of counted, so it holds after any change or removal.
// The result is derived, hence stored without undo.
void MainTimeline::updateSoloInTimeline()
{
    const bool anySoloed = std::any_of (tracks.begin(), tracks.end(), [] (const auto& t)
    {
        return (bool) t->trackNode.getProperty (IDs::soloTrack);
    });

    node.setProperty (IDs::soloInTimeline, anySoloed, nullptr);
}

void MainTimeline::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (TrackKinds::trackTypeForNodeType (child.getType()) < 0 || ! parent.hasType (IDs::regularTracksNode))
        return; // lanes inside groups are built by their group

    // The adding half of a move: the track object exists already, so only the flag is consumed. It
    // works once; left in place, it would keep a later, real addition from creating a lane.
    if (child.hasProperty (IDs::suppressCreation))
    {
        child.removeProperty (IDs::suppressCreation, nullptr);

        // Moved to the top level: no enclosing group blocks it any more.
        if (auto track = findTrack (child))
            track->setBlockedByParent (false);

        triggerRelayout();
        return;
    }

    // A node that already has an object must not get a second one.
    if (findTrack (child) == nullptr)
        createTrack (parent, child);

    triggerRelayout();
}

void MainTimeline::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree& child, int)
{
    if (TrackKinds::trackTypeForNodeType (child.getType()) < 0)
        return;

    // The removing half of a move: the object stays listed for the node's next place, and the flag
    // is used up.
    if (child.hasProperty (IDs::suppressDeletion))
    {
        child.removeProperty (IDs::suppressDeletion, nullptr);
        return;
    }

    removeTrackObject (child);
    triggerRelayout();
}

void MainTimeline::removeTrackObject (const juce::ValueTree& trackNode)
{
    auto track = findTrack (trackNode);

    if (track == nullptr)
        return;

    // A group's children sit in the same list and must leave it with their group. `track` shares
    // ownership, so the group outlives its own erasure below.
    if (auto* group = dynamic_cast<GroupTrack*> (track.get()))
        group->removeChildTracksFromTimeline();

    removeFromSelection (track.get());
    tracks.erase (std::remove (tracks.begin(), tracks.end(), track), tracks.end());
    // The removed track may have been the last one soloed.
    updateSoloInTimeline();
}

//==============================================================================
int MainTimeline::keyTriggerNumberOf (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool command = mods.isCommandDown();
    const bool control = mods.isAltDown(); // the control role is Alt on this platform

    if (command && control)
        return -1;

    const int code = key.getKeyCode();
    int number = -1;

    if (code >= 48 && code <= 58)
        number = code - 48;
    else if (code >= juce::KeyPress::numberPad0 && code <= juce::KeyPress::numberPad9)
        number = code - juce::KeyPress::numberPad0;

    if (number < 0)
        return -1;

    // Key "3" has code 51 and gives 3, or 35 with command and 67 with Alt; the number pad gives
    // the same numbers. The highest result is 74, which keyTriggerTracks must have room for.
    return number + (command ? 32 : 0) + (control ? 64 : 0);
}

bool MainTimeline::keyPressed (const juce::KeyPress& key)
{
    const int number = keyTriggerNumberOf (key);

    if (number < 0)
        return false;

    auto* track = keyTriggerTracks[(size_t) number];

    if (track == nullptr)
        return false;

    InputTriggerModes modes;

    if (transportState == 0 && inputTriggerSettings.onlineInputTriggerEnabled)
        modes = inputTriggerSettings.keyboardOnline;
    else if (transportState == 1 && inputTriggerSettings.offlineInputTriggerEnabled)
        modes = inputTriggerSettings.keyboardOffline;

    // The key belongs to a track, so it counts as handled even when the current transport state or
    // the settings let no event through.
    if (modes.phonicMode == 0)
        return true;

    // Read once, so that the ticks and the event refer to the same set even if another thread
    // switches sets meanwhile.
    const int played = playedSetIndex.load();
    const int ticks = activeSecondsToTicks (played, playheadSeconds);
    track->handleInputEvent (modes.phonicMode, modes.pressMode == 1 ? 1 : 0, true, ticks, played);
    return true;
}
