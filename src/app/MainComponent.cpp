#include "app/MainComponent.h"
#include "app/NoAudioDeviceLine.h"
#include "switchers/VideoSwitcherSettings.h"
#include "ui/ZorDocumentWindow.h"

#include "app/ApplicationCommands.h"
#include "app/CommandActions.h"
#include "app/CommandRouting.h"
#include "app/ProjectDefaults.h"
#include "app/ToolbarIcons.h"
#include "app/MenuBar.h"
#include "app/MainWindow.h"
#include "app/PreferencesFile.h"
#include "engine/MidiInputPorts.h"
#include "process/ProcessWideState.h"
#include "sync/TransportComponent.h"
#include "model/UserFolders.h"
#include "timeline/MainTimeline.h"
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
#include "timeline/RegionsView.h"
#include "timeline/TriggerLogComponentVp.h"
#include "tempo/SignatureTrack.h"
#include "tempo/TempoEditor.h"
#include "timeline/TimelineTrackInfo.h"
#include "tracks/ViewAxis.h"
#include "timeline/ToolbarComponent.h"
#include "tracks/QuelvoThumbnailCache.h"
#include "tracks/TimelineTrack.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "ui/DialogService.h"
#include "ui/DisplayWake.h"
#include "ui/LongPress.h"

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

} // namespace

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

    audioDevices.onDeviceStopped = [this] (const juce::String& reason, bool newlyStopped) { deviceNotices.showStopped (reason, newlyStopped); };
    audioDevices.onDeviceRunningAgain = [this] (const juce::String& deviceName) { deviceNotices.showRunningAgain (deviceName); };
    audioDevices.onRateChanged = [this] (double previousRate, double newRate) { deviceNotices.showRateChanged (previousRate, newRate); };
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
    MidiInputPorts::stopUsingDeviceManager (&deviceManager);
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
    MidiInputPorts::useDeviceManager (&deviceManager);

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
    videoSwitcherSettings = std::make_unique<VideoSwitcherSettings> (projectSettings, &undoManager);
    globalVideoSwitcherSettings = videoSwitcherSettings.get();

    globalColorPresets = ProjectDefaults::addColourPresets (projectSettings);

    // The transport bar, on the view switches' node.
    getOrCreate (projectSettings, IDs::transportView);
    transportBar = std::make_unique<TransportComponent> (&transportBarConnection, projectSettings,
                                                         &undoManager, transportState);
    addAndMakeVisible (*transportBar);

    // An old project gets its sets before the timeline builds its lanes.
    ProjectDefaults::createOrMigrateTimeline (project);
    mainTimeline = std::make_unique<MainTimeline> (&mainTimelineConnection, project, &undoManager, transportState);
    mainTimeline->getEventThread().triggerTracking.exchange ((bool) projectSettings[IDs::triggerTracking]);
    transportBar->setMainTimeline (mainTimeline.get());
    TriggerTestSend::setEventThread (&mainTimeline->getEventThread());

    // The item table on the timeline node; where it shows is up to the view switch.
    markerTable = std::make_unique<MarkerTableContainer> (project.getChildWithName (IDs::timelineNode), mainTimeline.get(),
                                                          &undoManager);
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
    preferencesWindow = std::make_unique<PreferencesWindow> (project, deviceManager, &undoManager);
    // The OSC receiver, on `oscSettings` as it is (looked up, not created).
    remoteTarget = std::make_unique<MainTimelineRemoteTarget> (*mainTimeline, &remoteTargetConnection);
    oscReceiver = std::make_unique<OscReceiver> (settingsNode.getChildWithName (IDs::oscSettings), *remoteTarget);
    // MIDI remote input: the playhead it stamps messages with, and the enabled inputs.
    midiRemoteInput.setPlayheadSource (&mainTimeline->positionSeconds);
    midiInputs.listenToTickedMidiInputs();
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

        const auto [rate, blockSize] = audioDevices.currentRateAndBlockSize();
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
        auto* table = panels.panelFor (1);
        const bool tableIsMainArea = table != nullptr && mainViewContent == table;
        rightSidebarType = tableIsMainArea ? 2 : 1;
        rightSidebarContent = panels.panelFor (rightSidebarType);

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
        rightSidebarMenuButton->onClick = [this] { panels.showRightSidebarMenu(); };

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

    // From here the audio callback runs on this project's parts.
    audioDevices.connectEngine (ltcDecoder);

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
            toolbarIcons[i] = ToolbarIcons::makeIcon (i);

    backButton = std::make_unique<ZorTextButton> ("Back");
    backButton->setVisible (false);
    backButton->onClick = [this] { tempoEditorHost.closeTempoEditor(); };
    backButton->textLineHeight = 12.0f;
    backButton->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff464646));
    backButton->setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffffff));
    addAndMakeVisible (*backButton);

    using B = juce::Button;
    timelineViewButton = ToolbarIcons::makeButton (toolbarIcons[0], B::ConnectedOnRight);
    notesViewButton = ToolbarIcons::makeButton (toolbarIcons[1], B::ConnectedOnLeft | B::ConnectedOnRight);
    tableViewButton = ToolbarIcons::makeButton (toolbarIcons[2], B::ConnectedOnLeft);
    rightSidebarButton = ToolbarIcons::makeButton (toolbarIcons[4], B::ConnectedOnRight);
    rightSidebarMenuButton = ToolbarIcons::makeButton (toolbarIcons[5], B::ConnectedOnLeft);
    leftSidebarButton = ToolbarIcons::makeButton (toolbarIcons[3], 0);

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

void MainComponent::logToTriggerLog (const juce::String& line)
{
    if (mainTimeline != nullptr)
        mainTimeline->getTriggerLog().logOscMessage (true, true, juce::Time::currentTimeMillis(), line, 0, 0);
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

    midiInputs.followOwnJackMidiPorts();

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
void MainComponent::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    midiInputs.childAddedOrRemoved (parent, child);
}

void MainComponent::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    midiInputs.childAddedOrRemoved (parent, child);
}

void MainComponent::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (midiInputs.propertyChanged (tree, property))
        return;

    if (settings.propertyChanged (tree, property))
        return;

    if (tree == project)
    {
        if (property == IDs::rightSidebarType)
            panels.showRightPanel (readStoredInt (project[IDs::rightSidebarType], 0));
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
            panels.showMainView (project[IDs::viewMode].toString());
    }
}

//==============================================================================
// Right panel and main area

void MainComponent::showTransportState()
{
    if (transportBar != nullptr)
        transportBar->playButton->setToggleState (transportState.load() == 0, juce::dontSendNotification);

    // The displays that look less often while stopped follow at once.
    DisplayWake::wakeAll();

    if (auto* regions = panels.panelFor (2))
        regions->repaint();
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

void MainComponent::mouseDown (const juce::MouseEvent& e)
{
    pressTimeMs = e.eventTime.toMilliseconds();
}

void MainComponent::mouseUp (const juce::MouseEvent& e)
{
    LongPress::releaseAsRightClick (e, pressTimeMs, this);
}

//==============================================================================
//==============================================================================
// Commands, key bindings and the menu bar

void MainComponent::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    ApplicationCommands::appendAllCommands (commands);
}

void MainComponent::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    ApplicationCommands::fillCommandInfo (commandID, result, CommandRouting::commandState (mainTimeline.get(), tempoEditor != nullptr));
}

bool MainComponent::perform (const InvocationInfo& info)
{
    return CommandActions::perform (*this, info.commandID);
}

juce::PopupMenu MainComponent::getMenuForIndex (int, const juce::String& menuName)
{
    return CommandRouting::menuFor (menuName, commandManager, mainTimeline.get());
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
    return CommandRouting::keyPressed (*this, commandManager, mainTimeline.get(), transport, key, originatingComponent);
}

bool MainComponent::keyStateChanged (bool isKeyDown, juce::Component* originatingComponent)
{
    return CommandRouting::keyStateChanged (commandManager, mainTimeline.get(), isKeyDown, originatingComponent);
}
