#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "tracks/ContentBase.h"

#include <atomic>
#include <functional>

class Timeline;

//==============================================================================
/**
    Base of the items that are their own component and at the same time their
    model: audio clips, timecode items and visual media items.

    It places itself over its lane from the item's ticks (updateBounds), draws
    the item box and passes clicks on to its lane. The operator moves it (with the
    rest of the selection, and onto another lane of the same kind) and trims its
    start and end, snapped to the grid or by the magnet to nearby item edges and
    the playhead; Ctrl bypasses both. The live values a drag changes (`startTicks`,
    `durationTicks`, `startSeconds`, `contentStartSeconds`) are what playback uses
    until mouse-up writes the tree, all of one gesture in one undo transaction.
    A double-click opens the small name and colour editor.

    Linux has no haptic feedback: the drag keeps `lastFeedbackTick` and plays nothing.
    Alt plays the Option key here: a move released with Alt held moves the selection
    by seconds rather than by ticks.

    Message thread, except the reads of the times in seconds and of the media trim
    (`contentStartSeconds`, `contentEndSeconds`) by the real-time threads while the
    item is published; those are written only with atomic stores.
*/
class ContentComponent : public juce::Component,
                         public juce::AsyncUpdater,
                         public ContentBase
{
public:
    /** Height of the name strip at the top of an item; the item's picture lies below it. */
    static constexpr int headerHeight = 20;

    /** Gives the item a colour ("ffd2d2d2") and a `guid` when it has none, both
        without undo. The derived class replays the properties it needs. */
    ContentComponent (TimelineTrack* track, Timeline& timeline, juce::ValueTree item);
    ~ContentComponent() override;

    //==============================================================================
    /** The live start moves; the component follows. */
    void moveToTick (int deltaTicks) override;

    /** `durationTick` := ticks of (start + media length played) in the item's set −
        the start, written without undo. */
    virtual void fitDurationToMedia();

    /** Places the component over its lane from the live ticks: hidden when its set is
        not shown, its lane is hidden or it lies wholly left or right of the view;
        never narrower than 10 px; a media item is drawn from x 0 at the earliest. */
    virtual void updateBounds();

    /** While its set is shown: puts the item into its track area (`homeArea`), shows it
        and places it (updateBounds). While another set is: hides it and takes it out of
        the area. An area holds the components of the shown set only, so painting, hit
        testing and layout never walk the items of the other sets. */
    void placeInHomeArea (bool setShown);

    /** Runs the deferred bounds update and repaint that `boundsDirty` and
        `repaintPending` ask for. */
    void handleAsyncUpdate() override;

    /** Whether the media file could be opened (always for items without a file). */
    virtual bool isMediaAvailable() { return true; }
    /** Lets the operator pick a new file for the item; the chosen path, or empty. */
    virtual juce::String chooseMediaFile() { return {}; }
    /** The item's stored `filePath`; empty for items without a file. */
    virtual juce::String getMediaFilePath() { return {}; }

protected:
    /** Asks through the dialog service for a file (chooser `title`, `patterns`),
        starting in the project's last import folder; the answer, when the item still
        exists, becomes its `filePath` and the folder the new import folder. */
    void chooseItemFile (const juce::String& title, const juce::String& patterns);

public:

    /** Appends the entries every item menu ends with (quantize, create region(s),
        delete item(s)) to a menu the derived class started, and shows it through the
        dialog service. A chosen id goes to `ownEntries` first (the derived class's
        entries; true when it took the id); nothing runs once the item has gone. */
    void addOptionsToMenu (juce::PopupMenu& menu, std::function<bool (int)> ownEntries = {});

    /** The relinking dialogue for this item, with the main timeline's list of missing
        items for the "Additional items found" search. `onDone` gets false only when
        the operator chose "Stop locating". */
    void locateMissingFile (std::function<void (bool keepLocating)> onDone);

    //==============================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override;
    /** Hands the click, in the lane's coordinates, to the lane (selection, cursor). */
    void mouseDown (const juce::MouseEvent&) override;
    /** Left button only: a move or a trim by the kind the hover chose. */
    void mouseDrag (const juce::MouseEvent&) override;
    /** Writes a finished move or trim into the tree. */
    void mouseUp (const juce::MouseEvent&) override;
    /** Opens the name and colour editor in a call-out box over the item. */
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override {}
    void modifierKeysChanged (const juce::ModifierKeys&) override { repaint(); }
    void resized() override {}

    //==============================================================================
    // The steps of a gesture, as the mouse handlers run them. `deltaTicks` is the
    // distance from where the drag began; `bypassSnap` is the Command (Ctrl) key.

    /** Start trim: snapped, never before the media file's beginning (media items) or
        tick 0, never closer than 60 ticks (media) or 30 ticks (others) to the end. */
    void dragStartTrim (int deltaTicks, bool bypassSnap);
    /** End trim: snapped, at least 60 ticks long (media) or 30 (others), never past
        the end of the media file. Timecode items have no file and so no such end. */
    void dragEndTrim (int deltaTicks, bool bypassSnap);
    /** Move: the whole selection of the viewed set by one snapped offset. */
    void dragMove (int deltaTicks, bool bypassSnap);
    /** During a move: when the selection lies on one lane and `screenPosition` is over
        another lane of the same kind in the same track area, the selected items of this
        item's set move there (their nodes through the undo manager, their objects kept).
        Returns whether they moved. */
    bool dropOntoLaneAt (juce::Point<int> screenPosition);
    /** Mouse-up: writes what the gesture changed through the undo manager; a move with
        `bySeconds` (the Option role, Alt) moves the selection by the same seconds. */
    void commitDrag (bool bySeconds);

    /** The magnet candidate nearest to `tick`: the playhead (when the viewed set is
        played, else tick 0) and the stored edges of the items of the viewed set on this
        item's lane and on the lanes of its group. */
    int findMagnetTarget (int tick) const;

    //==============================================================================
    ContentBase* const model;
    /** The track area the item is placed in while its set is shown. */
    juce::Component::SafePointer<juce::Component> homeArea;
    double storedStartSeconds = 0.0;
    double storedDurationSeconds = 0.0;
    /** Timecode items: their LTC generator must start again from the play position
        (raised on edits, taken by the audio callback). */
    std::atomic<bool> restartRequested { false };
    float startX = 0.0f;
    float unclampedStartX = 0.0f;
    float endX = 0.0f;
    bool trimStartDragging = false, trimEndDragging = false, moveDragging = false;
    double mediaLengthSeconds = 1.0;
    Timeline& timeline;
    juce::UndoManager* undoManager = nullptr;
    /** What a drag started now would do: 0 none, 1 move, 2 trim start, 3 trim end. */
    int dragKind = 0;
    int edgeHandleWidth = 3;
    juce::uint32 trackColour = 0;
    juce::uint32 itemColour = 0;
    double storedContentStartSeconds = 0.0;
    std::atomic<double> contentStartSeconds { 0.0 };
    std::atomic<double> contentEndSeconds { 0.0 };
    bool boundsDirty = false, repaintPending = false;
    int lastFeedbackTick = 0;

protected:
    /** Ticks of a time in seconds in a set through the main timeline's tempo track;
        0 without one. */
    int secondsToTicksInSet (double seconds, int setIndex) const;

    /** Whether a move or trim is in progress. */
    bool isDragging() const noexcept { return trimStartDragging || trimEndDragging || moveDragging; }

private:
    /** The haptic step of a drag: records the dragged edge. Linux has no performer. */
    void noteFeedbackTick (int edgeTick, int magnetTarget, bool bypassSnap);
    /** After a trim of a media item whose node did not refit its own length to the new
        trim (its `durationTick` still `storedDuration`), writes the live length. */
    void writeLiveDurationIfStale (int storedDuration, int liveDuration);

    JUCE_DECLARE_NON_COPYABLE (ContentComponent)
};
