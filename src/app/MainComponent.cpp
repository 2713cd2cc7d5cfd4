#include "app/MainComponent.h"
#include "app/NoAudioDeviceLine.h"
#include "switchers/VideoSwitcherSettings.h"
#include "ui/ZorDocumentWindow.h"

#include "app/ApplicationCommands.h"
#include "app/CommandActions.h"
#include "app/MenuBar.h"
#include "app/MainWindow.h"
#include "app/PreferencesFile.h"
#include "process/ProcessWideState.h"
#include "sync/TransportComponent.h"
#include "model/UserFolders.h"
#include "timeline/EditingCommands.h"
#include "timeline/MainTimeline.h"
#include "preferences/MidiDeviceLists.h"
#include "preferences/Preferences.h"
#include "session/SessionConfiguration.h"
#include "session/SynchronizerClass.h"
#include "app/MachineStateSource.h"
#include "triggers/MainTimelineRemoteTarget.h"
#include "triggers/OscReceiver.h"
#include "triggers/TriggerTestSend.h"
#include "timeline/MarkerTableContainer.h"
#include "sync/ExternalSyncComponent.h"
#include "sync/TcNetSidebar.h"
#include "sync/ExternalSyncSettings.h"
#include "tempo/BpmTrack.h"
#include "timeline/RegionsView.h"
#include "timeline/TriggerLogComponentVp.h"
#include "engine/ClickQueueFill.h"
#include "tempo/SignatureTrack.h"
#include "tempo/TempoEditor.h"
#include "timeline/TimelineTrackInfo.h"
#include "timeline/TimelineView.h"
#include "timeline/ToolbarComponent.h"
#include "tracks/AudioFile.h"
#include "tracks/QuelvoThumbnailCache.h"
#include "tracks/TimelineTrack.h"
#include "model/FpsType.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "engine/Quantize.h"
#include "model/SetMigration.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "ui/DialogService.h"
#include "ui/DisplayWake.h"
#include "ui/TextEntryFocus.h"

#include <algorithm>

namespace
{
constexpr const char* runningVersion = "1.5.1";
constexpr int maxThumbnails = 256;
constexpr int toolbarHeight = 40;
// Wider than any screen, and far from overflowing the layout's sums.
constexpr int maxSidebarPixels = 1 << 16;

/** The child of `parent` of that type, appended (without undo) when there is none. */
juce::ValueTree getOrCreate (juce::ValueTree parent, const juce::Identifier& type)
{
    return parent.getOrCreateChildWithName (type, nullptr);
}

/** Simple toolbar artwork: a few bars in white on transparent, one picture per button. */
juce::Image makeToolbarIcon (int index)
{
    juce::Image image (juce::Image::ARGB, 48, 48, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);

    switch (index)
    {
        case 0: // timeline: staggered clips
            g.fillRoundedRectangle (6, 10, 22, 8, 2);
            g.fillRoundedRectangle (18, 22, 24, 8, 2);
            g.fillRoundedRectangle (10, 34, 16, 8, 2);
            break;
        case 1: // notes: lines of text
            for (int i = 0; i < 4; ++i)
                g.fillRect (8, 10 + 9 * i, i % 2 == 0 ? 32 : 24, 4);
            break;
        case 2: // table: grid
            g.drawRect (6, 8, 36, 32, 3);
            g.fillRect (6, 18, 36, 3);
            g.fillRect (6, 28, 36, 3);
            g.fillRect (20, 8, 3, 32);
            break;
        case 3: // left sidebar
            g.drawRect (6, 8, 36, 32, 3);
            g.fillRect (6, 8, 12, 32);
            break;
        case 4: // right sidebar
            g.drawRect (6, 8, 36, 32, 3);
            g.fillRect (30, 8, 12, 32);
            break;
        default: // menu: a chevron
        {
            juce::Path p;
            p.addTriangle (12, 18, 36, 18, 24, 32);
            g.fillPath (p);
            break;
        }
    }

    return image;
}

std::unique_ptr<ZorDrawableButton> makeImageButton (const juce::Image& icon, int connectedEdges)
{
    auto button = std::make_unique<ZorDrawableButton>();
    juce::DrawableImage drawable;
    drawable.setImage (icon);
    button->setImages (&drawable);
    button->setEdgeIndent (3);
    button->setConnectedEdges (connectedEdges);
    button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff464646));
    button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffa0a0a0));
    button->setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0xff464646));
    button->setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0xffa0a0a0));
    return button;
}
} // namespace

//==============================================================================
const juce::StringArray& MainComponent::defaultColourPresets()
{
    static const juce::StringArray presets {
        "#ff9722ab", "#ffcf2fb0", "#fff863a5", "#fff68298", "#fff39778", "#ffdcb955", "#ff8bd26b",
        "#ff2dd197", "#ff1cb4ae", "#ff319cbd", "#ff1280d3", "#ff3b5cdb", "#ff7a52f9", "#ff9457e2",
        "#ffffffff", "#ffd2d2d2", "#ffaaaaaa", "#ff828282", "#ff5a5a5a", "#ff323232", "#ff0a0a0a"
    };
    return presets;
}

//==============================================================================
// The loaded tree becomes the live tree, the node the auto-save mirror follows; the
// mirror starts from a copy of the initialised project.
MainComponent::MainComponent (juce::ValueTree loadedProject, const juce::String& projectPath)
    : lifecycle (undoManager, *this, loadedProject)
{
    commonStart();

    project = liveTree;
    lifecycle.adoptProjectPath (projectPath);

    incompatibilityMessage = ProjectFile::versionWarning (project, runningVersion);
    showIncompatibilityWarning = incompatibilityMessage.isNotEmpty();

    initialize (false);
    applyWindowSize();

    lifecycle.startAutoSave (ProjectLifecycle::MirrorStart::copyOfLiveTree);
}

MainComponent::MainComponent (const juce::String& projectPath, bool isNewProject)
{
    commonStart();
    lifecycle.startAutoSave (ProjectLifecycle::MirrorStart::empty);

    project = liveTree;
    lifecycle.adoptProjectPath (projectPath);

    if (! lifecycle.createInNewFolder (juce::File (projectPath)))
        return; // the operator has been told

    lifecycle.readBackNewProject ([this, isNewProject]
    {
        initialize (isNewProject);
        applyWindowSize();

        if (auto* window = findMainWindow())
            window->setName (ProjectFile::windowTitle (project[IDs::projectName].toString()));
    });
}

void MainComponent::commonStart()
{
    globalMainComponent = this;
    menuNames = MenuBar::menuNames();

    audioFileBufferThread = std::make_unique<AudioFileBufferThread>();
    globalAudioFileBufferThread = audioFileBufferThread.get();

    // Until external sync hands over another record, the audio callback follows our own clock.
    activeTransportSource = &engine.ownTransportSource;

    audioDevices.onDeviceStopped = [this] (const juce::String& reason, bool newlyStopped) { showAudioDeviceStopped (reason, newlyStopped); };
    audioDevices.onDeviceRunningAgain = [this] (const juce::String& deviceName) { showAudioDeviceRunningAgain (deviceName); };
    audioDevices.onRateChanged = [this] (double previousRate, double newRate)
    {
        const auto text = "Audio device rate changed from " + juce::String (juce::roundToInt (previousRate)) + " Hz to "
                        + juce::String (juce::roundToInt (newRate)) + " Hz";
        juce::Logger::writeToLog (text);
        if (noDeviceLine != nullptr)
            noDeviceLine->showNote (text);
    };
}

MainComponent::~MainComponent()
{
    stopTimer();
    engine.outputEnabled = false;

    noDeviceLine = nullptr;

    // The session server goes first: it closes its clients and joins its threads.
    if (synchronizer != nullptr)
        removeChildComponent (synchronizer.get());
    synchronizer = nullptr;
    // The session options read the server and the timeline: they go with the server.
    sessionOptions = nullptr;
    setApplicationCommandManagerToWatch (nullptr);
    removeKeyListener (this);
    commandManager.setFirstCommandTarget (nullptr);
    // Dialogs read the timeline and the project: they go before both.
    dialogWindow = nullptr;
    // The inspector goes first: its rows are bound to the project and read the timeline.
    trackInfo = nullptr;
    transportBar = nullptr;
    // The platform main menu is removed here (there is none on this platform).

    project.removeListener (this);
    audioDevices.stopFollowingDeviceChanges();

    // The pages listen to the project tree and the device manager; the OSC output
    // table keeps this project's outputs.
    preferencesWindow = nullptr;

    // Remote control: no OSC datagram or MIDI message reaches this project any more.
    oscReceiver = nullptr;

    // The switcher panel may still be shown in the overlay, which only watches it.
    globalVideoSwitcherSettings = nullptr;
    remoteTarget = nullptr;
    midiRemoteInput.listenToInputs ({});
    midiRemoteInput.setPlayheadSource (nullptr);
    // No timecode or TCNet deck hands a source over any more.
    if (externalSync != nullptr)
        externalSync->getReceiver().stopReceiving();
    if (mainTimeline != nullptr && mainTimeline->tcNetSidebar != nullptr)
        mainTimeline->tcNetSidebar->getNode().stop();

    audioDevices.closeDevice();

    // The device has stopped: no block follows a record of this project any more,
    // before either record goes.
    transport.releaseTransportSources();
    externalSync = nullptr;

    // The editor leaves first: it stores its maps in a clip of the main timeline.
    tempoEditor = nullptr;
    engine.tempoEditorOpen.store (false);
    engine.tempoEditorClip.clearSource();
    markerTable = nullptr; // built after the main timeline, whose sets it sorts by
    // The views on the main timeline's regions and trigger log go before it.
    regionsView = nullptr;
    triggerLogView = nullptr;
    if (mainTimeline != nullptr && TriggerTestSend::eventThread() == &mainTimeline->getEventThread())
        TriggerTestSend::setEventThread (nullptr);
    mainTimeline = nullptr;

    if (globalThumbnailCache == thumbnailCache)
        globalThumbnailCache = nullptr;
    thumbnailCache = nullptr;

    // Every clip player has left the read-ahead thread with its lane.
    if (globalAudioFileBufferThread == audioFileBufferThread.get())
        globalAudioFileBufferThread = nullptr;
    audioFileBufferThread = nullptr;

    // The window's menu bar shows this component's menus: it goes with it.
    if (auto* window = findMainWindow())
        if (auto* bar = dynamic_cast<juce::MenuBarComponent*> (window->getMenuBarComponent()); bar != nullptr && bar->getModel() == this)
            window->setMenuBar (nullptr);

    // Nothing may reach this project's objects through the process-wide handles any more.
    if (globalMainComponent == this)
        globalMainComponent = nullptr;
    if (globalUndoManager == &undoManager)
        globalUndoManager = nullptr;
    if (globalDeviceManager == &deviceManager)
        globalDeviceManager = nullptr;
    if (globalProjectSettings.isAChildOf (project))
        globalProjectSettings = {};
    if (globalColorPresets.isAChildOf (project))
        globalColorPresets = {};
}

//==============================================================================
void MainComponent::initialize (bool isNewProject)
{
    // Thumbnail cache, filled from the project's "Metadata" folder.
    thumbnailCache = std::make_shared<QuelvoThumbnailCache> (maxThumbnails);
    globalThumbnailCache = thumbnailCache;
    if (globalProjectFolder.isNotEmpty())
    {
        const auto cacheFile = juce::File (globalProjectFolder).getChildFile ("Metadata").getChildFile ("thumbnailCache.dat");
        if (cacheFile.existsAsFile())
        {
            juce::FileInputStream input (cacheFile);
            if (input.openedOk())
                readThumbnailCacheFile (*globalThumbnailCache, input);
        }
    }

    // A previous inspector goes before the timeline it reads.
    trackInfo = nullptr;

    // Process-wide handles of this project.
    setOpaque (true);
    activeTimelineView = 0;
    globalUndoManager = &undoManager;
    globalDeviceManager = &deviceManager;

    // Commands: the menu bar follows the command manager's states, this component is
    // the one target of every command, and the menu bar joins the window once posted.
    setApplicationCommandManagerToWatch (&commandManager);
    commandManager.registerAllCommandsForTarget (this);
    commandManager.setFirstCommandTarget (this);
    juce::MessageManager::callAsync ([safe = SafePointer<MainComponent> (this)]
    {
        if (safe != nullptr)
            safe->installApplicationMenu();
    });

    // Lists of the device's active outputs and inputs, filled when the device opens.
    globalActiveAudioOptions.appendChild (juce::ValueTree (IDs::activeAudioOutputs), nullptr);
    globalActiveAudioOptions.appendChild (juce::ValueTree (IDs::activeAudioInputs), nullptr);

    setUpToolbar();

    // Never blocks for long: with no usable device none is open and nothing is shown.
    audioDevices.openDevice();

    // Project defaults.
    project.setProperty (IDs::viewMode, project.getProperty (IDs::viewMode, "timeline"), nullptr);
    globalProjectName = project[IDs::projectName].toString();
    auto projectSettings = getOrCreate (project, IDs::projectSettings);
    globalProjectSettings = projectSettings;
    projectSettings.setProperty (IDs::triggerTracking, projectSettings.getProperty (IDs::triggerTracking, true), nullptr);

    // The switcher configurations, before the timeline builds its camera lanes.
    globalVideoSwitcherSettings = nullptr;
    videoSwitcherSettings = std::make_unique<VideoSwitcherSettings> (projectSettings);
    globalVideoSwitcherSettings = videoSwitcherSettings.get();

    addDefaultColourPresets();

    // The transport bar, on the view switches' node.
    getOrCreate (projectSettings, IDs::transportView);
    transportBar = std::make_unique<TransportComponent> (static_cast<TransportBarOwner*> (this), projectSettings,
                                                         &undoManager, transportState);
    addAndMakeVisible (*transportBar);

    // An old project gets its sets before the timeline builds its lanes.
    createOrMigrateTimeline();
    mainTimeline = std::make_unique<MainTimeline> (static_cast<MainTimelineOwner*> (this), project, &undoManager, transportState);
    mainTimeline->getEventThread().triggerTracking.exchange ((bool) projectSettings[IDs::triggerTracking]);
    transportBar->setMainTimeline (mainTimeline.get());
    TriggerTestSend::setEventThread (&mainTimeline->getEventThread());

    // The item table on the timeline node; where it shows is up to the view switch.
    markerTable = std::make_unique<MarkerTableContainer> (project.getChildWithName (IDs::timelineNode), mainTimeline.get());
    addChildComponent (*markerTable);
    addAndMakeVisible (*mainTimeline);

    // The regions view; the trigger log view the main timeline built. The right
    // sidebar shows them by `rightSidebarType`.
    regionsView = std::make_unique<RegionsView> (mainTimeline.get());
    triggerLogView = std::move (mainTimeline->triggerLogView);
    // The visual media sidebar and the trigger log wait hidden for their turn.
    addChildComponent (mainTimeline->videoSidebar);
    if (triggerLogView != nullptr)
        addChildComponent (*triggerLogView);

    // The TCNet sidebar follows this node; its deck hands the transport over.
    auto settingsNode = getOrCreate (project, IDs::settingsNode);
    auto tcNetSettings = getOrCreate (settingsNode, IDs::tcNetSettings);

    // Inspector, on `editorNode` (no part of the program makes one: normally an invalid
    // tree); it builds its panel once. It fills its column in the left sidebar.
    trackInfo = std::make_unique<TimelineTrackInfo> (mainTimeline.get(), &undoManager, project.getChildWithName (IDs::editorNode));
    if (rightSidebar == nullptr)
        rightSidebar = std::make_unique<juce::Component>();
    rightSidebar->addAndMakeVisible (*trackInfo);
    addChildComponent (*rightSidebar);

    // From here edits, device changes and audio blocks reach this component.
    project.addListener (this);
    audioDevices.startCallbacks();

    // Lanes in their stored order.
    std::stable_sort (mainTimeline->tracks.begin(), mainTimeline->tracks.end(), [] (const auto& a, const auto& b)
    {
        return readStoredInt (a->trackNode[IDs::trackNumber], 0) < readStoredInt (b->trackNode[IDs::trackNumber], 0);
    });

    // Keys: the command manager's mappings first, then this component's own handling,
    // both through this component's listener, which lets no key typed into a text
    // field through to them.
    addKeyListener (this);
    setWantsKeyboardFocus (true);

    // The main area's track rows, in the order just sorted.
    mainTimeline->regularTrackArea.rebuildTrackList();
    // The preferences window, hidden: its pages keep the OSC output table, the
    // input-trigger modes and the default lengths of this project.
    preferencesWindow = std::make_unique<PreferencesWindow> (project, deviceManager);
    // The OSC receiver, on `oscSettings` as it is (looked up, not created).
    remoteTarget = std::make_unique<MainTimelineRemoteTarget> (*mainTimeline, static_cast<RemoteTargetOwner*> (this));
    oscReceiver = std::make_unique<OscReceiver> (settingsNode.getChildWithName (IDs::oscSettings), *remoteTarget);
    // MIDI remote input: the playhead it stamps messages with, and the enabled inputs.
    midiRemoteInput.setPlayheadSource (&mainTimeline->positionSeconds);
    listenToTickedMidiInputs();
    // External sync: the panel on the project's settings (it completes `tcNetSettings`
    // before the sidebar applies it), its timecode inputs handing their source to the
    // transport; then the TCNet decks.
    {
        ExternalSyncComponent::ShellConnections shell;
        shell.onSourceChanged = [this] (TransportSource* source) { onExternalSourceChanged (source); };
        shell.onOffsetChanged = [this] { locateToExternalSource(); };
        shell.onOpenToTimecode = [this] (bool enable) { setOpenToTimecode (enable); };
        shell.onMmcLocate = [this] (double seconds) { setPlaybackPositionMmc (seconds, true); };
        shell.onInfiniteRollChanged = [] (bool enabled) { infiniteRoll = enabled; };
        shell.transportState = &transportState;

        double rate = 44100.0;
        int blockSize = 512;

        if (auto* device = deviceManager.getCurrentAudioDevice())
        {
            rate = device->getCurrentSampleRate();
            blockSize = device->getCurrentBufferSizeSamples();
        }

        transport.rollOnWhenLost = [] { return infiniteRoll; };
        externalSync = std::make_unique<ExternalSyncComponent> (project, globalActiveAudioOptions, &ltcDecoder, std::move (shell),
                                                                &undoManager, externalSyncSettings, rate, blockSize);
    }

    if (auto* sidebar = mainTimeline->tcNetSidebar.get())
    {
        sidebar->onTransportSourceChanged = [this] (TransportSource* source) { onDeckSourceChanged (source); };
        sidebar->setTcNetSettings (tcNetSettings);
        addChildComponent (*sidebar);
    }

    // The project's settings reach their process-wide copies.
    for (int i = 0; i < project.getNumProperties(); ++i)
        valueTreePropertyChanged (project, project.getPropertyName (i));
    for (int i = 0; i < projectSettings.getNumProperties(); ++i)
        valueTreePropertyChanged (projectSettings, projectSettings.getPropertyName (i));

    // Sidebar widths from the project, within their limits.
    addAndMakeVisible (sidebarResizer);
    mainWidthRatio = juce::jmax ((float) (double) project.getProperty (IDs::mainWidth, 0.9), 0.5f);
    rightSidebarPixels = readStoredInt (project.getProperty (IDs::rightSidebarWidth, 500), 500, 0, maxSidebarPixels);
    if (rightSidebarPixels <= 300)
        rightSidebarPixels = 300;
    sidebarLayout.setItemLayout (0, -0.1, -0.9, -(double) mainWidthRatio);
    sidebarLayout.setItemLayout (1, 5, 5, 5);
    sidebarLayout.setItemLayout (2, 300, -0.5, rightSidebarPixels);

    // Until the operator chooses another panel the right sidebar shows the marker table
    // (a stored `rightSidebarType`, read again below, replaces it), or the regions view
    // while the table fills the main area, as a choice of the table would give.
    {
        auto* table = getMarkerTablePanel();
        const bool tableIsMainArea = table != nullptr && mainViewContent == table;
        rightSidebarType = tableIsMainArea ? 2 : 1;
        rightSidebarContent = getRightPanelFor (rightSidebarType);

        if (rightSidebarContent != nullptr && rightSidebarContent->getParentComponent() != this)
            addChildComponent (rightSidebarContent);
    }

    // The sidebar buttons show and set the project's sidebar flags; the menu button
    // chooses what the right panel shows.
    if (rightSidebarButton != nullptr)
        rightSidebarButton->getToggleStateValue().referTo (project.getPropertyAsValue (IDs::rightSidebarVisible, nullptr));
    if (leftSidebarButton != nullptr)
        leftSidebarButton->getToggleStateValue().referTo (project.getPropertyAsValue (IDs::leftSidebarVisible, nullptr));
    if (rightSidebarMenuButton != nullptr)
        rightSidebarMenuButton->onClick = [this] { showRightSidebarMenu(); };

    // The layout values just read reach the view.
    for (int i = 0; i < project.getNumProperties(); ++i)
        valueTreePropertyChanged (project, project.getPropertyName (i));

    // The session server and its document keeper; serves at once when the project
    // was saved with hosting on.
    if (synchronizer != nullptr)
        removeChildComponent (synchronizer.get());
    synchronizer = nullptr;
    synchronizer = std::make_unique<SynchronizerClass> (project, SessionFeedSource::forMainTimeline (mainTimeline.get()));
    synchronizer->onOpenSessionOptions = [this] { CommandActions::showOverlay (*this, CommandActions::sessionOptionsContent (*this)); };
    addAndMakeVisible (*synchronizer);

    // Without an open audio device a line over the main area says why nothing plays.
    noDeviceLine = std::make_unique<NoAudioDeviceLine> (deviceManager);
    addChildComponent (*noDeviceLine);
    if (audioDevices.replacedDeviceNote.isNotEmpty())
        noDeviceLine->showNote (audioDevices.replacedDeviceNote, 30000);
    resized();

    // A new project is written at once; an opened one goes onto the recent list.
    if (isNewProject)
    {
        saveProject();
    }
    else if (globalProjectFile.isNotEmpty())
    {
        lifecycle.addToRecentProjects (juce::File (globalProjectFile));
    }

    // Title, and the first layout with every part in place.
    setName (ProjectFile::windowTitle (project[IDs::projectName].toString()));
    firstLayoutDone = true;
    resized();

    // One second on, the start-up edits leave the undo history and the 1 Hz timer starts.
    startUpEnd.start (1000, [this] { finishStartUp(); });

    // From here the audio callback runs, on the main timeline's sets, jump flag, event
    // thread and published lane list, and reads LTC into the decoder; it follows the
    // process-wide transport state, clock record and sync settings and publishes the
    // device's rate and its play rate where the other threads read them.
    AudioEngine::Connections engineConnections;
    engineConnections.sets = &mainTimeline->getSetList();
    engineConnections.eventThread = &mainTimeline->getEventThread().target;
    engineConnections.mainJumpFlag = &mainTimeline->jumpFlag;
    engineConnections.tracks = &mainTimeline->playback.trackListPublication;
    engineConnections.ltcDecoder = &ltcDecoder;
    engineConnections.rulerDragFlag = &mainTimeline->getGrid().playheadDragging;
    engineConnections.transportState = &transportState;
    engineConnections.transportSource = &activeTransportSource;
    engineConnections.deviceSampleRate = &deviceSampleRate;
    engineConnections.playRate = &playRate;
    engineConnections.syncSettings = &externalSyncSettings;
    engine.connect (engineConnections);
    updateOutputRoutes();

    // A signature edit refills the click queue as a tempo change does.
    if (mainTimeline->signatureTrack != nullptr)
        mainTimeline->signatureTrack->onSignatureMapChanged = [safe = SafePointer<MainComponent> (this)]
        {
            if (safe != nullptr)
                safe->refillClickQueue();
        };

    resetClickQueue (engine.playPositionSeconds.load());
    engine.engineReady = true;

    // A new project's save above wrote the file alone, since the component was not yet
    // initialised: it joins the recent list, with its snapshot, once the component has
    // its size.
    if (isNewProject)
    {
        juce::MessageManager::callAsync ([safe = SafePointer<MainComponent> (this)]
        {
            if (safe != nullptr)
                safe->lifecycle.completeEarlySave();
        });
    }
}

void MainComponent::setUpToolbar()
{
    for (int i = 0; i < 6; ++i)
        if (! toolbarIcons[i].isValid())
            toolbarIcons[i] = makeToolbarIcon (i);

    backButton = std::make_unique<ZorTextButton> ("Back");
    backButton->setVisible (false);
    backButton->onClick = [this] { closeTempoEditor(); };
    backButton->textLineHeight = 12.0f;
    backButton->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff464646));
    backButton->setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffffff));
    addAndMakeVisible (*backButton);

    using B = juce::Button;
    timelineViewButton = makeImageButton (toolbarIcons[0], B::ConnectedOnRight);
    notesViewButton = makeImageButton (toolbarIcons[1], B::ConnectedOnLeft | B::ConnectedOnRight);
    tableViewButton = makeImageButton (toolbarIcons[2], B::ConnectedOnLeft);
    rightSidebarButton = makeImageButton (toolbarIcons[4], B::ConnectedOnRight);
    rightSidebarMenuButton = makeImageButton (toolbarIcons[5], B::ConnectedOnLeft);
    leftSidebarButton = makeImageButton (toolbarIcons[3], 0);

    // The view buttons set `viewMode`; its notification sets their toggle states.
    rightSidebarMenuButton->setClickingTogglesState (true);
    timelineViewButton->onClick = [this] { project.setProperty (IDs::viewMode, "timeline", nullptr); };
    notesViewButton->onClick = [this] { project.setProperty (IDs::viewMode, "notes", nullptr); };
    tableViewButton->onClick = [this] { project.setProperty (IDs::viewMode, "table", nullptr); };
    leftSidebarButton->setClickingTogglesState (true);
    rightSidebarButton->setClickingTogglesState (true);

    for (auto* b : { timelineViewButton.get(), notesViewButton.get(), tableViewButton.get(),
                     rightSidebarButton.get(), rightSidebarMenuButton.get(), leftSidebarButton.get() })
        addAndMakeVisible (*b);
}

void MainComponent::addDefaultColourPresets()
{
    if (! globalProjectSettings.getChildWithName (IDs::colorPresets).isValid())
    {
        juce::ValueTree presets (IDs::colorPresets);
        for (const auto& colour : defaultColourPresets())
            presets.appendChild (juce::ValueTree (IDs::colorPreset).setProperty (IDs::color, colour, nullptr), nullptr);
        globalProjectSettings.appendChild (presets, nullptr);
    }

    globalColorPresets = globalProjectSettings.getChildWithName (IDs::colorPresets);
}

void MainComponent::createOrMigrateTimeline()
{
    auto timeline = project.getChildWithName (IDs::timelineNode);

    if (timeline.isValid())
    {
        if (projectNeedsSetMigration (project))
            migrateToSets (timeline);
        return;
    }

    timeline = juce::ValueTree (IDs::timelineNode);
    juce::ValueTree special (IDs::specialTracksNode);
    special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    timeline.appendChild (special, nullptr);
    timeline.appendChild (juce::ValueTree (IDs::gridComponentNode), nullptr);
    timeline.appendChild (juce::ValueTree (IDs::regularTracksNode), nullptr);
    project.appendChild (timeline, nullptr);
}

void MainComponent::applyWindowSize()
{
    const auto wantedWidth = readStoredInt (project.getProperty (IDs::windowWidth, 1400), 1400);
    const auto wantedHeight = readStoredInt (project.getProperty (IDs::windowHeight, 1000), 1000);

    // In its window: the window keeps all of itself, title bar included, on the display.
    if (auto* window = findMainWindow())
    {
        window->setContentSizeInsideUserArea (wantedWidth, wantedHeight);
        return;
    }

    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (displays.displays.isEmpty())
        return;

    const auto area = displays.displays.getReference (0).userArea;
    const auto width = juce::jmin (wantedWidth, area.getWidth());
    const auto height = juce::jmin (wantedHeight, area.getHeight());

    if (width > 0 && height > 0)
        setSize (width, height);
}

void MainComponent::finishStartUp()
{
    engine.outputEnabled = true;
    lifecycle.finishStartUp();
    startTimer (1000);
}

void MainComponent::timerCallback()
{
    fillClickQueue (engine.playPositionSeconds.load());
    engine.tempoEditorClip.releaseRetired();

    // The crew's clients show which machine of a main/backup pair this one is.
    if (synchronizer != nullptr)
    {
        const auto state = MachineStateSource::read();
        MachineStatus status;
        status.role = state.role == MachineRole::main     ? MachineStatus::Role::main
                    : state.role == MachineRole::backup   ? MachineStatus::Role::backup
                                                          : MachineStatus::Role::standalone;
        status.active = state.role == MachineRole::standAlone || state.active;
        status.text = MachineBanner::describe (state, juce::Time::getCurrentTime()).text.toStdString();
        synchronizer->setMachineStatus (status);
    }

    // One undo step per second of editing; the project is marked edited at the first.
    lifecycle.closeUndoStep();

    if (showIncompatibilityWarning && ! incompatibilityShown)
    {
        incompatibilityShown = true;
        DialogService::getInstance().showWarning ("Incompatible project", incompatibilityMessage);
    }

    followOwnJackMidiPorts();

    // Last: the MIDI page follows the system's devices, visible or not.
    if (preferencesWindow != nullptr)
        if (auto* preferences = preferencesWindow->getPreferences(); preferences != nullptr && preferences->midiPage != nullptr)
        {
            preferences->midiPage->inputList->refreshDevices();
            preferences->midiPage->outputList->refreshDevices();
        }
}

//==============================================================================
// Preferences window
void MainComponent::showPreferencesWindow (bool aboutPage)
{
    if (preferencesWindow == nullptr)
        return;

    if (aboutPage)
        preferencesWindow->showAboutPage();

    preferencesWindow->showOn (*this);
}

MainWindow* MainComponent::findMainWindow() const
{
    return findParentComponentOfClass<MainWindow>();
}

void MainComponent::showTitle (const juce::String& title)
{
    setName (title);
    if (auto* window = findMainWindow())
        window->setName (title);
}

void MainComponent::showDocumentEdited (bool edited)
{
    if (auto* window = findMainWindow())
        window->setDocumentEdited (edited);
}

ProjectSaveHost::Layout MainComponent::getLayout() const
{
    ProjectSaveHost::Layout layout;
    layout.windowWidth = getWidth();
    layout.windowHeight = getHeight();
    layout.rightSidebarWidth = rightSidebarPixels;
    layout.mainWidth = mainWidthRatio;
    // The track list's scroll position is left to the tracks view, once it exists: until
    // then the value stored in the project is saved back unchanged.
    return layout;
}

juce::Image MainComponent::createSnapshot()
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return {};

    return createComponentSnapshot (getLocalBounds(), true, 1.0f);
}

//==============================================================================
void MainComponent::resetClickQueue (double fromSeconds)
{
    engine.clickQueue.reset();
    fillClickQueue (fromSeconds);
}

void MainComponent::refillClickQueue()
{
    resetClickQueue (engine.playPositionSeconds.load());
}

void MainComponent::fillClickQueue (double fromSeconds)
{
    // While the tempo editor is open its own map gives the beats.
    if (tempoEditor != nullptr)
    {
        if (tempoEditor->bpmTrack != nullptr && tempoEditor->signatureTrack != nullptr)
            ::fillClickQueue (engine.clickQueue, *tempoEditor, 0, fromSeconds);
        return;
    }

    if (mainTimeline == nullptr || mainTimeline->bpmTrack == nullptr || mainTimeline->signatureTrack == nullptr)
        return;

    ::fillClickQueue (engine.clickQueue, *mainTimeline, playedSetIndex.load(), fromSeconds);
}

void MainComponent::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (child.hasType (IDs::midiInput) && parent.hasType (IDs::midiInputs))
        listenToTickedMidiInputs();
}

void MainComponent::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    // An unticked input (or one taken out to be opened again) stops reaching the remote input.
    if (child.hasType (IDs::midiInput) && parent.hasType (IDs::midiInputs))
        listenToTickedMidiInputs();
}

void MainComponent::listenToTickedMidiInputs()
{
    // Every device of a ticked name: two interfaces of one model both play in.
    juce::StringArray names;
    const auto entries = project.getChildWithName (IDs::settingsNode).getChildWithName (IDs::midiSettings)
                                .getChildWithName (IDs::midiInputs);

    for (const auto& entry : entries)
        if (entry.hasType (IDs::midiInput))
            names.addIfNotAlreadyThere (entry[IDs::name].toString());

    names.addIfNotAlreadyThere (JackMidi::inputDeviceName);
    midiRemoteInput.listenToInputs (names);
}

void MainComponent::followOwnJackMidiPorts()
{
    const auto has = [] (const juce::Array<juce::MidiDeviceInfo>& devices, const char* identifier)
    {
        for (const auto& device : devices)
            if (device.identifier == identifier)
                return true;
        return false;
    };

    const bool inputPresent = has (midiDeviceLists().inputs(), JackMidi::inputIdentifier);
    const bool outputPresent = has (midiDeviceLists().outputs(), JackMidi::outputIdentifier);

    if (inputPresent != std::exchange (ownJackMidiInputPresent, inputPresent))
        listenToTickedMidiInputs();

    if (mainTimeline != nullptr && outputPresent != std::exchange (ownJackMidiOutputPresent, outputPresent))
    {
        const juce::ValueTree output (IDs::midiOutput, { { IDs::name, JackMidi::outputDeviceName },
                                                         { IDs::midijuceIdentifier, JackMidi::outputIdentifier } });
        if (outputPresent)
            mainTimeline->getMidiOutputs().outputAdded (output);
        else
            mainTimeline->getMidiOutputs().outputRemoved (output);
    }
}

void MainComponent::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A ticked input's device came back under another identifier: listen to that one.
    if (property == IDs::midijuceIdentifier && tree.hasType (IDs::midiInput))
    {
        listenToTickedMidiInputs();
        return;
    }

    // The queue holds the played set's beats: another set's new tempo leaves them as
    // they are (an open announces every set's).
    if (property == IDs::tempoChange)
    {
        if (readStoredInt (tree.getProperty (IDs::setIndex), 0) == (int) playedSetIndex.load())
            refillClickQueue();

        return;
    }

    if (property == IDs::mainClickEnabled && (tree == project || tree.hasType (IDs::projectSettings)))
    {
        engine.mainClickEnabled.store ((bool) tree.getProperty (IDs::mainClickEnabled, false));
        return;
    }

    if (tree == project)
    {
        if (property == IDs::rightSidebarType)
            showRightPanel (readStoredInt (project[IDs::rightSidebarType], 0));
        else if (property == IDs::rightSidebarVisible || property == IDs::leftSidebarVisible)
        {
            if ((bool) project.getProperty (IDs::rightSidebarVisible, false))
            {
                project.sendPropertyChangeMessage (IDs::rightSidebarType);
            }
            else if (rightSidebarContent != nullptr)
            {
                rightSidebarContent->setVisible (false);
            }

            resized();
        }
        else if (property == IDs::viewMode)
            showMainView (project[IDs::viewMode].toString());

        return;
    }

    if (! tree.hasType (IDs::projectSettings))
        return;

    if (property == IDs::fpsType)
        globalFpsType.store (readStoredInt (tree[IDs::fpsType], FpsTypes::fps24, FpsTypes::fps24, FpsTypes::fps30));
    else if (property == IDs::volume)
        engine.masterVolume.store (static_cast<float> ((double) tree[IDs::volume]));
    else if (property == IDs::gridMagnetMode)
        snapMode = readStoredInt (tree[IDs::gridMagnetMode], 0, 0, 2);
    else if (property == IDs::waveformZoomFactor)
    {
        globalWaveformZoom = readStoredInt (tree[IDs::waveformZoomFactor], 0, 0, 4);

        // The clips draw their waveforms anew at the new zoom.
        if (mainTimeline != nullptr)
            mainTimeline->repaint();
    }
    else if (property == IDs::triggerTracking && mainTimeline != nullptr)
        mainTimeline->getEventThread().triggerTracking.exchange ((bool) tree[IDs::triggerTracking]);
}

//==============================================================================
// Right panel and main area

juce::Component* MainComponent::getRightPanelFor (int type) const
{
    switch (type)
    {
        case 1: return getMarkerTablePanel();
        case 2: return getRegionsViewPanel();
        case 3: return getVideoSidebarPanel();
        case 4: return getTcNetSidebarPanel();
        case 5: return getTriggerLogPanel();
        default: return nullptr;
    }
}

// Each panel's view, or what a provider (a test) supplies in its place; views that do
// not exist yet show no panel.
juce::Component* MainComponent::getMarkerTablePanel() const   { return panelProvider ? panelProvider (1) : markerTable.get(); }
juce::Component* MainComponent::getRegionsViewPanel() const   { return panelProvider ? panelProvider (2) : static_cast<juce::Component*> (regionsView.get()); }
juce::Component* MainComponent::getVideoSidebarPanel() const
{
    if (panelProvider)
        return panelProvider (3);

    return mainTimeline != nullptr ? &mainTimeline->videoSidebar : nullptr;
}

void MainComponent::showTransportState()
{
    if (transportBar != nullptr)
        transportBar->playButton->setToggleState (transportState.load() == 0, juce::dontSendNotification);

    // The displays that look less often while stopped follow at once.
    DisplayWake::wakeAll();

    if (auto* regions = getRegionsViewPanel())
        regions->repaint();
}


void MainComponent::showAudioDeviceStopped (const juce::String& reason, bool newlyStopped)
{
    const auto text = "Audio device stopped: " + reason;

    if (newlyStopped)
    {
        // No block moved the position since the last one played: the stop is there.
        if (transportState.load() == 0)
            setTransportState (1, false);

        if (auto* log = globalTriggerLog.load())
            log->logOscMessage (false, true, juce::Time::currentTimeMillis(), text, 0, 0);
    }

    juce::Logger::writeToLog (text);

    if (noDeviceLine != nullptr)
        noDeviceLine->showDeviceStopped (text);
    if (transportBar != nullptr)
        transportBar->setDeviceNote (text, NoAudioDeviceLine::stoppedDeviceColour());
}

void MainComponent::showAudioDeviceRunningAgain (const juce::String& deviceName)
{
    const auto text = "Audio device running again: " + deviceName;
    juce::Logger::writeToLog (text);

    if (auto* log = globalTriggerLog.load())
        log->logOscMessage (false, true, juce::Time::currentTimeMillis(), text, 0, 0);

    if (noDeviceLine != nullptr)
    {
        noDeviceLine->clearDeviceStopped();
        noDeviceLine->showNote (text);
    }

    if (transportBar != nullptr)
        transportBar->setDeviceNote ({}, {});
}

void MainComponent::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    audioDevices.audioDeviceAboutToStart (device);

    if (device == nullptr)
        return;

    const auto rate = device->getCurrentSampleRate();
    const auto blockSize = device->getCurrentBufferSizeSamples();

    // The LTC reader's thresholds follow the device (off the message thread: posted).
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (externalSync != nullptr)
            externalSync->audioDeviceStarted (rate, blockSize);
    }
    else
    {
        juce::MessageManager::callAsync ([safe = SafePointer<MainComponent> (this), rate, blockSize]
        {
            if (safe != nullptr && safe->externalSync != nullptr)
                safe->externalSync->audioDeviceStarted (rate, blockSize);
        });
    }
}

juce::Component* MainComponent::getExternalSyncPanel() const
{
    if (externalSyncPanelProvider)
        return externalSyncPanelProvider();

    return externalSync.get();
}

juce::Component* MainComponent::getTcNetSidebarPanel() const
{
    if (panelProvider)
        return panelProvider (4);

    return mainTimeline != nullptr ? mainTimeline->tcNetSidebar.get() : nullptr;
}
juce::Component* MainComponent::getTriggerLogPanel() const    { return panelProvider ? panelProvider (5) : static_cast<juce::Component*> (triggerLogView.get()); }

void MainComponent::showRightPanel (int type)
{
    if (rightSidebarContent != nullptr)
        rightSidebarContent->setVisible (false);

    auto* markerTable = getMarkerTablePanel();

    if (type == 1 && markerTable != nullptr && mainViewContent == markerTable)
    {
        // The table is the main area: the regions view takes the panel, through the
        // property's own notification.
        project.setProperty (IDs::rightSidebarType, 2, nullptr);
        return;
    }

    if (type >= 1 && type <= 5)
    {
        rightSidebarType = type;
        rightSidebarContent = getRightPanelFor (type);
    }

    if (rightSidebarContent != nullptr && (bool) project.getProperty (IDs::rightSidebarVisible, false))
    {
        if (rightSidebarContent->getParentComponent() != this)
            addChildComponent (rightSidebarContent);

        rightSidebarContent->setVisible (tempoEditor == nullptr);
    }

    resized();
}

void MainComponent::showRightSidebarMenu()
{
    const int current = readStoredInt (project[IDs::rightSidebarType], 0);
    juce::PopupMenu menu;

    // The table is not offered while it fills the main area.
    if (auto* table = getMarkerTablePanel(); table == nullptr || mainViewContent != table)
        menu.addItem (1, "Table", true, current == 1);

    menu.addItem (2, "Region Player", true, current == 2);
    menu.addItem (3, "Visual Media", true, current == 3);
    menu.addItem (4, "TCNet", true, current == 4);
    menu.addItem (5, "OSC/MIDI Log", true, current == 5);

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (rightSidebarMenuButton.get()),
                        [safe = SafePointer<MainComponent> (this)] (int chosen)
    {
        // Dismissing the menu changes nothing.
        if (safe == nullptr || chosen <= 0)
            return;

        safe->project.setProperty (IDs::rightSidebarType, chosen, nullptr);
        safe->project.setProperty (IDs::rightSidebarVisible, true, nullptr);
    });
}

void MainComponent::showMainView (const juce::String& mode)
{
    auto* markerTable = getMarkerTablePanel();
    // Without a marker table the table view keeps the main area it had.
    const bool knownMode = mode == "timeline" || mode == "notes" || (mode == "table" && markerTable != nullptr);

    if (mainViewContent != nullptr && knownMode && mode != "notes")
        mainViewContent->setVisible (false);

    const auto setToggles = [this] (bool timeline, bool notes, bool table)
    {
        if (timelineViewButton == nullptr)
            return;

        timelineViewButton->setToggleState (timeline, juce::dontSendNotification);
        notesViewButton->setToggleState (notes, juce::dontSendNotification);
        tableViewButton->setToggleState (table, juce::dontSendNotification);
    };

    if (mode == "timeline")
    {
        mainViewContent = mainTimeline.get();
        setToggles (true, false, false);
    }
    else if (mode == "notes")
    {
        setToggles (false, true, false);
    }
    else if (mode == "table" && markerTable != nullptr)
    {
        if (rightSidebarContent == markerTable)
        {
            project.setProperty (IDs::rightSidebarVisible, false, nullptr);
            markerTable->setVisible (false);
            rightSidebarContent = nullptr;
        }

        mainViewContent = markerTable;

        if (markerTable->getParentComponent() != this)
            addChildComponent (markerTable);

        setToggles (false, false, true);
    }

    if (mainViewContent != nullptr)
        mainViewContent->setVisible (tempoEditor == nullptr);

    resized();
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0f0f0f));
}

void MainComponent::resized()
{
    if (! firstLayoutDone)
        return;

    const int w = getWidth(), h = getHeight() - machineBanner.getWantedHeight();
    machineBanner.setBounds (0, h, w, machineBanner.getWantedHeight());
    const bool leftSidebar = (bool) project.getProperty (IDs::leftSidebarVisible, false);
    leftSidebarWidth = leftSidebar ? 315 : 0;
    const int left = leftSidebarWidth;

    if (transportBar != nullptr)
        transportBar->updateLayout();

    const bool editorOpen = tempoEditor != nullptr;

    if (editorOpen)
        tempoEditor->setBounds (left, 80, w - left, h - 80);

    if (backButton != nullptr)
    {
        backButton->setVisible (editorOpen);
        backButton->setBounds (w - 194, 25, 67, 30);

        if (editorOpen)
            backButton->toFront (false);
    }

    if (timelineViewButton != nullptr)
    {
        for (auto* b : { timelineViewButton.get(), notesViewButton.get(), tableViewButton.get() })
            b->setVisible (! editorOpen);

        timelineViewButton->setBounds (w - 194, 25, 33, 30);
        tableViewButton->setBounds (w - 160, 25, 33, 30);
        rightSidebarButton->setBounds (w - 100, 25, 33, 30);
        rightSidebarMenuButton->setBounds (w - 66, 25, 33, 30);
        leftSidebarButton->setBounds (33, 25, 33, 30);
    }

    // The tempo editor's tool strip heads the left sidebar, the inspector below it.
    const int toolbarShown = toolbar != nullptr ? toolbar->preferredHeight : 0;

    if (toolbar != nullptr)
    {
        toolbar->setBounds (0, 80, juce::jmax (0, left - 3), toolbar->preferredHeight);
        toolbar->setVisible (leftSidebar);
    }

    if (auto* inspector = getInspectorPanel())
    {
        inspector->setBounds (0, 80 + toolbarShown, left, h - toolbarShown - 80);
        inspector->setVisible (leftSidebar);

        if (trackInfo != nullptr)
            trackInfo->setBounds (inspector->getLocalBounds());
    }

    if (editorOpen)
        return;

    if (overlay != nullptr)
        overlay->setBounds (0, 0, w, h);

    // The ruler reads its visible timings once everything has its place.
    if (! announcedVisibleTimings && mainTimeline != nullptr)
    {
        announcedVisibleTimings = true;
        mainTimeline->getGrid().viewNode.sendPropertyChangeMessage (IDs::visibleTimings);
    }

    if ((bool) project.getProperty (IDs::rightSidebarVisible, false))
    {
        juce::Component* parts[] = { mainViewContent, &sidebarResizer, rightSidebarContent };
        sidebarLayout.layOutComponents (parts, 3, left, 80, w - left, h - 80, false, true);

        const auto total = w - left;
        const auto mainSize = sidebarLayout.getItemCurrentAbsoluteSize (0);
        const auto rightSize = sidebarLayout.getItemCurrentAbsoluteSize (2);

        if (rightSidebarContent != nullptr)
        {
            const auto x = rightSidebarContent->getX();
            rightSidebarContent->setBounds (x, 80, juce::jmax (rightSize, w - x), h - 80);
        }

        if (total > 0)
            mainWidthRatio = static_cast<float> (mainSize) / static_cast<float> (total);

        rightSidebarPixels = rightSize;
        sidebarResizer.setVisible (true);
    }
    else
    {
        if (mainViewContent != nullptr)
            mainViewContent->setBounds (left, 80, w - left, h - 80);

        sidebarResizer.setVisible (false);
    }

    // The session server's strip: 100 x 30, 10 px into the main timeline's column, its
    // top 40 px above the bottom edge.
    if (synchronizer != nullptr)
        synchronizer->setBounds ((mainTimeline != nullptr ? mainTimeline->getX() : left) + 10, h - 40, 100, 30);

    // The no-device line: right of the session strip, to the main area's right edge.
    if (noDeviceLine != nullptr)
    {
        const int x = (mainTimeline != nullptr ? mainTimeline->getX() : left) + 120;
        const int right = mainViewContent != nullptr ? mainViewContent->getRight() : w;
        noDeviceLine->setBounds (x, h - 40, juce::jmax (0, right - 10 - x), 30);
    }
}

//==============================================================================
juce::Component* MainComponent::getInspectorPanel() const
{
    // The column holding the inspector, at the left under the tool strip.
    return rightSidebar.get();
}

void MainComponent::layOutTempoEditor()
{
    resized();
}

void MainComponent::mouseDown (const juce::MouseEvent& e)
{
    pressTimeMs = e.eventTime.toMilliseconds();
}

void MainComponent::mouseUp (const juce::MouseEvent& e)
{
    // The long press: held more than a second, it acts as a right click on the
    // component the gesture started in. Judged by the events' own times, so a late
    // delivery of the release does not turn a short press into a long one.
    auto* target = e.originalComponent;

    if (target == nullptr || target == this || e.eventTime.toMilliseconds() - pressTimeMs <= longPressMs)
        return;

    const auto position = e.getEventRelativeTo (target).getPosition().toFloat();
    const juce::MouseEvent rightClick (juce::Desktop::getInstance().getMainMouseSource(), position,
                                       juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier),
                                       1.0f, 0.0f, 0.0f, 0.0f, 0.0f, target, target, e.eventTime,
                                       position, e.eventTime, 2, false);
    juce::Component::SafePointer<juce::Component> safeTarget (target);
    target->mouseDown (rightClick);

    if (safeTarget != nullptr)
        target->mouseUp (rightClick);
}

void MainComponent::showToolbar (ToolbarComponent* newToolbar)
{
    if (toolbar != nullptr && toolbar != newToolbar)
        removeChildComponent (toolbar);

    toolbar = newToolbar;

    if (toolbar != nullptr)
    {
        addChildComponent (toolbar);
        layOutTempoEditor();
    }
}

void MainComponent::openTempoEditor (AudioFile* clip)
{
    if (clip == nullptr || mainTimeline == nullptr)
        return;

    // A second opening replaces the editor but keeps the view saved by the first.
    if (tempoEditor == nullptr)
        viewBeforeTempoEditor = { absoluteTimeMode, viewStartTicks, viewEndTicks, snapMode,
                                  viewStartSeconds, viewEndSeconds, viewScale, viewPixelsPerTick, currentTimeline };

    engine.tempoEditorOpen.store (false);
    engine.tempoEditorClip.clearSource();
    tempoEditor = nullptr;

    mainTimeline->setVisible (false);
    if (mainViewContent != nullptr)
        mainViewContent->setVisible (false);
    if (rightSidebarContent != nullptr)
        rightSidebarContent->setVisible (false);

    tempoEditor = std::make_unique<TempoEditor> (static_cast<TempoEditorOwner*> (this), juce::ValueTree ("TempoEditor"),
                                                 &undoManager, transportState, clip);
    tempoEditor->onClipRemoved = [this] { closeTempoEditor(); };
    addAndMakeVisible (*tempoEditor);

    // The clip sounds through a reader of its own: the callback never reaches the clip.
    if (auto reader = clip->createFileReader(); reader != nullptr && globalAudioFileBufferThread != nullptr)
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        const auto rate = device != nullptr ? device->getCurrentSampleRate() : 48000.0;
        engine.tempoEditorClip.setSource (std::move (reader), *globalAudioFileBufferThread, rate);
    }

    engine.tempoEditorOpen.store (true);
    resized();
    activeTimelineView = 1;
    tempoEditor->setPlayHeadPositionS (0.0, true);
}

void MainComponent::closeTempoEditor()
{
    if (tempoEditor == nullptr)
        return;

    currentTimeline = mainTimeline.get();
    tempoEditor->setVisible (false);

    if (mainViewContent != nullptr)
        mainViewContent->setVisible (true);

    if ((bool) project.getProperty (IDs::rightSidebarVisible, false) && rightSidebarContent != nullptr)
        rightSidebarContent->setVisible (true);

    activeTimelineView = 0;

    auto& ruler = mainTimeline->getGrid();
    ruler.valueTreePropertyChanged (ruler.viewNode, IDs::visibleTimings);
    absoluteTimeMode = readStoredInt (mainTimeline->timelineNode.getProperty (IDs::gridMode), 0) != 0 ? 1 : 0;
    ruler.resized();

    engine.tempoEditorOpen.store (false);
    engine.tempoEditorClip.clearSource();
    tempoEditor = nullptr;

    // The main view is exactly as the editor found it.
    const auto& saved = viewBeforeTempoEditor;
    absoluteTimeMode = saved.axis;
    viewStartSeconds = saved.startSeconds;
    viewEndSeconds = saved.endSeconds;
    viewStartTicks = saved.startTicks;
    viewEndTicks = saved.endTicks;
    viewScale = saved.scale;
    viewPixelsPerTick = saved.pixelsPerTick;
    snapMode = saved.snap;
    currentTimeline = mainTimeline.get();

    resized();
    mainTimeline->repaint();
    refillClickQueue();
}

//==============================================================================
void MainComponent::refreshTrackInfo()
{
    if (mainTimeline != nullptr && mainTimeline->getMainTimeline() != nullptr && trackInfo != nullptr)
        trackInfo->triggerAsyncUpdate();
}

bool MainComponent::quickEditorStandsInForInspector() const
{
    return rightSidebar != nullptr && ! (rightSidebar->isShowing() && rightSidebar->getWidth() >= 100);
}

bool MainComponent::dialogOverlayCovers (juce::Rectangle<int> screenArea) const
{
    if (overlay == nullptr)
        return false;

    auto* overlayContent = overlay->content.getComponent();

    if (overlayContent == nullptr || ! overlay->isShowing())
        return false;

    return ! overlayContent->getScreenBounds().getIntersection (screenArea).isEmpty();
}

void MainComponent::returnToStartPosition()
{
    if (mainTimeline != nullptr)
        mainTimeline->returnToStartPosition();
}

void MainComponent::setSessionClientsBlind (bool blind)
{
    if (synchronizer != nullptr)
        synchronizer->setClientsBlind (blind);
}

//==============================================================================
// Commands, key bindings and the menu bar

void MainComponent::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    ApplicationCommands::appendAllCommands (commands);
}

void MainComponent::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    ApplicationCommands::State state;
    state.hasMainTimeline = mainTimeline != nullptr;
    state.tempoEditorOpen = tempoEditor != nullptr;
    state.hasGridRuler = mainTimeline != nullptr && mainTimeline->grid != nullptr;
    state.hasCursorTrack = [] { return getCursorTrack() != nullptr; };
    state.gridMode = absoluteTimeMode;
    state.gridMagnetMode = snapMode;
    state.waveformZoom = globalWaveformZoom;
    state.triggerTracking = globalProjectSettings.isValid() && (bool) globalProjectSettings[IDs::triggerTracking];

    // Read without adding the setting node: describing a command changes nothing.
    if (mainTimeline != nullptr)
    {
        const auto latest = mainTimeline->timelineNode.getChildWithName (IDs::LatestQuantization);
        state.quantizeLabel = Quantize::describe ((int) latest.getProperty (IDs::quantizationType, Quantize::startAndEnd),
                                                  (float) latest.getProperty (IDs::quantizationThNote, Quantize::gridLength));
    }

    ApplicationCommands::fillCommandInfo (commandID, result, state);
}

bool MainComponent::perform (const InvocationInfo& info)
{
    return CommandActions::perform (*this, info.commandID);
}

juce::PopupMenu MainComponent::getMenuForIndex (int, const juce::String& menuName)
{
    MenuBar::WindowMenuSource windows;
    windows.hasMainTimeline = mainTimeline != nullptr;
    if (mainTimeline != nullptr)
        windows.visualMediaTracks = mainTimeline->visualMediaTracks;

    return MenuBar::buildMenu (menuName, commandManager, globalRecentProjects, windows);
}

void MainComponent::menuItemSelected (int menuItemID, int)
{
    const auto path = MenuBar::recentProjectForItem (menuItemID, globalRecentProjects);

    if (path.isEmpty())
        return;

    if (auto* window = findMainWindow())
        window->anotherInstanceOpened (path);
}

void MainComponent::installApplicationMenu()
{
    if (auto* window = findMainWindow())
    {
        window->setMenuBar (this);
        // The menu bar takes its room from the window, not from the project's area.
        applyWindowSize();
    }
}

bool MainComponent::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    // A key the focused text field did not use is still typing and runs nothing, unless
    // it is a command key (the field keeps the Ctrl keys it uses itself, such as copy
    // and undo). That one ends the edit first, as Return does, so that Ctrl+S saves
    // what was typed: the field hands its text over on a message it posts when it
    // loses the focus, and the command runs on the message after it.
    if (textEntryHasKeyboardFocus())
    {
        if (! key.getModifiers().isCommandDown() || commandManager.getKeyMappings()->findCommandForKeyPress (key) == 0)
            return false;

        grabKeyboardFocus();
        juce::MessageManager::callAsync ([self = juce::Component::SafePointer<MainComponent> (this), key]
        {
            if (self != nullptr)
                self->commandManager.getKeyMappings()->keyPressed (key, self.getComponent());
        });
        return true;
    }

    if (commandManager.getKeyMappings()->keyPressed (key, originatingComponent))
        return true;

    if (mainTimeline != nullptr && mainTimeline->isVisible() && mainTimeline->keyPressed (key, originatingComponent))
        return true;

    const auto modifiers = key.getModifiers();

    if (key.getKeyCode() != juce::KeyPress::spaceKey
        || modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown())
        return false;

    const auto state = transportState.load();

    if (state == 0)
        setTransportState (1, true);
    else if (state == 1)
        setTransportState (0, true);

    return true;
}

bool MainComponent::keyStateChanged (bool isKeyDown, juce::Component* originatingComponent)
{
    if (textEntryHasKeyboardFocus())
        return false;

    if (commandManager.getKeyMappings()->keyStateChanged (isKeyDown, originatingComponent))
        return true;

    return mainTimeline != nullptr && mainTimeline->isVisible() && mainTimeline->keyStateChanged (isKeyDown);
}
