/*
 * Edits a colour in place: the picker and this component refer to the same juce::Value, so OK has
 * nothing left to write and merely closes. Cancel writes back the text saved at construction, and
 * Add stores the current colour in the presets tree through the undo manager. All three buttons
 * end in dismiss().
 */
#include "ui/AddColorPresetComponent.h"

#include "model/Identifiers.h"
#include "ui/ColourText.h"

AddColorPresetComponent::AddColorPresetComponent (juce::Value colourValue, juce::ValueTree presets, juce::UndoManager* um)
    : addButton ("Add"),
      colorPicker (colourValue),
      cancelButton ("Cancel"),
      okButton ("OK"),
      presetsTree (std::move (presets)),
      undoManager (um)
{
    // Shares the caller's value source instead of copying it; previousColor must be read after
    // this, as value is empty until then.
    value.referTo (colourValue);
    previousColor = value.toString();

    addButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    cancelButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    okButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);

    addButton.onClick = [this] { addPreset(); };
    okButton.onClick = [this] { dismiss(); };
    cancelButton.onClick = [this]
    {
        colorPicker.stopWriting(); // a pick still on its way would land after the reset
        value = previousColor;
        dismiss();
    };

    addAndMakeVisible (colorPicker);
    addAndMakeVisible (addButton);
    addAndMakeVisible (okButton);
    addAndMakeVisible (cancelButton);
    setSize (defaultWidth, defaultHeight);
}

AddColorPresetComponent::~AddColorPresetComponent() = default;

void AddColorPresetComponent::paint (juce::Graphics&) {}

void AddColorPresetComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // 42 is two side margins of 20 plus two gaps of 1. At width 300 each button is 86 wide,
    // starting at 20, 107 and 194 and ending at 280.
    const auto b = (w - 42) / 3;

    colorPicker.setBounds (0, 0, w, h - 50);
    addButton.setBounds (20, h - 40, b, 30);
    okButton.setBounds (addButton.getRight() + 1, h - 40, b, 30);
    cancelButton.setBounds (okButton.getRight() + 1, h - 40, b, 30);
}

void AddColorPresetComponent::addPreset()
{
    // Presets are matched by colour, not by text: the defaults are stored as "#ff..."
    // while picks are written as "ff...", and both must meet as one preset.
    if (presetsTree.isValid())
    {
        const auto colour = zor::colourFromValue (value.getValue());
        juce::ValueTree existing;

        for (const auto& preset : presetsTree)
            if (preset.hasType (IDs::colorPreset) && zor::colourFromValue (preset[IDs::color]) == colour)
            {
                existing = preset;
                break;
            }

        if (existing.isValid())
        {
            // Adding a known colour again moves its preset to the end, keeping its stored text, so
            // no duplicate appears.
            presetsTree.moveChild (presetsTree.indexOf (existing), presetsTree.getNumChildren() - 1, undoManager);
        }
        else
        {
            juce::ValueTree preset (IDs::colorPreset);
            // No undo manager here: the node is not in the tree yet, and undoing the append below
            // removes it whole.
            preset.setProperty (IDs::color, value.toString(), nullptr);
            presetsTree.appendChild (preset, undoManager);
        }
    }

    dismiss();
}

void AddColorPresetComponent::dismiss()
{
    // The box closes asynchronously, so the button handler that led here can still finish. Outside
    // a call-out nothing happens.
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}
