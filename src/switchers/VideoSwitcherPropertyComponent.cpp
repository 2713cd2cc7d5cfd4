/*
 * Lets a camera track choose its output and input destination on the configured switcher. The
 * model name in the first configuration node decides which M/Es and aux outputs are offered, and
 * each change of it refills both menus. Selections go straight into the track node as codes, one
 * less than the menu's item ids.
 */
#include "switchers/VideoSwitcherPropertyComponent.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "switchers/SwitcherModels.h"
#include "switchers/VideoSwitcherSettings.h"

VideoSwitcherPropertyComponent::VideoSwitcherPropertyComponent (juce::ValueTree cameraTrackNode)
    : juce::PropertyComponent ("VideoSwitcher", 75), trackNode (std::move (cameraTrackNode))
{
    if (globalVideoSwitcherSettings != nullptr)
        configurationNode = globalVideoSwitcherSettings->node.getChildWithName (IDs::videoSwitcherConfiguration);

    // The first fill uses the same path as later model changes. Without settings the node is
    // invalid, the call returns at once and both menus stay empty.
    valueTreePropertyChanged (configurationNode, IDs::videoSwitcherType);
    addAndMakeVisible (outputSelector);
    addAndMakeVisible (inputSelector);
    configurationNode.addListener (this);
}

VideoSwitcherPropertyComponent::~VideoSwitcherPropertyComponent()
{
    // JUCE ties a listener to the ValueTree object it was added to, so it must be removed through
    // this same member.
    configurationNode.removeListener (this);
}

void VideoSwitcherPropertyComponent::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree != configurationNode || property != IDs::videoSwitcherType || ! tree.isValid())
        return;

    int meCount = 0, auxCount = 0;
    // An unknown model leaves the menus as they are.
    if (findSwitcherCounts (tree[IDs::videoSwitcherType].toString(), meCount, auxCount))
        fillMeCombobox ((juce::uint8) meCount, (juce::uint8) auxCount);
}

// Item ids are codes plus one: "Inactive" is id 1 and code 0, "M/E 2" id 3 and code 2, "Aux 3" id
// 103 and code 102. The M/E count must stay below 100, or M/E 100 would share id 101 with Aux 1.
void VideoSwitcherPropertyComponent::fillMeCombobox (juce::uint8 meCount, juce::uint8 auxCount)
{
    for (auto [selector, key] : { std::pair { &outputSelector, IDs::VideoSwitcherMe }, std::pair { &inputSelector, IDs::VideoSwitcherInputMe } })
    {
        // Detached so that the old callback writes nothing while the menu is rebuilt.
        selector->onChange = nullptr;
        selector->clear (juce::sendNotificationAsync);
        selector->addItem ("Inactive", 1);
        selector->addSeparator();

        for (int n = 1; n <= meCount; ++n)
            selector->addItem ("M/E " + juce::String (n), n + 1);

        if (auxCount > 0)
        {
            selector->addSeparator();
            for (int n = 1; n <= auxCount; ++n)
                selector->addItem ("Aux " + juce::String (n), 100 + n);
        }

        const int stored = (int) trackNode.getProperty (key, 0);
        // With two M/Es, a stored 3 looks for id 4, finds none and falls back to "Inactive".
        const bool offered = selector->indexOfItemId (stored + 1) >= 0;
        selector->setSelectedId (offered ? stored + 1 : 1, juce::sendNotificationAsync);

        // The asynchronous notification arrives after this: a code not offered becomes 0.
        // (Captured by copy: clang before 16 cannot capture structured bindings.)
        selector->onChange = [this, box = selector, id = key] { trackNode.setProperty (id, box->getSelectedId() - 1, nullptr); };
    }
}

// Replaces the base class's painting, so the property's own name is not drawn.
void VideoSwitcherPropertyComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour (juce::Colours::white);
    g.drawText ("Output", 30, 0, w / 2 - 40, h / 2, juce::Justification::centredLeft, true);
    g.drawText ("Input", 30, h / 2, w / 2 - 40, h / 2, juce::Justification::centredLeft, true);
    g.setColour (juce::Colour (0x1a646464));
    g.fillRect (0, h / 2, w, h / 2);
}

void VideoSwitcherPropertyComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    outputSelector.setBounds (w / 2, 0, w / 2 - 30, h / 2);
    inputSelector.setBounds (w / 2, h / 2, w / 2 - 30, h / 2);
}
