#pragma once

#include "tempo/GridSnapping.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <vector>

class Timeline;

//==============================================================================
/**
    The bar/beat ruler above the track area of a timeline.

    It keeps the process-wide view range (`viewStartSeconds`, `viewEndSeconds`,
    `viewStartTicks`, `viewEndTicks`): whichever ruler recalculated last decides
    what every view shows. From the range it lays out the musical grid
    lines of the visible stretch, draws them, hands their x positions to the
    timeline, stores the view in its `gridComponentNode` and, on the main timeline,
    shows the viewed set's range and its start and end markers.

    The pointer seeks in the lower band (y above 50) and, in the upper band, moves
    the set's markers or zooms and pans; the wheel zooms and scrolls.

    Message thread only, except `playheadDragging`, which the audio callback reads.
*/
class GridComponent : public juce::Component,
                      public juce::ValueTree::Listener,
                      private juce::Timer,
                      public juce::AsyncUpdater,
                      public juce::ChangeListener
{
public:
    /** The default end of the time axis: 24 hours. */
    static constexpr double maxTimeSeconds = 86400.0;

    /** The most grid lines one recalculation lays out. */
    static constexpr int maxLines = 1000;

    GridComponent (Timeline* owner, juce::ValueTree viewNode);
    ~GridComponent() override;

    //==============================================================================
    /** Recomputes the view range, the subdivision and the grid lines, stores the view in
        the view node (without undo) and repaints the ruler, the owner and its strip. */
    void recalculateGrid();

    /** Scrolls the view by delta x 1000 pixels; false (nothing changed) when the view's
        end would reach the end of the time axis. */
    bool scrollBy (float delta);

    /** Zooms by `factor` keeping the position under x fixed; returns the new viewScale. */
    float zoomAround (float x, float factor);

    //==============================================================================
    /** Snaps ticks to the grid of the owner's current set; a negative stepsPerQuarter
        means this ruler's own, adaptively widened. */
    int snapTicksToGrid (int ticks, bool roundUp, bool adaptive, double stepsPerQuarter) const;

    /** "bar.beat.quarter.sixteenth" of a time in a set (negative: the current set). */
    juce::String formatMusicalPosition (int setIndex, double seconds) const;

    /** Bar index and fraction of a time in a set (negative: the current set). */
    BarPosition secondsToBarPosition (int setIndex, double seconds) const;

    //==============================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override {}
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void handleAsyncUpdate() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

    //==============================================================================
    Timeline* const owner;
    juce::ValueTree viewNode;

    /** End of the time axis; the view never passes it and the main timeline clamps the
        playhead to it. */
    double maxSeconds = maxTimeSeconds;
    /** How far before zero the view may start (the tempo editor's lead-in). */
    double leadInSeconds = 0.0;
    float maxScale = 2000.0f, minScale = 0.001f;
    /** The zoom of a view that has none stored (a new project) or a damaged one, in
        pixels per second on the seconds axis (per 1000 ticks on the musical one): a
        ten-second clip is 50 pixels wide, enough to see and take hold of. */
    static constexpr float defaultScale = 5.0f;
    /** viewScale as last committed: zoom steps start from it. */
    float committedScale = 1.0f;

    /** 2^-11 .. 2^16 quarter notes per grid step. */
    static const double subdivisionTable[28];
    /** Grid subdivision of the current zoom, in steps per quarter note. */
    double stepsPerQuarter = 1.0;

    /** Grid lines of the last recalculation, ascending. */
    std::vector<double> lineSeconds, lineX;
    std::vector<double> labelledX, unlabelledX;
    juce::StringArray labels;

    /** Bar selection in ticks, -1 for none; the two ends may be in either order. */
    int selectionStartTick = -1, selectionEndTick = -1;

    //==============================================================================
    /** Whole bars from the bar of `fromTick` to the bar of `toTick` in the current
        set of the owner's signature map (0 without one). */
    int countBars (int fromTick, int toTick) const;

    /** The texts of the bar menu for n selected bars: "Insert 1 bar" / "Remove 1 bar"
        below 2, else "Insert n bars" / "Remove n bars". */
    static juce::StringArray barMenuTexts (int numBars);

    /** Inserts max - min ticks of empty time at min in the viewed set: every lane
        moves its later content, signature parts after the bar of min move by the
        selected bars and the viewed set grows or moves. Clears the bar selection. */
    void insertBars (int minTick, int maxTick);

    /** Removes the time from min to max in the viewed set: every lane removes and
        moves its content, signature parts inside the bars go and later ones move,
        the viewed set shrinks or moves. Clears the bar selection. */
    void removeBars (int minTick, int maxTick);

    /** Set marker editing: which marker is grabbed and its previewed ticks. */
    bool startHandleActive = false, endHandleActive = false;
    int dragSetStartTick = 0, dragSetEndTick = 0;

    /** Raised while the playhead is dragged on the ruler; the audio callback reads it. */
    std::atomic<bool> playheadDragging { false };

    /** Auto-scroll step while the playhead is dragged past an edge (0: none). */
    float autoScrollSpeed = 0.0f;

    /** The upper band's zoom-and-pan drag; the track area's own drag uses them too. */
    bool zoomDragActive = false;
    double zoomAnchorFraction = 0.0, zoomAnchorSeconds = 0.0, zoomSpanSeconds = 0.0;
    int zoomAnchorTick = 0, zoomSpanTicks = 0;

    juce::ColourGradient bandGradient;
    juce::MouseCursor bandCursor;

    /** The viewed set's start and end in ticks from the set list of `view`'s main
        timeline; both 0 (and false) when its slot is free or there is no set list. */
    static bool viewedSetTicks (const Timeline* view, int& start, int& end);

private:
    void timerCallback() override;

    /** Ticks at an x of the track area, as every view maps it. */
    static int ticksAtX (double x);
    /** snapTicks of the ticks at x; `bypass` is the Command key. */
    static int snappedTicksAtX (double x, bool bypass);
    /** The seek of a press at x, or false when a snapped seek has no line to go to. */
    bool seekSecondsAt (double x, bool bypassSnap, bool fromDrag, double& seconds) const;
    void seekTo (double seconds, bool changeSet);
    void stopFollowing();
    juce::Colour viewedSetColour() const;
    bool isOnMainTimeline() const;
    /** The owner's signature parts of a set (negative: its current set); none without
        a signature track. */
    const juce::OwnedArray<SignaturePoint>& signatureParts (int setIndex) const;
    /** The bar menu of a right click at x in the seek band; nothing outside the selection. */
    void showBarMenu (double x);

    bool mouseDownInSetBand = false;
    bool commandHeldInDrag = false;

    JUCE_DECLARE_NON_COPYABLE (GridComponent)
};
