#include "timeline/MainTimeline.h"

#include "engine/AudioEngine.h"
#include "tracks/MissingMedia.h"
#include "engine/Quantize.h"
#include "engine/ViewZoom.h"
#include "engine/WakeWord.h"
#include "sync/TcNetSidebar.h"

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
#include "tracks/ViewAxis.h"
#include "tracks/TrackStrip.h"
#include "tracks/TriggerTrack.h"
#include "ui/DialogService.h"
#include "ui/DisplayWake.h"
#include "ui/TextEntryFocus.h"

#include <algorithm>
#include <cmath>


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
MainTimeline::MainTimeline (MainTimelineOwner* ownerToUse, juce::ValueTree projectRoot, juce::UndoManager* um,
                            const std::atomic<int>& transportToUse, bool runEventThread)
    : Timeline (projectRoot.getOrCreateChildWithName (IDs::timelineNode, nullptr), um, transportToUse),
      playback (jumpFlag, runEventThread),
      root (std::move (projectRoot)),
      owner (ownerToUse)
{
    releaseRetry.action = [this] { triggerAsyncUpdate(); };
    locateFilesTimer.action = [this] { locateFiles(); };
    selfWeak = this; // made here, copied by locates from any thread

    // The real-time threads run from here on (TimelinePlayback); they find no lane list
    // until the first publication.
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
    playback.getEventThread().setSetList (setList.get()); // the thread goes before the set list
    buildTcNetColumn();
    setList->onSetClicked = [this] (int setIndex)
    {
        setViewedSet (setIndex);
        clearSelection();
        refreshTrackInfo();
    };
    addAndMakeVisible (*setList);
    valueTreePropertyChanged (masterSets, IDs::selectedSetIndex);

    playedSetNote = std::make_unique<PlayedSetNote> (*setList, transport);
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

    if (owner != nullptr)
        playback.startPublishing ([engine = &owner->getAudioEngine()] (TargetTimingHandOver& target) { return engine->publishTargetTiming (target); });
    else
        playback.startPublishing ({}); // headless: nothing to publish
}

MainTimeline::~MainTimeline()
{
    kindListsAlive.reset(); // lanes that outlive this object leave the lists alone
    stopTimer();
    deferredSetsCall.cancel();
    releaseFileReads();
    releaseRetry.stopTimer();
    locateFilesTimer.stopTimer();
    playback.stopPublishing();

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

    playback.stopRealtimeThreads();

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
    triggerLogView = std::make_unique<TriggerLogComponentVp> (triggerLog, transport, settings.getOrCreateChildWithName (IDs::logSettings,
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
    if (playback.trackListPublication.publish (tracks))
        releaseRetry.startTimer (1);
}

void MainTimeline::handleAsyncUpdate()
{
    // A reader still inside its pass: test again on a later turn. A short timer rather
    // than an immediate re-post, so the message loop does not spin meanwhile.
    if (playback.trackListPublication.releaseRetired())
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
        refreshTrackInfo();
    }
    else if (tree.hasType (IDs::masterSet) && property == IDs::timecodeStart && tree.getParent() == masterSets)
    {
        if (undoManager == nullptr || ! undoManager->isPerformingUndoRedo())
            sortSetsByTimecodeStart();

        // The set's slot took the new start before this (it listens to the node itself):
        // a stopped show's timecode lanes show it now; a playing one's send it anyway.
        if (transport.load() != 0)
            refreshTimecodeHeaders();
    }
    else if (property == IDs::muteTrack || property == IDs::soloTrack)
    {
        updateSoloInTimeline();
    }
    else if (tree.hasType (IDs::midiOutput) && property == IDs::midijuceIdentifier)
    {
        playback.getMidiOutputs().identifierChanged (tree);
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
        playback.getMidiOutputs().outputAdded (child);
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
        playback.getMidiOutputs().outputRemoved (child);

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

void MainTimeline::refreshTrackInfo()
{
    ++trackInfoRefreshRequests;

    // A timeline in its teardown has let go of itself: its inspector goes with it.
    if (owner != nullptr && getMainTimeline() == this)
        owner->refreshTrackInfo();
}

AudioEngine* MainTimeline::ownerEngine() const noexcept
{
    return &owner->getAudioEngine();
}

void MainTimeline::setOwnerPlaybackPosition (double seconds, bool takeTransport)
{
    owner->setPlaybackPosition (seconds, takeTransport);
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
