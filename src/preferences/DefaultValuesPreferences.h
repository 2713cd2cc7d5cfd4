#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The "Default values" page: the length of a new note and of a new trigger
    made without one, as a number and a unit ("quarter notes" or "seconds").
    Edits the `TrackTypeDefaults` node of the project's `projectSettings`
    (without undo) and is the one writer of `defaultNoteDuration` and
    `defaultTriggerDuration`, which it fills when built and keeps in step
    through its tree listener. Message thread only.
*/
class DefaultValuesPreferences : public juce::Component,
                                 private juce::ValueTree::Listener
{
public:
    /** Uses the process-wide `projectSettings` handle, which must be set up first. */
    DefaultValuesPreferences();
    ~DefaultValuesPreferences() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Copies a changed unit or length into its record; lengths are taken within 0.01..100. */
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    /** The shortest and longest default length, in either unit. */
    static constexpr float minimumLength = 0.01f, maximumLength = 100.0f;

    juce::ValueTree defaultsNode;
    juce::Label noteValueField, triggerValueField;
    juce::ComboBox noteUnitBox, triggerUnitBox;

private:
    void setUpKind (const juce::Identifier& type, juce::Label& field, juce::ComboBox& box);

    JUCE_DECLARE_NON_COPYABLE (DefaultValuesPreferences)
};
