#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Shows a tick count (480 per quarter note) as quarter notes with a reduced
    fraction: 720 ticks read "1 1/2 qn". Zero and negative counts show nothing.
    Follows its value for its whole life. Message thread only.
*/
class QuarterNoteLabel : public juce::Component,
                         private juce::Value::Listener
{
public:
    explicit QuarterNoteLabel (juce::Value ticks);
    ~QuarterNoteLabel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The text shown for a tick count. */
    static juce::String formatTicks (int ticks);

    juce::Label textLabel;
    juce::Value ticksValue;

    static constexpr int ticksPerQuarterNote = 480;

private:
    void valueChanged (juce::Value&) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuarterNoteLabel)
};
