/*
 * Adds one chooser to the shared trigger editor and binds it straight to the node's
 * `specialTriggerType`, so no handler is needed to store a choice. Moment, conditions and deletion
 * work through the base class; only layout and painting are adapted here.
 */
#include "triggers/ZorSpecialTriggerPropertyComponent.h"

#include "model/Identifiers.h"

ZorSpecialTriggerPropertyComponent::ZorSpecialTriggerPropertyComponent (juce::ValueTree singleTrigger,
                                                                        juce::UndoManager* um)
    : ZorTriggerPropertyComponent (singleTrigger, um, false)
{
    setPreferredHeight (175);

    specialTypeBox.addItem ("Next track special", 1);
    specialTypeBox.addItem ("Previous track special", 2);
    // Bound after the items are added, because the box looks up the text for the stored id as soon
    // as it takes the value over.
    specialTypeBox.getSelectedIdAsValue().referTo (triggerNode.getPropertyAsValue (IDs::specialTriggerType, nullptr));
    specialTypeBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff282828));
    specialTypeBox.setTextWhenNothingSelected ("Select special trigger type");
    addAndMakeVisible (specialTypeBox);

    updateMomentList();
    bindMoment();
}

ZorSpecialTriggerPropertyComponent::~ZorSpecialTriggerPropertyComponent() = default;

void ZorSpecialTriggerPropertyComponent::paint (juce::Graphics& g)
{
    ZorTriggerPropertyComponent::paint (g);
    paintTitle (g, "Special", juce::Colour (0xff89efa0));

    g.setFont (13.0f);
    g.setColour (juce::Colour (0xff787878));
    const auto b = specialTypeBox.getBounds();
    g.drawText ("Special trigger type", b.getX() + 5, b.getY() - 30, b.getWidth(), 30, juce::Justification::centredLeft);

    const auto joint = conditionsButton.getBounds();
    g.setColour (juce::Colour (0xff282828));
    g.fillRect (joint.getX() - 10, joint.getY(), 20, joint.getHeight());
}

// Does not call the base version, which is what leaves `copyButton` without a size. Changes to the
// shared positions there must be repeated here.
void ZorSpecialTriggerPropertyComponent::resized()
{
    const int w = getWidth();
    const int half = (int) (w * 0.5);

    specialTypeBox.setBounds (10, 63, w - 30, 30);
    momentBox.setBounds (10, 123, half - 40, 30);
    momentLabel.setBounds (10, 93, half - 40, 30);
    deleteButton.setBounds (w - 33, 0, 30, 30);
    conditionsButton.setBounds ((int) (w * 0.5 - 30.0), 123, 20, 30);
}
