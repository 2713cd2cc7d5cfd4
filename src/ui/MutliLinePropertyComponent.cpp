/*
 * Edits a multi-line string in a property row whose height follows the text. Typing only measures
 * the row again and lays out the enclosing panel; the value is written when the editor loses
 * focus, which Escape brings about by giving the focus away.
 */
#include "ui/MutliLinePropertyComponent.h"

MutliLinePropertyComponent::MutliLinePropertyComponent (juce::String name, juce::Value v, int highlight, bool)
    : juce::PropertyComponent (name, minimumHeight),
      highlighted ((juce::uint8) ((juce::uint8) highlight == 1 ? 1 : 0))
{
    editor.setMultiLine (true, true);
    editor.setJustification (juce::Justification::topLeft);
    editor.setTextToShowWhenEmpty (name, juce::Colour (0xff808080));
    editor.onTextChange = [this] { updateHeight(); };
    editor.onEscapeKey = [this] { giveAwayKeyboardFocus(); };
    editor.onFocusLost = [this] { value = editor.getText(); };
    addAndMakeVisible (editor);
    value.referTo (v);
    // Sent with notification, so the initial text is measured through onTextChange as well.
    editor.setText (value.toString(), true);
}

MutliLinePropertyComponent::~MutliLinePropertyComponent() = default;

void MutliLinePropertyComponent::refresh() {}

void MutliLinePropertyComponent::paint (juce::Graphics& g)
{
    if (highlighted != 0)
        g.fillAll (juce::Colour (0x1a646464));
}

void MutliLinePropertyComponent::resized()
{
    editor.setBounds (7, 7, getWidth() - 14, getHeight() - 14);
}

int MutliLinePropertyComponent::heightForText (int textHeight, float lineHeight)
{
    // One spare line and 10 px are added: 60 px of text in 15 px lines counts as 5 lines and gives
    // 85 px.
    const auto lines = (int) ((float) textHeight / lineHeight + 1.0f);
    auto height = (int) ((float) lines * lineHeight + 10.0f);
    height = juce::jmin (height, maximumHeight);
    return height < minimumHeight + 1 ? minimumHeight : height;
}

void MutliLinePropertyComponent::updateHeight()
{
    preferredHeight = heightForText (editor.getTextHeight(), editor.getFont().getHeight());

    // Only the nearest enclosing panel is laid out.
    for (auto* p = getParentComponent(); p != nullptr; p = p->getParentComponent())
        if (auto* panel = dynamic_cast<juce::PropertyPanel*> (p))
        {
            panel->resized();
            break;
        }
}
