#pragma once

#include "ui/DelayedCall.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class Timeline;
class TimelineTrack;
class ContentBase;
class ContentGui;
class TrackAreaFileDrop;

//==============================================================================
/**
    The scrolling surface on which a timeline's track rows lie; each Timeline owns
    two, the top area (special and pinned rows) and the main area, each inside its
    own vertical viewport.

    Rows, media item components and the hover view are its children. It hears the
    mouse events of itself and of every nested child once, through its listener
    path, after the child's own handler: it keeps the hover view over the note,
    trigger item or shot under the mouse, turns presses and lasso drags into the
    owner's selection, zooms and scrolls the time axis with the wheel, the pinch and
    middle-button drags, and (main area only) takes dropped media files.

    The component's own deliveries of those events are not handled a second time:
    wheel and pinch go on to the parent as for any component, so the viewport
    scrolls the rows once per step.
    Message thread only.
*/
class TracksComponent : public juce::Component,
                        public juce::FileDragAndDropTarget
{
public:
    explicit TracksComponent (Timeline* owner);
    ~TracksComponent() override;

    /** Refills `trackList` from `tracksNode`: the owner's special rows for the top
        area; for the main area the owner's lanes, their group links cleared and
        each group's child list rebuilt. Nodes without a lane are skipped. */
    void rebuildTrackList();

    /** Whether this is the owner's main (regular) area. */
    bool isMainArea() const noexcept;

    //==============================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    /** Ctrl+wheel zooms the time axis; a sideways wheel, Shift+wheel, and the plain
        wheel while every lane is in view scroll it; the plain wheel over lanes that
        overflow their viewport scrolls them. */
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    /** The wheel (without Ctrl) moves along the time axis rather than the lanes. */
    bool wheelScrollsTime (const juce::MouseEvent&, const juce::MouseWheelDetails&) const;
    void mouseMagnify (const juce::MouseEvent&, float scaleFactor) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override {}

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    //==============================================================================
    /** The hover test of a pointer move to p (this area's coordinates): keeps the hover
        view while its item is under p, otherwise removes it and lays a new one over
        the latest-starting note, trigger item or shot of this area's lanes under p. */
    void updateHoverView (juce::Point<float> p);

    /** The deferred lasso evaluation, run 100 ms after the drag event that scheduled
        it, with that event's modifier keys. */
    void lassoUpdate (juce::ModifierKeys mods);

    /** Appends to `selection` every item of this area's lanes (`topArea`: the pinned
        ones) that the lasso touches and that is not in it yet: items of note,
        trigger, shot, audio and timecode lanes by their tick span against
        [minTick, maxTick), visual media items by their bounds. */
    void selectItemsInLasso (std::vector<ContentBase*>& selection, juce::Rectangle<int> lasso,
                             int minTick, int maxTick, bool topArea);

    /** Tick under an x of this area, through the shown timeline's view (0 in absolute
        time without a tempo track). */
    static int ticksAtX (float x);

    /** The lasso rectangle spanned by `lassoStart` and `lassoEnd`. */
    juce::Rectangle<int> getLassoRectangle() const;

    //==============================================================================
    bool lassoUpdatePending = false;
    DelayedCall lassoUpdateCall;
    /** The button went up before the first update of its lasso ran: that update shows
        and selects nothing. */
    bool lassoUpdateCancelled = false;
    juce::ValueTree tracksNode;
    std::vector<TimelineTrack*> trackList;
    juce::Point<int> lassoStart, lassoEnd;
    bool lassoVisible = false;
    Timeline* const owner;

private:
    /** Hands the events of this area and all its nested children to the handlers,
        once each. */
    struct ListenerPath : juce::MouseListener
    {
        explicit ListenerPath (TracksComponent& a) : area (a) {}
        void mouseMove (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
        void mouseMagnify (const juce::MouseEvent&, float) override;
        TracksComponent& area;
    };

    /** Runs `handler` as the listener delivery. */
    template <typename Handler>
    void deliver (Handler&& handler);

    /** Whether the hover view still covers its item for a pointer at p (area coordinates). */
    bool hoverViewStillCovers (juce::Point<int> p, int tickUnderMouse) const;
    /** Scans one lane's items of the viewed set; true when a hover view was made or kept. */
    bool scanTrackForHover (TimelineTrack& track, juce::Point<int> p, int tickUnderMouse);
    /** The same for the regions of the owner's region lane. */
    bool scanRegionsForHover (juce::Point<int> p, int tickUnderMouse);
    void showHoverView (ContentBase& item, TimelineTrack& track);

    void forwardToGrid (const juce::MouseEvent& e, int kind);
    void autoScroll (juce::Point<int> lassoPoint);
    void selectTempoPointsInLasso (juce::Rectangle<int> lasso);

    TrackAreaFileDrop* getFileDrop();

    /** Counts presses: a deferred lasso update belongs to the press it was scheduled
        in and does nothing once another press has begun (or its release evaluated the
        lasso itself). */
    juce::uint32 lassoGesture = 0;
    /** Modifier keys of the drag event that scheduled the pending update. */
    juce::ModifierKeys lassoUpdateMods;

    ListenerPath listenerPath { *this };
    bool deliveringAsListener = false;
    std::unique_ptr<TrackAreaFileDrop> fileDrop;

    JUCE_DECLARE_NON_COPYABLE (TracksComponent)
};

/** A middle-button pan of a track area is in progress. */
extern bool middleDragActive;
