/*
 * Fills a combo box with a built-in list or the caller's texts and ties the choice to the owner's
 * Value in one of two ways. For click sounds the Value holds the entry's text: onChange writes a
 * choice, and a change of the Value comes back through valueChanged. For the other lists the box's
 * own selected-id Value refers to the owner's, so no handler here runs and the member value stays
 * unbound.
 */
#include "ui/ZorComboPropertyComponent.h"

#include "ui/ZorPropertyComponent.h"

ZorComboPropertyComponent::ZorComboPropertyComponent (const juce::String& propertyName, juce::Value valueToEdit,
                                                      ComboBoxTypes type, bool isHighlighted)
    : juce::PropertyComponent (propertyName, 35)
{
    highlighted = isHighlighted;
    // Registered before referTo, which calls the listeners when it rebinds: that call is what
    // brings the stored click sound into the box.
    value.addListener (this);

    nameLabel.setText (propertyName, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (nameLabel);

    if (type == ComboBoxTypes::clickSound)
    {
        // Shows the stored text before the list exists; no item is marked until the Value changes.
        value.referTo (valueToEdit);
        addItemsOf (type);
        // The write comes back through valueChanged, and the round ends there because selecting
        // the entry already selected sends no further change.
        comboBox.onChange = [this] { value = comboBox.getText(); };
    }
    else
    {
        // The list comes first: on binding, the box looks up the text of the bound id, and adding
        // the item later would not bring it into view.
        addItemsOf (type);
        comboBox.getSelectedIdAsValue().referTo (valueToEdit);
    }

    comboBox.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (comboBox);
}

ZorComboPropertyComponent::ZorComboPropertyComponent (const juce::String& propertyName, juce::Value valueToEdit,
                                                      const std::vector<juce::String>& items, bool isHighlighted)
    : juce::PropertyComponent (propertyName, 35)
{
    highlighted = isHighlighted;

    nameLabel.setText (propertyName, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (nameLabel);

    // Counts from 1 because ComboBox keeps 0 for no selection, so the third text gets id 3.
    int id = 1;

    for (const auto& item : items)
        comboBox.addItem (item, id++);

    addAndMakeVisible (comboBox);
    comboBox.getSelectedIdAsValue().referTo (valueToEdit);
}

ZorComboPropertyComponent::~ZorComboPropertyComponent()
{
    value.removeListener (this);
}

juce::File ZorComboPropertyComponent::getClickSampleFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Quelvo/Samples/Click");
}

void ZorComboPropertyComponent::addItemsOf (ComboBoxTypes type)
{
    switch (type)
    {
        case ComboBoxTypes::frameRate:
            comboBox.addItemList ({ "24 FPS", "25 FPS", "29.97 FPS DF", "30 FPS" }, 1);
            break;

        case ComboBoxTypes::clickSound:
        {
            comboBox.addItem ("Quelvo beat tick", 1);
            comboBox.addItem ("Quelvo bar tick", 2);

            const auto folder = getClickSampleFolder();
            const auto samples = folder.isDirectory() ? folder.findChildFiles (juce::File::findFiles, true, "*.wav")
                                                      : juce::Array<juce::File>();

            if (! samples.isEmpty())
            {
                comboBox.addSeparator();
                // The ids carry on after the ticks, so two samples get 3 and 4. They depend on the
                // files found, but the Value stores only the text.
                int id = 3;

                for (const auto& file : samples)
                    comboBox.addItem (file.getFileName(), id++);
            }
            break;
        }

        case ComboBoxTypes::status:
            comboBox.addItemList ({ "To do", "In progress", "Done", "N/A" }, 1);
            break;

        case ComboBoxTypes::trackChannel:
            comboBox.addItem ("Track channel 1", 1);
            comboBox.addItem ("Track channel 2", 2);
            comboBox.addSeparator();
            comboBox.addItem ("Unused", -1);
            break;

        case ComboBoxTypes::rotation:
            comboBox.addItemList ({ "0 degrees", "90 degrees CW", "180 degrees CW", "270 degrees CW" }, 1);
            break;
    }
}

void ZorComboPropertyComponent::valueChanged (juce::Value& changed)
{
    // A text that matches no entry, such as the name of a sample no longer in the folder, is still
    // shown, with nothing selected.
    comboBox.setText (changed.toString(), juce::sendNotificationAsync);
}

void ZorComboPropertyComponent::paint (juce::Graphics& g)
{
    if (highlighted)
        g.fillAll (juce::Colour (propertyRowHighlightColour));
}

void ZorComboPropertyComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    nameLabel.setBounds (20, 0, (int) (w * 0.5 - 20), h);
    // Reaches 2 px past the row's right edge, as the inspector's layout was drawn.
    comboBox.setBounds ((int) (w * 0.5 + 25), 0, (int) (w * 0.5 - 23), h);
}
