/*
 * Shows one set as a colour bar joined to a name button, both filled from the set's tree node. The
 * constructor loads the name and colour through the same callback that later handles changes, so
 * there is one path for both. A click passes the set's index to the callback supplied by the
 * creator.
 */
#include "timeline/ZorSetListItemPropertyComponent.h"

#include "engine/PlayedSet.h"
#include "model/Identifiers.h"
#include "ui/ColourText.h"
#include "ui/WarningColours.h"

ZorSetListItemPropertyComponent::ZorSetListItemPropertyComponent (juce::ValueTree set,
                                                                  std::function<void (int setIndex)> showSet)
    : juce::PropertyComponent ("set", 40), masterSetTree (std::move (set))
{
    addAndMakeVisible (nameButton);
    nameButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff23232d));
    // The index is read at click time, so a set renumbered after construction still reports its
    // current index.
    nameButton.onClick = [this, show = std::move (showSet)]
    {
        if (show)
            show ((int) masterSetTree[IDs::setIndex]);
    };
    nameButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);

    // Listeners hear only of later changes, so the initial name and colour are pulled in by hand.
    valueTreePropertyChanged (masterSetTree, IDs::name);
    valueTreePropertyChanged (masterSetTree, IDs::color);
    masterSetTree.addListener (this);
}

ZorSetListItemPropertyComponent::~ZorSetListItemPropertyComponent()
{
    masterSetTree.removeListener (this);
}

// Nothing to do: changes arrive through the tree listener.
void ZorSetListItemPropertyComponent::refresh() {}

// The tree argument is ignored because a listener also hears of changes in child nodes; values are
// reread from the set's own node, so a child's name cannot end up on the button.
void ZorSetListItemPropertyComponent::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == IDs::name)
    {
        const auto name = masterSetTree[IDs::name].toString();

        if (name != nameButton.getButtonText())
        {
            nameButton.setButtonText (name);
            nameButton.repaint();
        }
    }
    else if (property == IDs::color)
    {
        barColor = zor::colourFromValue (masterSetTree[IDs::color]);

        // Only the viewed set's button takes on the set colour, mixed halfway with dark grey.
        if ((int) masterSetTree[IDs::setIndex] == (int) viewedSetIndex.load())
            nameButton.setColour (juce::TextButton::buttonColourId,
                                  barColor.interpolatedWith (juce::Colour (0xff1e1e1e), 0.5f));

        repaint();
    }
}

void ZorSetListItemPropertyComponent::setMarked (bool shouldBeMarked)
{
    if (marked == shouldBeMarked)
        return;

    marked = shouldBeMarked;

    if (marked)
    {
        nameButton.setColour (juce::TextButton::textColourOffId, setStartWarningColour);
        nameButton.setColour (juce::TextButton::textColourOnId, setStartWarningColour);
    }
    else
    {
        // Dropping the override, rather than storing a normal colour, returns the button to its
        // default text colour.
        nameButton.removeColour (juce::TextButton::textColourOffId);
        nameButton.removeColour (juce::TextButton::textColourOnId);
    }

    nameButton.repaint();
}

void ZorSetListItemPropertyComponent::paint (juce::Graphics& g)
{
    g.setColour (barColor);
    g.fillRect (5, 0, 20, getHeight() - 5);
}

void ZorSetListItemPropertyComponent::resized()
{
    // Starts at 25, where the bar ends; a row 200 wide and 40 high gives a button 170 by 35,
    // leaving 5 pixels free on the right and below.
    nameButton.setBounds (25, 0, getWidth() - 30, getHeight() - 5);
}
