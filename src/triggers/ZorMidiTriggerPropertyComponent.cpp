/*
 * Edits one MIDI trigger by binding its controls to the properties of the trigger node, so edits
 * go through the undo manager and outside changes show up here. Changes of kind or moment arrive
 * in valueTreePropertyChanged(), which retitles, shows, hides or moves the number fields. Changes
 * to the list of MIDI outputs rebuild the output box. The constructor builds the controls before
 * it listens to the nodes, then replays the stored properties through the same callback to reach
 * the matching initial state.
 */
#include "triggers/ZorMidiTriggerPropertyComponent.h"

#include "model/Identifiers.h"
#include "triggers/TriggerTestSend.h"

namespace
{
const juce::StringArray kindNames { "Note On", "Note Off", "Program Change", "Control Change", "Channel Pressure" };

void setUpCaption (juce::Label& label, const juce::String& text, juce::Component& parent)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (13.0f));
    label.setColour (juce::Label::textColourId, juce::Colour (0xff787878));
    parent.addAndMakeVisible (label);
}
} // namespace

ZorMidiTriggerPropertyComponent::ZorMidiTriggerPropertyComponent (juce::ValueTree singleTrigger, juce::UndoManager* um,
                                                                  bool isShaded)
    : ZorTriggerPropertyComponent (singleTrigger, um, isShaded)
{
    setPreferredHeight (235);
    playColour = juce::Colour (0xffcda170);
    createPlayButton ([this] { executeTrigger(); });

    // Found from the root of the trigger's tree, so the trigger must already be attached when the
    // editor is built. Otherwise this node is invalid and the output list stays empty.
    outputsNode = triggerNode.getRoot().getChildWithName (IDs::settingsNode)
                      .getChildWithName (IDs::midiSettings).getChildWithName (IDs::midiOutputs);

    setUpCaption (outputCaption, "MIDI output", *this);
    outputBox.setTextWhenNothingSelected ("Select output");
    outputBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff282828));
    // The output is stored by name, not by item id, since the ids follow the order of the list.
    outputBox.onChange = [this]
    {
        triggerNode.setProperty (IDs::midiName, outputBox.getText(), undoManager);
    };
    addAndMakeVisible (outputBox);

    setUpCaption (channelCaption, "Channel", *this);
    // Item ids equal the channel numbers because the selected id itself is bound to `midiChannel`;
    // a combo box reserves id 0 for no selection.
    for (int c = 1; c <= 16; ++c)
        channelBox.addItem ("Channel " + juce::String (c), c);
    channelBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff282828));
    channelBox.getSelectedIdAsValue().referTo (triggerNode.getPropertyAsValue (IDs::midiChannel, undoManager));
    addAndMakeVisible (channelBox);

    setUpCaption (typeCaption, "Trigger type", *this);
    setUpCaption (numberTitle, {}, *this);

    // Ids start at 1 so that they match the kinds 1 to 5 in valueTreePropertyChanged() and
    // TriggerTestSend::midiMessageOf(). Reordering `kindNames` would change the meaning of stored
    // triggers.
    typeBox.addItemList (kindNames, 1);
    typeBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff282828));
    typeBox.getSelectedIdAsValue().referTo (triggerNode.getPropertyAsValue (IDs::midiTriggerType, undoManager));
    addAndMakeVisible (typeBox);

    numberField = std::make_unique<IntLabel> (triggerNode.getPropertyAsValue (IDs::midiTriggerProperty1, undoManager, false), 0, 127);
    valueField = std::make_unique<IntLabel> (triggerNode.getPropertyAsValue (IDs::midiTriggerProperty2, undoManager, false), 0, 127);
    endValueField = std::make_unique<IntLabel> (triggerNode.getPropertyAsValue (IDs::midiTriggerEndValue, undoManager, false), 0, 127);

    for (auto* field : { numberField.get(), valueField.get(), endValueField.get() })
        addAndMakeVisible (*field);

    updateMomentList();
    bindMoment();

    // Registered after the fields exist, because the callbacks dereference them.
    triggerNode.addListener (this);
    outputsNode.addListener (this);

    // Replays the stored properties as if they had just changed, which sets the titles and hides
    // the fields this kind and moment do not use.
    for (int i = 0; i < triggerNode.getNumProperties(); ++i)
    {
        const auto property = triggerNode.getPropertyName (i);
        valueTreePropertyChanged (triggerNode, property);
    }

    refillOutputs();
}

ZorMidiTriggerPropertyComponent::~ZorMidiTriggerPropertyComponent()
{
    // JUCE keeps listeners per ValueTree object, so they are removed through the same members they
    // were added to.
    triggerNode.removeListener (this);
    outputsNode.removeListener (this);
}

//==============================================================================
bool ZorMidiTriggerPropertyComponent::fadingMoment() const
{
    // Moments 5 to 7 use an end value besides the normal one; a missing moment reads as 0 and does
    // not.
    const int moment = triggerNode[IDs::triggerMoment];
    return moment >= 5 && moment <= 7;
}

void ZorMidiTriggerPropertyComponent::updateEndValueVisibility()
{
    const int kind = triggerNode[IDs::midiTriggerType];
    // Kinds 3 and 5 send a single data byte, so they have no second value to fade.
    endValueField->setVisible (fadingMoment() && kind != 3 && kind != 5);
    // The value captions are painted, not labels, and depend on which fields are visible.
    repaint();
}

void ZorMidiTriggerPropertyComponent::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Called for both listened nodes and their descendants; only the trigger's own properties
    // matter here.
    if (tree != triggerNode)
        return;

    if (property == IDs::triggerMoment)
    {
        // The value and end value fields swap columns with the moment, so they are placed anew
        // before the repaint that draws their captions.
        resized();
        updateEndValueVisibility();
        return;
    }

    if (property != IDs::midiTriggerType)
        return;

    switch ((int) triggerNode[IDs::midiTriggerType])
    {
        case 1:
        case 2:
            numberTitle.setText ("Note", juce::dontSendNotification);
            valueTitle = "Velocity";
            valueField->setVisible (true);
            break;
        case 3:
            numberTitle.setText ("Program", juce::dontSendNotification);
            // `valueTitle` can keep its old text, as paint() skips it while the value field is
            // hidden.
            valueField->setVisible (false);
            break;
        case 4:
            numberTitle.setText ("Control", juce::dontSendNotification);
            valueTitle = "Value";
            valueField->setVisible (true);
            break;
        case 5:
            numberTitle.setText ("Pressure", juce::dontSendNotification);
            valueField->setVisible (false);
            break;
        default:
            // An unknown kind leaves titles and visibility as they were.
            return;
    }

    updateEndValueVisibility();
}

void ZorMidiTriggerPropertyComponent::updateMomentList()
{
    fillMomentList (true);
}

void ZorMidiTriggerPropertyComponent::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    // Also reached for children added deeper down or under the trigger node, which do not affect
    // the list.
    if (parent == outputsNode)
        refillOutputs();
}

void ZorMidiTriggerPropertyComponent::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)
{
    if (parent == outputsNode)
        refillOutputs();
}

void ZorMidiTriggerPropertyComponent::refillOutputs()
{
    // The notification must be asynchronous: a synchronous one would run onChange with an empty
    // text and erase `midiName` before it is read below. By the time the delayed call comes, the
    // box shows the stored name again and the write changes nothing.
    outputBox.clear (juce::sendNotificationAsync);

    for (int i = 0; i < outputsNode.getNumChildren(); ++i)
    {
        const auto name = outputsNode.getChild (i)[IDs::name].toString();

        // Unnamed outputs are skipped but still use up an id, so ids can have gaps.
        if (name.isNotEmpty())
            outputBox.addItem (name, i + 1);
    }

    // A stored name missing from the list is still displayed, so a trigger keeps its output while
    // that output is absent.
    outputBox.setText (triggerNode[IDs::midiName].toString(), juce::sendNotificationAsync);
}

void ZorMidiTriggerPropertyComponent::executeTrigger()
{
    // Sends what the node holds, not what the controls display.
    TriggerTestSend::sendMidi (triggerNode);
}

//==============================================================================
void ZorMidiTriggerPropertyComponent::resized()
{
    ZorTriggerPropertyComponent::resized();

    const int half = (int) (getWidth() * 0.5);
    // Three equal columns with 10 px before, 10 px between and 20 px after them: a width of 350
    // gives f = 100 and columns at 10, 120 and 230.
    const int f = (getWidth() - 50) / 3;
    const bool fading = fadingMoment();

    outputBox.setBounds (10, 63, half - 20, 30);
    channelBox.setBounds (half, 63, half - 20, 30);
    layoutMoment();
    typeBox.setBounds (half, 123, half - 20, 30);
    numberField->setBounds (10, 183, f, 30);
    // While fading, the end value takes the middle column and the value the right one: at width
    // 350, x = 120 and 230. Otherwise the value sits in the middle, next to the number.
    valueField->setBounds (fading ? 2 * f + 30 : f + 20, 183, f, 30);
    endValueField->setBounds (fading ? f + 20 : 2 * f + 30, 183, f, 30);

    // Captions derive from the bounds of their controls, so those must be set first.
    outputCaption.setBounds (outputBox.getBounds().translated (0, -30));
    channelCaption.setBounds (channelBox.getBounds().translated (0, -30));
    typeCaption.setBounds (typeBox.getBounds().translated (0, -30));
    numberTitle.setBounds (numberField->getBounds().translated (0, -30));
}

void ZorMidiTriggerPropertyComponent::paint (juce::Graphics& g)
{
    ZorTriggerPropertyComponent::paint (g);
    paintTitle (g, "MIDI", playColour);

    g.setFont (13.0f);
    g.setColour (juce::Colour (0xff787878));

    // With the value field hidden the kind is 3 or 5, which hides the end value too, leaving no
    // caption to draw.
    if (! valueField->isVisible())
        return;

    if (endValueField->isVisible())
    {
        // Goes by the actual positions, so "From" stands over the left field whichever one that
        // is. In the fading layout it is the end value: with 0 there and 127 in the value field,
        // the row reads from 0 to 127.
        const bool valueLeft = valueField->getX() < endValueField->getX();
        const auto left = valueLeft ? valueField->getBounds() : endValueField->getBounds();
        const auto right = valueLeft ? endValueField->getBounds() : valueField->getBounds();
        g.drawText ("From", left.getX() + 5, left.getY() - 30, left.getWidth(), 30, juce::Justification::centredLeft);
        g.drawText ("To", right.getX() + 5, right.getY() - 30, right.getWidth(), 30, juce::Justification::centredLeft);
    }
    else
    {
        const auto b = valueField->getBounds();
        g.drawText (valueTitle, b.getX() + 3, b.getY() - 30, b.getWidth(), 30, juce::Justification::centredLeft);
    }
}
