/*
 * Builds the trigger log view and links its filter toggles to the log. A click changes a property
 * of the settings node, the node's listener callback copies that property into the matching ring
 * flag, and the appenders' filter works from there. Changes made to the node elsewhere take the
 * same path and also move the buttons. The constructor first completes the node, then binds the
 * buttons, then passes on the current values and only then starts listening.
 */
#include "timeline/TriggerLogComponentVp.h"

#include "model/Identifiers.h"

namespace
{
// One filter property and the value it takes when the node lacks it.
struct FilterFlag
{
    juce::Identifier property;
    bool defaultValue;
};

const FilterFlag filterFlags[] = { { IDs::logOsc, true }, { IDs::logMidi, false },
                                   { IDs::logInput, true }, { IDs::logOutput, true } };
} // namespace

// `viewport` is declared before `list` in the class, so it is already built when the list receives
// its reference.
TriggerLogComponentVp::TriggerLogComponentVp (TriggerLog& log, const std::atomic<int>& transport, juce::ValueTree settings)
    : list (log, viewport, transport), logSettings (std::move (settings))
{
    // Reads with the default and writes back as a bool, so all four properties exist before the
    // buttons are bound to them.
    for (const auto& flag : filterFlags)
        logSettings.setProperty (flag.property, (bool) logSettings.getProperty (flag.property, flag.defaultValue), nullptr);

    // false: the viewport must not delete the list, which is a member of this class.
    viewport.setViewedComponent (&list, false);
    addAndMakeVisible (viewport);

    using B = juce::Button;
    struct Setup
    {
        ZorTextButton& button;
        juce::Identifier property;
        int edges;
        juce::uint32 colour, onColour;
    };

    const Setup toggles[] = { { oscButton, IDs::logOsc, B::ConnectedOnRight, 0x335d2ba4, 0xff5d2ba4 },
                              { midiButton, IDs::logMidi, B::ConnectedOnLeft, 0x33b97c38, 0xffb97c38 },
                              { inButton, IDs::logInput, B::ConnectedOnRight, 0x33345e62, 0xff345e62 },
                              { outButton, IDs::logOutput, B::ConnectedOnLeft, 0x33345e62, 0xff345e62 } };

    clearButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x80343741));
    clearButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff343741));
    clearButton.onClick = [this] { list.clear(); };
    addAndMakeVisible (clearButton);

    for (const auto& t : toggles)
    {
        t.button.setClickingTogglesState (true);
        // Ties the button to the property in both directions; the null undo manager keeps clicks
        // out of the undo history.
        t.button.getToggleStateValue().referTo (logSettings.getPropertyAsValue (t.property, nullptr));
        t.button.setConnectedEdges (t.edges);
        t.button.setColour (juce::TextButton::buttonColourId, juce::Colour (t.colour));
        t.button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (t.onColour));
        addAndMakeVisible (t.button);
    }

    // The listener is not attached yet, so the ring has heard nothing of the values so far; each
    // is passed on by hand once.
    for (int i = 0; i < logSettings.getNumProperties(); ++i)
        valueTreePropertyChanged (logSettings, logSettings.getPropertyName (i));

    logSettings.addListener (this);
}

TriggerLogComponentVp::~TriggerLogComponentVp()
{
    logSettings.removeListener (this);
}

void TriggerLogComponentVp::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A ValueTree listener also hears changes in child nodes; only the settings node itself
    // counts.
    if (tree != logSettings)
        return;

    auto& ring = list.log.ring;
    const bool on = (bool) tree.getProperty (property);

    if (property == IDs::logOsc)
        ring.logOsc = on;
    else if (property == IDs::logMidi)
        ring.logMidi = on;
    else if (property == IDs::logInput)
        ring.logInput = on;
    else if (property == IDs::logOutput)
        ring.logOutput = on;
}

void TriggerLogComponentVp::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0b0b0e));

    // Leaves 7 px on the left and 12 px on the right: 7 + (width - 19) = width - 12.
    const juce::Rectangle<float> header (7.0f, 10.0f, (float) (getWidth() - 19), 50.0f);
    g.setColour (juce::Colour (0xff101216));
    g.fillRoundedRectangle (header, 8.0f);
    g.setColour (juce::Colour (0xff16161a));
    g.drawRoundedRectangle (header, 8.0f, 1.0f);

    const auto y = (float) (viewport.getY() - 5);
    g.drawLine ((float) viewport.getX(), y, (float) (viewport.getX() + viewport.getWidth() - 10), y);
}

void TriggerLogComponentVp::resized()
{
    // The top 70 px belong to the header and its buttons; a view shorter than that gets a viewport
    // of height 0 instead of a negative one.
    viewport.setBounds (0, 70, getWidth(), juce::jmax (0, getHeight() - 70));
    // Only the width follows the view here. The height depends on the entries and stays as
    // TriggerLogComponent::takeChanges set it.
    list.setBounds (list.getX(), list.getY(), viewport.getWidth(), list.getHeight());

    clearButton.setBounds (getWidth() - 80, 20, 60, 30);
    oscButton.setBounds (15, 20, 49, 30);
    midiButton.setBounds (65, 20, 50, 30);
    inButton.setBounds (125, 20, 39, 30);
    outButton.setBounds (165, 20, 40, 30);
}
