#pragma once

#include "sync/TransportDisplayText.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainTimeline;
class Timeline;

//==============================================================================
/**
    A position display of the transport bar. Mode 1 shows the project timecode
    (HH:MM:SS:FF at the project frame rate, moved onto the show's timecode by the
    played set); mode 0 the clock time of the position (HH:MM:SS.mmm).

    It takes the keyboard focus on a click: Ctrl+C copies the playhead as timecode to
    the system clipboard, Ctrl+V moves the playhead to a time pasted from it (taking
    the transport back to the own clock). Message thread only.
*/
class TimecodeTransportDisplay : public juce::Component,
                                 public juce::Value::Listener
{
public:
    /** 1: project timecode; 0: clock time. Binds and listens to the shared position
        and, in mode 1, to the project's `fpsType`. */
    explicit TimecodeTransportDisplay (int mode);
    ~TimecodeTransportDisplay() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }
    void valueChanged (juce::Value&) override;

    /** Refers to the shared position in seconds. */
    juce::Value positionValue;
    /** Refers to `fpsType` of the project settings (without undo). */
    juce::Value fpsValue;

    /** Mode 1: shows the position again when the played set, or its place on the show's
        timecode, changed since it was last shown (the position itself may not have
        moved). The transport bar calls it from its timer. */
    void followPlayedSet();

    /** Mode 1: the project frame rate as shown beside the timecode ("25 fps", "29.97 DF"). */
    juce::String getRateText() const;

    /** The main timeline whose sets place the timecode, whose playhead a copy reads and
        a paste moves (the shell hands it in once it is built; null: none). */
    void setMainTimeline (Timeline* mainTimeline);

    int getMode() const noexcept { return mode; }
    const TransportDisplayText::TimecodeColumns& getColumns() const noexcept { return columns; }

private:
    /** Repaints the columns whose text changed: in the same turn, so that a frame
        whose position the display clock set is drawn with that frame. */
    void showPosition();
    /** The played set and its offset to the show's timecode, as last shown. */
    int shownSet = -1;
    double shownSetOffset = 0.0;
    /** Seconds from the viewed set's own time to the show's timecode (mode 1 only; 0
        without a main timeline or when the set slot is not in use). */
    double viewedSetOffset() const;
    MainTimeline* getMainTimeline() const noexcept;

    juce::WeakReference<Timeline> mainTimelineView;

    TransportDisplayText::TimecodeColumns columns;
    const juce::uint8 mode;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimecodeTransportDisplay)
};
