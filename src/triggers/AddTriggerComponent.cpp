/*
 * Swaps the add-trigger row between two states and turns clicks into edits of the owner's trigger
 * list. The row starts with "Add trigger" and "Paste"; the first hides both and shows the strip of
 * kinds, whose close button brings them back. The strip does not know the row, so the row sets
 * that button's onClick itself.
 */
#include "triggers/AddTriggerComponent.h"

#include "triggers/TriggerIcons.h"
#include "triggers/TriggerNode.h"
#include "triggers/ZorTriggerPropertyComponent.h"

TriggerTypeButtons::TriggerTypeButtons (juce::ValueTree triggersNode, juce::UndoManager* um)
    : ownerList (triggersNode), undoManager (um)
{
    TriggerIcons::setIcon (closeButton, TriggerIcons::deleteIcon());
    closeButton.setEdgeIndent (3);
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff3c3c3c));
    closeButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    addAndMakeVisible (closeButton);

    midiButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    oscButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    specialButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);

    midiButton.onClick = [this] { addTrigger (1); };
    oscButton.onClick = [this] { addTrigger (2); };
    specialButton.onClick = [this] { addTrigger (3); };

    for (auto* b : { &midiButton, &oscButton, &specialButton })
        addAndMakeVisible (*b);
}

TriggerTypeButtons::~TriggerTypeButtons() = default;

void TriggerTypeButtons::addTrigger (int triggerType)
{
    // An invalid list has nowhere to put a node, so the click then does nothing.
    if (ownerList.isValid())
        TriggerNode::append (ownerList, TriggerNode::create (triggerType), undoManager);
}

void TriggerTypeButtons::resized()
{
    // Leaves about 30 pixels for the close button. At width 300 the kinds are 89 wide, at 0, 90
    // and 180, and the close button gets 270 to 300, including what the integer division drops.
    const int a = (getWidth() - 30) / 3 - 1;
    const int h = getHeight();

    midiButton.setBounds (0, 0, a, h);
    oscButton.setBounds (midiButton.getRight() + 1, 0, a, h);
    specialButton.setBounds (oscButton.getRight() + 1, 0, a, h);
    closeButton.setBounds (specialButton.getRight() + 1, 0, getWidth() - specialButton.getRight() - 1, h);
}

//==============================================================================
AddTriggerComponent::AddTriggerComponent (juce::ValueTree triggersNode, juce::UndoManager* um, bool isShaded)
    : juce::PropertyComponent ("New trigger", 45), typeButtons (triggersNode, um), shaded (isShaded),
      ownerList (triggersNode)
{
    // Added hidden, because the strip takes the same place as the two buttons.
    addChildComponent (typeButtons);

    addButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    addButton.onClick = [this]
    {
        addButton.setVisible (false);
        pasteButton.setVisible (false);
        typeButtons.setVisible (true);
    };
    addAndMakeVisible (addButton);

    pasteButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    pasteButton.onClick = [this]
    {
        if (ownerList.isValid())
            TriggerNode::pasteFromClipboard (triggerClipboard, ownerList);
    };
    addAndMakeVisible (pasteButton);

    typeButtons.closeButton.onClick = [this]
    {
        typeButtons.setVisible (false);
        addButton.setVisible (true);
        pasteButton.setVisible (true);
    };
}

AddTriggerComponent::~AddTriggerComponent() = default;

void AddTriggerComponent::resized()
{
    // At width 307, w is 300: "Add trigger" covers 4 to 214 and "Paste" 215 to 304, which is also
    // the strip's right edge.
    const int w = getWidth() - 7;
    addButton.setBounds (4, 0, (int) (w * 0.7), 35);
    pasteButton.setBounds ((int) (w * 0.7 + 5), 0, (int) (w * 0.3 - 1), 35);
    typeButtons.setBounds (4, 0, w, 35);
}
