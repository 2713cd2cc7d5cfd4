#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "tracks/TriggerNoteBase.h"
#include "tracks/ItemMenu.h"

class Timeline;
class ContentBase;

//==============================================================================
/**
    The transparent view laid over the note, trigger item, shot or region the
    mouse is on. Only one exists in the whole program (`hoveredContentGui`); the
    track area makes, places and deletes it. The lane draws the item; the view
    takes the mouse for it and turns gestures into edits of its model: moves of
    the selection (also onto another lane of the same kind), trims of the start
    and the end, drags of the fade handles, the context menu and the editors a
    double-click opens.

    During a drag only the model's cached values change (`startTicks`,
    `durationTicks`, `fadeInTicks`, `fadeOutTicks`, `startSeconds`); the tree is
    written once, at mouse-up, through the project's undo manager.

    This view is registered in its model's `view` link while it lives and leaves
    it when it goes; when the model goes first it deletes itself.
    Message thread only.
*/
class ContentGui : public juce::Component,
                   public juce::AsyncUpdater,
                   public ContentItemView
{
public:
    ContentGui (Timeline* timeline, ContentBase* model);
    ~ContentGui() override;

    /** What a drag started now does. */
    enum DragKind
    {
        none = 0,
        move = 1,
        trimStart = 2,
        trimEnd = 3,
        fadeInHandle = 4,
        fadeOutHandle = 5
    };

    /** x from the model's start tick; y and height from its lane; the width by the
        lane's content-duration type: "Go" the name's width at 16 px plus 15 px,
        otherwise up to the end (a span item: up to where its fade-out starts),
        at least 8 px. Repaints; never hides the view. */
    void updateBounds() override;

    /** The model is being destroyed: the process-wide hover view goes with it. */
    void itemDeleted() override;

    /** The fade handle under the mouse, for the lane to draw opaque. */
    int getDragKind() const override { return dragKind; }

    /** A media item's length from its media (without undo); lane-drawn items have
        none, so their length becomes what their start takes. */
    void fitDurationToMedia();

    /** Runs the deferred bounds update and repaint. */
    void handleAsyncUpdate() override;

    /** Draws nothing: the lane draws the item. */
    void paint (juce::Graphics&) override {}
    void resized() override {}
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override;
    void modifierKeysChanged (const juce::ModifierKeys&) override { repaint(); }

    /** Chooses what a drag would do from the pointer's place on the view. */
    void mouseMove (const juce::MouseEvent&) override;

    /** The right button opens the item's menu; then, for any button, the press goes
        on to the lane in its coordinates (edit cursor), as a press on the lane would. */
    void mouseDown (const juce::MouseEvent&) override;

    /** Left button: moves, trims or fades the model live and raises the timeline's
        item-drag flag, so that the track area does not lasso over the item. */
    void mouseDrag (const juce::MouseEvent&) override;

    /** Writes the finished drag into the tree with undo. */
    void mouseUp (const juce::MouseEvent&) override;

    /** The item's editor, or (with Shift) a selection of items like this one. */
    void mouseDoubleClick (const juce::MouseEvent&) override;

    /** Appends the entries every lane-drawn item offers (quantize, create region,
        delete) to `menu`; the result is handled by handleMenuResult(). */
    void addOptionsToMenu (juce::PopupMenu& menu);

    /** Runs a result of the item's menu (ids of addOptionsToMenu and the "Add" entry of
        span lanes). Nothing for 0 or an unknown id. */
    void handleMenuResult (int result);

    /** The magnet candidate nearest to `tick` among the playhead (or tick 0 when another
        set plays) and the stored edges of the items the model may snap to: a region to
        the regions of the viewed set, other items to those of their own lane and of the
        lanes in the same group. */
    int findMagnetTarget (int tick) const;

    /** The item's model; null once it has gone. */
    ContentBase* getModel() const noexcept { return model; }

    /** Detaches the view from its model's `view` link (the model keeps no pointer). */
    void releaseModel();

    //==============================================================================
    /** Menu ids: the quantize entries are 1..7 (start) and 11..17 (start and end). */
    static constexpr int addItemMenuId = 100, createRegionMenuId = ItemMenu::createRegionId,
                         deleteMenuId = ItemMenu::deleteId, latestQuantizeMenuId = ItemMenu::latestQuantizeId;

    /** Decodes a quantize entry of the menu: type 0 start, 1 start and end; value -1 the
        grid length, else the note value in quarter notes (0.25 a whole note .. 8 a 1/32).
        False for ids that are no quantize entry. */
    static bool decodeQuantizeMenuResult (int result, int& type, double& value);

    //==============================================================================
    bool fadeInDragging = false, fadeOutDragging = false;
    float fadeInX = 0.0f, fadeOutX = 0.0f;
    int dragFadeInTicks = 0, dragFadeOutTicks = 0;
    bool trimStartDragging = false, trimEndDragging = false, moveDragging = false;
    int dragKind = none;
    int edgeHandleWidth = 3;
    bool boundsDirty = false, repaintPending = false;
    int lastFeedbackTick = 0;

protected:
    ContentBase* model = nullptr;
    juce::WeakReference<Timeline> timeline;

private:
    bool isDragging() const noexcept
    {
        return trimStartDragging || trimEndDragging || moveDragging || fadeInDragging || fadeOutDragging;
    }

    int laneDurationType() const noexcept;
    void chooseHoverZone (juce::Point<int> p);
    void dragSelection (int delta, bool bypass, juce::Point<int> inArea, bool mayChangeTrack);
    void dropOntoTrackAt (int yInArea);
    void fitFadesAfterTrim (bool startTrim);
    void openItemEditor (const juce::MouseEvent&);
    void selectLikeItems();
    void noteFeedback (int tick);

    /** The tick of the x of the mouse-down and the menu's "Add" position. */
    int addItemTick = 0;

    JUCE_DECLARE_NON_COPYABLE (ContentGui)
};

//==============================================================================
/** The hover view of a note, a trigger item and a video-switcher shot: a ContentGui
    that also listens to its own keys and lets every key go on to the timeline. */
class KeyPassingContentGui : public ContentGui,
                             private juce::KeyListener
{
public:
    KeyPassingContentGui (Timeline* timeline, const juce::ValueTree& item, ContentBase* model);
    ~KeyPassingContentGui() override;

    using juce::Component::keyPressed;

protected:
    /** After the commit: a gesture that moved the mouse makes the lane redraw whole. */
    void requestLaneRedrawAfterDrag (const juce::MouseEvent&);

private:
    bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }
};

/** Hover view of a note (kind 1). A right-button release commits nothing. */
class NoteContent : public KeyPassingContentGui
{
public:
    using KeyPassingContentGui::KeyPassingContentGui;
    void mouseUp (const juce::MouseEvent&) override;
};

/** Hover view of a trigger item (kind 7). Every release commits. */
class TriggerContent : public KeyPassingContentGui
{
public:
    using KeyPassingContentGui::KeyPassingContentGui;
    void mouseUp (const juce::MouseEvent&) override;
};

/** Hover view of a video-switcher shot (kind 10). A right-button release commits nothing. */
class CameraContent : public KeyPassingContentGui
{
public:
    using KeyPassingContentGui::KeyPassingContentGui;
    void mouseUp (const juce::MouseEvent&) override;
};

//==============================================================================
/** The one hover view of the program, owned here; null when none is shown. */
extern ContentGui* hoveredContentGui;

/** Removes the hover view: clears its item's link, empties `hoveredContentGui`,
    deletes the view and repaints the item's lane. Nothing when none is shown. */
void removeHoveredContentGui();

/** The `view` link of a lane-drawn item (note, trigger item, shot or region); null
    for items that are their own component. */
ContentItemView** hoverViewLinkOf (ContentBase* item);
