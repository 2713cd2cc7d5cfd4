#include "timeline/MainTimeline.h"

#include "engine/MissingMedia.h"
#include "engine/Quantize.h"
#include "engine/ViewZoom.h"
#include "engine/WakeWord.h"
#include "sync/TcNetSidebar.h"

#include "app/MainComponent.h"
#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "media/VideoTrack.h"
#include "model/TrackKinds.h"
#include "switchers/CameraTrack.h"
#include "tempo/BpmPoint.h"
#include "tempo/BpmTrack.h"
#include "tempo/SignatureMap.h"
#include "tempo/SignatureTrack.h"
#include "tracks/AudioFile.h"
#include "tracks/AudioTrack.h"
#include "tracks/ClickTrack.h"
#include "tracks/ContentBase.h"
#include "tracks/ContentComponent.h"
#include "tracks/ContentGui.h"
#include "tracks/GroupTrack.h"
#include "tracks/InputCapableTrack.h"
#include "tracks/NoteTrack.h"
#include "tracks/RegionTrack.h"
#include "tracks/TimecodeTrack.h"
#include "tracks/TimelineTrack.h"
#include "timeline/TimelineView.h"
#include "tracks/TrackStrip.h"
#include "tracks/TriggerTrack.h"
#include "ui/DialogService.h"
#include "ui/DisplayWake.h"
#include "ui/TextEntryFocus.h"

#include <algorithm>
#include <cmath>

std::atomic<juce::uint8> viewedSetIndex { 0 };
std::atomic<juce::uint8> playedSetIndex { 0 };
std::atomic<int> requestedPlayedSetIndex { -1 };
std::atomic<bool> playedSetRequestsTaken { false };

void requestPlayedSet (int setIndex) noexcept
{
    const auto set = setIndex & 255;
    requestedPlayedSetIndex.store (set);

    // The lanes' displays that follow the played set watch for it again.
    if (juce::MessageManager::existsAndIsCurrentThread())
        DisplayWake::wakeAll();

    if (playedSetRequestsTaken.load())
        return;

    // No callback runs blocks: nobody else writes the set now.
    playedSetIndex.store ((juce::uint8) set);
    auto expected = set;
    requestedPlayedSetIndex.compare_exchange_strong (expected, -1);
}

int playedSetForLocate() noexcept
{
    // The callback writes the set before it clears the request: read the other way round.
    const auto requested = requestedPlayedSetIndex.load();
    return requested >= 0 ? requested : (int) playedSetIndex.load();
}

juce::ValueTree masterSetsNode;
juce::WeakReference<TimelineTrack> cursorTrack;
int cursorTick = 0;

namespace
{
bool isTrackNodeType (const juce::Identifier& type)
{
    return type == IDs::audioTrackNode || type == IDs::noteTrackNode || type == IDs::timecodeTrackNode
        || type == IDs::triggerTrackNode || type == IDs::clickTrackNode || type == IDs::videoTrackNode
        || type == IDs::groupTrackNode || type == IDs::cameraTrackNode;
}
} // namespace

//==============================================================================
juce::String makeUniqueTrackName (MainTimeline* timeline, const juce::String& wanted, const TimelineTrack* ignore)
{
    if (timeline == nullptr)
        return wanted;

    const auto taken = [timeline, ignore] (const juce::String& name)
    {
        const auto check = [&] (const std::vector<std::shared_ptr<TimelineTrack>>& list)
        {
            return std::any_of (list.begin(), list.end(), [&] (const auto& t)
            {
                return t != nullptr && t.get() != ignore && t->trackNode.getProperty (IDs::name).toString() == name;
            });
        };
        return check (timeline->tracks) || check (timeline->specialTrackRows);
    };

    if (! taken (wanted))
        return wanted;

    const auto stem = wanted.trimCharactersAtEnd ("0123456789");

    for (int n = 2;; ++n)
    {
        auto candidate = stem + " " + juce::String (n);

        if (! taken (candidate))
            return candidate;
    }
}

//==============================================================================
MainTimeline::MainTimeline (MainComponent* owner, juce::ValueTree projectRoot, juce::UndoManager* um,
                            bool runEventThread)
    : Timeline (projectRoot.getOrCreateChildWithName (IDs::timelineNode, nullptr), um),
      juce::Thread ("playback"),
      root (std::move (projectRoot)),
      mainComponent (owner)
{
    releaseRetry.action = [this] { triggerAsyncUpdate(); };
    locateFilesTimer.action = [this] { locateFiles(); };
    selfWeak = this; // made here, copied by locates from any thread

    // The real-time threads run from here on; they find no lane list until the first
    // publication.
    smpteThread = std::make_unique<SmpteCollectorThread> (trackListPublication, jumpFlag);
    eventThread = std::make_unique<DigitalCollectorThread> (trackListPublication, openMidiOutputs, runEventThread);

    buildTriggerLogView();

    setMainTimeline (this);
    globalTriggerLog.store (&triggerLog);

    for (auto flag : { IDs::bpmTracksVisible, IDs::signatureTrackVisible, IDs::regionTrackVisible, IDs::pinnedTracksVisible })
        timelineNode.setProperty (flag, timelineNode.getProperty (flag, true), nullptr);

    // The set list lives under the timeline node in this project format.
    masterSets = timelineNode.getOrCreateChildWithName (IDs::masterSets, nullptr);
    masterSetsNode = masterSets;
    const int selected = readStoredInt (masterSets.getProperty (IDs::selectedSetIndex), 0, 0, 255);
    masterSets.setProperty (IDs::selectedSetIndex, selected, nullptr);

    const bool selectedExists = std::any_of (masterSets.begin(), masterSets.end(), [selected] (const juce::ValueTree& set)
    {
        return set.hasType (IDs::masterSet) && set.hasProperty (IDs::setIndex)
            && readStoredInt (set.getProperty (IDs::setIndex), -1, -1, 255) == selected;
    });

    if (! selectedExists)
        masterSets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, selected }, { IDs::name, "Main set" } }),
                                nullptr);

    setList = std::make_unique<MasterSets> (masterSets);
    eventThread->setSetList (setList.get()); // the thread goes before the set list
    buildTcNetColumn();
    setList->onSetClicked = [this] (int setIndex)
    {
        setViewedSet (setIndex);
        clearSelection();
        MainComponent::refreshTrackInfo();
    };
    addAndMakeVisible (*setList);
    valueTreePropertyChanged (masterSets, IDs::selectedSetIndex);

    playedSetNote = std::make_unique<PlayedSetNote> (*setList);
    playedSetNote->onShowPlayedSet = setList->onSetClicked;
    addChildComponent (*playedSetNote);

    buildHeaderButtons();

    specialHeaderColumn = std::make_unique<TimelineSidebar> (*this, 1);
    regularHeaderColumn = std::make_unique<TimelineSidebar> (*this, 0);
    pinnedHolder.addAndMakeVisible (*specialHeaderColumn);
    regularHolder.addAndMakeVisible (*regularHeaderColumn);

    grid = std::make_unique<GridComponent> (this, timelineNode.getOrCreateChildWithName (IDs::gridComponentNode, nullptr));
    addAndMakeVisible (*grid);

    specialTracksNode = timelineNode.getChildWithName (IDs::specialTracksNode);
    regularTracksNode = timelineNode.getChildWithName (IDs::regularTracksNode);
    pinnedTrackArea.tracksNode = specialTracksNode;
    regularTrackArea.tracksNode = regularTracksNode;

    if (timelineNode.hasProperty (IDs::regularTracksViewY))
        pendingRegularViewY = juce::jmax (0, readStoredInt (timelineNode.getProperty (IDs::regularTracksViewY), 0));

    if (specialTracksNode.isValid())
    {
        if (auto tempoNode = specialTracksNode.getChildWithName (IDs::tempoTrackNode); tempoNode.isValid())
        {
            auto tempo = std::make_shared<BpmTrack> (this, undoManager, tempoNode);
            bpmTrack = tempo.get();
            tempo->onTempoMapChanged = [this] (int setIndex)
            {
                grid->recalculateGrid();

                for (auto& t : tracks)
                    t->updateContentTimes (setIndex);

                if (regionTrack != nullptr)
                    regionTrack->updateContentTimes (setIndex);
            };
            specialTrackRows.push_back (tempo);
        }

        // A new project brings only its tempo node: the signature and region nodes are
        // made here, without undo, for the lanes built on them.
        auto signatureNode = specialTracksNode.getOrCreateChildWithName (IDs::signatureTrackNode, nullptr);
        auto signatures = std::make_shared<SignatureTrack> (this, signatureNode, undoManager);
        signatureTrack = signatures.get();
        specialTrackRows.push_back (signatures);

        auto regionNode = specialTracksNode.getOrCreateChildWithName (IDs::regionTrackNode, nullptr);
        auto regions = std::make_shared<RegionTrack> (this, undoManager, regionNode);
        regionTrack = regions.get();
        specialTrackRows.push_back (regions);
    }

    // The lanes of a project opened in the window: a large one builds the shown set
    // now and the others in the slices below.
    defersLargeLaneSets = owner != nullptr;

    if (regularTracksNode.isValid())
        for (auto child : regularTracksNode)
            createTrackForAddedNode (regularTracksNode, child);

    defersLargeLaneSets = false;
    reserveAnnouncedContent(); // room for the items of the sets built later

    if (hasDeferredSets())
    {
        AudioFile::holdFileReads(); // started in the build's slices
        holdsFileReads = true;
        // The open's own messages (the lanes' first updates, the tempo map's) take the
        // next turn of the loop: the first slice comes in the turn after.
        deferredSetsCall.scheduleAfterQueuedMessages();
    }

    markTrackListDirty(); // a project without lanes publishes its empty list too

    // The whole project: lanes, sets and the MIDI outputs under `settingsNode`.
    root.addListener (this);

    positionValue.referTo (timelineNode.getPropertyAsValue (IDs::positionS, nullptr));
    transportStampMs = juce::Time::getMillisecondCounter();

    specialTracksToggle.getToggleStateValue().referTo (timelineNode.getPropertyAsValue (IDs::specialTracksVisible, nullptr));
    specialTracksToggle.getToggleStateValue().addListener (this);
    specialTracksShown = (bool) timelineNode.getProperty (IDs::specialTracksVisible, true);

    settingsNode = root.getChildWithName (IDs::settingsNode);
    auto midiOutputs = settingsNode.getChildWithName (IDs::midiSettings).getChildWithName (IDs::midiOutputs);

    for (auto output : midiOutputs)
        valueTreeChildAdded (midiOutputs, output);

    requestPlayedSet (selected);
    masterSets.setProperty (IDs::selectedSetIndex, selected, nullptr);
    setPlayHeadPositionS (juce::jlimit (-1.0e9, 1.0e9, (double) timelineNode.getProperty (IDs::positionS, 0.0)), true);

    clearSelection();
    absoluteTimeMode = readStoredInt (timelineNode.getProperty (IDs::gridMode), 0) != 0 ? 1 : 0;

    locateFilesTimer.startTimer (1000); // stopped with this object: never runs after it

    startThread();
}

MainTimeline::~MainTimeline()
{
    kindListsAlive.reset(); // lanes that outlive this object leave the lists alone
    stopTimer();
    deferredSetsCall.cancel();
    releaseFileReads();
    releaseRetry.stopTimer();
    locateFilesTimer.stopTimer();
    signalThreadShouldExit();
    notify();
    wakeEventThreads(); // "playback" checks its exit flag after every sleep: this only joins
    stopThread (-1);

    root.removeListener (this);
    specialTracksToggle.getToggleStateValue().removeListener (this);

    // The lanes and their items leave the track areas first, in one pass from the end:
    // a component deleted while still a child looks itself up in its parent's list and
    // moves the rest of it down, which over the items of a large show costs the square
    // of their count.
    regularTrackArea.removeAllChildren();
    pinnedTrackArea.removeAllChildren();

    // Every reader is handed an empty list before the lanes go.
    selectedTracks.clear();

    while (! tracks.empty())
        tracks.erase (tracks.begin());

    publishTrackList();

    // The threads stop in their destructors; then the lists they may still hold go.
    eventThread = nullptr;
    smpteThread = nullptr;
    trackListPublication.releaseRetired();

    // The TCNet node reads the set names: it stops first.
    tcNetSidebar = nullptr;
    playedSetNote = nullptr;
    setList = nullptr;
    bpmTrack = nullptr;
    signatureTrack = nullptr;
    regionTrack = nullptr;
    specialTrackRows.clear();

    if (masterSetsNode == masterSets)
        masterSetsNode = {};

    TriggerLog* ours = &triggerLog;
    globalTriggerLog.compare_exchange_strong (ours, nullptr);
    triggerLogView = nullptr;

    setMainTimeline (nullptr);
}

//==============================================================================
// Trigger log

void MainTimeline::buildTcNetColumn()
{
    tcNetSidebar = std::make_unique<TcNetSidebar> (setList.get(), masterSets, undoManager);
    tcNetSidebar->onCreateSet = [this] (const juce::String& name) { addNewSet (name); };
}

void MainTimeline::buildTriggerLogView()
{
    auto settings = root.getOrCreateChildWithName (IDs::settingsNode, nullptr);
    triggerLogView = std::make_unique<TriggerLogComponentVp> (triggerLog, settings.getOrCreateChildWithName (IDs::logSettings,
                                                                                                              nullptr));
}

//==============================================================================
// Lanes

std::shared_ptr<TimelineTrack> MainTimeline::addTrack (juce::ValueTree, juce::ValueTree trackNode)
{
    auto track = buildTrack (trackNode);
    markTrackListDirty();
    return track;
}

std::shared_ptr<TimelineTrack> MainTimeline::buildTrack (juce::ValueTree trackNode)
{
    if (! trackNode.isValid())
        return nullptr;

    const auto type = trackNode.getType();

    if (type == IDs::groupTrackNode)
    {
        auto group = std::make_shared<GroupTrack> (this, trackNode, undoManager);
        tracks.push_back (group);
        group->collectChildTracks();
        group->toBack();
        triggerRelayout();
        return group;
    }

    if (type == IDs::triggerTrackNode || type == IDs::noteTrackNode)
    {
        std::shared_ptr<ItemLaneTrack> lane;

        if (type == IDs::triggerTrackNode)
            lane = std::make_shared<TriggerTrack> (this, trackNode, undoManager);
        else
            lane = std::make_shared<NoteTrack> (this, trackNode, undoManager);

        tracks.push_back (lane);
        (type == IDs::triggerTrackNode ? triggerTracks : noteTracks).push_back (lane.get());
        lane->toBack();
        triggerRelayout();
        return lane;
    }

    if (type == IDs::timecodeTrackNode || type == IDs::audioTrackNode)
    {
        std::shared_ptr<TimelineTrack> lane;

        if (type == IDs::timecodeTrackNode)
            lane = std::make_shared<TimecodeTrack> (this, trackNode, undoManager);
        else
            lane = std::make_shared<AudioTrack> (this, trackNode, undoManager);

        tracks.push_back (lane);

        if (type == IDs::audioTrackNode)
            addToSoundTracks (lane.get());

        lane->toBack();
        triggerRelayout();
        return lane;
    }

    if (type == IDs::clickTrackNode)
    {
        auto lane = std::make_shared<ClickTrack> (this, trackNode, undoManager);
        tracks.push_back (lane);
        clickTracks.push_back (lane.get());
        addToSoundTracks (lane.get());
        lane->toBack();
        triggerRelayout();
        return lane;
    }

    if (type == IDs::cameraTrackNode)
    {
        auto lane = std::make_shared<CameraTrack> (this, trackNode, undoManager);
        tracks.push_back (lane);
        cameraTracks.push_back (lane.get());
        lane->toBack();
        triggerRelayout();
        return lane;
    }

    if (type == IDs::videoTrackNode)
    {
        auto lane = std::make_shared<VideoTrack> (this, trackNode, undoManager);
        tracks.push_back (lane);
        visualMediaTracks.push_back (lane.get());
        addToSoundTracks (lane.get());
        videoSidebar.content.addAndMakeVisible (lane->container);
        lane->toBack();
        triggerRelayout();
        return lane;
    }

    return nullptr;
}

void MainTimeline::createTrackForAddedNode (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (child.hasProperty (IDs::suppressCreation))
    {
        child.removeProperty (IDs::suppressCreation, nullptr);

        // Moved to the top level: no enclosing group blocks it any more.
        if (parent == regularTracksNode)
            if (auto track = findTrack (child))
                track->setBlockedByParent (false);

        triggerRelayout();
        return;
    }

    if (parent == regularTracksNode && regularTracksNode.isValid() && isTrackNodeType (child.getType()))
        addTrack (parent, child);
}

void MainTimeline::markTrackListDirty()
{
    trackListDirty = true;
    triggerAsyncUpdate();
}

void MainTimeline::publishTrackList()
{
    if (trackListPublication.publish (tracks))
        releaseRetry.startTimer (1);
}

void MainTimeline::handleAsyncUpdate()
{
    // A reader still inside its pass: test again on a later turn. A short timer rather
    // than an immediate re-post, so the message loop does not spin meanwhile.
    if (trackListPublication.releaseRetired())
        releaseRetry.startTimer (1);

    if (trackListDirty)
    {
        trackListDirty = false;
        publishTrackList();
    }

    relayoutIfPending();
}

void MainTimeline::removeTrackObject (const juce::ValueTree& trackNode)
{
    auto track = findTrack (trackNode);

    if (track == nullptr)
        return;

    if (auto* group = dynamic_cast<GroupTrack*> (track.get()))
        group->removeChildTracksFromTimeline();

    removeFromSelection (track.get());
    tracks.erase (std::find (tracks.begin(), tracks.end(), track));
    markTrackListDirty();
}

void MainTimeline::clearSelection()
{
    for (auto* list : { &selectedItems, &dragStartItems })
        list->clear();

    for (auto* list : { &selectedTracks, &dragStartTracks })
        list->clear();

    for (auto* list : { &selectedTempoPoints, &dragStartTempoPoints })
        list->clear();

    repaint();

    for (auto& t : tracks)
        t->repaint();
}

//==============================================================================
// Tree listener

void MainTimeline::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == timelineNode && (property == IDs::bpmTracksVisible || property == IDs::signatureTrackVisible
                         || property == IDs::regionTrackVisible || property == IDs::pinnedTracksVisible))
    {
        triggerRelayout();
    }
    else if (tree == masterSets && property == IDs::selectedSetIndex)
    {
        viewedSetIndex.exchange ((juce::uint8) (readStoredInt (tree.getProperty (property), 0) & 0xff));
        MainComponent::refreshTrackInfo();
    }
    else if (tree.hasType (IDs::masterSet) && property == IDs::timecodeStart && tree.getParent() == masterSets)
    {
        if (undoManager == nullptr || ! undoManager->isPerformingUndoRedo())
            sortSetsByTimecodeStart();

        // The set's slot took the new start before this (it listens to the node itself):
        // a stopped show's timecode lanes show it now; a playing one's send it anyway.
        if (transportState.load() != 0)
            refreshTimecodeHeaders();
    }
    else if (property == IDs::muteTrack || property == IDs::soloTrack)
    {
        updateSoloInTimeline();
    }
    else if (tree.hasType (IDs::midiOutput) && property == IDs::midijuceIdentifier)
    {
        openMidiOutputs.identifierChanged (tree);
    }
}

void MainTimeline::sortSetsByTimecodeStart()
{
    std::vector<juce::ValueTree> sorted (masterSets.begin(), masterSets.end());
    // A damaged start (NaN, infinity) sorts as 0: the ordering must stay a strict one.
    const auto startOf = [] (const juce::ValueTree& set)
    {
        const auto seconds = static_cast<double> (set.getProperty (IDs::timecodeStart, 0.0));
        return std::isfinite (seconds) ? seconds : 0.0;
    };

    std::stable_sort (sorted.begin(), sorted.end(), [&startOf] (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        return startOf (a) < startOf (b);
    });

    for (int i = 0; i < (int) sorted.size(); ++i)
    {
        const int from = masterSets.indexOf (sorted[(size_t) i]);

        if (from != i)
            masterSets.moveChild (from, i, undoManager);
    }
}

void MainTimeline::updateSoloInTimeline()
{
    // Audio, click and visual media lanes carry sound; a soloed one silences the rest.
    const bool anySoloed = std::any_of (tracks.begin(), tracks.end(), [] (const auto& t)
    {
        const int kind = t->trackType;
        return (kind == TrackType::audio || kind == TrackType::click || kind == TrackType::video)
            && (bool) t->trackNode.getProperty (IDs::soloTrack);
    });

    timelineNode.setProperty (IDs::soloInTimeline, anySoloed, nullptr);
}

void MainTimeline::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent.hasType (IDs::midiOutputs))
    {
        openMidiOutputs.outputAdded (child);
        return;
    }

    // Markers on other nodes (items) belong to the lanes that hold them; a group's own
    // listener handles its children.
    if (isTrackNodeType (child.getType()) && ! parent.hasType (IDs::groupTrackNode))
        createTrackForAddedNode (parent, child);
}

void MainTimeline::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent == masterSets && child.hasType (IDs::masterSet))
    {
        juce::MessageManager::callAsync ([weak = selfWeak]
        {
            auto* t = dynamic_cast<MainTimeline*> (weak.get());

            if (t == nullptr)
                return;

            const auto first = t->masterSets.getChildWithName (IDs::masterSet);
            t->masterSets.setProperty (IDs::selectedSetIndex, first.isValid() ? first.getProperty (IDs::setIndex) : juce::var(),
                                       nullptr);
        });
    }

    if (parent.hasType (IDs::midiOutputs))
        openMidiOutputs.outputRemoved (child);

    if (isTrackNodeType (child.getType()))
    {
        if (child.hasProperty (IDs::suppressDeletion))
        {
            child.removeProperty (IDs::suppressDeletion, nullptr);
            return;
        }

        removeTrackObject (child);
        updateSoloInTimeline();
    }

    if ((bool) child.getProperty (IDs::track))
        triggerRelayout();
}

void MainTimeline::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    if (parent == timelineNode)
        triggerRelayout();
    else if (parent == regularTracksNode || parent.hasType (IDs::groupTrackNode))
    {
        // A moved lane: the sound lanes take their numbers in the new node order.
        renumberSoundTracks();
        triggerRelayout();
    }
}

void MainTimeline::buildHeaderButtons()
{
    // Toggle: three stacked lanes; menu: a downward triangle.
    juce::Path lanes;
    for (int i = 0; i < 3; ++i)
        lanes.addRoundedRectangle (2.0f, 3.0f + (float) i * 6.0f, 20.0f, 4.0f, 1.0f);

    juce::Path arrow;
    arrow.addTriangle (4.0f, 8.0f, 20.0f, 8.0f, 12.0f, 16.0f);

    auto setUp = [this] (ZorDrawableButton& button, const juce::Path& icon)
    {
        juce::DrawablePath drawable;
        drawable.setPath (icon);
        drawable.setFill (juce::Colours::white);
        button.setImages (&drawable);
        button.setEdgeIndent (4);
        button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff464646));
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff646464));
        button.setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0xff464646));
        button.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0xff646464));
        addAndMakeVisible (button);
    };

    setUp (specialTracksToggle, lanes);
    specialTracksToggle.setClickingTogglesState (true);
    setUp (specialTracksMenuButton, arrow);

    specialTracksMenuButton.onClick = [this]
    {
        DialogService::getInstance().showPopupMenu (makeSpecialLanesMenu(),
                                                    juce::PopupMenu::Options().withTargetComponent (&specialTracksMenuButton),
                                                    [weak = juce::Component::SafePointer<MainTimeline> (this)] (int itemId)
                                                    {
                                                        if (weak != nullptr)
                                                            weak->applySpecialLanesMenuChoice (itemId);
                                                    });
    };
}

namespace
{
/** The flags of the special-lanes menu, by item id - 1. */
const juce::Identifier& specialLaneFlag (int index)
{
    static const juce::Identifier flags[] { IDs::bpmTracksVisible, IDs::signatureTrackVisible,
                                            IDs::regionTrackVisible, IDs::pinnedTracksVisible };
    return flags[index];
}
} // namespace

juce::PopupMenu MainTimeline::makeSpecialLanesMenu() const
{
    static const char* const texts[] { "Tempo track", "Signature track", "Region track", "Pinned tracks" };
    juce::PopupMenu menu;

    for (int i = 0; i < 4; ++i)
        menu.addItem (i + 1, texts[i], true, (bool) timelineNode.getProperty (specialLaneFlag (i), true));

    return menu;
}

void MainTimeline::applySpecialLanesMenuChoice (int itemId)
{
    if (itemId < 1 || itemId > 4)
        return;

    const auto& flag = specialLaneFlag (itemId - 1);
    timelineNode.setProperty (flag, ! (bool) timelineNode.getProperty (flag, true), nullptr);
    triggerRelayout();
}

void MainTimeline::resized()
{
    grid->setBounds (headerWidth, 0, getWidth() - headerWidth, 100);
    bottomGrid.setBounds (headerWidth, getHeight() - 75, getWidth() - headerWidth, 50);

    layoutTracks();

    if (setList != nullptr)
    {
        setList->setBounds (headerWidth, getHeight() - 25, getWidth() - headerWidth, 25);
        setList->toFront (false); // over the lane areas it shares the bottom with
    }

    // Above the lane headers, beside the ruler (the bottom corner holds the session strip).
    if (playedSetNote != nullptr)
        playedSetNote->setBounds (8, 20, headerWidth - 16, 24);

    specialTracksToggle.setBounds (headerWidth - 80, 63, 34, 24);
    specialTracksMenuButton.setBounds (headerWidth - 45, 63, 34, 24);
}

void MainTimeline::layoutTracks()
{
    const int w = getWidth(), h = getHeight(), s = headerWidth;
    const int laneWidth = w - s;
    const int scrollbar = regularViewport.getScrollBarThickness();

    regularTrackArea.rebuildTrackList();
    pinnedTrackArea.rebuildTrackList();

    int specialHeight = 0, regularHeight = 0;

    if (timelineNode.isValid())
    {
        if (specialTracksShown)
        {
            std::vector<TimelineTrack*> stacked;

            for (auto* t : pinnedTrackArea.trackList)
            {
                const auto type = t->trackNode.getType();
                const auto& flag = type == IDs::tempoTrackNode       ? IDs::bpmTracksVisible
                                 : type == IDs::signatureTrackNode   ? IDs::signatureTrackVisible
                                                                     : IDs::regionTrackVisible;
                const bool visible = (bool) timelineNode.getProperty (flag, true);

                if (t->getParentComponent() != &pinnedTrackArea)
                    pinnedTrackArea.addChildComponent (t);

                t->setVisible (visible);

                if (t->strip != nullptr)
                    t->strip->setVisible (visible);

                if (visible)
                    stacked.push_back (t);
            }

            const bool pinnedVisible = (bool) timelineNode.getProperty (IDs::pinnedTracksVisible, true);

            for (auto* t : regularTrackArea.trackList)
            {
                if (! t->pinnedToTop)
                    continue;

                t->updateVisibility (pinnedVisible);

                if (pinnedVisible)
                    stacked.push_back (t);
            }

            for (size_t i = 0; i < stacked.size(); ++i)
            {
                auto* t = stacked[i];
                t->setTrackY (specialHeight);
                specialHeight = t->layoutTrack (0, specialHeight, laneWidth, 0);

                if (t->strip != nullptr)
                    t->strip->blockPosition = stacked.size() == 1 ? 3 : i == 0 ? 0 : i + 1 == stacked.size() ? 1 : 2;
            }
        }

        int y = 0;

        for (auto* t : regularTrackArea.trackList)
        {
            if (t->pinnedToTop)
                continue;

            t->updateVisibility (true);
            t->setTrackY (y);
            y = t->layoutTrack (0, y, laneWidth, 0);
        }

        regularHeight = y + 200;
    }

    const int shownSpecialHeight = juce::jmin (specialHeight, (int) ((h - 200) * 0.7));

    pinnedViewport.setVisible (specialTracksShown);
    pinnedTrackArea.setVisible (specialTracksShown);
    if (specialHeaderColumn != nullptr)
        specialHeaderColumn->setVisible (specialTracksShown);

    if (specialTracksShown)
    {
        pinnedHolder.setBounds (0, 0, w - scrollbar, specialHeight);
        pinnedViewport.setBounds (0, 100, w, shownSpecialHeight);
        if (specialHeaderColumn != nullptr)
            specialHeaderColumn->setBounds (0, 0, s, specialHeight);
        pinnedTrackArea.setBounds (s, 0, laneWidth, specialHeight);
    }

    const int holderHeight = regularHeight < 251 ? 100 : regularHeight - 150;
    regularHolder.setBounds (0, 0, w - scrollbar, holderHeight);

    const int top = specialTracksShown ? shownSpecialHeight + 25 : shownSpecialHeight;
    regularViewport.setBounds (0, top + 100, w, h - top - 175);
    if (regularHeaderColumn != nullptr)
        regularHeaderColumn->setBounds (0, 0, s, regularHeight);
    regularTrackArea.setBounds (s, 0, laneWidth, regularHeight);
    regularViewport.setViewPosition (0, juce::jmax (pendingRegularViewY, regularViewport.getViewPositionY()));
    pendingRegularViewY = -1;

    // Items follow their lanes: media items place themselves, lanes of drawn items redraw.
    for (auto* area : { &pinnedTrackArea, &regularTrackArea })
        for (auto* child : area->getChildren())
            if (auto* media = dynamic_cast<ContentComponent*> (child))
                media->updateBounds();

    for (auto& t : tracks)
    {
        const int kind = t->trackType;

        if (kind == 1 || kind == 7 || kind == 10)
        {
            t->needsRepaint = true;
            t->repaint();
        }
    }

    if (hoveredContentGui != nullptr)
        hoveredContentGui->updateBounds();

    repaint();
    layoutHeaderColumns();
}

void MainTimeline::mouseDown (const juce::MouseEvent& e)
{
    // A plain click where a lane area's viewport shows no lane (its holders take no
    // clicks of their own, so the click arrives here): nothing stays selected, and the
    // inspector shows the set again.
    if (e.mods.isLeftButtonDown() && ! e.mods.isCommandDown() && ! e.mods.isShiftDown())
    {
        for (auto* viewport : { &regularViewport, &pinnedViewport })
        {
            if (viewport->isVisible() && viewport->getBounds().contains (e.getPosition()))
            {
                clearSelection();
                MainComponent::refreshTrackInfo();
                return;
            }
        }
    }

    if (! e.mods.isRightButtonDown() || e.x < 0 || e.x > headerWidth || regularHeaderColumn == nullptr)
        return;

    juce::PopupMenu menu;
    regularHeaderColumn->addOptionsToMenu (menu, regularTracksNode, 10000, false);
    DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options(), [] (int) {});
}

void MainTimeline::valueChanged (juce::Value& value)
{
    if (! value.refersToSameSourceAs (specialTracksToggle.getToggleStateValue()))
        return;

    specialTracksShown = (bool) value.getValue();
    pinnedViewport.setVisible (specialTracksShown);
    pinnedTrackArea.setVisible (specialTracksShown);
    specialHeaderColumn->setVisible (specialTracksShown);
    triggerRelayout();
}

//==============================================================================
// Playhead

LocateTargets MainTimeline::locateTargets (bool withPendingSeek)
{
    LocateTargets targets;
    targets.positionSeconds = &positionSeconds;
    targets.returnPosition = &returnPosition;
    targets.eventThread = eventThread != nullptr ? &eventThread->seek : nullptr;
    targets.jumpFlag = &jumpFlag;

    if (withPendingSeek && mainComponent != nullptr)
        targets.pendingSeek = &mainComponent->engine.pendingSeek;

    return targets;
}

void MainTimeline::setPlayHeadPositionS (double seconds, bool takeTransport)
{
    const double p = juce::jmin (seconds, GridComponent::maxTimeSeconds);

    if (mainComponent != nullptr)
        mainComponent->setPlaybackPosition (p, takeTransport);

    // The pending seek went through setPlaybackPosition above.
    handOverLocate (locateTargets (false), p, playedSetForLocate(), juce::Time::getMillisecondCounter());

    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

    if (onMessageThread && viewedSetIndex.load() == playedSetForLocate())
        refreshTimecodeItems();

    if (onMessageThread)
    {
        refreshTimecodeHeaders();
        locateViewStep();
        return;
    }

    juce::MessageManager::callAsync ([weak = selfWeak]
    {
        if (auto* t = dynamic_cast<MainTimeline*> (weak.get()))
        {
            if (viewedSetIndex.load() == playedSetForLocate())
                t->refreshTimecodeItems();

            t->refreshTimecodeHeaders();
            t->locateViewStep();
        }
    });
}

void MainTimeline::refreshTimecodeHeaders()
{
    const auto located = lastLocate();

    for (auto& t : tracks)
        if (auto* lane = dynamic_cast<TimecodeTrack*> (t.get()))
            lane->showFrameAtPosition (located.setIndex, located.seconds);
}

MainTimeline::LocatedPosition MainTimeline::lastLocate() const
{
    // The position the event thread was handed: the set and the position travel together.
    if (eventThread != nullptr)
    {
        const auto record = laterLocate (eventThread->seek.seekRecord.load(), eventThread->target.callbackLocate.load());
        return { (int) record.setIndex, record.seconds };
    }

    return { playedSetForLocate(), positionSeconds.load() };
}

void MainTimeline::refreshTimecodeItems()
{
    const double position = lastLocate().seconds;
    const auto viewed = viewedSetIndex.load();

    for (auto& t : tracks)
        if (auto* lane = dynamic_cast<TimecodeTrack*> (t.get()))
            for (auto& item : lane->getItemsByStart (viewed))
                item->refreshDisplayFromPosition (position);
}

void MainTimeline::locateViewStep()
{
    followPaged = false;
    const double playhead = positionSeconds.load();

    // The played set's clips read ahead from where the playhead now is, before the
    // callback reaches them.
    const auto played = playedSetForLocate();

    for (auto& t : tracks)
    {
        auto* lane = dynamic_cast<AudioTrack*> (t.get());

        if (lane == nullptr)
            continue;

        for (auto& clip : lane->getItems (played))
        {
            auto& player = clip->clip.transport;
            const auto* stream = player.getPublished();

            if (stream == nullptr || clip->clip.mediaUnavailable.load() || ! (stream->getDeviceRate() > 0.0))
                continue;

            const auto cs = clip->getContentStartSeconds();
            const auto p = playhead - clip->getStartSeconds() + cs;
            player.seekAhead (std::llround (stream->getDeviceRate() * (p < cs ? cs : std::min (p, clip->getContentEndSeconds()))));
        }
    }

    if (grid != nullptr
        && (playhead < viewStartSeconds || (isShowing() && playhead > viewEndSeconds)))
        scrollToPlayhead();

    updateTimeDisplay (playedSetIndex.load(), positionSeconds.load());
}

void MainTimeline::returnToStartPosition()
{
    const auto& set = (*setList)[viewedSetIndex.load()];
    const double start = set.inUse.load() ? set.startSeconds.load() : 0.0;
    const double playhead = positionSeconds.load();
    const double remembered = returnPosition.load();

    if (playhead == start)
        setPlayHeadPositionS (0.0, true);
    else if (playhead == remembered)
        setPlayHeadPositionS (start, true);
    else
        setPlayHeadPositionS (remembered, true);
}

void MainTimeline::updateTimeDisplay (int setIndex, double seconds)
{
    if (readStoredInt (viewSelector.getValue(), 0) != viewId)
        return;

    positionValue = seconds;
    positionDisplayValue = seconds;

    if (grid != nullptr)
        musicalPositionDisplayValue = grid->formatMusicalPosition (setIndex, seconds + 0.0001);

    if (bpmTrack != nullptr)
    {
        const int tempoSet = setIndex < 0 ? (int) bpmTrack->shownSetIndex : juce::jlimit (0, BpmTrack::numSets - 1, setIndex);
        tempoDisplayValue = tempoAtSeconds (bpmTrack->pointsBySet[(size_t) tempoSet], seconds);
    }
    else
    {
        tempoDisplayValue = BpmPoint::defaultTempo;
    }

    const SignaturePoint* part = nullptr;

    if (signatureTrack != nullptr)
        part = signaturePartAtTick (signatureTrack->partsOf (setIndex), currentSecondsToTicks (-1, seconds));

    signatureDisplayValue = part != nullptr ? signatureToString (part->numerator, part->denominator)
                                            : signatureToString (4, 4);

    playRateDisplayValue = mainComponent != nullptr ? (double) mainComponent->engine.followedSpeed.load() : 1.0;

    if (followEnabled && transportState.load() == 0)
        followPlayhead();

    repaintMovedParts();
}

MainTimeline::FrameView MainTimeline::currentFrameView() const
{
    return { viewStartTicks, viewEndTicks, absoluteTimeMode, getWidth(), getHeight(), viewStartSeconds, viewEndSeconds,
             playheadBelongsToViewedSet() };
}

bool MainTimeline::playheadBelongsToViewedSet() const
{
    return playedSetForLocate() == (int) viewedSetIndex.load();
}

int MainTimeline::playheadColumn() const
{
    const double x = getPlayheadXFor (positionSeconds.load());
    return std::isfinite (x) ? (int) juce::jlimit (-1.0e6, 1.0e6, std::floor (x)) : 0;
}

void MainTimeline::repaintMovedParts()
{
    const auto view = currentFrameView();
    const int column = playheadColumn();

    if (lastFrameView != view)
    {
        lastFrameView = view;
        lastFramePlayheadX = column;
        repaint();
    }
    else if (column != lastFramePlayheadX)
    {
        // The playhead is a one-pixel bar at a fractional x, so it touches two columns;
        // one more either side takes the edges of its antialiasing.
        for (const int c : { lastFramePlayheadX, column })
            repaint (c - 1, 0, 4, getHeight());

        lastFramePlayheadX = column;
    }

    refreshMeters();
}

bool MainTimeline::refreshMeters()
{
    // The meters are drawn by the lanes' sliders from the level the audio callback
    // keeps; a lane whose level moved asked for its meter to be drawn again, and only
    // the columns of the meter that change are. A repaint in a hidden strip or column
    // goes nowhere; isShowing() would ask the window system whether the window is
    // minimised, once for every lane and frame.
    bool moved = false;

    for (auto& t : tracks)
        if (t != nullptr && t->meterRepaintRequested.exchange (false, std::memory_order_relaxed))
        {
            moved = true;

            if (auto* strip = t->getStrip(); strip != nullptr && strip->isVisible())
                strip->showMeterLevel();
        }

    return moved;
}

void MainTimeline::setViewedSet (int setIndex)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::MessageManager::callAsync ([weak = selfWeak, setIndex]
        {
            if (auto* t = dynamic_cast<MainTimeline*> (weak.get()))
                t->setViewedSet (setIndex);
        });
        return;
    }

    // Listeners hear it at once: viewedSetIndex follows before this returns.
    masterSets.setProperty (IDs::selectedSetIndex, juce::jlimit (0, 255, setIndex), nullptr);

    juce::MessageManager::callAsync ([weak = selfWeak]
    {
        auto* t = dynamic_cast<MainTimeline*> (weak.get());

        if (t == nullptr)
            return;

        const double playhead = t->positionSeconds.load();

        if (playhead < viewStartSeconds || (t->isShowing() && playhead > viewEndSeconds))
            t->scrollToPlayhead();
    });

    updateTimeDisplay (playedSetIndex.load(), positionSeconds.load());
}

bool MainTimeline::applyAudioThreadRequests()
{
    if (mainComponent == nullptr)
        return false;

    const auto requests = mainComponent->engine.pollAudioThreadRequests();

    if (requests.showSet)
        setViewedSet (requests.setIndex);

    if (requests.locate)
    {
        // The callback already plays from there, raised the jump flag and handed the
        // event thread its own locate: no new seek, no second locate for the event thread.
        auto targets = locateTargets (false);
        targets.eventThread = nullptr;
        handOverLocate (targets, requests.locateSeconds, playedSetIndex.load(),
                        juce::Time::getMillisecondCounter(), false);
        refreshTimecodeHeaders();
        locateViewStep();
    }

    return requests.showSet || requests.locate;
}

bool MainTimeline::pollDisplay()
{
    // The item registry is purged in passes of a short step per call, so that the
    // registry of a large project never holds up the message loop; a pass begins a
    // second after the last one ended. While sets are built in slices it waits: they
    // only add entries, and its step would share the slices' turns of the loop.
    if (const auto now = juce::Time::getMillisecondCounter();
        ! deferredSetsCall.isScheduled() && (isContentPurgeUnderway() || now - lastRegistryPurgeMs > 1000))
        if (purgeExpiredContentSlice (1 << 16, 2.0))
            lastRegistryPurgeMs = now;

    const bool playing = transportState.load() == 0 && mainComponent != nullptr;
    bool busy = applyAudioThreadRequests();
    busy = busy || playing || isContentPurgeUnderway();

    if (currentTimeline == this && ! playing)
    {
        // Stopped: the playhead stays where it is, but the meters fall to rest.
        showStopPosition();
        busy = refreshMeters() || stopPositionPending || busy;
    }

    // Stopped with nothing to show, the timer only looks now and then; while levels
    // move it runs on at 30 Hz, so a meter that starts moving is late once.
    if (currentTimeline != this || ! playing)
        return busy;

    double pending = 0.0;
    const double played = mainComponent->engine.playPositionSeconds.load();
    positionSeconds.store (mainComponent->engine.pendingSeek.peek (pending) ? pending : played);
    updateTimeDisplay (playedSetIndex.load(), played);
    stopPositionPending = true;
    lastPulledSeconds = played;
    return busy;
}

void MainTimeline::showStopPosition()
{
    if (! stopPositionPending || mainComponent == nullptr)
        return;

    auto& engine = mainComponent->engine;

    // A locate made since the stop shows its own position.
    if (engine.pendingSeek.isPending())
    {
        stopPositionPending = false;
        return;
    }

    // The callback plays on until its next block sees the stop, up to a few frames
    // past the last one shown: what it played since is taken until a block has been
    // timed as stopped. Nothing else moves the playhead here.
    TimingSlot newest;
    const bool stopSeen = tryReadNewerTimingSlot (engine.timingSlots, newest) && ! newest.playing;
    const double stoppedAt = engine.playPositionSeconds.load();
    stopPositionPending = ! stopSeen;

    if (stoppedAt != lastPulledSeconds)
    {
        lastPulledSeconds = stoppedAt;
        positionSeconds.store (stoppedAt);
        updateTimeDisplay (playedSetIndex.load(), stoppedAt);
    }
}

void MainTimeline::run()
{
    // A publication when the callback hands over a block that moved (every playing
    // block, a stopped one at another position): the wake word is read before the
    // slots, so a block handed over meanwhile ends the sleep at once. The video
    // threads are woken for every newer block but those that play on as announced
    // (they look again when their next picture is due). While the slots cannot be read, the
    // thread looks again after a millisecond. Headless, it has nothing to publish.
    // The exit flag is looked at after the word is read: a stop that raised it and
    // woke the word between the two would otherwise leave this thread asleep for good.
    for (;;)
    {
        const auto seen = handOverWake().read();

        if (threadShouldExit())
            break;

        auto deadline = std::numeric_limits<double>::infinity();

        if (mainComponent != nullptr)
        {
            const auto published = mainComponent->publishTargetTiming (publishedTiming);

            if (published == TimingPublication::newer)
                publishedTimingWake().wake();
            else if (published == TimingPublication::unreadable)
                deadline = monotonicMs() + 1.0;
        }

        handOverWake().sleep (seen, deadline);
    }
}

void MainTimeline::paintOverChildren (juce::Graphics& g)
{
    Timeline::paintOverChildren (g);

    // Drawn whole (laid out, zoomed, scrolled, exposed), the screen shows this view and
    // the playhead here: the next frame repaints only what moves from there, not all
    // of the timeline again (as the first frame after a play would, the view having
    // changed since the last frame while stopped).
    if (g.getClipBounds().contains (getLocalBounds()))
    {
        lastFrameView = currentFrameView();
        lastFramePlayheadX = playheadColumn();
    }
}

//==============================================================================
// Keys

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

    return (number + (command ? 32 : 0) + (control ? 64 : 0)) % 256;
}

bool MainTimeline::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    // Typing into a text field fires no key trigger.
    if (textEntryHasKeyboardFocus())
        return false;

    if (const int number = keyTriggerNumberOf (key); number >= 0)
    {
        const int code = key.getKeyCode();
        const juce::uint32 now = millisecondClock();

        // Auto-repeat, or a key still held: counted from its last press or repeat,
        // wrap-safe on the 32-bit counter.
        if (auto held = heldKeyCodes.find (code); held != heldKeyCodes.end() && now - held->second <= 1000u)
        {
            held->second = now;
            return Timeline::keyPressed (key, originatingComponent);
        }

        // The press half of an auto-repeat whose release was read on its own.
        if (auto released = releasedKeyCodes.find (code); released != releasedKeyCodes.end())
        {
            const bool repeat = now - released->second <= repeatReleaseWindowMs;
            releasedKeyCodes.erase (released);

            if (repeat)
            {
                heldKeyCodes[code] = now;
                return Timeline::keyPressed (key, originatingComponent);
            }
        }

        heldKeyCodes[code] = now;

        const int state = transportState.load();
        const auto& settings = inputTriggerModes;

        if (state != 0 && state != 1)
            return false;

        const bool enabled = state == 0 ? settings.onlineEnabled : settings.offlineEnabled;
        const auto& modes = state == 0 ? settings.keyboardOnline : settings.keyboardOffline;

        if (! enabled || modes.phonicMode == 0)
            return false;

        auto* track = keyTriggerTracks[(size_t) number];

        if (track == nullptr)
            return false;

        const int played = playedSetIndex.load();
        const int ticks = bpmTrack != nullptr ? bpmTrack->secondsToTicks (played, positionSeconds.load()) : 0;
        // Alt is also the Option role: with it a press on a recording lane starts the
        // next item at once.
        const bool option = key.getModifiers().isAltDown();
        const bool wasRecording = track->isRecording();
        const auto press = [&] { track->inputPressed (ticks, played, modes.pressMode == 0); };

        if (modes.phonicMode == 2)
        {
            // One recording at a time, across every lane that records.
            for (auto* list : { &noteTracks, &triggerTracks, &cameraTracks })
                for (auto* lane : *list)
                    lane->inputReleased (ticks);

            if (! wasRecording || option)
                press();
        }
        else if (wasRecording)
        {
            track->inputReleased (ticks);

            if (option)
                press();
        }
        else
        {
            press();
        }

        return true;
    }

    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        // Lanes too: the inspector shows the set again.
        clipboardItems.clear();
        clearSelection();
        MainComponent::refreshTrackInfo();
        return true;
    }

    return Timeline::keyPressed (key, originatingComponent);
}

bool MainTimeline::keyStateChanged (bool isKeyDownChange)
{
    if (isKeyDownChange || heldKeyCodes.empty())
        return false;

    // One released key per call.
    for (auto it = heldKeyCodes.begin(); it != heldKeyCodes.end(); ++it)
    {
        if (! isKeyDown (it->first))
        {
            releasedKeyCodes[it->first] = millisecondClock();
            heldKeyCodes.erase (it);
            return true;
        }
    }

    return false;
}

//==============================================================================
// Quantize and zoom

juce::String MainTimeline::getQuantizationDescription()
{
    const auto settings = Quantize::latestSettings (timelineNode);
    return Quantize::describe ((int) settings.getProperty (IDs::quantizationType, Quantize::startAndEnd),
                               (float) settings.getProperty (IDs::quantizationThNote, Quantize::gridLength));
}

void MainTimeline::quantize (int quantizationType, float quantizationThNote)
{
    auto settings = Quantize::latestSettings (timelineNode);
    settings.setProperty (IDs::quantizationThNote, quantizationThNote, nullptr);
    settings.setProperty (IDs::quantizationType, quantizationType, nullptr);

    if (grid == nullptr)
        return;

    const auto snap = [this, division = (double) quantizationThNote] (int ticks, bool roundUp)
    {
        return grid->snapTicksToGrid (ticks, roundUp, false, division);
    };

    const auto items = selectedItems; // the writes below may change the selection
    Quantize::quantizeItems (items, quantizationType, snap, undoManager);
}

void MainTimeline::quantizeWithLatestSettings()
{
    const auto settings = Quantize::latestSettings (timelineNode);
    quantize ((int) settings.getProperty (IDs::quantizationType, Quantize::startAndEnd),
              (float) settings.getProperty (IDs::quantizationThNote, Quantize::gridLength));
}

void MainTimeline::zoomTrackHeights (bool zoomIn)
{
    ViewZoom::zoomTrackHeights (tracks.cbegin(), tracks.cend(), zoomIn);
}

void MainTimeline::autoZoomOnSet()
{
    int a = 0, b = 0;

    if (setList != nullptr)
        if (const auto& set = (*setList)[viewedSetIndex.load()]; set.inUse.load())
        {
            a = set.startTicks.load();
            b = a + set.durationTick.load();
        }

    if (const auto range = ViewZoom::autoZoomRange (a, b))
        zoomToTicks (range->start, range->end);
}

void MainTimeline::autoZoomOnContent()
{
    TimelineTrack::ContentRange all;

    for (auto& t : tracks)
    {
        const auto range = t->getContentRange();
        all.start = juce::jmin (all.start, range.start);
        all.end = juce::jmax (all.end, range.end);
    }

    if (const auto range = ViewZoom::autoZoomRange (all.start, all.end))
        zoomToTicks (range->start, range->end);
}

void MainTimeline::zoomToTicks (int startTick, int endTick)
{
    if (grid == nullptr || endTick <= startTick)
        return;

    const double width = grid->getWidth();

    if (absoluteTimeMode != 0)
    {
        // A seconds axis: the same stretch, its scale in pixels per second.
        const double startS = currentTicksToSeconds (startTick, -1), endS = currentTicksToSeconds (endTick, -1);

        if (endS <= startS)
            return;

        viewStartSeconds = startS;
        viewScale = (float) (width / (endS - startS));
    }
    else
    {
        viewScale = (float) (width * 1000.0 / ((double) endTick - (double) startTick));
    }

    viewStartTicks = startTick;
    viewEndTicks = endTick;
    viewPixelsPerTick = viewScale * 0.001f;
    grid->committedScale = viewScale;
    followPaged = false;
    grid->recalculateGrid();
}

//==============================================================================
// Missing media

bool MainTimeline::hasDeferredSets() const
{
    return std::any_of (tracks.begin(), tracks.end(), [] (const auto& lane) { return lane->hasDeferredSets(); });
}

void MainTimeline::buildDeferredSets()
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + deferredSetsSliceMs;
    // The set the callback plays (or is about to) first: it plays nothing of a lane's
    // set that is not built yet.
    const int preferred = playedSetForLocate();
    size_t lanesWithoutWork = 0;

    // The reads of the clips built last start before the next set is built: the
    // queue holds one set's clips at most.
    while (AudioFile::startWaitingFileReads (end) && lanesWithoutWork < tracks.size()
           && juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (nextDeferredLane >= tracks.size())
            nextDeferredLane = 0;

        const bool built = tracks[nextDeferredLane++]->buildDeferredSet (preferred);
        lanesWithoutWork = built ? 0 : lanesWithoutWork + 1;
    }

    if (hasDeferredSets() || AudioFile::hasFileReadsWaiting())
        deferredSetsCall.schedule();
    else
        releaseFileReads();
}

void MainTimeline::releaseFileReads()
{
    if (std::exchange (holdsFileReads, false))
        AudioFile::releaseFileReads();
}

void MainTimeline::locateFiles()
{
    // Clips of sets still to be built or read may be missing too: one question for all
    // of them.
    if (deferredSetsCall.isScheduled())
    {
        locateFilesTimer.startTimer (1000);
        return;
    }

    if (askingAboutMissingMedia || missingMediaAsked >= missingMediaItems.size())
        return;

    MissingMedia::MissingList unasked (missingMediaItems.begin() + (std::ptrdiff_t) missingMediaAsked, missingMediaItems.end());
    missingMediaAsked = missingMediaItems.size();
    askingAboutMissingMedia = true;

    MissingMedia::askToLocate (std::move (unasked), undoManager, [weak = selfWeak]
    {
        auto* self = dynamic_cast<MainTimeline*> (weak.get());

        if (self == nullptr)
            return;

        self->askingAboutMissingMedia = false;

        // Found while the question was open: asked about next.
        if (self->missingMediaAsked < self->missingMediaItems.size())
            self->locateFilesTimer.startTimer (1000);
    });
}

void MainTimeline::addMissingMediaItem (juce::Component& item)
{
    missingMediaItems.push_back (juce::Component::SafePointer<juce::Component> (&item));

    // The first question is still to come, or one is open (it goes on with this one).
    if (! locateFilesTimer.isTimerRunning() && ! askingAboutMissingMedia)
        locateFilesTimer.startTimer (1000);
}
