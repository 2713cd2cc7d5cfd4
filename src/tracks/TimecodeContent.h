#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/ItemLtcGenerator.h"
#include "tracks/ContentComponent.h"
#include "tracks/TimecodeContentDisplay.h"

#include <atomic>

//==============================================================================
/**
    A timecode item (`timecodeContentNode`): a span of a timecode lane during which
    the lane sends timecode, starting from `timecodeStart` at the item's start and
    running with the play position. The item follows its lane's frame rate.

    The item is its own view and shows its running timecode in a small display.
    It owns its LTC generator (filled by the LTC thread, drained by the audio
    callback); the event thread sends its Art-Net and MIDI timecode from the same
    item times.

    Message thread for the tree and the view. The real-time threads read the times,
    `fpsIndex` and `timecodeStartSeconds`, and the event thread and locates store the
    display fields; all of those are atomic.
*/
class TimecodeContent : public ContentComponent,
                        public juce::KeyListener,
                        public juce::Value::Listener
{
public:
    /** Replays the item's properties and binds the rate and timecode start. */
    TimecodeContent (TimelineTrack* track, Timeline& timeline, juce::ValueTree item);
    ~TimecodeContent() override;

    //==============================================================================
    bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void recomputeSeconds() override;
    void valueChanged (juce::Value&) override;
    /** Binds the rate to the lane node's `fpsType` and the timecode start to the
        item's `timecodeStart`, applies both, then refreshes the display from the
        playhead. */
    void bindValues() override;
    bool hasMedia() const override { return true; }
    double getContentLengthSeconds() const override { return contentEndSeconds.load(); }
    double getContentEndSeconds() const override { return contentEndSeconds.load(); }
    void fitDurationToMedia() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    /** The frame number of a time of `ms` milliseconds at frame-rate index `fpsIndex`:
        floor((ms + 1) × 0.001 × fps) for 24, 25 and 30 (a boundary counts one
        millisecond early); at drop-frame the first label shown for the real frame
        floor(ms × 0.001 × 29.97…). Shared by the outputs and the display. */
    static std::int64_t frameAtMilliseconds (int fpsIndex, double ms) noexcept;

    /** The first time after `ms` at which frameAtMilliseconds() changes: a whole
        frame boundary (one millisecond early at 24, 25 and 30). */
    static double nextFrameMilliseconds (int fpsIndex, double ms) noexcept;

    /** Nominal labels per second by frame-rate index: 24, 25, 30, 30 (30 above 3). */
    static int nominalRate (int fpsIndex) noexcept { return framesPerSecond (fpsIndex); }

    /** Any thread: shows the frame the item is at for a playhead position (before the
        item its timecode start, after it the start plus its duration). */
    void refreshDisplayFromPosition (double playheadSeconds) noexcept;

    /** Event thread: shows a frame the lane has just sent for this item. */
    void showFrame (int frame) noexcept;

    //==============================================================================
    // LTC (see ItemLtcGenerator for the thread roles)

    /** LTC thread: tops the ring up at device rate `sampleRate`. */
    int generateLtc (double sampleRate) noexcept;

    /** Audio thread: the edit's restart request, taken (cleared) when raised. */
    bool takeRestartRequest() noexcept { return restartRequested.exchange (false); }

    /** Audio thread: starts the LTC again from the play position. */
    void restartLtc (double playPosition) noexcept { ltc.restart (playPosition); }

    /** Audio thread: moves min(n, ready) samples into channel 0 of dest (the rest of
        dest is left as it was) and returns how many. */
    int readLtcSamples (juce::AudioBuffer<float>& dest, int n) noexcept;

    ItemLtcGenerator ltc;

    //==============================================================================
    juce::Value fpsValue, timecodeStartValue;
    std::atomic<int> fpsIndex { 0 };
    std::atomic<bool> dropFrame { false };
    /** `timecodeStart`, taken only when 0 ≤ value < 86400. */
    std::atomic<double> timecodeStartSeconds { 0.0 };
    std::atomic<int> displayedFrame { 0 };
    TimecodeContentDisplay display;

private:
    void updateDurationSeconds();

    JUCE_DECLARE_NON_COPYABLE (TimecodeContent)
};
