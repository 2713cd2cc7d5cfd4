#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "model/TrackKinds.h"
#include "tracks/LaneView.h"
#include "tracks/SetContentSlot.h"
#include "tracks/SnapshotHandOver.h"
#include "tracks/TriggerInfo.h"
#include "engine/TimecodeStepWindow.h"
#include "ui/DialogService.h"

#include <atomic>
#include <bitset>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

class MainTimeline;
class Timeline;
class TrackStrip;

//==============================================================================
/** Where a lane has something to send next while playing (TimelineTrack::nextEventMoment). */
struct LaneMoment
{
    /** Position in seconds; infinity: nothing lies ahead. */
    double seconds = std::numeric_limits<double>::infinity();

    /** An item's own moment (a cue, a cut, an end of a fade): the event thread
        watches the clock for the last stretch before it instead of trusting its
        sleep alone. A timecode frame or a step through a fade leaves it false. */
    bool sharp = false;

    /** The earlier of two; of two at one position, the sharp one. */
    static LaneMoment earlier (const LaneMoment& a, const LaneMoment& b) noexcept
    {
        if (a.seconds != b.seconds)
            return a.seconds < b.seconds ? a : b;

        return { a.seconds, a.sharp || b.sharp };
    }
};

//==============================================================================
/**
    Base of every lane of the timeline.

    One object per track node. It binds to the node, owns the lane's header
    strip, keeps the cached state that the real-time threads read (gain,
    silence, trigger blocking, output hash) and declares the operations through
    which the timeline, the engine and the editing commands reach every kind
    of track.

    Thread rules: everything is message-thread only except the members marked
    atomic, which the audio callback and the event thread read, and the
    take/drop of the track-level trigger record (event thread).

    Concrete tracks add juce::ValueTree::Listener, register after this
    constructor has run, and call handleTrackPropertyChange() last for every
    property change they receive. Whoever builds the concrete track then replays
    every child and property of the node through the track's callbacks.
*/
class TimelineTrack : public juce::Component,
                      public juce::AsyncUpdater,
                      public juce::Value::Listener
{
public:
    /** The tick range of a lane's content; the "nothing" range starts from
        10,000,000,000 cut to 32 bits and ends at 0. */
    struct ContentRange
    {
        juce::int32 start = 1410065408;
        juce::int32 end = 0;
    };

    static constexpr int numSets = 256;

    TimelineTrack (LaneView* owner, juce::ValueTree trackNode, juce::UndoManager* undoManager);
    ~TimelineTrack() override;

    //==============================================================================
    // Operations every kind may override

    virtual ContentRange getContentRange();
    void handleAsyncUpdate() override {}
    /** Recomputes the seconds of a set's items after its tempo map changed. */
    virtual void updateContentTimes (int setIndex) { juce::ignoreUnused (setIndex); }
    /** A lane that left sets for later at the open makes the objects of `setIndex` now. */
    virtual void ensureSetBuilt (int setIndex) { juce::ignoreUnused (setIndex); }
    /** Builds one set left for later, `preferredSet` first; false when none is left. */
    virtual bool buildDeferredSet (int preferredSet) { juce::ignoreUnused (preferredSet); return false; }
    virtual bool hasDeferredSets() const noexcept { return false; }
    void valueChanged (juce::Value&) override;
    virtual void selectAllContents() {}
    /** Lays the lane out at y and returns the y below it. */
    virtual int layoutTrack (int x, int y, int width, int depth);
    virtual void applyVolume() {}
    virtual void updatePanGains() {}
    virtual float getChannelGain (int channel) { juce::ignoreUnused (channel); return 1.0f; }
    /** Event thread: whether this lane's actions may fire. */
    virtual bool areTriggersEnabled() { return false; }
    virtual void clearSet (int setIndex) { juce::ignoreUnused (setIndex); }
    /** Items starting after atTick move later by lengthTicks. */
    virtual void insertTime (int setIndex, int atTick, int lengthTicks) { juce::ignoreUnused (setIndex, atTick, lengthTicks); }
    virtual void removeTime (int setIndex, int fromTick, int toTick) { juce::ignoreUnused (setIndex, fromTick, toTick); }
    /** Default length in ticks of a new item of a track kind starting at startTicks. */
    virtual int getDefaultContentDuration (int trackType, int startTicks);
    /** Enters each item's resolved media path with the value true. */
    virtual void collectMediaFiles (std::map<juce::String, bool>& files) { juce::ignoreUnused (files); }
    virtual void reparentContentComponents() {}

    //==============================================================================
    // Readouts the header strip shows for some kinds

    /** Timecode lanes: the frame count being sent (negative when none) and its
        frame-rate index 0..3. */
    virtual int getTimecodeFrameCount() const { return -1; }
    virtual int getTimecodeFpsIndex() const { return 0; }
    /** Timecode lanes: an output is on, yet the played set gives the lane nothing to
        send (no item, and the set's own timecode is not followed). */
    virtual bool lacksTimecodeItem() const { return false; }
    /** Audio, click and visual media lanes: the smoothed output level (0 or more). */
    virtual double getOutputLevel() const { return 0.0; }
    /** Video switcher lanes: whether the switcher is connected. */
    virtual bool isSwitcherConnected() const { return false; }
    /** Video switcher lanes: the settings node of the lane's switcher configuration
        (invalid when it has none); its `videoSwitcherCameraSources` child names the
        default shot of each source. */
    virtual juce::ValueTree getVideoSwitcherSettingsNode() const { return {}; }
    /** Video switcher lanes: shows the source editor of `shot`, one of the lane's items,
        in a call-out pointing at the shot (`shotScreenBounds`) near the click's x. Other
        kinds do nothing. */
    virtual void showShotSourceEditor (juce::ValueTree shot, juce::Rectangle<int> shotScreenBounds, int clickScreenX)
    {
        juce::ignoreUnused (shot, shotScreenBounds, clickScreenX);
    }

    /** Event thread, first walk of every main pass: timecode lanes send the frame
        that starts inside the window. Other kinds do nothing. */
    virtual void stepTimecode (const TimecodeStepWindow& window) noexcept { juce::ignoreUnused (window); }

    /** Event thread, while playing: the earliest position in `set` after `after` at
        which the lane has something to send (a moment of an item, a fade step, a
        timecode frame, a cut); none when nothing lies ahead. The thread sleeps
        until the audio reaches the earliest of every lane's, or until it is woken. */
    virtual LaneMoment nextEventMoment (double after, juce::uint8 set) noexcept
    {
        juce::ignoreUnused (after, set);
        return {};
    }

    /** LTC thread, every pass: timecode lanes top up the LTC of the played set's items
        at the device rate and return true while the audio takes some (see
        TimecodeTrack). Other kinds do nothing. */
    virtual bool generateItemLtc (juce::uint8 playedSet, double sampleRate) noexcept { juce::ignoreUnused (playedSet, sampleRate); return false; }

    /** Event thread, video switcher lanes: the cuts and transitions of the shots in
        `set` whose moments fall into the window (start exclusive, end inclusive), or
        on a start the shot under way. Called on starts (`starting`) and in every main
        pass; the previous window is the last main pass's. Other kinds do nothing. */
    virtual void processSwitcherCues (bool jumped, bool starting, juce::uint8 set, double windowStart, double windowEnd,
                                      double previousWindowStart, double previousWindowEnd) noexcept
    {
        juce::ignoreUnused (jumped, starting, set, windowStart, windowEnd, previousWindowStart, previousWindowEnd);
    }

    //==============================================================================
    // Shared behaviour

    /** The `contentSet` of the played or the viewed set. When there is none a new
        one is returned, appended through the project's undo manager only with
        addIfMissing (never for a group, whose node stays unchanged). */
    juce::ValueTree getContentSet (bool addIfMissing, bool playedSet);

    /** Every concrete track's property callback ends here (also during the replay
        of the stored properties after construction). */
    void handleTrackPropertyChange (const juce::ValueTree& tree, const juce::Identifier& property);

    /** Recomputes the effective blocking, recolours the strip's blocking button
        and returns the track's own `triggersBlocked`. */
    bool updateTriggersBlocked();
    /** Passes a group's blocking down (stops below a track that blocks by itself). */
    void setBlockedByParent (bool blocked);
    void updateVisibility (bool parentVisible);
    /** Rebuilds `childTracks` from the child nodes (groups, recursively). */
    void collectChildTracks();
    void setTrackY (int y);
    int storeHeight();
    void paintLaneBackground (juce::Graphics&);
    /** Copies the viewed set's content, with fresh guids, onto another set. */
    void copyViewedSetContentsTo (int setIndex);
    /** Moves items stored directly under the track node (older projects) into set 0. */
    void moveContentIntoSets (const juce::Identifier& contentType);
    /** Adds items to the owner's selection (kept in address order, each once); then the
        inspector follows and the owner and this lane repaint. */
    void selectContents (const std::vector<ContentBase*>& contents);

    //==============================================================================
    // The pointer on the lane: hover marker, edit cursor, marked range, and the
    // one-entry menu that adds an item of the lane's kind (tempo and signature lanes
    // handle the pointer themselves). Message thread.

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** Shows the menu mouseUp built; its entry adds an item of the lane's kind from
        startTicks to endTicks (below 0: the kind's default length). Whatever is chosen,
        the close drops the hover marker and the marked range. An empty menu shows nothing. */
    void popupAction (const juce::PopupMenu& menu, int startTicks, int endTicks);

    /** The text of the one menu entry of a lane kind ("Add note", ...); empty for the
        kinds that add nothing (group, click, tempo, signature). */
    static juce::String addContentMenuText (int trackType);

    /** Runs the adding operation of this lane's kind (nothing for kinds without one). */
    void addContentOfLaneKind (int startTicks, int endTicks);

    //==============================================================================
    // Adding items. Each builds the item node, appends it to the viewed set's
    // `contentSet` (made first when missing) through the project's undo manager, and
    // drops the marked range. An endTicks below 0 means no range: the kind's default
    // length applies. Any lane object takes any kind.

    void addNoteContent (int startTicks, int endTicks);
    void addTriggerContent (int startTicks, int endTicks);
    void addCameraContent (int startTicks, int endTicks);
    void addRegionContent (int startTicks, int endTicks);
    /** A timecode item of 600 seconds, or over the range; `contentEnd` is its length in seconds. */
    void addTimecodeContent (int startTicks, int endTicks);

    /** Asks for a video or image file (through the dialog service) and adds a visual
        media item when the answer comes; a .mov or .mp4 is added only when its video
        decodes. Returns at once. */
    void insertVideoFile (int startTicks, int endTicks);
    /** Asks for an audio file and adds a clip starting at startTicks when the answer
        comes (the clip takes its length from the file). Returns at once. */
    void insertAudioFile (int startTicks, int endTicks);

    /** Compiles the track-level actions of `triggersNode` and publishes them. */
    void rebuildTrackTriggers();

    /** Event thread: the published track-level actions, or null; pair with dropTrackTriggers(). */
    const TriggerInfo* takeTrackTriggers() noexcept { return publishedTrackTriggers.take (0); }
    void dropTrackTriggers() noexcept { publishedTrackTriggers.drop (0); }

    /** Frees the retired trigger record once the event thread has left it. Returns
        true while it is still in use (the caller posts another update). */
    bool releaseRetiredTrackTriggers() { return publishedTrackTriggers.releaseRetired(); }

    /** Undo manager for edits made on the operator's behalf. */
    juce::UndoManager* getProjectUndoManager() const noexcept;

    /** Whether the project's undo manager is performing an undo or redo. */
    bool isUndoingOrRedoing() const noexcept;

    int getTrackType() const noexcept { return trackType; }
    juce::ValueTree& getTrackNode() noexcept { return trackNode; }
    TrackStrip* getStrip() const noexcept { return strip.get(); }
    /** The view this lane sits in; null once it is gone. */
    LaneView* getLaneView() const noexcept { return ownerView.get(); }
    Timeline* getOwnerTimeline() const noexcept
    {
        auto* view = ownerView.get();
        return view != nullptr ? view->laneTimeline() : nullptr;
    }
    /** The project's main timeline this lane belongs to (through its own timeline);
        null without one. */
    MainTimeline* getMainTimeline() const noexcept;
    /** The tempo map of that main timeline, which items' times are kept in; null
        without one. */
    const TempoMap* getMainTempoMap() const noexcept;

    //==============================================================================
    // Members, in the order the readers and views expect them

    int laneHeight = 100;
    int laneTop = 200;
    std::atomic<double> volumeGain { 1.0 };   // read by the audio callback
    int trackType = -1;                       // TrackType code, set by the concrete track
    juce::String colourText;
    std::unique_ptr<TrackStrip> strip;
    juce::WeakReference<LaneView> ownerView;
    juce::ValueTree trackNode;
    juce::Value soloState;                    // `soloInTimeline` of the timeline node
    SnapshotHandOver<TriggerInfo, 1> publishedTrackTriggers; // reader 0: event thread
    int contentDurationType = 0;              // stored `contentDurationType` - 1
    /** The lane's open file chooser: its request to the dialog service. Only the answer
        to the request held here is taken; another chooser, or the lane going, drops it. */
    std::shared_ptr<FileChoice> fileChooser;
    juce::UndoManager* undoManager = nullptr;
    std::vector<std::shared_ptr<TimelineTrack>> childTracks;
    bool hoverActive = false;
    int soundIndex = 0;                       // place among the sound lanes, written by the timeline
    int hoverTick = 0;
    bool muted = false;
    bool soloedOut = false;
    std::atomic<bool> silent { false };       // audio callback and event thread
    bool needsRepaint = true;
    bool startOrderDirty = false, endOrderDirty = false;
    std::bitset<numSets> startOrderDirtySets, endOrderDirtySets;
    std::atomic<TimelineTrack*> parentTrack { nullptr }; // the enclosing group; the event thread reads it
    juce::uint8 shownSetIndex = 0;
    juce::ValueTree contentSetsNode;
    int rangeStartTick = 0, rangeEndTick = 0;
    bool rangeActive = false;
    juce::uint32 colourArgb = 0;
    bool blockedByParent = false;
    bool childTriggersBlocked = false;
    std::atomic<bool> triggersBlockedEffective { false }; // event thread
    bool pinnedToTop = false;
    /** The set whose item list the hover test last found in start order; -1 once an
        item of the lane is made or changes its start, so the next test checks again. */
    int itemOrderCheckedSet = -1;
    int restrictedSetIndex = -1;
    juce::Rectangle<double> rangeBounds;
    bool menuOpen = false;
    std::atomic<juce::int64> audioOutputHash { 0 }; // audio callback
    /** Level meter, written by the audio callback; the header strip repaints its meter
        while `meterRepaintRequested` is raised. */
    std::atomic<double> levelMeter { 0.0 };
    std::atomic<bool> meterRepaintRequested { false };

    static_assert (std::atomic<double>::is_always_lock_free && std::atomic<juce::int64>::is_always_lock_free
                       && std::atomic<bool>::is_always_lock_free && std::atomic<TimelineTrack*>::is_always_lock_free,
                   "the audio callback and the event thread read these without waiting");

protected:
    /** Writes a property without undo, notifying listeners only when it changed. */
    static void writeWithoutUndo (juce::ValueTree node, const juce::Identifier& property, const juce::var& value);

    /** The set index a `contentSet` node carries. */
    static int setIndexOf (const juce::ValueTree& contentSet);
    /** The `contentSets` child of this track's node (invalid when there is none). */
    juce::ValueTree findContentSetsNode() const;
    /** The `contentSet` of a set index, or an invalid tree. */
    juce::ValueTree findContentSet (int setIndex) const;
    /** Removes a set's items, last first, and then its `contentSet`, through the
        project's undo manager, so that each item view sees its item leave. */
    void removeContentSet (int setIndex);
    /** Keeps one `contentSet` per set index, preferring one holding two or more
        children over the first one found (no undo: a load-time repair). */
    void pruneDuplicateContentSets();

private:
    /** Snapped tick of a lane x; the Command key bypasses snapping. */
    static int snappedTickAt (int x, const juce::ModifierKeys& mods);
    /** Appends a new item node to the viewed set, the set first when it is new, with undo. */
    void appendNewContent (juce::ValueTree item);
    /** Opens a chooser as the lane's one chooser; `onChosen` gets the file (none when cancelled). */
    void openFileChooser (FileChoice choice, std::function<void (const juce::File&)> onChosen);

    void restrictToViewedSet();
    void finishRestriction();
    void removeContentOfOtherSets();
    void placeInPinnedOrRegularArea();
    void notifyItems (const juce::Identifier& message);

    JUCE_DECLARE_WEAK_REFERENCEABLE (TimelineTrack)
    JUCE_DECLARE_NON_COPYABLE (TimelineTrack)
};

/** The edit cursor, which every view's lanes draw: the lane last clicked and its tick.
    Message thread only. */
extern juce::WeakReference<TimelineTrack> cursorTrack;
extern int cursorTick;

//==============================================================================
/** Default names of new tracks by node type ("Untitled " for kinds without one). */
juce::String defaultTrackName (const juce::Identifier& trackNodeType);

/**
    Re-times a set's items by the track's `contentDurationType` (member value:
    0 "Duration", 1 "Go", 2 "Span"), from the last item to the first, through
    Item::fitToNext (end tick, fade-out ticks, last). Skipped while the
    project's undo manager is undoing or redoing.

    `items` is the set's list in start order, a vector of (shared or owning)
    pointers to items that expose `startTicks`, their length and their fade-in
    (ints; see contentDurationTicks), such as ContentBase.
*/
template <typename ItemList>
void applyContentDurationType (TimelineTrack& track, ItemList& items, int previousType)
{
    if (track.isUndoingOrRedoing())
        return;

    const int n = (int) items.size();

    for (int i = n; --i >= 0;)
    {
        auto& item = *items[(size_t) i];
        const bool last = i == n - 1;

        switch (track.contentDurationType)
        {
            case 1:
                item.fitToNext (item.startTicks + 1, 0, true);
                break;

            case 2:
                if (last)
                    item.fitToNext (item.startTicks + contentDurationTicks (item), 0, true);
                else
                    item.fitToNext (items[(size_t) i + 1]->startTicks, contentFadeInTicks (*items[(size_t) i + 1]), false);
                break;

            default:
                if (previousType == 1)
                    item.fitToNext (item.startTicks + 1920, 0, true);
                break;
        }
    }
}
