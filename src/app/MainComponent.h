#pragma once

#include "app/ActiveChannels.h"
#include "app/AudioDeviceHost.h"
#include "app/AudioDeviceNotices.h"
#include "app/ClickQueueFeeder.h"
#include "app/MidiInputFollower.h"
#include "app/OwnerConnections.h"
#include "app/PanelChoice.h"
#include "app/TempoEditorHost.h"
#include "ui/OverlayComponent.h"
#include "app/ProjectDocument.h"
#include "app/ProjectLifecycle.h"
#include "app/ProjectSettingsFollower.h"
#include "app/TransportControl.h"
#include "engine/AudioEngine.h"
#include "engine/AudioFileBufferThread.h"
#include "sync/LtcDecoderState.h"
#include "sync/TransportComponent.h"
#include "tempo/TempoEditor.h"
#include "timeline/MainTimelineOwner.h"
#include "triggers/MainTimelineRemoteTarget.h"
#include "triggers/MidiRemoteInput.h"
#include "app/BackupEditGuard.h"
#include "app/MachineBanner.h"
#include "app/MachineStateSource.h"
#include "ui/DelayedCall.h"
#include "ui/WindowSystemFlush.h"
#include "ui/ZorDrawableButton.h"
#include "ui/ZorTextButton.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <memory>

class MainTimeline;
class VideoSwitcherSettings;
class ZorDocumentWindow;
class MarkerTableContainer;
class AudioFile;
class TempoEditor;
class Timeline;
class ToolbarComponent;
class QuelvoThumbnailCache;
class PreferencesWindow;
class MainWindow;
class MasterSets;
class SynchronizerClass;
class SessionConfiguration;
class OscReceiver;
class ExternalSyncComponent;
class MainTimelineRemoteTarget;
class TimelineTrackInfo;
class TriggerLogComponentVp;
class RegionsView;
class TransportComponent;
class NoAudioDeviceLine;

//==============================================================================
/**
    The open project: the window content that owns the project's parts (the
    project lifecycle with the live tree and its auto-save mirror, the audio device
    host, the transport control), the undo manager, the main timeline and every
    other object of the project, builds them in a fixed order (`initialize`) and
    lays them out. Its methods that belong to a part forward to that part.

    Two ways in: from a tree read from disk, or for a new project, which is saved
    into its new folder first and read back on a worker thread. Everything else
    runs on the message thread; the audio callback only reads atomics.
*/
class MainComponent : public ProjectDocument,
                      public juce::ValueTree::Listener,
                      private ProjectLifecycle::Shell,
                      public juce::KeyListener,
                      public juce::ApplicationCommandTarget,
                      public juce::MenuBarModel,
                      private juce::Timer
{
public:
    /** A project read from disk; `projectPath` is the file it is saved to. A project
        root becomes the live tree itself, not a copy. */
    MainComponent (juce::ValueTree loadedProject, const juce::String& projectPath);

    /** A new project: creates the folder `projectPath` with its project file, then
        finishes on the message thread once the file was read back. */
    MainComponent (const juce::String& projectPath, bool isNewProject);

    ~MainComponent() override;

    //==============================================================================
    /** Builds every part of the open project, in order; `isNewProject` saves it at once. */
    void initialize (bool isNewProject);

    /** The session server; null before initialize() built it. */
    SynchronizerClass* getSynchronizer() const noexcept { return synchronizer.get(); }

    // The project on disk: done by `lifecycle`
    bool saveProject() override { return lifecycle.saveProject(); }
    juce::String getProjectName() const override { return lifecycle.getProjectName(); }
    juce::File getProjectFile() const override { return lifecycle.getProjectFile(); }
    bool hasUnsavedChanges() const override { return lifecycle.hasUnsavedChanges(); }
    void markRestored() { lifecycle.markRestored(); }
    bool wasCreated() const noexcept { return lifecycle.wasCreated(); }

    bool isInitialised() const noexcept { return engine.engineReady.load(); }
    bool isOutputEnabled() const noexcept { return engine.outputEnabled.load(); }

    /** The one-time "Incompatible project" text; empty when the project opened cleanly. */
    const juce::String& getIncompatibilityMessage() const noexcept { return incompatibilityMessage; }

    /** The live tree's auto-save thread. */
    TreeSync* getTreeSync() noexcept { return lifecycle.getTreeSync(); }

    /** The OSC remote control input; null before `initialize`. */
    OscReceiver* getOscReceiver() const noexcept { return oscReceiver.get(); }

    //==============================================================================
    // Audio device: done by `audioDevices`
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context)
    {
        audioDevices.audioDeviceIOCallbackWithContext (inputChannelData, numInputChannels, outputChannelData, numOutputChannels, numSamples, context);
    }
    /** Also hands the device's rate and block size to the external sync's LTC reader. */
    void audioDeviceAboutToStart (juce::AudioIODevice* device);
    void audioDeviceStopped() { audioDevices.audioDeviceStopped(); }

    // Transport and external sync: done by `transport`
    void setTransportState (int newState, bool makeActiveSource) { transport.setTransportState (newState, makeActiveSource); }
    int getExternalSyncState() const noexcept { return transport.getExternalSyncState(); }
    static int externalSyncStateFor (bool chase, bool hasSource, bool pending) noexcept { return TransportControl::externalSyncStateFor (chase, hasSource, pending); }
    void setPlaybackPositionMmc (double masterSeconds, bool flag) { transport.setPlaybackPositionMmc (masterSeconds, flag); }
    void setOpenToTimecode (bool enable) { transport.setOpenToTimecode (enable); }
    void onExternalSourceChanged (TransportSource* source) noexcept { transport.onExternalSourceChanged (source); }
    void locateToExternalSource() { transport.locateToExternalSource(); }
    void onDeckSourceChanged (TransportSource* source) noexcept { transport.onDeckSourceChanged (source); }

    /** The external sync settings panel with its timecode inputs; null before initialize(). */
    ExternalSyncComponent* getExternalSyncComponent() const noexcept { return externalSync.get(); }

    /** The audio callback's millisecond clock, advanced once per block (the millisecond
        counter while no device runs): the clock followed sources are read on. */
    double getAudioClockMs() const noexcept { return transport.clockMs(); }

    /** Publishes the newest audio block's timing; the "playback" thread calls it
        when the callback has handed a block over. */
    TimingPublication publishTargetTiming (TargetTimingHandOver& target) { return engine.publishTargetTiming (target); }

    void setPlaybackPosition (double seconds, bool takeTransport) noexcept { transport.setPlaybackPosition (seconds, takeTransport); }

    //==============================================================================
    // Click queue (message thread): done by `clickQueue`
    void fillClickQueue (double fromSeconds) { clickQueue.fill (fromSeconds); }
    void resetClickQueue (double fromSeconds) { clickQueue.reset (fromSeconds); }
    void refillClickQueue() { clickQueue.refill(); }

    //==============================================================================
    // Output routes (message thread)

    static OutputRouteTable buildOutputRoutes (const juce::BigInteger& active) { return AudioDeviceHost::buildOutputRoutes (active); }
    void updateOutputRoutes() { audioDevices.updateOutputRoutes(); }

    //==============================================================================
    // Tempo editor (message thread): done by `tempoEditorHost`
    void openTempoEditor (AudioFile* clip) { tempoEditorHost.openTempoEditor (clip); }
    void closeTempoEditor() { tempoEditorHost.closeTempoEditor(); }

    /** The open tempo editor, or null. */
    std::unique_ptr<TempoEditor> tempoEditor;
    /** The strip shown at the top of the left sidebar; not owned, null when none. */
    ToolbarComponent* toolbar = nullptr;

    void changeListenerCallback (juce::ChangeBroadcaster* source) { audioDevices.changeListenerCallback (source); }
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;

    //==============================================================================
    // Preferences window
    /** Shows the preferences window (built hidden by `initialize`): the About command
        passes true and gets the "About" page, the Preferences command the page last used. */
    void showPreferencesWindow (bool aboutPage);
    /** The Export command: a new Export window in the dialog-window slot, on the
        main timeline's node (nothing without one). */
    bool showExporter();
    std::unique_ptr<PreferencesWindow> preferencesWindow;
    void resized() override;
    void paint (juce::Graphics&) override;
    /** The 1 Hz tick: tops up the click queue, closes the undo transaction that holds
        actions (edits within one tick are one undo step), marks the window edited at
        the first such step and shows the incompatibility warning once. */
    void timerCallback() override;
    /** Writes a line of the shell's own to the main timeline's trigger log. */
    void logToTriggerLog (const juce::String& line);
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    //==============================================================================
    // Active audio channel lists (message thread)

    void asyncAudioUpdater() { audioDevices.asyncAudioUpdater(); }

    //==============================================================================
    // Layout (message thread)

    /** The right panel's choice, `rightSidebarType` of the project: 1 the marker
        table, 2 the regions view, 3 the visual media sidebar, 4 the TCNet sidebar,
        5 the trigger log; 0 none. */
    int rightSidebarType = 0;
    /** The component shown in the right panel for the current choice, or null. */
    juce::Component* rightSidebarContent = nullptr;
    /** At the foot of the main area while no audio device is open: why nothing plays. */
    std::unique_ptr<NoAudioDeviceLine> noDeviceLine;
    /** At the window's foot, below everything else, unless the machine is stand-alone. */
    MachineBanner machineBanner { *this };
    /** The component shown right of the left sidebar: the main timeline or the marker table. */
    juce::Component* mainViewContent = nullptr;
    /** The panel of each right-panel choice 1..5; null while that panel does not exist. */
    juce::Component* getRightPanelFor (int type) const { return panels.panelFor (type); }
    /** Supplies the panels whose views this component does not hold (tests, and views
        not yet built here): 1 marker table, 2 regions view, 3 visual media sidebar,
        4 TCNet sidebar, 5 trigger log. */
    std::function<juce::Component* (int type)> panelProvider;
    /** The transport bar at the top (built by `initialize`), or null. */
    std::unique_ptr<TransportComponent> transportBar;
    /** The external sync panel that the transport bar opens in a call-out (the one
        `initialize` builds), or null before it is built; tests may supply another
        through `externalSyncPanelProvider`. */
    juce::Component* getExternalSyncPanel() const;
    std::function<juce::Component*()> externalSyncPanelProvider;
    /** The inspector in the left sidebar, or null. */
    juce::Component* getInspectorPanel() const;
    /** The right-panel menu at its toolbar button: "Table" (not while the table fills the
        main area), "Region Player", "Visual Media", "TCNet", "OSC/MIDI Log", the current
        choice ticked. A choice is stored in `rightSidebarType` and shows the panel. */
    void showRightSidebarMenu() { panels.showRightSidebarMenu(); }
    /** Width of the left sidebar at the last layout: 315 when shown, else 0. */
    int leftSidebarWidth = 0;

    //==============================================================================
    // Commands, key bindings and the menu bar

    /** The one command manager: every command of this component, and its key mappings.
        Outlives every other member (the menu bar model and the key listener use it). */
    juce::ApplicationCommandManager commandManager;
    /** The menu bar's titles: "File", "Edit", "Window", "View", "Options", "Help". */
    juce::StringArray menuNames;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

    juce::StringArray getMenuBarNames() override { return menuNames; }
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    /** Opens the recent project an "Open Recent" item names; other ids are commands,
        which the command manager runs. */
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;
    void menuBarActivated (bool) override {}

    /** The menu bar joins the main window (posted from `initialize`). */
    void installApplicationMenu();

    /** Keys that reach this component (`CommandRouting::keyPressed`): the command
        manager's key mappings first, then the main timeline's, then the space bar plays
        or stops. None of them acts while a text editor holds the keyboard focus. */
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    using juce::Component::keyPressed;
    /** Releases reach the key mappings and the main timeline too, which ends held key
        triggers on them; not while a text editor holds the keyboard focus. */
    bool keyStateChanged (bool isKeyDown, juce::Component* originatingComponent) override;
    using juce::Component::keyStateChanged;

    void saveProjectAs (std::function<void()> afterSave = {}) { lifecycle.saveProjectAs (std::move (afterSave)); }
    void consolidateMedia() { lifecycle.consolidateMedia(); }

    //==============================================================================
    /** Keys, clicks and clipboard requests never wait in the window system's queue. */
    QueuedWindowSystemEventsWatch queuedWindowSystemEvents;

    /** The LTC reader the audio callback feeds from the LTC input channel; the external
        sync settings configure it and take its frames. It outlives the engine. */
    LtcDecoderState ltcDecoder;
    /** The master clock behind the audio callback. */
    AudioEngine engine;
    juce::UndoManager undoManager { 30000, 30 };
    /** The MIDI control input of the enabled MIDI inputs (`midiSettings` / `midiInputs`);
        outlives the device manager, which stops the inputs first. */
    MidiRemoteInput midiRemoteInput;
    /** The audio device, its callback and its channel lists; outlives the main
        timeline, whose lanes it prepares for the device. */
    AudioDeviceHost audioDevices { engine, mainTimeline };
    juce::AudioDeviceManager& deviceManager { audioDevices.deviceManager };
    std::vector<AudioOutputEntry>& audioOutputList { audioDevices.audioOutputList };
    /** Play, stop, locates and the external sync state; a locate refills the click
        queue, a play or stop repaints the regions view. */
    TransportControl transport { engine, mainTimeline, tempoEditor,
                                 [this] (double seconds) { resetClickQueue (seconds); },
                                 [this] { showTransportState(); } };
    std::atomic<bool>& externalChase { transport.externalChase };
    std::atomic<bool>& externalPending { transport.externalPending };
    std::atomic<TransportSource*>& externalTransportSource { transport.externalTransportSource };
    /** Keeps the engine's click queue filled with the beats of what plays. */
    ClickQueueFeeder clickQueue { engine, mainTimeline, tempoEditor };
    /** Opens and closes the tempo editor, and is its owner. */
    TempoEditorHost tempoEditorHost { { *this, tempoEditor, toolbar, mainTimeline, mainViewContent, rightSidebarContent, project,
                                        undoManager, deviceManager, clickQueue },
                                      engine, transport };
    /** What the transport bar, the main timeline and the remote control target ask of
        this window. Built before the views they are handed to, gone after them. */
    TransportBarConnection transportBarConnection { engine, transport, mainTimeline, [this] { return getExternalSyncPanel(); } };
    MainTimelineConnection mainTimelineConnection { engine, transport, mainTimeline, trackInfo, rightSidebar, overlay, tempoEditorHost,
                                                   deviceManager };
    RemoteTargetConnection remoteTargetConnection { engine, transport, synchronizer };
    /** Keeps `midiRemoteInput` on the project's ticked MIDI inputs and follows the
        program's own JACK MIDI ports. */
    MidiInputFollower midiInputs { midiRemoteInput, project, mainTimeline };
    /** Which view shows in the main area and in the right panel. */
    PanelChoice panels { { *this, project, rightSidebarType, rightSidebarContent, mainViewContent, panelProvider, markerTable,
                           regionsView, triggerLogView, mainTimeline, tempoEditor, rightSidebarMenuButton,
                           timelineViewButton, notesViewButton, tableViewButton } };
    /** Carries the project's settings to the engine and the values the views read. */
    ProjectSettingsFollower settings { engine, clickQueue, project, mainTimeline };
    /** Says in the window and the logs what happens to the audio device. */
    AudioDeviceNotices deviceNotices { transport, noDeviceLine, transportBar };
    juce::StretchableLayoutManager sidebarLayout;
    juce::StretchableLayoutResizerBar sidebarResizer { &sidebarLayout, 1, true };
    /** The switcher configurations (`globalVideoSwitcherSettings`); outlives the timeline's camera lanes. */
    std::unique_ptr<VideoSwitcherSettings> videoSwitcherSettings;
    std::unique_ptr<MainTimeline> mainTimeline;
    /** A backup's working copy stays the main's: what its operator edits is taken back,
        and the main timeline's trigger log says so. */
    BackupEditGuard backupEditGuard { undoManager, [] { return MachineStateSource::read().followsAMain(); },
                                      [this] (const juce::String& line) { logToTriggerLog (line); } };
    /** The item table of every item of every set; the view switch decides where it shows. */
    std::unique_ptr<MarkerTableContainer> markerTable;
    /** The column that holds the inspector; null while there is none. */
    std::unique_ptr<juce::Component> rightSidebar;
    /** The inspector (built at initialisation, deleted first by the destructor). */
    std::unique_ptr<TimelineTrackInfo> trackInfo;
    /** Right-sidebar views: the regions view (`rightSidebarType` 2) and the trigger log
        view (5), which the main timeline builds and this component takes over. Both go
        before the main timeline. */
    std::unique_ptr<RegionsView> regionsView;
    std::unique_ptr<TriggerLogComponentVp> triggerLogView;
    /** The dialog overlay; present while a dialog of the shell is open. */
    std::unique_ptr<OverlayComponent> overlay;
    /** The "Session options" content, made the first time they open (also
        `globalPresetsViewport`); it outlives its overlays and goes with the project. */
    std::unique_ptr<SessionConfiguration> sessionOptions;
    /** The one auxiliary window (the import dialogs and the other windows commands
        open); a new one replaces and deletes the previous one. */
    std::unique_ptr<ZorDocumentWindow> dialogWindow;
    juce::ValueTree project;
    std::unique_ptr<ZorDrawableButton> timelineViewButton, notesViewButton, tableViewButton,
                                       leftSidebarButton, rightSidebarButton, rightSidebarMenuButton;
    std::unique_ptr<ZorTextButton> backButton;
    void markEdited() { lifecycle.markEdited(); }
    void markEditedIfChanged() { lifecycle.markEditedIfChanged(); }
    bool showIncompatibilityWarning = false;
    float mainWidthRatio = 0.0f;
    int rightSidebarPixels = 0;
    juce::Image toolbarIcons[6];
    std::atomic<bool> firstLayoutDone { false };
    DelayedCall startUpEnd;   // a second after the first layout: finishStartUp
    juce::String incompatibilityMessage;
    /** Wall-clock milliseconds of the last press that reached `mouseDown`. */
    juce::int64 pressTimeMs = 0;
    /** The live tree and its auto-save, saving, and whether the project differs from
        its file; its state keeps its names here. */
    ProjectLifecycle lifecycle { undoManager, *this };
    juce::ValueTree& liveTree { lifecycle.liveTree };
    juce::ValueTree& mirrorTree { lifecycle.mirrorTree };
    vtree::Object& liveObject { lifecycle.liveObject };
    vtree::Object& mirrorObject { lifecycle.mirrorObject };
    std::unique_ptr<TreeSync>& treeSync { lifecycle.treeSync };
    bool& documentClean { lifecycle.documentClean };
    std::pair<int, int>& undoPositionWhenClean { lifecycle.undoPositionWhenClean };
    using UndoWatcher = ProjectLifecycle::UndoWatcher;
    UndoWatcher& undoWatcher { lifecycle.undoWatcher };
    std::future<void>& projectReadTask { lifecycle.projectReadTask };

    /** True once the start-up step has run (the loading's undo history cleared, the
        1 Hz timer started). */
    bool hasFinishedStartUp() const { return lifecycle.hasFinishedStartUp(); }

private:
    void commonStart();
    void applyWindowSize();
    void setUpToolbar();
    void finishStartUp();
    MainWindow* findMainWindow() const;
    /** After every play or stop: the play button shows whether the transport plays,
        the regions view repaints. */
    void showTransportState();
    bool announcedVisibleTimings = false;

    // ProjectLifecycle::Shell
    bool hasFinishedInitialising() const override { return engine.engineReady.load(); }
    ProjectSaveHost::Layout getLayout() const override;
    juce::Image createSnapshot() override;
    void showTitle (const juce::String& title) override;
    void showDocumentEdited (bool edited) override;

    /** The OSC remote control and what its commands act on; the input-trigger values
        it and the MIDI input read are kept by the preferences' Input Triggers page. */
    std::unique_ptr<MainTimelineRemoteTarget> remoteTarget;
    std::unique_ptr<OscReceiver> oscReceiver;
    /** The external sync settings and timecode inputs (its receive thread follows Art-Net,
        MIDI timecode and LTC); stopped before the device closes, deleted after. */
    std::unique_ptr<ExternalSyncComponent> externalSync;
    /** The session server with its document keeper; built last by initialize(),
        deleted first by the destructor. */
    std::unique_ptr<SynchronizerClass> synchronizer;
    std::shared_ptr<QuelvoThumbnailCache> thumbnailCache;
    /** The clip players' read-ahead thread; outlives the lanes and their clips. */
    std::unique_ptr<AudioFileBufferThread> audioFileBufferThread;

    bool incompatibilityShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
