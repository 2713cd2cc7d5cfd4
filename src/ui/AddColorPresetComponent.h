#pragma once

#include "ui/ZorColorPicker.h"
#include "ui/ZorTextButton.h"

//==============================================================================
/**
    The call-out of the colour row: a colour picker that edits the row's colour
    live, and "Add" (keep the colour as a project preset), "OK" and "Cancel" (put
    back the colour the call-out opened with).

    Works without a project: with no valid presets node "Add" only closes.
    Message thread only.
*/
class AddColorPresetComponent : public juce::Component
{
public:
    /** `presets` is the `colorPresets` node (may be invalid); edits go through `undoManager`. */
    AddColorPresetComponent (juce::Value colourValue, juce::ValueTree presets, juce::UndoManager* undoManager);
    ~AddColorPresetComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int defaultWidth = 300;
    static constexpr int defaultHeight = 450;

    ZorTextButton addButton;
    zor::ColorPicker colorPicker;

private:
    void addPreset();
    void dismiss();

    juce::Value value;

public:
    ZorTextButton cancelButton;
    ZorTextButton okButton;

private:
    juce::String previousColor;
    juce::ValueTree presetsTree;
    juce::UndoManager* undoManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AddColorPresetComponent)
};
