#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Lies over the tempo lane on a time-based axis, where tempo points cannot be
    edited, and says so; it fades out once the pointer has been still or away for
    a second. Message thread only.
*/
class BpmPreventEdit : public juce::Component,
                       private juce::Timer
{
public:
    BpmPreventEdit() = default;
    ~BpmPreventEdit() override;

    static constexpr const char* text = "BPM cannot be ajusted in Timebased timeline view";

    /** Shows the overlay at once and restarts its hold. */
    void show();

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override { pointerInside = true; }
    void mouseExit (const juce::MouseEvent&) override { pointerInside = false; }
    void paint (juce::Graphics&) override;
    void resized() override {}

    bool pointerInside = false;
    juce::uint32 lastActivityMs = 0;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (BpmPreventEdit)
};
