/*
 * Provides what the trigger editors share: the moment chooser, the conditions menu, the delete and
 * copy buttons and the card they are painted on. The constructor completes the node and sets up
 * the controls; a derived constructor then calls `updateMomentList()` and `bindMoment()`, in that
 * order, and `createPlayButton()` if it offers a test send. From then on the selected moment and
 * the node follow each other, and `momentChanged()` adapts the conditions button. The state itself
 * stays in `triggerNode`.
 */
#include "triggers/ZorTriggerPropertyComponent.h"

#include "model/Identifiers.h"
#include "triggers/TriggerIcons.h"
#include "triggers/TriggerNode.h"
#include "ui/DialogService.h"

// Shared by all editors, so a trigger copied in one of them replaces what another had copied.
juce::ValueTree triggerClipboard;

namespace
{
constexpr juce::uint32 conditionsOnColour = 0xffc82d2d;
constexpr juce::uint32 headerColour = 0xff2d2d2d;
constexpr juce::uint32 jointColour = 0xff282828;

void setUpIconButton (ZorDrawableButton& button, const juce::Image& icon, juce::uint32 colour, int connectedEdges)
{
    TriggerIcons::setIcon (button, icon);
    button.setEdgeIndent (3);
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (colour));
    button.setConnectedEdges (connectedEdges);
}
} // namespace

ZorTriggerPropertyComponent::ZorTriggerPropertyComponent (juce::ValueTree singleTrigger, juce::UndoManager* um,
                                                          bool isShaded)
    : juce::PropertyComponent ("Trigger", 200), shaded (isShaded), undoManager (um)
{
    playShape.addTriangle (0.0f, 0.0f, 12.0f, 8.0f, 0.0f, 16.0f);

    if (singleTrigger.isValid())
    {
        // A node without a type becomes type 1, for which `updateMomentList()` offers the fade
        // moments. The null undo manager keeps this completion out of the undo history.
        if (! singleTrigger.hasProperty (IDs::triggerType))
            singleTrigger.setProperty (IDs::triggerType, 1, nullptr);

        TriggerNode::addMissingDefaults (singleTrigger);
    }

    triggerNode = singleTrigger;

    momentBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (jointColour));
    momentBox.onChange = [this] { momentChanged(); };
    addAndMakeVisible (momentBox);

    momentLabel.setText ("Trigger moment", juce::dontSendNotification);
    momentLabel.setFont (juce::Font (13.0f));
    momentLabel.setColour (juce::Label::textColourId, juce::Colour (0xff787878));
    addAndMakeVisible (momentLabel);

    setUpIconButton (conditionsButton, TriggerIcons::conditionsIcon(), headerColour, juce::Button::ConnectedOnLeft);
    updateConditionsColour();
    conditionsButton.onClick = [this] { showConditionsMenu(); };
    addAndMakeVisible (conditionsButton);

    setUpIconButton (deleteButton, TriggerIcons::deleteIcon(), headerColour,
                     juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnBottom);
    deleteButton.onClick = [this] { TriggerNode::remove (triggerNode, undoManager); };
    addAndMakeVisible (deleteButton);

    setUpIconButton (copyButton, TriggerIcons::copyIcon(), headerColour,
                     juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    copyButton.onClick = [this] { TriggerNode::copyToClipboard (triggerNode, triggerClipboard); };
    addAndMakeVisible (copyButton);
}

ZorTriggerPropertyComponent::~ZorTriggerPropertyComponent() = default;

//==============================================================================
void ZorTriggerPropertyComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();

    g.setColour (juce::Colour (0xff3c3c3c));
    g.fillRoundedRectangle (4.0f, 0.0f, w - 7.0f, (float) getHeight() - 12.0f, 7.0f);

    g.setColour (juce::Colour (0xff1e1e1e));
    g.drawLine (4.0f, 30.0f, w - 3.0f, 30.0f, 1.0f);

    juce::Path header;
    header.addRoundedRectangle (4.0f, 0.0f, w - 7.0f, 30.0f, 7.0f, 7.0f, true, true, false, false);
    g.setColour (juce::Colour (headerColour));
    g.fillPath (header);

    // Fills the seam between the moment box and the conditions button so that they look like one
    // control. At width 400 the box ends and the button starts at x 170, and the strip covers 160
    // to 180.
    const auto joint = conditionsButton.getBounds();
    g.setColour (juce::Colour (jointColour));
    g.fillRect (joint.getX() - 10, joint.getY(), 20, joint.getHeight());
}

void ZorTriggerPropertyComponent::resized()
{
    const int w = getWidth();

    // Stays null in editors that never call `createPlayButton()`.
    if (playButton != nullptr)
        playButton->setBounds (60, 7, 30, 16);

    conditionsButton.setBounds ((int) (w * 0.5 - 30.0), 123, 20, 30);
    copyButton.setBounds (w - 64, 0, 30, 30);
    deleteButton.setBounds (w - 33, 0, 30, 30);
}

void ZorTriggerPropertyComponent::layoutMoment()
{
    const int half = (int) (getWidth() * 0.5);
    momentBox.setBounds (10, 123, half - 40, 30);
    momentLabel.setBounds (10, 93, half - 40, 30);
}

void ZorTriggerPropertyComponent::paintTitle (juce::Graphics& g, const juce::String& title, juce::Colour colour) const
{
    g.setColour (colour);
    g.drawText (title, 20, 0, 100, 30, juce::Justification::centredLeft, true);
}

//==============================================================================
void ZorTriggerPropertyComponent::fillMomentList (bool withFades)
{
    // Read before the list is cleared: once `bindMoment()` has run, clearing sets the selection to
    // 0 and writes that into the node.
    const int moment = triggerNode[IDs::triggerMoment];

    momentBox.clear (juce::sendNotificationAsync);
    momentBox.addItem ("On start             ", 1);
    momentBox.addItem ("On end            ", 2);
    momentBox.addItem ("On fade-in complete", 3);
    momentBox.addItem ("On fade-out   ", 4);

    if (withFades)
    {
        momentBox.addSeparator();
        momentBox.addItem ("On value change", 5);
        momentBox.addItem ("During fade-in", 6);
        momentBox.addItem ("During fade-out", 7);
    }

    momentBox.addSeparator();
    momentBox.addItem ("On special trigger", 8);

    // A moment that this list does not offer falls back to "On start". With `withFades` false, a
    // stored 6 is not found and 1 is selected; if the box is bound, the node receives the 1 as
    // well.
    const bool listed = momentBox.indexOfItemId (moment) >= 0 && momentBox.isItemEnabled (moment);
    momentBox.setSelectedId (listed ? moment : 1, juce::sendNotificationAsync);
}

void ZorTriggerPropertyComponent::updateMomentList()
{
    fillMomentList ((int) triggerNode[IDs::triggerType] == 1);
}

// Makes the box's selection and the node's `triggerMoment` one value, changed through the undo
// manager. Call it after the first `updateMomentList()`, so that filling the list does not write
// to the node.
void ZorTriggerPropertyComponent::bindMoment()
{
    momentBox.getSelectedIdAsValue().referTo (triggerNode.getPropertyAsValue (IDs::triggerMoment, undoManager));
}

// The button takes its colours when it is constructed, so `playColour` has to be set before this
// call; a later change does not reach it.
void ZorTriggerPropertyComponent::createPlayButton (std::function<void()> onClick)
{
    playButton = std::make_unique<juce::ShapeButton> ("Play", playColour,
                                                      playColour.interpolatedWith (juce::Colours::white, 0.1f),
                                                      playColour.interpolatedWith (juce::Colours::black, 0.1f));
    playButton->setShape (playShape, true, true, true);
    playButton->setTooltip ("Execute trigger");
    playButton->onClick = std::move (onClick);
    addAndMakeVisible (*playButton);
}

//==============================================================================
void ZorTriggerPropertyComponent::momentChanged()
{
    // Id 8 is "On special trigger". The button is then disabled and blends into the strip beside
    // it, but the stored conditions are kept, and their colour returns with another moment.
    const bool special = momentBox.getSelectedId() == 8;
    conditionsButton.setEnabled (! special);

    if (special)
        conditionsButton.setColour (juce::TextButton::buttonColourId, juce::Colour (jointColour));
    else
        updateConditionsColour();
}

void ZorTriggerPropertyComponent::updateConditionsColour()
{
    const bool any = (int) triggerNode[IDs::triggerConditions] != 0;
    conditionsButton.setColour (juce::TextButton::buttonColourId, juce::Colour (any ? conditionsOnColour : headerColour));
}

void ZorTriggerPropertyComponent::showConditionsMenu()
{
    const int conditions = triggerNode[IDs::triggerConditions];

    juce::PopupMenu menu;
    menu.addItem (1, "Only if fade is present", true, (conditions & 2) != 0);
    menu.addItem (2, "Only if no fade is present", true, (conditions & 4) != 0);

    // The answer arrives after this method has returned, and the editor may be deleted by then;
    // the safe pointer turns null in that case. A result of 0 means the menu was closed without a
    // choice.
    juce::Component::SafePointer<ZorTriggerPropertyComponent> self (this);

    DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options().withTargetComponent (&momentBox),
                                                [self] (int result)
    {
        if (self == nullptr || result <= 0)
            return;

        // Read again, because the node may have changed while the menu was open.
        const int now = self->triggerNode[IDs::triggerConditions];
        const int bit = result == 1 ? 2 : 4;
        const int other = result == 1 ? 4 : 2;
        // Choosing a ticked item clears its bit; choosing the other one sets its bit and clears
        // the first, as the two exclude each other. From 2, the second item gives (2 | 4) & ~2 =
        // 4, and choosing it again gives 0. Other bits are left as they are.
        const int updated = (now & bit) != 0 ? (now & ~bit) : ((now | bit) & ~other);

        self->triggerNode.setProperty (IDs::triggerConditions, updated, self->undoManager);
        self->updateConditionsColour();
        self->repaint();
    });
}
