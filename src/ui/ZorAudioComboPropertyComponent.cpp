/*
 * Offers the names of the active audio outputs in a combo box and stores the chosen name, as text,
 * in the edited Value. Choices flow from the box to the Value through onChange, and outside
 * changes flow back through showValue(). Adding or removing an output rebuilds the list and shows
 * the stored name again.
 */
#include "ui/ZorAudioComboPropertyComponent.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"

ZorAudioComboPropertyComponent::ZorAudioComboPropertyComponent (const juce::String& propertyName,
                                                                juce::Value valueToEdit, bool isHighlighted)
    : juce::PropertyComponent (propertyName, 35), highlighted (isHighlighted)
{
    nameLabel.setText (propertyName, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (nameLabel);

    outputsTree = globalActiveAudioOptions.getChildWithName (IDs::activeAudioOutputs);
    // Listeners belong to this ValueTree object, not to the shared data, so the tree is kept as a
    // member.
    outputsTree.addListener (this);
    rebuildList (outputsTree);
    addAndMakeVisible (comboBox);

    value.referTo (valueToEdit);
    value.addListener (this);
    comboBox.onChange = [this] { value = comboBox.getText(); };
    showValue();
    comboBox.setJustificationType (juce::Justification::centredLeft);
}

ZorAudioComboPropertyComponent::~ZorAudioComboPropertyComponent()
{
    value.removeListener (this);
    outputsTree.removeListener (this);
}

void ZorAudioComboPropertyComponent::showValue()
{
    // A name that matches no item is still displayed, so a stored output that is absent from the
    // list stays visible.
    comboBox.setText (value.toString(), juce::sendNotificationAsync);
}

void ZorAudioComboPropertyComponent::rebuildList (const juce::ValueTree& parent)
{
    // Only the list itself counts: a renamed or deeper child does not rebuild it.
    if (parent != outputsTree || ! outputsTree.isValid())
        return;

    // The notification is delayed so that showValue() restores the text first; an immediate one
    // could write a blank choice into the Value.
    comboBox.clear (juce::sendNotificationAsync);

    // Item ids start at 1 because the combo box reserves 0 for no selection.
    for (int i = 0; i < outputsTree.getNumChildren(); ++i)
        comboBox.addItem (outputsTree.getChild (i)[IDs::name].toString(), i + 1);

    showValue();
}

void ZorAudioComboPropertyComponent::valueChanged (juce::Value&)
{
    showValue();
}

void ZorAudioComboPropertyComponent::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    rebuildList (parent);
}

void ZorAudioComboPropertyComponent::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)
{
    rebuildList (parent);
}

void ZorAudioComboPropertyComponent::paint (juce::Graphics& g)
{
    if (highlighted)
        g.fillAll (juce::Colour (0x1a646464));
}

void ZorAudioComboPropertyComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // At width 400 the label spans 20 to 200 and the box 225 to 400.
    nameLabel.setBounds (20, 0, (int) (w * 0.5 - 20), h);
    comboBox.setBounds ((int) (w * 0.5 + 25), 0, (int) (w * 0.5 - 25), h);
}
