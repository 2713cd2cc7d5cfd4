#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/DisplayPoll.h"

#include <cstdint>
#include <functional>

class TimecodeReceiver;
struct SyncSource;

//==============================================================================
/**
    Two lines on the sync panel that say what the chase follows and why: the source
    (kind and sender: the Art-Net sender's address and port, the MIDI or audio input)
    with its state ("waiting for pre-roll", "locked", "lost"), and below it whatever
    of the program's own timecode came back in and was left out, or an LTC input that
    runs with the program's own LTC output (an audio loop, which cannot be told apart
    from an outside source).

    Reads the receiver's published status ten times a second while timecode comes
    in or the text changes, four times a second otherwise. Message thread.
*/
class ChaseStatusView final : public juce::Component,
                              private DisplayPoll::Client
{
public:
    /** `inputNames` gives the MIDI input and the LTC audio input the panel has chosen. */
    ChaseStatusView (TimecodeReceiver& receiver, std::function<std::pair<juce::String, juce::String>()> inputNames);
    ~ChaseStatusView() override;

    void paint (juce::Graphics&) override;

    /** What the view shows now, line by line. */
    const juce::String& getSourceText() const noexcept  { return sourceText; }
    const juce::String& getNoticeText() const noexcept  { return noticeText; }

    /** Reads the receiver at `now` (the millisecond counter) and repaints on a
        change; true when the text changed. */
    bool update (std::uint32_t now);

    /** How many consecutive readings an LTC input must run with the own LTC output
        before the view says so. */
    static constexpr int ltcLoopReadings = 3;

private:
    bool pollDisplay() override;
    juce::String describe (const SyncSource& source, const char* state) const;

    TimecodeReceiver& receiver;
    std::function<std::pair<juce::String, juce::String>()> inputNames;
    juce::String sourceText, noticeText;
    int ltcLoopCount = 0;
    DisplayPoll pollRate { *this, 100 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChaseStatusView)
};
