#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "tracks/TriggerNoteBase.h"

class Timeline;
class ContentBase;

//==============================================================================
/**
    The transparent view laid over the note, trigger item, shot or region the
    mouse is on. Only one exists in the whole program (`hoveredContentGui`); the
    track area makes, places and deletes it. The lane draws the item; the view
    takes the mouse for it.

    This view is registered in its model's `view` link while it lives and leaves
    it when it goes; when the model goes first it deletes itself.
    Message thread only.
*/
class ContentGui : public juce::Component,
                   public ContentItemView
{
public:
    ContentGui (Timeline* timeline, ContentBase* model);
    ~ContentGui() override;

    /** x from the model's start tick; y and height from its lane; the width by the
        lane's content-duration type: "Go" the name's width at 16 px plus 15 px,
        otherwise up to the end (a span item: up to where its fade-out starts),
        at least 8 px. Repaints; never hides the view. */
    void updateBounds() override;

    /** The model is being destroyed: the process-wide hover view goes with it. */
    void itemDeleted() override;

    /** Marks the item: a translucent box in the item's colour with its name. */
    void paint (juce::Graphics&) override;
    void resized() override {}
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }

    /** Hands the press, in its lane's coordinates, to the lane (edit cursor), as a
        press on the lane itself would be. */
    void mouseDown (const juce::MouseEvent&) override;

    /** A left-button drag raises the timeline's item-drag flag, so that the track
        area does not lasso over an item being dragged. */
    void mouseDrag (const juce::MouseEvent&) override;

    /** The item's model; null once it has gone. */
    ContentBase* getModel() const noexcept { return model; }

    /** Detaches the view from its model's `view` link (the model keeps no pointer). */
    void releaseModel();

protected:
    ContentBase* model = nullptr;
    juce::WeakReference<Timeline> timeline;

private:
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

private:
    bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }
};

/** Hover view of a note (kind 1). */
class NoteContent : public KeyPassingContentGui
{
public:
    using KeyPassingContentGui::KeyPassingContentGui;
};

/** Hover view of a trigger item (kind 7). */
class TriggerContent : public KeyPassingContentGui
{
public:
    using KeyPassingContentGui::KeyPassingContentGui;
};

/** Hover view of a video-switcher shot (kind 10). */
class CameraContent : public KeyPassingContentGui
{
public:
    using KeyPassingContentGui::KeyPassingContentGui;
};

//==============================================================================
/** The one hover view of the program, owned here; null when none is shown. */
extern ContentGui* hoveredContentGui;

/** Removes the hover view: clears its item's link, empties `hoveredContentGui`,
    deletes the view and repaints the item's lane. Nothing when none is shown. */
void removeHoveredContentGui();
