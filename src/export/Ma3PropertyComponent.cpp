/*
 * A property row that edits the MA3 node of a track. The node's parent decides the layout: a
 * region track shows the action type alone, other tracks also the datapool and the sequence. The
 * controls are bound directly to the node's properties, so an edit is stored without a separate
 * apply step. The node must already sit under its track when the component is made, as the height
 * and the controls are chosen then.
 */
#include "export/Ma3PropertyComponent.h"

#include "export/ExportVocabulary.h"

#include "model/Identifiers.h"

namespace
{
constexpr juce::uint32 captionColour = 0xffffffff;
constexpr juce::uint32 bandColour = 0x1a646464;
constexpr juce::uint32 dividerColour = 0x33646464;
constexpr juce::uint32 trackNameColour = 0xff808080;
constexpr juce::uint32 customNameColour = 0xffd3d3d3;

bool parentIs (const juce::ValueTree& node, const juce::Identifier& type)
{
    return node.getParent().hasType (type);
}
} // namespace

//==============================================================================
Ma3PropertyComponent::Ma3PropertyComponent (juce::ValueTree ma3Node)
    : juce::PropertyComponent ("MA3", parentIs (ma3Node, IDs::regionTrackNode) ? regionHeight : fullHeight),
      node (ma3Node)
{
    if (! isRegionRow())
    {
        setUpTextLabel (datapoolLabel);
        // Bound without an undo manager, so edits here are not recorded for undo.
        datapoolLabel.getTextValue().referTo (node.getPropertyAsValue (IDs::datapool, nullptr));
        addAndMakeVisible (datapoolLabel);

        setUpTextLabel (sequenceLabel);
        addAndMakeVisible (sequenceLabel);

        // The ids are what the node stores. The export reads 1 as "use the track's name".
        sequenceModeBox.addItem ("Track name", 1);
        sequenceModeBox.addItem ("Custom", 2);
        sequenceModeBox.getSelectedIdAsValue().referTo (node.getPropertyAsValue (IDs::trackNameAsSequence, nullptr));
        sequenceModeBox.onChange = [this] { sequenceModeChanged(); };
        addAndMakeVisible (sequenceModeBox);
    }

    const auto parent = node.getParent();

    const bool region = parent.hasType (IDs::regionTrackNode);
    const bool note = parent.hasType (IDs::noteTrackNode);
    const bool trigger = parent.hasType (IDs::triggerTrackNode);

    for (auto& type : ma3ActionTypes())
    {
        if ((region && type.forRegions) || (note && type.forNotes) || (trigger && type.forTriggers))
        {
            // No separator before the first entry, even if its type starts a group.
            if (type.startsGroup && actionBox.getNumItems() > 0)
                actionBox.addSeparator();

            // The item id is the action type itself, so the bound property selects the matching
            // entry.
            actionBox.addItem (type.text, type.actionType);
        }
    }

    actionBox.getSelectedIdAsValue().referTo (node.getPropertyAsValue (IDs::actionType, nullptr));
    addAndMakeVisible (actionBox);

    // The box's own notification of the bound mode comes later, posted; the label is
    // set up now so the row never shows an unbound sequence label.
    if (! isRegionRow())
        sequenceModeChanged();
}

// Passing true discards text that was typed but not yet confirmed.
Ma3PropertyComponent::~Ma3PropertyComponent()
{
    // An open editor of a label is closed while its label still exists.
    datapoolLabel.hideEditor (true);
    sequenceLabel.hideEditor (true);
}

bool Ma3PropertyComponent::isRegionRow() const
{
    return parentIs (node, IDs::regionTrackNode);
}

void Ma3PropertyComponent::setUpTextLabel (juce::Label& label)
{
    // One click opens the editor, and losing the focus keeps the typed text.
    label.setEditable (true, false, false);
    label.setMinimumHorizontalScale (1.0f);
    label.onEditorShow = [&label]
    {
        if (auto* editor = label.getCurrentTextEditor())
            editor->setJustification (juce::Justification::centredLeft);
    };
}

// Shows the track's name in italics and read-only, or the node's own sequence text for editing. It
// runs once at construction and again on each change of the mode.
void Ma3PropertyComponent::sequenceModeChanged()
{
    const bool trackName = sequenceModeBox.getSelectedId() == 1;
    const juce::Font font (12.0f, trackName ? juce::Font::italic : juce::Font::plain);

    sequenceLabel.setEditable (! trackName, false, false);

    if (sequenceLabel.getFont() != font)
        sequenceLabel.setFont (font);

    sequenceLabel.setColour (juce::Label::textColourId, juce::Colour (trackName ? trackNameColour : customNameColour));

    // Rebinding leaves the node's sequence text untouched while the track's name is shown, so it
    // returns when the mode goes back to custom.
    if (trackName)
        sequenceLabel.getTextValue().referTo (node.getParent().getPropertyAsValue (IDs::name, nullptr));
    else
        sequenceLabel.getTextValue().referTo (node.getPropertyAsValue (IDs::sequence, nullptr));
}

//==============================================================================
void Ma3PropertyComponent::resized()
{
    const auto w = getWidth();
    const auto half = w / 2;

    if (isRegionRow())
    {
        actionBox.setBounds (half, 0, half, 30);
        return;
    }

    datapoolLabel.setBounds (half, 5, half, 20);
    sequenceModeBox.setBounds (half, 30, half, 30);
    sequenceLabel.setBounds (13, 65, w - 26, 20);
    actionBox.setBounds (half, 90, half, 30);
}

void Ma3PropertyComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    // Captions start at 20 and end where the controls begin: a width of 300 gives 130, up to x =
    // 150.
    const auto captionWidth = (int) ((double) w * 0.5 - 20.0);

    const auto caption = [&] (const juce::String& text, const juce::Component& control)
    {
        g.setColour (juce::Colour (captionColour));
        g.drawText (text, 20, control.getY(), captionWidth, control.getHeight(), juce::Justification::centredLeft, true);
    };

    if (isRegionRow())
    {
        caption ("Type", actionBox);
        return;
    }

    // The band runs from y 30 to 90, behind the sequence mode and name, with the divider between
    // them at 60. These numbers follow the bounds set in resized().
    g.setColour (juce::Colour (bandColour));
    g.fillRect (0, 30, w, 60);

    caption ("Datapool", datapoolLabel);
    caption ("Sequence", sequenceModeBox);
    caption ("Type", actionBox);

    // A narrower row would give the divider no positive width.
    if (w > 20)
    {
        g.setColour (juce::Colour (dividerColour));
        g.fillRect (10, 60, w - 20, 1);
    }
}
