#pragma once

#include "tempo/BottomGridComponent.h"
#include "tempo/GridComponent.h"
#include "timeline/TimelineSidebar.h"
#include "timeline/VideoSidebar.h"
#include "timeline/TracksComponent.h"
#include "tracks/LaneView.h"
#include "tracks/ViewAxis.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

class TimelineTrack;
class ContentBase;
class BpmPoint;
class BpmTrack;
class MainTimeline;
class TransportCommands;
class SignaturePoint;
class SignatureTrack;

//==============================================================================
/**
    Base of the views that show lanes: the main timeline and the tempo editor.

    This holds what the lanes use of their view: the timeline node, the undo
    manager, the track list, the lane selection, the tempo and signature tracks,
    the four areas that take lanes and header strips, and the deferred relayout.
    It draws the ruler's lines across the lanes and the playhead over them, keeps
    the view on the playhead while following, and takes the arrow keys (grid line
    or frame steps) and Delete (the selection) as its own key listener, ahead of a
    subclass's keyPressed.
    Message thread only.
*/
class Timeline : public juce::Component,
                 public LaneView,
                 public ViewAxis,
                 public juce::Timer,
                 public juce::KeyListener,
                 protected juce::AsyncUpdater
{
public:
    /** `viewId` is 0 for the main timeline and 1 for the tempo editor, which is what
        makes a timeline act as the tempo editor's. `transport` is the shell's transport
        state (0 playing, 1 stopped), read here on the message thread only. */
    Timeline (juce::ValueTree timeline, juce::UndoManager* undoManager, const std::atomic<int>& transport,
              int viewId = 0);
    /** The transport state is kept by reference: a temporary (a number) is refused. */
    Timeline (juce::ValueTree, juce::UndoManager*, const std::atomic<int>&&, int = 0) = delete;
    ~Timeline() override;

    /** The node whose children are the top-level track nodes. */
    juce::ValueTree timelineNode;
    juce::UndoManager* undoManager = nullptr;
    /** The transport state it was built with: 0 playing, 1 stopped. */
    const std::atomic<int>& transport;

    /** Every lane object, in node order. */
    std::vector<std::shared_ptr<TimelineTrack>> tracks;
    /** Raised while the lanes of a project being opened are built: a large lane then
        builds its shown set at once and the others later (ContentLane). */
    bool defersLargeLaneSets = false;
    /** Selected lanes; a destroyed lane takes itself out. */
    std::vector<TimelineTrack*> selectedTracks;

    /** Selected items, ordered by address so that membership is a halving search.
        An item destroyed empties the whole list, so no entry outlives its item. */
    std::vector<ContentBase*> selectedItems;

    /** Selected tempo points of `bpmTrack`; a point destroyed leaves the list. */
    std::vector<BpmPoint*> selectedTempoPoints;

    /** The three selection lists as they were at the press that began a drag or a
        lasso; the lasso restores from them. Whatever leaves a selection list when it
        is destroyed leaves its copy too. */
    std::vector<ContentBase*> dragStartItems;
    std::vector<TimelineTrack*> dragStartTracks;
    std::vector<BpmPoint*> dragStartTempoPoints;

    /** Copies the three selection lists into their drag-start copies. */
    void takeDragStartCopies();

    /** Audio, visual media and click lanes, ordered by `soundIndex` (their place in
        the depth-first order of the regular tracks tree) once the posted renumbering
        has run. Solo handling walks this list. */
    std::vector<TimelineTrack*> soundTracks;

    /** Appends a sound lane and posts the renumbering. */
    void addToSoundTracks (TimelineTrack*);
    /** Takes the first occurrence of a lane out (nothing when absent) and posts the
        renumbering, which renumbers the others either way. */
    void removeFromSoundTracks (TimelineTrack*);

    /** Gives each audio, visual media and click lane under `parent` (groups recursed
        into, in node order) the next `counter` as its `soundIndex`. */
    void numberSoundTracks (int& counter, const juce::ValueTree& parent);

    /** Numbers the sound lanes from 0 over `regularTracksNode` in node order and sorts
        the sound-lane list by those numbers. */
    void renumberSoundTracks();

    /** Tempo, signature and region lanes, in creation order. */
    std::vector<std::shared_ptr<TimelineTrack>> specialTrackRows;

    /** Lanes of `specialTrackRows`; null when not built. */
    BpmTrack* bpmTrack = nullptr;
    SignatureTrack* signatureTrack = nullptr;
    TimelineTrack* regionTrack = nullptr;

    /** The top track area (special and pinned lanes) and the main track area; the
        main area is also the coordinate space of `trackMidY` and `trackEndY`. */
    TracksComponent pinnedTrackArea { this };
    TracksComponent regularTrackArea { this };

    /** Each area and its header column side by side in a holder, the holder the
        viewed component of a vertical viewport. */
    juce::Component pinnedHolder, regularHolder;
    juce::Viewport pinnedViewport, regularViewport;

    /** The header columns beside the special (tempo, signature, region and pinned)
        lanes and beside the regular lanes; built by the subclass, null until then. */
    std::unique_ptr<TimelineSidebar> specialHeaderColumn, regularHeaderColumn;

    /** Puts a lane's header strip into the special or the regular header column;
        nothing while that column does not exist. */
    void addHeaderStrip (juce::Component& strip, bool special);

    /** Places the strips of both header columns level with their lanes again. */
    void layoutHeaderColumns();

    /** Visual media lanes, whose previews the video sidebar stacks in this order. */
    std::vector<TimelineTrack*> visualMediaTracks;

    /** The column of video previews. */
    VideoSidebar videoSidebar { *this };

    /** The ruler above the track area; built by the subclass. */
    std::unique_ptr<GridComponent> grid;
    /** The timecode strip below the track area; its frame rate follows `fpsType` of
        `projectSettings`. */
    BottomGridComponent bottomGrid { *this };

    /** Width of the header column in pixels (0 in the tempo editor). */
    int headerWidth = 200;
    /** 0 for the main timeline, 1 for the tempo editor; the shared displays show the
        timeline whose id `activeTimelineView` holds. */
    const int viewId;
    const bool isTempoEditor;

    /** Refers to `activeTimelineView`: the id of the timeline the displays show. */
    juce::Value viewSelector;

    /** The playhead for listeners, in seconds; the main timeline binds it to
        `positionS` of its node. */
    juce::Value positionValue;

    /** Playhead position in seconds; stored by locates from any thread. */
    std::atomic<double> positionSeconds { 0.0 };
    /** The last locate's position: where jumping back goes. */
    std::atomic<double> returnPosition { 0.0 };
    /** Pixel column of the playhead, computed when painting. */
    float playheadX = 0.0f;
    /** The view follows the playhead while playing; `followPaged` is raised once it has
        been recentred since the last locate, scroll, zoom or start of playback. */
    bool followEnabled = false;
    bool followPaged = false;

    /** Raised by a lane that drags; the tracks view starts no gesture of its own meanwhile. */
    bool itemDragInProgress = false;

    /** Raised by every playhead move; the audio callback reads it once per block and a
        playing block clears it, restarting what generates sound from the position. */
    std::atomic<bool> jumpFlag { false };

    /** `soloInTimeline` of the timeline node. Lanes refer to this one source, so the
        node has one listener for it however many lanes there are: every change below
        the node is offered to each listener of the node. */
    juce::Value soloInTimeline;

    /** Width of the track area in pixels. */
    int getTrackAreaWidth() const noexcept override { return juce::jmax (0, getWidth() - headerWidth); }
    const TempoMap* axisTempoMap() const noexcept override { return laneTempoMap(); }
    std::optional<int> axisGridLine (int ticks, bool up) const override;

    /** Builds the lane object of a track node and adds it to the track list.
        The base builds nothing and returns null; the main timeline builds every kind.
    */
    virtual std::shared_ptr<TimelineTrack> addTrack (juce::ValueTree parentNode, juce::ValueTree trackNode);

    /** Moves the playhead to `seconds` (at most 86400); `takeTransport` makes the own
        clock the one the audio callback follows. The base moves only the playhead. */
    virtual void setPlayHeadPositionS (double seconds, bool takeTransport);

    /** Jumps back: to 0 when the playhead is at the remembered locate, otherwise to
        that locate. The main timeline also stops at the viewed set's start. */
    virtual void returnToStartPosition();

    /** Refills the child lists of the top-level groups after nodes moved. */
    void rebuildTrackList();

    //==============================================================================
    /** Arrow keys step the playhead: with Shift by one frame of the project's rate,
        without it to the next or previous ruler line (scrolling at the view's edge),
        snapped. Delete removes the selection. Other keys are not handled. */
    bool keyPressed (const juce::KeyPress&, juce::Component* originatingComponent) override;
    using juce::Component::keyPressed;

    /** Removes the selected items, tracks (never tempo, signature or region lanes) and
        tempo points through the undo manager; a selected first tempo point returns to
        120 bpm instead. Empties every selection list. */
    void deleteSelection();

    /** While following: recentres the view on the playhead once it reaches the right
        edge (later pages at 90 % of the width); a playhead beyond the edge ends
        following. */
    void followPlayhead();

    /** Puts the playhead at 20 % of the view (the start kept at 0 or later). */
    void scrollToPlayhead();

    /** A region over an item (name, start, length, colour) in the viewed set of the
        region lane, with undo; nothing without a region lane. */
    void createRegionFromItem (ContentBase* item);

    /** A region over every selected item of the viewed set (others are skipped), as
        one edit; empties the item selection. */
    void createRegionsFromSelection();

    /** End of an item drag: writes the selected items' current starts (viewed set only)
        through the undo manager. */
    void commitSelectionStarts();

    /** End of an item drag on a time-based axis: each selected item of the viewed set
        starts `deltaSeconds` after where it started when the drag began. */
    void moveSelectionBySeconds (double deltaSeconds);

    /** x of the playhead in this component (header included), as painted. */
    double getPlayheadXFor (double seconds) const;

    /** Ruler lines across the lanes. */
    void paint (juce::Graphics&) override;
    /** The playhead line (when it belongs to what is shown) and the shade over
        everything. */
    void paintOverChildren (juce::Graphics&) override;

    /** The playhead is a position in what this timeline shows: it is drawn and the
        view follows it. A main timeline that shows another set than the one played
        says no. */
    virtual bool playheadBelongsToViewedSet() const { return true; }

    /** While the transport plays and this is the shown timeline: takes the shell's
        play position as the playhead and updates the displays. Started by the
        subclass, at a rate of its choosing. */
    void timerCallback() override;

    /** The transport displays, the clock label and following for a playhead at
        `seconds`, read from set 0 of this timeline's own tempo and signature lanes.
        A timeline that is not the shown view changes nothing, follows nothing and
        does not repaint. */
    void updatePositionDisplays (double seconds);

    /** Tempo at `seconds` in a set's tempo points: 120 without points, geometric
        between two points of different tempo, the last point's tempo past them. */
    static double tempoAtSeconds (const juce::OwnedArray<BpmPoint>& points, double seconds);

    /** The signature part covering `ticks`: from a part's start up to the next one's;
        the only part of a set; the last part when none covers it. Null without parts. */
    static const SignaturePoint* signaturePartAtTick (const juce::OwnedArray<SignaturePoint>& parts, int ticks);

    /** Quantizing the selected items to the grid; the main timeline does it, other
        timelines do nothing. The item menus and the remote word "quantize" use these. */
    virtual juce::String getQuantizationDescription() { return {}; }
    virtual void quantize (int quantizationType, float quantizationThNote) { juce::ignoreUnused (quantizationType, quantizationThNote); }
    virtual void quantizeWithLatestSettings() {}

    /** Lays the lanes out again on a later message-loop turn. */
    void triggerRelayout();
    bool isRelayoutPending() const noexcept { return relayoutPending; }

    /** The track object whose node is `trackNode`, or null. */
    std::shared_ptr<TimelineTrack> findTrack (const juce::ValueTree& trackNode) const;

    bool isSelected (const TimelineTrack*) const;
    void removeFromSelection (const TimelineTrack*);

    /** The project's main timeline this view belongs to: the main timeline itself, or
        the one a tempo editor's clip plays in. Null when there is none, and from the
        point in its teardown where the main timeline lets go of itself. */
    MainTimeline* getMainTimeline() const noexcept;

    /** The inspector shows what is selected now: asked through the main timeline this
        view belongs to (nothing without one). */
    void refreshTrackInfo();

    /** The transport of the window that owns the main timeline this view belongs to;
        null without one. */
    TransportCommands* ownerTransport() const noexcept;

    /** The sample rate of the open audio device of the window that owns the main
        timeline this view belongs to; without such a window or device, the rate the
        audio callback last published (`deviceSampleRate`). Message thread. */
    double currentDeviceRate() const;

    //==============================================================================
    // What its lanes ask of it (LaneView)
    Timeline* laneTimeline() noexcept override { return this; }
    MainTimeline* laneMainTimeline() const noexcept override { return getMainTimeline(); }
    juce::ValueTree laneParentNode() const override { return timelineNode; }
    juce::Value& laneSoloState() noexcept override { return soloInTimeline; }
    juce::Component& laneArea (bool pinnedToTop) noexcept override;
    void addLaneHeader (juce::Component& strip, bool pinnedToTop) override { addHeaderStrip (strip, pinnedToTop); }
    void relayoutLanes() override { triggerRelayout(); }
    bool defersLaneSets() const noexcept override { return defersLargeLaneSets; }
    std::vector<std::shared_ptr<TimelineTrack>>& laneList() noexcept override { return tracks; }
    std::shared_ptr<TimelineTrack> addLane (juce::ValueTree parentNode, juce::ValueTree trackNode) override { return addTrack (std::move (parentNode), std::move (trackNode)); }
    std::shared_ptr<TimelineTrack> laneOfNode (const juce::ValueTree& trackNode) const override { return findTrack (trackNode); }
    bool isLaneSelected (const TimelineTrack* t) const override { return isSelected (t); }
    void deselectLane (const TimelineTrack* t) override { removeFromSelection (t); }
    std::vector<TimelineTrack*>& selectedLaneList() noexcept override { return selectedTracks; }
    void clearSelectionForLaneClick() override;
    void laneSelectionChanged() override;
    void laneOrderChanged() override;
    void addLaneMenuOptions (juce::PopupMenu& menu, juce::ValueTree trackNode, int yInTrackArea) override;
    bool isTransportPlaying() const noexcept override { return transport.load() == 0; }
    juce::UndoManager* laneUndoManager() const noexcept override { return undoManager; }
    bool quickEditorStandsInForInspector() const override;
    std::vector<ContentBase*>& selectedItemList() noexcept override { return selectedItems; }
    void itemSelectionChanged() override;
    juce::String uniqueLaneName (const juce::String& wanted, const TimelineTrack* ignore) override;
    const TempoMap* laneTempoMap() const noexcept override;
    const TempoMap* mainTempoMap() const noexcept override;
    std::optional<double> mainPositionSeconds() const noexcept override;
    void clearMainItemSelection() override;

protected:
    /** Hands in the main timeline this view belongs to; a main timeline names itself
        while it is whole and null when it starts to go. */
    void setMainTimeline (Timeline* main) noexcept { mainTimelineRef = main; }

    /** Belongs to the main timeline `view` belongs to (none when `view` is null or
        belongs to none). */
    void joinMainTimelineOf (const Timeline* view) noexcept;

    /** Lays out the top-level lanes one under another; runs after triggerRelayout(). */
    virtual void layoutTracks();

    /** Lays out when a relayout is pending; the main timeline adds its lane-list work. */
    void handleAsyncUpdate() override;

    /** Clears the relayout flag and lays out when it was set. */
    void relayoutIfPending();

private:
    /** Renumbers the sound lanes on a later message-loop turn, if this still exists. */
    void postSoundTrackNumbering();

    /** The `contentSet` of the viewed set under the region lane, made (with undo) when
        missing; invalid without a region lane. */
    juce::ValueTree regionTargetSet();

    /** Moves the view so that the playhead sits at `fraction` of it (start >= 0). */
    void moveViewToPlayhead (double fraction);

    bool relayoutPending = false;
    juce::WeakReference<Timeline> mainTimelineRef;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Timeline)
    JUCE_DECLARE_NON_COPYABLE (Timeline)
};

//==============================================================================
/** The transport bar's displays, written by the shown timeline on the message thread:
    the playhead in seconds (double), its bar/beat text, the tempo there (double, bpm),
    its signature text ("4/4") and the current play rate (double, 1.0 at rest). */
extern juce::Value positionDisplayValue;
extern juce::Value musicalPositionDisplayValue;
extern juce::Value tempoDisplayValue;
extern juce::Value signatureDisplayValue;
extern juce::Value playRateDisplayValue;

/** Whether a's `trackNumber` (a double, 0 when missing) is below b's; the order in
    which the shell builds the lanes. */
bool compareTracksByTrackNumber (const TimelineTrack* a, const TimelineTrack* b);

/** Whether a's `soundIndex` is below b's. */
bool compareTracksBySoundIndex (const TimelineTrack* a, const TimelineTrack* b);
