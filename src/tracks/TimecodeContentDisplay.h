#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/DisplayPoll.h"

#include <atomic>

//==============================================================================
/**
    The running timecode inside a timecode item: "HH:MM:SS.FF" of the frame the
    item last sent or was located to.

    The event thread and locates store `frameNumber`, `frameRate` and raise
    `refreshPending`; at the next vertical blank the display repaints when the
    frame or rate differ from what it painted last. The vertical blanks are watched
    while the transport plays and after wakeRefresh(), which a locate on the message
    thread calls. Painting is message thread.
*/
class TimecodeContentDisplay : public juce::Component,
                               private DisplayPoll::Client
{
public:
    /** `transport` is the transport state of the timeline the display shows in (0
        playing, 1 stopped), read on the message thread as it polls. */
    explicit TimecodeContentDisplay (const std::atomic<int>& transport);
    TimecodeContentDisplay (const std::atomic<int>&&) = delete;

    /** "00:00:00.00" for a negative frame, else hours (mod 24), minutes, seconds and
        frames of the frame number counted at frameRate labels per second. */
    static juce::String formatFrame (int frameNumber, int frameRate);

    /** The text the display shows now. */
    juce::String getText() const { return formatFrame (frameNumber.load(), frameRate.load()); }

    void paint (juce::Graphics&) override;

    std::atomic<int> frameNumber { 0 };
    std::atomic<int> frameRate { 24 };
    std::atomic<bool> refreshPending { false };
    juce::Colour backgroundColour;

    /** Watches the vertical blanks again (message thread). */
    void wakeRefresh() { displayRefresh.wake(); }

    /** Vertical blanks that found a refresh pending, and the repaints they asked for. */
    int refreshesTaken = 0, repaintsAsked = 0;

    /** The frame the display painted last; -1 before its first paint (message thread). */
    int getPaintedFrame() const noexcept { return paintedFrame; }

private:
    /** True while it wants the next frames: it found a refresh pending, or the transport plays. */
    bool pollDisplay() override;

    int paintedFrame = -1, paintedRate = -1;
    const std::atomic<int>& transport;
    DisplayPoll displayRefresh { *this, DisplayPoll::frameMs, DisplayPoll::WhenIdle::sleep };

    JUCE_DECLARE_NON_COPYABLE (TimecodeContentDisplay)
};
