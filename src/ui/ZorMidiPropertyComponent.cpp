/*
 * Lists the names of the MIDI output nodes found from the project's root and writes the chosen
 * name to the Value. An output added or removed calls rebuildList, which empties the box, fills it
 * again and ends in showValue to restore the stored name. A choice goes the other way, through
 * onChange. The outputs node is looked up once, in the constructor.
 */
#include "ui/ZorMidiPropertyComponent.h"

#include "model/Identifiers.h"

ZorMidiPropertyComponent::ZorMidiPropertyComponent (const juce::String& propertyName, juce::Value valueToEdit,
                                                    juce::ValueTree projectNode, bool isHighlighted)
    : juce::PropertyComponent ("MIDI", 35), highlighted (isHighlighted)
{
    outputsTree = projectNode.getRoot()
                      .getChildWithName (IDs::settingsNode)
                      .getChildWithName (IDs::midiSettings)
                      .getChildWithName (IDs::midiOutputs);

    nameLabel.setText (propertyName, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (nameLabel);

    value.referTo (valueToEdit);
    comboBox.onChange = [this] { value = comboBox.getText(); };
    addAndMakeVisible (comboBox);
    comboBox.setTextWhenNothingSelected ("No output selected");
    comboBox.setTextWhenNoChoicesAvailable ("No outputs available");

    rebuildList (outputsTree);
    outputsTree.addListener (this);
    // Needed when the project has no outputs node: rebuildList then returns before it reaches
    // showValue.
    showValue();
    comboBox.setJustificationType (juce::Justification::centredLeft);
}

ZorMidiPropertyComponent::~ZorMidiPropertyComponent()
{
    outputsTree.removeListener (this);
}

void ZorMidiPropertyComponent::showValue()
{
    comboBox.setText (value.toString(), juce::sendNotificationAsync);
}

void ZorMidiPropertyComponent::rebuildList (const juce::ValueTree& parent)
{
    // Changes deeper in the tree reach the listener too, with another parent; only the outputs
    // node's own children make up the list.
    if (parent != outputsTree || ! outputsTree.isValid())
        return;

    // The notice must be asynchronous: onChange writes the box's text to the Value, and a call
    // made here would store an empty name. By the time it runs, showValue has put the stored one
    // back.
    comboBox.clear (juce::sendNotificationAsync);

    for (int i = 0; i < outputsTree.getNumChildren(); ++i)
        comboBox.addItem (outputsTree.getChild (i)[IDs::name].toString(), i + 1);

    showValue();
}

void ZorMidiPropertyComponent::valueChanged (juce::Value& changed)
{
    // The row is not registered on its Value; only a Value of the same source counts.
    if (changed.refersToSameSourceAs (value))
        showValue();
}

void ZorMidiPropertyComponent::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    rebuildList (parent);
}

void ZorMidiPropertyComponent::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)
{
    rebuildList (parent);
}

void ZorMidiPropertyComponent::paint (juce::Graphics& g)
{
    if (highlighted)
        g.fillAll (juce::Colour (0x1a646464));
}

void ZorMidiPropertyComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    nameLabel.setBounds (20, 0, (int) (w * 0.5 - 20), h);
    comboBox.setBounds ((int) (w * 0.5 + 25), 0, (int) (w * 0.5 - 25), h);
}
