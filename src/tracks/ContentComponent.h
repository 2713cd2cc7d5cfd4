#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "tracks/ContentBase.h"

#include <atomic>

class Timeline;

//==============================================================================
/**
    Base of the items that are their own component and at the same time their
    model: audio clips, timecode items and visual media items.

    It places itself over its lane from the item's ticks (updateBounds), draws
    the item box and passes clicks on to its lane. The live values a drag changes
    (`startTicks`, `durationTicks`, `startSeconds`, `contentStartSeconds`) are what
    playback uses until the tree is written.

    Message thread, except the reads of the times in seconds and of the media trim
    (`contentStartSeconds`, `contentEndSeconds`) by the real-time threads while the
    item is published; those are written only with atomic stores.
*/
class ContentComponent : public juce::Component,
                         public juce::AsyncUpdater,
                         public ContentBase
{
public:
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

    /** Runs the deferred bounds update and repaint that `boundsDirty` and
        `repaintPending` ask for. */
    void handleAsyncUpdate() override;

    /** Whether the media file could be opened (always for items without a file). */
    virtual bool isMediaAvailable() { return true; }
    /** Lets the operator pick a new file for the item; the chosen path, or empty. */
    virtual juce::String chooseMediaFile() { return {}; }
    /** The item's stored `filePath`; empty for items without a file. */
    virtual juce::String getMediaFilePath() { return {}; }

    //==============================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override;
    /** Hands the click, in the lane's coordinates, to the lane (selection, cursor). */
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override {}
    void modifierKeysChanged (const juce::ModifierKeys&) override { repaint(); }
    void resized() override {}

    //==============================================================================
    ContentBase* const model;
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
    static int secondsToTicksInSet (double seconds, int setIndex);

    /** Whether a move or trim is in progress. */
    bool isDragging() const noexcept { return trimStartDragging || trimEndDragging || moveDragging; }

private:
    JUCE_DECLARE_NON_COPYABLE (ContentComponent)
};
