#include "app/MainComponent.h"

#include "app/AudioDeviceFile.h"
#include "app/MainWindow.h"
#include "app/PreferencesFile.h"
#include "app/ProcessWideState.h"
#include "app/UserFolders.h"
#include "engine/MainTimeline.h"
#include "preferences/Preferences.h"
#include "triggers/MainTimelineRemoteTarget.h"
#include "triggers/OscReceiver.h"
#include "timeline/MasterSets.h"
#include "engine/ClickQueueFill.h"
#include "tempo/SignatureTrack.h"
#include "tempo/TempoEditor.h"
#include "timeline/TimelineView.h"
#include "timeline/ToolbarComponent.h"
#include "tracks/AudioFile.h"
#include "tracks/AudioTrack.h"
#include "tracks/ClickTrack.h"
#include "tracks/QuelvoThumbnailCache.h"
#include "tracks/TimelineTrack.h"
#include "model/FpsType.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "model/ProjectTreeStream.h"
#include "model/SetMigration.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "ui/DialogService.h"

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

/** The root the live tree becomes for a tree read from disk: that tree itself when it
    is a project root; otherwise a new root with its properties and children. */
juce::ValueTree liveRootFor (juce::ValueTree loaded)
{
    if (loaded.hasType (IDs::masterNode) && ! loaded.getParent().isValid())
        return loaded;

    juce::ValueTree root (IDs::masterNode);

    if (loaded.isValid())
    {
        root.copyPropertiesFrom (loaded, nullptr);

        while (loaded.getNumChildren() > 0)
        {
            auto child = loaded.getChild (0);
            loaded.removeChild (0, nullptr);
            root.appendChild (child, nullptr);
        }
    }

    return root;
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
// The loaded tree becomes the live tree, the node the auto-save mirror follows. The
// mirror starts as a copy of the initialised project, made before the auto-save thread
// exists: nothing of a project of hundreds of thousands of nodes is moved, announced or
// encoded for the mirror, during the open or by the edits initialize makes.
MainComponent::MainComponent (juce::ValueTree loadedProject, const juce::String& projectPath)
    : liveTree (liveRootFor (loadedProject))
{
    commonStart();

    project = liveTree;
    adoptProjectPath (projectPath);

    incompatibilityMessage = ProjectFile::versionWarning (project, runningVersion);
    showIncompatibilityWarning = incompatibilityMessage.isNotEmpty();

    initialize (false);
    applyWindowSize();

    mirrorTree = vtree::independentCopy (liveTree);
    mirrorObject.tree = mirrorTree;
    treeSync = std::make_unique<TreeSync> (liveObject, mirrorObject);
}

MainComponent::MainComponent (const juce::String& projectPath, bool isNewProject)
{
    commonStart();
    treeSync = std::make_unique<TreeSync> (liveObject, mirrorObject);

    project = liveTree;
    adoptProjectPath (projectPath);

    if (saver->saveProjectInNewFolder (juce::File (projectPath)).failed())
    {
        created = false; // the saver has told the operator
        return;
    }

    // The file just written is read back off the message thread; the continuation
    // copies it into the live tree, so the auto-save keeps following the project.
    projectReadTask = std::async (std::launch::async,
                                  [safe = SafePointer<MainComponent> (this), file = globalProjectFile, isNewProject]
    {
        juce::ValueTree readBack;
        const juce::File projectFile (file);

        if (projectFile.existsAsFile())
        {
            juce::FileInputStream input (projectFile);
            if (input.openedOk())
                readBack = ProjectTreeStream::readTree (input);
        }

        juce::MessageManager::callAsync ([safe, readBack, isNewProject]
        {
            auto* self = safe.getComponent();
            if (self == nullptr)
                return;

            if (readBack.hasType (IDs::masterNode))
                self->adoptTree (readBack);

            self->initialize (isNewProject);
            self->applyWindowSize();

            if (auto* window = self->findMainWindow())
                window->setName (ProjectFile::windowTitle (self->project[IDs::projectName].toString()));
        });
    });
}

void MainComponent::adoptTree (juce::ValueTree source)
{
    if (! source.isValid())
        return;

    liveTree.copyPropertiesFrom (source, nullptr);
    liveTree.removeAllChildren (nullptr);

    // The children are handed over, not copied: the source is the caller's own fresh
    // tree, and a project has hundreds of thousands of nodes.
    while (source.getNumChildren() > 0)
    {
        auto child = source.getChild (0);
        source.removeChild (0, nullptr);
        liveTree.appendChild (child, nullptr);
    }
}

void MainComponent::commonStart()
{
    globalMainComponent = this;

    audioFileBufferThread = std::make_unique<AudioFileBufferThread>();
    globalAudioFileBufferThread = audioFileBufferThread.get();

    // Until external sync hands over another record, the audio callback follows our own clock.
    activeTransportSource = &engine.ownTransportSource;

    saver = std::make_unique<ProjectSaver> (liveTree, *this,
                                            ProjectSaver::Location { globalProjectFile, globalProjectFolder,
                                                                     globalProjectName, thumbnailCacheDirty });
}

void MainComponent::adoptProjectPath (const juce::String& projectPath)
{
    globalProjectFile = projectPath;
    globalProjectFolder = juce::File::isAbsolutePath (projectPath) ? juce::File (projectPath).getParentDirectory().getFullPathName()
                                                                    : juce::String();
    project.setProperty (IDs::projectLocation, globalProjectFolder, nullptr);
}

MainComponent::~MainComponent()
{
    stopTimer();
    engine.outputEnabled = false;

    // The session server (with its document keeper) is deleted here, once it exists.
    // The menu bar stops watching the command manager here, once the menus exist.
    // The inspector is deleted here, once it exists.
    // The platform main menu is removed here (there is none on this platform).

    project.removeListener (this);
    deviceManager.removeChangeListener (this);

    // The pages listen to the project tree and the device manager; the OSC output
    // table keeps this project's outputs.
    preferencesWindow = nullptr;

    // Remote control: no OSC datagram or MIDI message reaches this project any more.
    oscReceiver = nullptr;
    remoteTarget = nullptr;
    for (const auto& identifier : remoteMidiInputs)
        deviceManager.removeMidiInputDeviceCallback (identifier, &midiRemoteInput);
    midiRemoteInput.setPlayheadSource (nullptr);

    AudioDeviceFile::write (deviceManager);
    deviceManager.removeAudioCallback (this);
    deviceManager.closeAudioDevice();

    // No block follows this component's clock record or reads its sets any more.
    auto* ownSource = &engine.ownTransportSource;
    activeTransportSource.compare_exchange_strong (ownSource, nullptr);

    // The editor leaves first: it stores its maps in a clip of the main timeline.
    tempoEditor = nullptr;
    engine.tempoEditorOpen.store (false);
    engine.tempoEditorClip.clearSource();
    mainTimeline = nullptr;

    if (globalThumbnailCache == thumbnailCache)
        globalThumbnailCache = nullptr;
    thumbnailCache = nullptr;

    // Every clip player has left the read-ahead thread with its lane.
    if (globalAudioFileBufferThread == audioFileBufferThread.get())
        globalAudioFileBufferThread = nullptr;
    audioFileBufferThread = nullptr;

    // The window's menu bar is removed here, once the window has one.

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
                globalThumbnailCache->readFromStream (input);
        }
    }

    // The inspector is deleted here when present, once it exists.
    globalMainTimeline = nullptr;

    // Process-wide handles of this project.
    setOpaque (true);
    activeTimelineView = 0;
    globalUndoManager = &undoManager;
    globalDeviceManager = &deviceManager;

    // The menu bar model watches the command manager, the commands are registered
    // and the application menu is posted here, once commands and menus exist.

    // Lists of the device's active outputs and inputs, filled when the device opens.
    globalActiveAudioOptions.appendChild (juce::ValueTree (IDs::activeAudioOutputs), nullptr);
    globalActiveAudioOptions.appendChild (juce::ValueTree (IDs::activeAudioInputs), nullptr);

    setUpToolbar();

    // Never blocks for long: with no usable device none is open and nothing is shown.
    AudioDeviceFile::setUpAudioDevice (deviceManager, true);

    // Project defaults.
    project.setProperty (IDs::viewMode, project.getProperty (IDs::viewMode, "timeline"), nullptr);
    globalProjectName = project[IDs::projectName].toString();
    auto projectSettings = getOrCreate (project, IDs::projectSettings);
    globalProjectSettings = projectSettings;
    projectSettings.setProperty (IDs::triggerTracking, projectSettings.getProperty (IDs::triggerTracking, true), nullptr);

    // The video-switcher settings are built on this node once that subsystem exists.
    getOrCreate (projectSettings, IDs::videoSwitcherSettings);

    addDefaultColourPresets();

    // The transport bar is built on this node once it exists.
    getOrCreate (projectSettings, IDs::transportView);

    // An old project gets its sets before the timeline builds its lanes.
    createOrMigrateTimeline();
    mainTimeline = std::make_unique<MainTimeline> (this, project, &undoManager);
    mainTimeline->getEventThread().triggerTracking.exchange ((bool) projectSettings[IDs::triggerTracking]);

    // The marker table is built here once it exists.
    addAndMakeVisible (*mainTimeline);

    // The regions view and the visual media sidebar are added here once they exist.

    // The TCNet sidebar takes this node once it exists.
    auto settingsNode = getOrCreate (project, IDs::settingsNode);
    getOrCreate (settingsNode, IDs::tcNetSettings);

    // The inspector is built on `editorNode` here once it exists.

    // From here edits, device changes and audio blocks reach this component.
    project.addListener (this);
    deviceManager.addChangeListener (this);
    deviceManager.addAudioCallback (this);

    // Lanes in their stored order.
    std::stable_sort (mainTimeline->tracks.begin(), mainTimeline->tracks.end(), [] (const auto& a, const auto& b)
    {
        return readStoredInt (a->trackNode[IDs::trackNumber], 0) < readStoredInt (b->trackNode[IDs::trackNumber], 0);
    });

    // Key handling joins here with the command manager's key mappings.
    setWantsKeyboardFocus (true);

    // The track rows are rebuilt here once the tracks view exists.
    // The preferences window, hidden: its pages keep the OSC output table, the
    // input-trigger modes and the default lengths of this project.
    preferencesWindow = std::make_unique<PreferencesWindow> (project, deviceManager);
    // The OSC receiver, on `oscSettings` as it is (looked up, not created).
    remoteTarget = std::make_unique<MainTimelineRemoteTarget> (*mainTimeline, this);
    oscReceiver = std::make_unique<OscReceiver> (settingsNode.getChildWithName (IDs::oscSettings), *remoteTarget);
    // MIDI remote input: the playhead it stamps messages with, and the enabled inputs.
    midiRemoteInput.setPlayheadSource (&mainTimeline->positionSeconds);
    for (const auto& midiInputNode : settingsNode.getChildWithName (IDs::midiSettings).getChildWithName (IDs::midiInputs))
        enableRemoteMidiInput (midiInputNode);
    // The TCNet and external sync source callbacks are connected here once those exist.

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

    // The marker table becomes the right sidebar's content once it exists.

    // The sidebar buttons show and set the project's sidebar flags.
    if (rightSidebarButton != nullptr)
        rightSidebarButton->getToggleStateValue().referTo (project.getPropertyAsValue (IDs::rightSidebarVisible, nullptr));
    if (leftSidebarButton != nullptr)
        leftSidebarButton->getToggleStateValue().referTo (project.getPropertyAsValue (IDs::leftSidebarVisible, nullptr));

    // The layout values just read reach the view.
    for (int i = 0; i < project.getNumProperties(); ++i)
        valueTreePropertyChanged (project, project.getPropertyName (i));

    // The session server and its document keeper are built here once they exist.

    // A new project is written at once; an opened one goes onto the recent list.
    if (isNewProject)
    {
        saveProject();
    }
    else if (globalProjectFile.isNotEmpty())
    {
        addToRecentProjects (juce::File (globalProjectFile));
    }

    // Title, and the first layout with every part in place.
    setName (ProjectFile::windowTitle (project[IDs::projectName].toString()));
    firstLayoutDone = true;
    resized();

    // One second on, the start-up edits leave the undo history and the 1 Hz timer starts.
    juce::Timer::callAfterDelay (1000, [safe = SafePointer<MainComponent> (this)]
    {
        if (safe != nullptr)
            safe->finishStartUp();
    });

    // From here the audio callback runs, on the main timeline's sets, jump flag, event
    // thread and published lane list, and reads LTC into the decoder.
    AudioEngine::Connections engineConnections;
    engineConnections.sets = &mainTimeline->getSetList();
    engineConnections.eventThread = &mainTimeline->getEventThread().target;
    engineConnections.mainJumpFlag = &mainTimeline->jumpFlag;
    engineConnections.tracks = &mainTimeline->trackListPublication;
    engineConnections.ltcDecoder = &ltcDecoder;
    engineConnections.rulerDragFlag = &mainTimeline->getGrid().playheadDragging;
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
                safe->saver->completeEarlySave();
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

    for (auto* b : { timelineViewButton.get(), notesViewButton.get(), tableViewButton.get(), rightSidebarMenuButton.get() })
        b->setClickingTogglesState (true);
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
    undoManager.clearUndoHistory();
    startTimer (1000);
}

void MainComponent::timerCallback()
{
    fillClickQueue (engine.playPositionSeconds.load());
    engine.tempoEditorClip.releaseRetired();

    // One undo step per second of editing; the first one after a save or load marks
    // the project edited.
    if (undoManager.getNumActionsInCurrentTransaction() > 0)
    {
        undoManager.beginNewTransaction();

        if (documentClean)
        {
            documentClean = false;
            if (auto* window = findMainWindow())
                window->setDocumentEdited (true);
        }
    }

    if (showIncompatibilityWarning && ! incompatibilityShown)
    {
        incompatibilityShown = true;
        DialogService::getInstance().showWarning ("Incompatible project", incompatibilityMessage);
    }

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
void MainComponent::showPreferencesWindow (bool /*aboutPage*/)
{
    if (preferencesWindow != nullptr)
        preferencesWindow->showOn (*this);
}

//==============================================================================
bool MainComponent::saveProject()
{
    if (saver == nullptr)
        return false;

    // A project that was never saved gets a folder chosen first: that save finishes
    // later, if at all, so nothing is on disk yet when this returns.
    const bool needsFolder = project[IDs::guid].toString().isEmpty();
    return saver->saveProject().wasOk() && ! needsFolder;
}

juce::String MainComponent::getProjectName() const
{
    return project[IDs::projectName].toString();
}

juce::File MainComponent::getProjectFile() const
{
    return juce::File::isAbsolutePath (globalProjectFile) ? juce::File (globalProjectFile) : juce::File();
}

MainWindow* MainComponent::findMainWindow() const
{
    return findParentComponentOfClass<MainWindow>();
}

void MainComponent::setTitle (const juce::String& title)
{
    setName (title);
    if (auto* window = findMainWindow())
        window->setName (title);
}

ProjectSaveHost::Layout MainComponent::getLayout() const
{
    Layout layout;
    layout.windowWidth = getWidth();
    layout.windowHeight = getHeight();
    layout.rightSidebarWidth = rightSidebarPixels;
    layout.mainWidth = mainWidthRatio;
    // The track list's scroll position is left to the tracks view, once it exists: until
    // then the value stored in the project is saved back unchanged.
    return layout;
}

juce::AudioThumbnailCache* MainComponent::getThumbnailCache()
{
    return globalThumbnailCache.get();
}

juce::Image MainComponent::createSnapshot()
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return {};

    return createComponentSnapshot (getLocalBounds(), true, 1.0f);
}

void MainComponent::addToRecentProjects (const juce::File& projectFile)
{
    globalRecentProjects.removeFile (projectFile);
    globalRecentProjects.addFile (projectFile);

    if (! saveRecentProjects())
        reportPreferencesNotSaved();
}

void MainComponent::markRestored()
{
    documentClean = false;
    if (auto* window = findMainWindow())
        window->setDocumentEdited (true);
}

void MainComponent::markSaved()
{
    documentClean = true;

    // Edits of the last second belong to the saved state, not to a later marker.
    if (undoManager.getNumActionsInCurrentTransaction() > 0)
        undoManager.beginNewTransaction();

    if (auto* window = findMainWindow())
        window->setDocumentEdited (false);
}

void MainComponent::chooseSaveAsDestination (const SaveAsRequest& request, std::function<void (const juce::File&)> onChosen)
{
    FileChoice choice;
    choice.title = request.title;
    choice.initialLocation = request.initialLocation;
    choice.patterns = request.patterns;
    choice.mode = FileChoice::Mode::saveFile;
    choice.warnAboutOverwriting = true;

    DialogService::getInstance().chooseFiles (choice, [safe = SafePointer<MainComponent> (this), onChosen = std::move (onChosen)] (const juce::Array<juce::File>& files)
    {
        if (safe != nullptr && ! files.isEmpty())
            onChosen (files.getFirst());
    });
}

void MainComponent::showMessage (const juce::String& title, const juce::String& message)
{
    DialogService::getInstance().showWarning (title, message);
}

//==============================================================================
void MainComponent::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                      float* const* outputChannelData, int numOutputChannels,
                                                      int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    engine.processBlock (inputChannelData, numInputChannels, outputChannelData, numOutputChannels, numSamples);
}

void MainComponent::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    if (device != nullptr)
        engine.prepare (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
}

void MainComponent::audioDeviceStopped() {}

void MainComponent::setTransportState (int newState, bool makeActiveSource)
{
    // Live recordings end here when playback stops, once the recording lanes exist.

    if (makeActiveSource)
        activeTransportSource.exchange (&engine.ownTransportSource);

    transportState.exchange (newState);

    if (newState == 0 && mainTimeline != nullptr)
    {
        mainTimeline->followEnabled = true;
        mainTimeline->followPaged = false;
    }

    // The open tempo editor's playhead follows the play position while playing.
    if (tempoEditor != nullptr)
    {
        if (newState == 0)
        {
            tempoEditor->returnPosition.store (tempoEditor->positionSeconds.load());
            tempoEditor->startTimer (30);
        }
        else if (newState == 1)
        {
            tempoEditor->stopTimer();
        }
    }

    // The playhead following, the transport bar's play button and the followed
    // record's play state follow the new state here, once they exist.
}

void MainComponent::setPlaybackPosition (double seconds, bool takeTransport) noexcept
{
    externalSyncPending.store (false);

    if (takeTransport)
    {
        if (activeTransportSource.load() != &engine.ownTransportSource)
            externalChase.store (false);

        activeTransportSource.exchange (&engine.ownTransportSource);
    }

    engine.pendingSeekSeconds.store (seconds);

    // The click queue follows the new position (the message thread fills it).
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        resetClickQueue (seconds);
    }
    else
    {
        clickQueueReset.fromSeconds.store (seconds);
        clickQueueReset.triggerAsyncUpdate();
    }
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

//==============================================================================
OutputRouteTable MainComponent::buildOutputRoutes (const juce::BigInteger& active)
{
    OutputRouteTable table;

    const auto add = [&table] (const juce::String& name, std::initializer_list<int> channels)
    {
        if (table.count >= OutputRouteTable::maxRoutes)
            return;

        auto& route = table.routes[(size_t) table.count++];
        route.key = name.hashCode64();
        route.channelCount = 0;

        for (auto c : channels)
            route.channels[(size_t) route.channelCount++] = c;
    };

    const auto highest = active.getHighestBit();

    for (int c = 0; c <= highest; ++c)
        if (active[c])
            add ("Mono " + juce::String (c + 1), { c });

    for (int c = 0; c + 1 <= highest; c += 2)
        if (active[c] && active[c + 1])
            add ("Stereo " + juce::String (c + 1) + "/" + juce::String (c + 2), { c, c + 1 });

    return table;
}

void MainComponent::updateOutputRoutes()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    const auto outputs = device != nullptr ? device->getActiveOutputChannels() : juce::BigInteger();
    const auto rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;

    if (outputs == lastRoutedOutputs && rate == lastRoutedSampleRate)
        return;

    lastRoutedOutputs = outputs;
    lastRoutedSampleRate = rate;
    engine.setOutputRoutes (buildOutputRoutes (outputs));

    if (rate > 0.0 && mainTimeline != nullptr)
    {
        for (auto* lane : mainTimeline->clickTracks)
            if (auto* click = dynamic_cast<ClickTrack*> (lane))
                click->prepareTickSamples (rate);

        // Clip players count their positions at the device's rate.
        const auto blockSize = (double) device->getCurrentBufferSizeSamples();
        engine.tempoEditorClip.prepare (rate);

        for (auto& lane : mainTimeline->tracks)
            if (auto* audio = dynamic_cast<AudioTrack*> (lane.get()))
                for (auto& slot : audio->contentSlots)
                    for (auto& clip : slot.itemsByStart)
                        clip->clip.deviceChanged (rate, blockSize);
    }
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateOutputRoutes();
}

void MainComponent::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (child.hasType (IDs::midiInput) && parent.hasType (IDs::midiInputs)
        && parent.getParent().hasType (IDs::midiSettings))
        enableRemoteMidiInput (child);
}

void MainComponent::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    // An unticked input (or one taken out to be opened again) stops reaching the remote input.
    if (child.hasType (IDs::midiInput) && parent.hasType (IDs::midiInputs))
    {
        const auto identifier = child[IDs::midijuceIdentifier].toString();

        if (remoteMidiInputs.contains (identifier))
        {
            deviceManager.removeMidiInputDeviceCallback (identifier, &midiRemoteInput);
            deviceManager.setMidiInputDeviceEnabled (identifier, false);
            remoteMidiInputs.removeString (identifier);
        }
    }
}

void MainComponent::enableRemoteMidiInput (const juce::ValueTree& midiInputNode)
{
    const auto name = midiInputNode.getProperty (IDs::name).toString();

    for (const auto& device : midiDeviceLists().inputs())
    {
        if (device.name != name || remoteMidiInputs.contains (device.identifier))
            continue;

        deviceManager.setMidiInputDeviceEnabled (device.identifier, true);
        deviceManager.addMidiInputDeviceCallback (device.identifier, &midiRemoteInput);
        remoteMidiInputs.add (device.identifier);
        return;
    }
}

void MainComponent::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property == IDs::tempoChange)
    {
        refillClickQueue();
        return;
    }

    if (property == IDs::mainClickEnabled && (tree == project || tree.hasType (IDs::projectSettings)))
    {
        engine.mainClickEnabled.store ((bool) tree.getProperty (IDs::mainClickEnabled, false));
        return;
    }

    if (! tree.hasType (IDs::projectSettings))
        return;

    if (property == IDs::fpsType)
        globalFpsType.store (readStoredInt (tree[IDs::fpsType], FpsTypes::fps24, FpsTypes::fps24, FpsTypes::fps30));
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
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0f0f0f));
}

void MainComponent::resized()
{
    if (! firstLayoutDone)
        return;

    auto area = getLocalBounds();
    auto toolbar = area.removeFromTop (toolbarHeight).reduced (5);

    if (leftSidebarButton != nullptr)
    {
        leftSidebarButton->setBounds (toolbar.removeFromLeft (40));
        toolbar.removeFromLeft (10);
        timelineViewButton->setBounds (toolbar.removeFromLeft (40));
        notesViewButton->setBounds (toolbar.removeFromLeft (40));
        tableViewButton->setBounds (toolbar.removeFromLeft (40));
        rightSidebarMenuButton->setBounds (toolbar.removeFromRight (24));
        rightSidebarButton->setBounds (toolbar.removeFromRight (40));
    }

    if (mainTimeline != nullptr)
        mainTimeline->setBounds (area);

    layOutTempoEditor();
}

//==============================================================================
void MainComponent::layOutTempoEditor()
{
    const bool leftSidebar = (bool) project.getProperty (IDs::leftSidebarVisible, false);
    const int leftWidth = leftSidebar ? 315 : 0;

    if (toolbar != nullptr)
    {
        toolbar->setBounds (0, 80, juce::jmax (0, leftWidth - 3), toolbar->preferredHeight);
        toolbar->setVisible (leftSidebar);
    }

    const bool editorOpen = tempoEditor != nullptr && tempoEditor->isVisible();

    for (auto* b : { timelineViewButton.get(), notesViewButton.get(), tableViewButton.get() })
        if (b != nullptr)
            b->setVisible (! editorOpen);

    if (backButton != nullptr)
        backButton->setVisible (editorOpen);

    if (! editorOpen)
        return;

    tempoEditor->setBounds (leftWidth, 80, getWidth() - leftWidth, getHeight() - 80);

    if (backButton != nullptr)
    {
        backButton->setBounds (tempoEditor->getWidth() - 194, 25, 67, 30);
        backButton->toFront (false);
    }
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
    if (rightSidebar != nullptr)
        rightSidebar->setVisible (false);

    tempoEditor = std::make_unique<TempoEditor> (this, juce::ValueTree ("TempoEditor"), &undoManager, clip);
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
    mainTimeline->setVisible (true);

    if (rightSidebar != nullptr && (bool) project.getProperty (IDs::rightSidebarVisible, false))
        rightSidebar->setVisible (true);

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
    // The inspector does not exist yet: nothing to rebuild, only the request is counted.
    ++trackInfoRefreshRequests;
}
