#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/DisplayPoll.h"
#include "ui/ZorDrawableButton.h"
#include "ui/ZorPanRotarySlider.h"
#include "ui/ZorSlider.h"
#include "ui/ZorTextButton.h"

#include <atomic>
#include <memory>

class LaneView;
class TimelineTrack;

//==============================================================================
/**
    The header shown left of a lane: colour, name, kind icon and, by lane kind,
    volume, pan, mute, solo, trigger blocking or the fold button of a group.
    Each control is bound to one property of the track node. The strip resizes
    the lane from its bottom edge, moves the track node by dragging, selects the
    lane on a click and offers the track's context menu.

    Message thread only, except `repaintPending`, which any thread may raise to
    get one repaint at the next display refresh while the transport plays; raised
    on the message thread while stopped, wakeDisplayRefresh() follows.
*/
class TrackStrip : public juce::Component,
                   public juce::ValueTree::Listener,
                   private DisplayPoll::Client
{
public:
    explicit TrackStrip (TimelineTrack* owner);
    ~TrackStrip() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { followLaneEdit(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { followLaneEdit(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

    /** Height of the zone at the bottom edge where a press resizes the lane. */
    static constexpr int resizeZone = 12;

    TimelineTrack* ownerTrack;
    LaneView* ownerView; // the view the lane sat in when the strip was made; null without one
    juce::ValueTree trackNode;
    juce::Label nameLabel;
    std::unique_ptr<ZorTextButton> muteButton, soloButton, triggerBlockButton;
    std::unique_ptr<ZorSlider> volumeSlider;
    std::unique_ptr<ZorPanRotarySlider> panKnob;
    std::unique_ptr<ZorDrawableButton> foldButton;
    juce::Image kindIcon;
    juce::Image foldImages[2];
    bool stereoOutput = false;
    int blockPosition = 0;  // 0 first, 1 last, 2 middle, 3 the only lane of the top block
    int nestingDepth = 0;   // the strip column indents 20 pixels per level
    int downHeight = 100;
    int downY = 0;
    bool dragging = false;
    bool resizeHover = false;
    std::atomic<bool> repaintPending { false };

    /** The previous (or next) sibling that counts as this lane's neighbour for the
        outline: same pinning, not restricted to another set. Invalid when none. */
    juce::ValueTree findNeighbourTrack (bool next) const;

    /** The shape drawn around the strip, with its left corners curved as the
        neighbours ask. */
    juce::Path getOutline() const;

    /** Moves the track node for a drag whose pointer is at y in the tracks view. */
    void moveTrackForDragY (int y);

    /** The display refresh: one repaint when `repaintPending` was raised, of the
        running timecode only on a timecode lane. True while the strip wants the
        next display refreshes: it repainted, or the transport plays a timecode lane. */
    bool refreshForDisplay();

    /** Attaches the display refresh again: after raising `repaintPending` on the
        message thread while the transport is stopped. Message thread. */
    void wakeDisplayRefresh() { displayRefresh.wake(); }

    /** True while the display clock polls the strip. */
    bool isDisplayRefreshAttached() const noexcept { return displayRefresh.isPolled(); }

    /** A timecode lane's row follows an edit of the lane (its items, outputs, rate)
        at the next display refresh. */
    void followLaneEdit();

    /** Where a timecode lane's strip draws its running timecode: the box at
        (5, 24, 80, 20) and the text at (10, 28, 80, 20). */
    static inline const juce::Rectangle<int> timecodeArea { 5, 24, 85, 24 };

    /** The volume slider's meter takes the lane's output level now, repainting only
        the part of the meter that changes (nothing for a lane without a meter). The
        strip itself is not repainted: a moving meter costs its own columns only. */
    void showMeterLevel();

    /** "hh:mm:ss.ff" of a frame count at a frame-rate index (24, 25, 30, 30 fps). */
    static juce::String timecodeText (int frames, int fpsIndex);

    /** A timecode lane's second row as the strip shows it now: "no timecode item"
        while an output is on and the played set gives the lane nothing to send,
        otherwise the running timecode (when there is one) and the lane's rate, as
        "01:00:00.12 25 fps". Empty on other lanes. */
    juce::String getTimecodeRowText() const;
    static constexpr const char* noTimecodeItemText = "no timecode item";

    /** The context-menu actions. */
    void deleteTrack();
    void duplicateTrack();
    void setPinned (bool pinned);

private:
    /** What a timecode lane's row last showed (refresh or paint). */
    bool shownLacksItem = false;
    int shownFpsIndex = 0;
    juce::Rectangle<int> timecodeRowArea() const;

    bool isSpecialLane() const;
    bool isStereoCapable() const;
    void applyStereoConnections();
    /** The context menu; the add-track entries place a new track after this one,
        with `yInTrackArea` as its `trackY` where the kind takes one. */
    void showContextMenu (int yInTrackArea);
    /** The quick editor of the track node, for when the inspector is not at hand. */
    void openQuickEditor (const juce::MouseEvent&);

    juce::Value muteValue, soloValue, blockValue, foldValue, volumeValue, panValue, nameValue;
    bool pollDisplay() override { return refreshForDisplay(); }

    DisplayPoll displayRefresh { *this, DisplayPoll::frameMs, DisplayPoll::WhenIdle::sleep };
    bool mouseIsDown = false;

    JUCE_DECLARE_NON_COPYABLE (TrackStrip)
};
