#pragma once

#include "ui/ZorColorButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Edits a colour held as colour text in a juce::Value: a 6 px strip in the
    current colour, then a grid of round swatches. The first swatch (plus sign)
    opens the call-out that picks a colour and keeps it as a preset; each further
    swatch is one of the project's colour presets (`globalColorPresets`), the last
    preset first. A click chooses the swatch's colour; a right click deletes its
    preset while at least 7 presets exist. Presets are added and deleted through the
    undo manager handed in (the project's; null: without undo).

    Presets, swatches and the value are matched by the colour their texts read as,
    never by the texts, so "#ff9722ab" and "ff9722ab" are one colour. Works with no
    project open (invalid presets node, null undo manager). Message thread only.
*/
class ZorColorPropertyComponent : public juce::Button::Listener,
                                  public juce::PropertyComponent,
                                  private juce::Value::Listener,
                                  private juce::ValueTree::Listener
{
public:
    ZorColorPropertyComponent (juce::Value colour, juce::UndoManager* undoManager);
    ~ZorColorPropertyComponent() override;

    void buttonClicked (juce::Button*) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override;

    /** The swatches of the presets, in grid order (the last preset first). */
    const juce::OwnedArray<ZorColorButton>& getPresetButtons() const noexcept { return presetButtons; }
    ZorColorButton& getAddButton() noexcept { return colorButton; }
    juce::Colour getCurrentColour() const noexcept { return currentColor; }

    /** Presets needed before a right click deletes one. */
    static constexpr int minimumPresetsForDeletion = 7;

private:
    void valueChanged (juce::Value&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override;

    void markSelection (juce::Colour);
    void openCallOut();
    /** Grid position of the swatch of the preset at `childIndex` of the presets node. */
    int swatchPositionFor (int childIndex) const;
    int findSwatch (juce::Colour, int preferredPosition) const;

    juce::OwnedArray<ZorColorButton> presetButtons;
    juce::ValueTree presetsTree;
    juce::UndoManager* undoManager;
    ZorColorButton colorButton;
    juce::Value value;
    juce::Colour currentColor;
    int swatchSize = 30;
    int swatchGap = 10;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorColorPropertyComponent)
};
