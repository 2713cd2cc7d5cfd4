#pragma once

#include "engine/LocateHandOver.h"
#include "tracks/MissingMedia.h"
#include "engine/PlayedSet.h"
#include "engine/TimelinePlayback.h"
#include "ui/LoopTurnCall.h"
#include "tempo/GridComponent.h"
#include "tempo/MasterSetsNode.h"
#include "timeline/MainTimelineOwner.h"
#include "timeline/MasterSets.h"
#include "timeline/PlayedSetNote.h"
#include "timeline/Timeline.h"
#include "timeline/TriggerLog.h"
#include "timeline/TriggerLogComponentVp.h"
#include "ui/DisplayPoll.h"
#include "ui/ZorDrawableButton.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class AudioEngine;
class BpmPoint;
class SignaturePoint;
class TimelineTrack;
class InputCapableTrack;
class TcNetSidebar;
class AudioEngine;

//==============================================================================
//==============================================================================
/**
    The main timeline of the open project, the window component: builds a lane
    object for every track node and drops it when the node goes, publishes the lane
    list to what plays it (TimelinePlayback: the audio callback's, the event thread's
    and the LTC thread's slots, the MIDI outputs, "playback"), owns the set records
    and the trigger log, lays out and draws the lanes, takes the keys and edits, and
    moves the playhead.

    Message thread, except setPlayHeadPositionS() (any thread). Construction and
    teardown run in a fixed order: the real-time threads start before any lane
    exists and stop only after every reader was handed an empty lane list.
*/
class MainTimeline : public Timeline,
                     public DisplayPoll::Client,
                     private juce::Value::Listener,
                     private juce::ValueTree::Listener
{
public:
    /** Builds the timeline of `root` (the project's `masterNode`); `owner` (the window
        that holds it) may be null (headless: no audio side to hand locates and timing
        to, no inspector to rebuild). `transport` is the
        shell's transport state (0 playing, 1 stopped); the timeline, its played-set
        note and its trigger log view read it on the message thread. With
        `runEventThread` false the event thread is built but never started: a test
        drives its passes. */
    MainTimeline (MainTimelineOwner* owner, juce::ValueTree root, juce::UndoManager* undoManager,
                  const std::atomic<int>& transport, bool runEventThread = true);
    MainTimeline (MainTimelineOwner*, juce::ValueTree, juce::UndoManager*, const std::atomic<int>&&, bool = true) = delete;
    ~MainTimeline() override;

    //==============================================================================
    // Lanes

    /** Builds the lane of a track node by its kind (a group builds its children first)
        and marks the lane list for republication, also when nothing was built. */
    std::shared_ptr<TimelineTrack> addTrack (juce::ValueTree parentNode, juce::ValueTree trackNode) override;

    /** Publishes a copy of `tracks` to the three real-time readers. */
    void publishTrackList();

    /** Whether lanes still have sets left for later since the open (built soon, in
        slices on the message thread, or at once when something looks at them). */
    bool hasDeferredSets() const;

    /** Raised by every factory call and removal; cleared by the next async update,
        which republishes. */
    bool trackListDirty = false;

    /** What plays the lanes: the published lane list and its readers, the real-time
        threads and the MIDI outputs. */
    TimelinePlayback playback;

    /** Input-capable lanes by kind, in creation order. */
    std::vector<InputCapableTrack*> noteTracks, triggerTracks, cameraTracks;
    /** Lanes of kinds without an input of their own, in creation order. */
    std::vector<TimelineTrack*> clickTracks;
    /** Media items whose file could not be opened, for the question whether to locate
        them (taken by that question once it exists). */
    MissingMedia::MissingList missingMediaItems;

    /** A media item found missing (message thread). Items found before the question's
        first second are asked about together; one whose load reports later (a slow disk
        or a busy machine) is asked about a second after it, once no question is open. */
    void addMissingMediaItem (juce::Component& item);
    /** Held while the kind lists exist; a lane leaves its list in its destructor only then. */
    std::shared_ptr<int> kindListsAlive = std::make_shared<int> (0);

    /** Empties the lane selection and repaints every lane. */
    void clearSelection();

    //==============================================================================
    // Playhead (MainTimelinePlayhead.cpp)

    /** Any thread: stores the locate for the audio callback and the event thread at
        once and brings the view along on the message thread (posted from elsewhere). */
    void setPlayHeadPositionS (double seconds, bool takeTransport) override;

    /** At the remembered locate: to the viewed set's start; at that start: to 0;
        otherwise to the remembered locate. */
    void returnToStartPosition() override;

    /** Shared displays and the time label of `seconds` in `setIndex` (message thread);
        nothing while another timeline's position is shown. Repaints what moved: the
        playhead's old and new columns and the meters that asked for it; the whole
        timeline only when the view itself moved or changed size. */
    void updateTimeDisplay (int setIndex, double seconds);

    /** Shows `setIndex` in the editor: writes `selectedSetIndex` without undo, then
        brings the playhead into view when it lies before the view (or after it while
        showing) and updates the time display. Any thread: off the message thread the
        whole call is posted, and dropped when the timeline is gone by then. */
    void setViewedSet (int setIndex);

    //==============================================================================
    // Sets (SetCreation.cpp)

    /** Adds a set in the lowest free slot, at the free timecode start nearest the
        viewed set's (keeping the largest margin that fits), named `name` or, when that
        is empty, "Untitled Set" or the first free "Untitled Set N"; it becomes the
        viewed set. Nothing happens with 256 sets or no free start. */
    void addNewSet (const juce::String& name);

    /** Copies the viewed set (its node and the items of every lane but the region
        lane) into the lowest free slot at a free timecode start, numbered after the
        source's name ("Song 3" gives "Song 4"); the copy becomes the viewed set.
        Nothing happens with 256 sets or no free start. */
    void duplicateViewedSet();

    //==============================================================================
    // Editing commands (EditingCommands.cpp, Clipboard.cpp). Message thread; every
    // tree change goes through the undo manager.

    /** `cursorTick` while there is a cursor lane, else the playhead in ticks of the
        current set (0 without a tempo lane). */
    int getEditPosition() const;

    /** Every lane selects the viewed set's items; the region lane only while showing. */
    void selectAll();

    /** Completes a pending cut for the items not selected again, then takes the
        selected items (by reference) and copies of the selected tempo points into the
        clipboard, last selected first. A cut removes nothing yet: its items go when
        pasted or at the next copy; tempo points are never removed. */
    void copySelection (bool cut);

    /** Places the clipboard at the edit position: on the cursor lane (converted
        between note, trigger and region lanes; a cut moves its items in place when
        pasted back onto their own lane in the viewed set), or without one beside
        each source in the viewed set. A cut source goes only once its copy is in. */
    void pasteClipboard();

    /** Copies the selected items right after the span they cover together. */
    void duplicateSelection();

    /** Splits each selected item at the edit position. */
    void splitSelected();

    /** Splits every item of the viewed set under the edit position (note, trigger,
        audio, timecode, visual media and region lanes). */
    void splitAll();

    /** Adds an item of the cursor lane's kind at the cursor, over the lane's marked
        range when the cursor sits on one of its ends; nothing without a cursor lane. */
    void insertAtCursor();

    //==============================================================================
    // Keys (MainTimelineKeys.cpp)

    /** Digit keys play the key triggers of note, trigger and video switcher lanes
        (see keyTriggerNumberOf()); a repeat of a held key within 1000 ms of its last
        press goes to the base handler instead. Escape empties the clipboard and the
        item and tempo-point selections. Other keys go to the base handler. */
    bool keyPressed (const juce::KeyPress&, juce::Component* originatingComponent) override;
    using juce::Component::keyPressed;

    /** On a key release, forgets one held trigger key that is no longer down. */
    bool keyStateChanged (bool isKeyDown) override;

    /** The key-trigger number of a key press, or -1 when the key names none:
        main-keyboard '0'..':' give 0..10 and keypad digits 0..9, plus 32 with Ctrl
        (the command role) and 64 with Alt (the control role); both together name none.
        Shift with a main-row digit types another character, so it names none either. */
    static int keyTriggerNumberOf (const juce::KeyPress&);

    /** The trigger log's entry for a cycle of `frames` the audio device ran without the
        engine: "Lost audio cycle: 512 frames (10.67 ms)". */
    static juce::String lostCycleLogText (std::uint32_t frames, double sampleRate);

    /** Message thread: writes the lost cycles `engine` handed over since the last call
        into the trigger log (the timer's audio-thread requests call it for the shell's
        engine). */
    void logLostCycles (AudioEngine& engine);

    /** The millisecond counter the repeat filter reads, and whether a key is down
        (by key code); tests put in their own. */
    std::function<juce::uint32()> millisecondClock = [] { return juce::Time::getMillisecondCounter(); };
    std::function<bool (int)> isKeyDown = [] (int keyCode) { return juce::KeyPress::isKeyCurrentlyDown (keyCode); };

    //==============================================================================
    // Parts

    MasterSets& getSetList() noexcept { return *setList; }
    MidiOutputSet& getMidiOutputs() noexcept { return playback.getMidiOutputs(); }
    DigitalCollectorThread& getEventThread() noexcept { return playback.getEventThread(); }
    SmpteCollectorThread& getSmpteThread() noexcept { return playback.getSmpteThread(); }
    TriggerLog& getTriggerLog() noexcept { return triggerLog; }
    /** The window that owns this timeline; null in a timeline built alone. */
    MainTimelineOwner* getOwner() const noexcept { return owner; }
    /** The inspector shows what is selected now: asks the owner to rebuild it. */
    void refreshTrackInfo();
    /** How many rebuilds this timeline has asked for (message thread); tests read it. */
    int trackInfoRefreshRequests = 0;
    GridComponent& getGrid() noexcept { return *grid; }
    TargetTimingHandOver& getPublishedTiming() noexcept { return playback.getPublishedTiming(); }

    juce::ValueTree root, masterSets, settingsNode, specialTracksNode, regularTracksNode;

    /** Whether the special-lane area is shown (`specialTracksVisible`). */
    bool specialTracksShown = true;
    /** Shows and hides the special-lane area; its toggle state is `specialTracksVisible`. */
    ZorDrawableButton specialTracksToggle;
    /** Opens the menu that shows and hides each kind of special lane. */
    ZorDrawableButton specialTracksMenuButton;

    /** The menu of `specialTracksMenuButton`: one ticked item per kind of special lane
        (ids 1..4: tempo, signature, region, pinned), ticked when its flag is set. */
    juce::PopupMenu makeSpecialLanesMenu() const;
    /** Inverts the flag of a menu item id (1..4) without undo; other ids change nothing. */
    void applySpecialLanesMenuChoice (int itemId);

    /** Keys held down and when they went down (keyboard triggers). */
    std::unordered_map<int, juce::uint32> heldKeyCodes;
    /** Keys whose release was seen in the last moments, by the time it was seen: X's
        auto-repeat sends a release and a press together, and a release read before
        its press has arrived must not make that press a new one. */
    std::unordered_map<int, juce::uint32> releasedKeyCodes;
    /** How soon after a seen release a press of the same key still counts as a repeat. */
    static constexpr juce::uint32 repeatReleaseWindowMs = 40;
    std::vector<juce::ValueTree> clipboardItems;
    bool clipboardIsCut = false;
    std::map<juce::String, bool> exportSetFilter;
    juce::ValueTree copiedTrigger;

    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    /** A right-button press in the header area (x within 0..headerWidth) offers the
        add-track menu, appending to the regular tracks; a plain click in a lane area
        below its lanes deselects everything. */
    void mouseDown (const juce::MouseEvent&) override;
    /** Where the main area's viewport scrolls to at the next layout (from
        `regularTracksViewY` when the project was opened); -1 when nothing is pending. */
    int pendingRegularViewY = -1;

    //==============================================================================
    // Quantize (EditingCommands.cpp) and zoom (MainTimelineLayout.cpp)

    /** The last quantize setting as the item menus name it ("Start and end - Grid
        length"); `LatestQuantization` is appended without undo when missing. */
    juce::String getQuantizationDescription() override;
    /** Remembers the setting (without undo) and snaps the selected items to the grid
        of `quantizationThNote` steps per quarter (-1: the ruler's grid length): their
        starts (type 0) or starts and ends (type 1; media items keep their length),
        through the undo manager. */
    void quantize (int quantizationType, float quantizationThNote) override;
    /** quantize() with the remembered setting (default: start and end, grid length). */
    void quantizeWithLatestSettings() override;

    /** Every lane's `height` 5 px up or down, within 20..400, without undo. */
    void zoomTrackHeights (bool zoomIn);
    /** Fits the time axis to the viewed set (5 % margin either side); an unused or
        empty set leaves the view as it is. */
    void autoZoomOnSet();
    /** Fits the time axis to the content of every lane (5 % margin either side);
        without content the view stays. */
    void autoZoomOnContent();
    /** Shows ticks start..end across the ruler's width (start < end). */
    void zoomToTicks (int startTick, int endTick);

    /** The viewed set is the one played (or asked to play): only then is the
        playhead drawn on it and followed. */
    bool playheadBelongsToViewedSet() const override;

protected:
    /** Lays out both track areas, their header columns and viewports. */
    void layoutTracks() override;

private:
    //==============================================================================
    bool pollDisplay() override;      // 30 Hz playhead, set-aware
    /** 30 Hz while the transport plays or there is something to show (a stop
        position, a moving meter, a request of the audio callback, which a chased
        source makes, a registry purge); four times a second otherwise. */
    DisplayPoll displayPoll { *this, DisplayPoll::frameMs };
    void handleAsyncUpdate() override;
    void valueChanged (juce::Value&) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) override;

    std::shared_ptr<TimelineTrack> buildTrack (juce::ValueTree trackNode);
    void createTrackForAddedNode (juce::ValueTree& parent, juce::ValueTree& child);
    void removeTrackObject (const juce::ValueTree& trackNode);
    void markTrackListDirty();
    /** The owner's audio engine; only while there is an owner. */
    AudioEngine* ownerEngine() const noexcept;
    /** Hands a locate to the owner's transport; only while there is an owner. */
    void setOwnerPlaybackPosition (double seconds, bool takeTransport);
    void updateSoloInTimeline();
    void sortSetsByTimecodeStart();
    void locateViewStep();
    /** True when the audio callback asked for something. */
    bool applyAudioThreadRequests();
    LocateTargets locateTargets (bool withPendingSeek);
    /** The timecode displays of the viewed set's items follow a locate (message thread). */
    void refreshTimecodeItems();
    /** The timecode lanes' headers show the frame of the last locate (message thread). */
    void refreshTimecodeHeaders();

    struct LocatedPosition
    {
        int setIndex = 0;
        double seconds = 0.0;
    };

    /** The set and position of the last locate handed to the event thread. */
    LocatedPosition lastLocate() const;

    /** Asks whether to locate the media that could not be opened and was not asked
        about yet (none: no box). */
    void locateFiles();

    /** The TCNet sidebar on the set list and the `masterSets` node. */
    void buildTcNetColumn();
    /** The trigger log view on `logSettings` (found or added under `settingsNode`). */
    void buildTriggerLogView();
    void buildHeaderButtons();

    //==============================================================================
    // In construction order; destroyed in reverse.
    MainTimelineOwner* owner = nullptr;
    std::unique_ptr<MasterSets> setList;
    TriggerLog triggerLog;
public:
    /** Above the lane headers: which set plays while another one is viewed; a click
        on it shows that set. */
    std::unique_ptr<PlayedSetNote> playedSetNote;
    /** The TCNet decks; the main component gives it `tcNetSettings` and shows it as
        the right panel 4. It goes before the set list it reads. */
    std::unique_ptr<TcNetSidebar> tcNetSidebar;
    /** The trigger log view, built here on the project's `logSettings`; the main
        component takes it over for its right sidebar. It shows `triggerLog` and goes
        before it. */
    std::unique_ptr<TriggerLogComponentVp> triggerLogView;
private:
    juce::uint32 transportStampMs = 0;
    juce::uint32 lastRegistryPurgeMs = 0;

    /** What the screen shows: the view range and size the timeline was last drawn
        for, by a frame or a paint of all of it, and the column of its playhead. A frame
        repaints the whole timeline only when these differ in anything but the column. */
    struct FrameView
    {
        int startTicks = 0, endTicks = 0, timeMode = 0, width = 0, height = 0;
        double startSeconds = 0.0, endSeconds = 0.0;
        bool playheadShown = true;
        bool operator== (const FrameView&) const = default;
    };

    std::optional<FrameView> lastFrameView;
    int lastFramePlayheadX = 0;
    FrameView currentFrameView() const;
    /** The column the playhead is drawn in at the current position. */
    int playheadColumn() const;
    void repaintMovedParts();
    /** The lanes whose level moved show it on their meters; true when one did. */
    bool refreshMeters();

    /** The timer has shown playing positions, and not yet the one the audio callback
        stopped at; shown by the ticks after the stop until a block was timed stopped. */
    bool stopPositionPending = false;
    /** The play position the timer took from the callback last. */
    double lastPulledSeconds = 0.0;
    void showStopPosition();
    /** A timer that runs its action once per start. */
    struct OneShotTimer : juce::Timer
    {
        void timerCallback() override
        {
            stopTimer();
            action();
        }

        std::function<void()> action;
    };

    /** Builds the sets large lanes left for later at the open (ContentLane), the
        played set first, a slice of a few milliseconds per message-loop turn until
        none is left: one set of one lane per step, the time looked at after each, the
        lanes taken in turn across slices. The clips' file reads are held meanwhile
        (AudioFile::holdFileReads()) and started in the same slices, the ones waiting
        before each set is built, so that a turn of the loop holds one slice instead of
        a slice of the build followed by one of the reads; the slices go on until the
        last read has started. The slices run beside the message queue (LoopTurnCall):
        between two of them the loop takes the window's input and paints. */
    LoopTurnCall deferredSetsCall { [this] { buildDeferredSets(); } };
    static constexpr double deferredSetsSliceMs = 4.0;
    size_t nextDeferredLane = 0;
    bool holdsFileReads = false;
    void buildDeferredSets();
    void releaseFileReads();

    /** Runs the release test of kept lane lists again a little later. */
    OneShotTimer releaseRetry;
    /** Offers to locate missing media a second after construction, and a second after
        a later one is found. */
    OneShotTimer locateFilesTimer;
    /** Entries of missingMediaItems already handed to a question. */
    size_t missingMediaAsked = 0;
    /** A missing-media question or its locating walk is open. */
    bool askingAboutMissingMedia = false;
    juce::WeakReference<Timeline> selfWeak; // made on the message thread, copied from any thread
    JUCE_DECLARE_NON_COPYABLE (MainTimeline)
};

/** `wanted` when no other lane of the main timeline has that name; otherwise the name
    with its trailing digits stripped and " N" appended, N counting from 2 until free. */
juce::String makeUniqueTrackName (MainTimeline* timeline, const juce::String& wanted, const TimelineTrack* ignore);
