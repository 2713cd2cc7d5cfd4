#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/DisplayPoll.h"

#include <atomic>
#include <functional>

class MasterSets;

//==============================================================================
/**
    The note above the main timeline's lane headers that says which set plays while
    another one is viewed: "Playing: " and the played set's name, on the set's colour. Hidden
    while the viewed set is the played one (or the played slot holds no set). A
    click on it calls onShowPlayedSet with the played set's index.

    The played set changes on the audio thread and by remote control: the note
    looks at both indices ten times a second while the transport plays or the note
    changed, four times a second otherwise (at full rate at once after a play, a
    stop or a set asked to play). Message thread only.
*/
class PlayedSetNote : public juce::Component,
                      public juce::SettableTooltipClient,
                      private DisplayPoll::Client
{
public:
    /** `transport`: the shell's transport state (0 playing), read on the message thread. */
    PlayedSetNote (const MasterSets& sets, const std::atomic<int>& transport);
    PlayedSetNote (const MasterSets&, const std::atomic<int>&&) = delete;
    ~PlayedSetNote() override;

    /** Called with the played set's index when the note is clicked. */
    std::function<void (int)> onShowPlayedSet;

    /** The text shown (empty while hidden). */
    const juce::String& getText() const noexcept { return text; }
    /** The played set's colour, as the note is filled. */
    juce::Colour getSetColour() const noexcept { return colour; }

    /** Looks at the played and viewed set again at once; true when the note changed. */
    bool update();

    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }

private:
    bool pollDisplay() override;

    const MasterSets& sets;
    const std::atomic<int>& transport;
    DisplayPoll pollRate { *this, 100 };
    int playedSet = -1;
    juce::String text;
    juce::Colour colour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayedSetNote)
};
