#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

//==============================================================================
/**
    A number field of the MIDI trigger editor: an editable number (one click opens
    it, digits only) with "<" and ">" step buttons that wrap around the range. Typed
    numbers are clamped into the range. Message thread only.
*/
class IntLabel : public juce::Component,
                 private juce::Value::Listener
{
public:
    /** Edits `value` (referred to, not copied) within minimum..maximum. */
    IntLabel (juce::Value value, int minimum, int maximum);
    ~IntLabel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Label numberLabel;
    std::unique_ptr<juce::TextButton> upButton, downButton;

private:
    void valueChanged (juce::Value&) override;
    void store (int v);

    int minimum, maximum;
    juce::Value value;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IntLabel)
};
