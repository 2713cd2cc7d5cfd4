/*
 * Ties the strip's widgets to the clip's metadata tree and to the derivation object owned by the
 * editor. Settings travel in a circle: a widget writes a metadata property, the tree listener
 * notices, and refreshFromMetadata sets the widgets from the stored values, so an undo shows up in
 * the same way as a click. The marker actions instead hand the editor's current tolerance to the
 * derivation, run it and repaint the editor. Setting changes that belong in the undo history call
 * beginEdit before they write.
 */
#include "tempo/TempoEditorToolbar.h"

#include "model/Identifiers.h"
#include "tempo/ClickTrackAnalysis.h"
#include "tempo/TempoEditor.h"

namespace
{
constexpr juce::uint32 toggledOnColour = 0xff2d5bc1;
}

// The metadata member is a handle to the editor's own node, so the editor must have set
// metadataNode before it builds the strip.
TempoEditorToolbarComponent::TempoEditorToolbarComponent (TempoEditor& e)
    : ToolbarComponent (toolbarHeight), editor (e), metadata (e.metadataNode)
{
    // Fills in the middle tolerance only where none is stored, and without the undo manager, so
    // opening the editor adds no undo step.
    if (! metadata.hasProperty (IDs::tempoTolerance))
        metadata.setProperty (IDs::tempoTolerance, 2, nullptr);

    using B = juce::Button;

    clearButton.setConnectedEdges (B::ConnectedOnBottom);
    clearButton.onClick = [this] { clearMarkers(); };
    addAndMakeVisible (clearButton);

    // The cue lines are a way of looking, not an edit: no undo step.
    showMetadataButton.setConnectedEdges (B::ConnectedOnLeft | B::ConnectedOnRight);
    showMetadataButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (toggledOnColour));
    showMetadataButton.onClick = [this]
    {
        // Flips the stored value rather than the button's state; the button follows through the
        // listener.
        metadata.setProperty (IDs::showMetaDataTempo, ! (bool) metadata.getProperty (IDs::showMetaDataTempo, false), nullptr);
    };
    addAndMakeVisible (showMetadataButton);

    copyFromMetadataButton.setConnectedEdges (B::ConnectedOnLeft | B::ConnectedOnRight);
    copyFromMetadataButton.onClick = [this] { copyFromMetadata(); };
    addAndMakeVisible (copyFromMetadataButton);

    analyzeButton.setConnectedEdges (B::ConnectedOnTop);
    analyzeButton.onClick = [this] { analyzeClickTrack(); };
    addAndMakeVisible (analyzeButton);

    toleranceBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff3c3c3c));
    toleranceBox.setJustificationType (juce::Justification::centred);
    toleranceBox.addItem ("High tolerance", 1);
    toleranceBox.addItem ("Mid tolerance", 2);
    toleranceBox.addItem ("Low tolerance", 3);
    toleranceBox.onChange = [this]
    {
        const auto id = toleranceBox.getSelectedId();
        // Id 0 means nothing is selected. Comparing with the stored id avoids opening a
        // transaction for a choice that changes nothing.
        if (id != 0 && id != (int) metadata.getProperty (IDs::tempoTolerance, 0))
        {
            beginEdit();
            metadata.setProperty (IDs::tempoTolerance, id, editor.undoManager);
        }
    };
    addAndMakeVisible (toleranceBox);

    autoCalculateButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (toggledOnColour));
    autoCalculateButton.onClick = [this]
    {
        beginEdit();
        metadata.setProperty (IDs::autoCalulateTempo, ! (bool) metadata.getProperty (IDs::autoCalulateTempo, false),
                              editor.undoManager);
    };
    addAndMakeVisible (autoCalculateButton);

    calculateButton.setConnectedEdges (B::ConnectedOnTop);
    calculateButton.onClick = [this]
    {
        beginEdit();
        editor.calculateTempo();
    };
    // Added hidden; refreshFromMetadata decides whether it shows.
    addChildComponent (calculateButton);

    // Registered after the default is written, so the explicit refresh below is what first fills
    // the widgets.
    metadata.addListener (this);
    refreshFromMetadata();
}

TempoEditorToolbarComponent::~TempoEditorToolbarComponent()
{
    metadata.removeListener (this);
}

void TempoEditorToolbarComponent::resized()
{
    // Leaves a margin of 20 on both sides: a strip 240 wide gives widgets of 200. Joined buttons
    // are 29 high at steps of 30. The calculate button is the lowest, so hiding it leaves no gap
    // between the others.
    const auto w = getWidth() - 40;
    clearButton.setBounds (20, 0, w, 29);
    showMetadataButton.setBounds (20, 30, w, 29);
    copyFromMetadataButton.setBounds (20, 60, w, 29);
    analyzeButton.setBounds (20, 90, w, 29);
    toleranceBox.setBounds (20, 140, w, 29);
    calculateButton.setBounds (20, 220, w, 29);
    autoCalculateButton.setBounds (20, 190, w, 29);
}

void TempoEditorToolbarComponent::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A ValueTree listener also hears changes in child nodes, and the markers live below this one,
    // so the node itself has to be checked.
    if (tree == metadata && (property == IDs::showMetaDataTempo || property == IDs::autoCalulateTempo
                             || property == IDs::tempoTolerance))
        refreshFromMetadata();
}

// Sets the widgets without notification; a notifying toggle would run the button's onClick and
// flip the property again.
void TempoEditorToolbarComponent::refreshFromMetadata()
{
    showMetadataButton.setToggleState ((bool) metadata.getProperty (IDs::showMetaDataTempo, false), juce::dontSendNotification);

    const auto autoOn = (bool) metadata.getProperty (IDs::autoCalulateTempo, false);
    autoCalculateButton.setToggleState (autoOn, juce::dontSendNotification);
    // With automatic calculation on, the calculate button is hidden and this one stands alone, so
    // it has no joined edge.
    autoCalculateButton.setConnectedEdges (autoOn ? 0 : juce::Button::ConnectedOnBottom);
    calculateButton.setVisible (! autoOn);

    const auto id = (int) metadata.getProperty (IDs::tempoTolerance, 0);
    // A stored id outside 1 to 3, such as 7, leaves the box with no selection.
    toleranceBox.setSelectedId (id >= 1 && id <= 3 ? id : 0, juce::dontSendNotification);
}

// Closes the previous undo step so that the writes after it form a new one. Without an undo
// manager it does nothing and the writes still take place.
void TempoEditorToolbarComponent::beginEdit()
{
    if (editor.undoManager != nullptr)
        editor.undoManager->beginNewTransaction();
}

//==============================================================================
void TempoEditorToolbarComponent::clearMarkers()
{
    // The derivation holds its own copy of the tolerance, so it is brought up to date before the
    // call that uses it.
    editor.derivation->tolerance = editor.tolerance;
    editor.derivation->clearMarkers();
    editor.repaint();
}

void TempoEditorToolbarComponent::copyFromMetadata()
{
    const auto source = editor.metadataMarkers;

    // With fewer than three cue markers nothing is touched: the existing markers and the cue line
    // setting stay as they are.
    if (! source.isValid() || source.getNumChildren() < 3)
        return;

    // The cue lines would only double the copied markers.
    metadata.setProperty (IDs::showMetaDataTempo, false, nullptr);
    editor.derivation->tolerance = editor.tolerance;
    editor.derivation->copyFromMetadata (source);
    editor.repaint();
}

void TempoEditorToolbarComponent::analyzeClickTrack()
{
    auto* clip = editor.getClip();
    editor.derivation->tolerance = editor.tolerance;

    // The clip may already have been deleted, so it is dereferenced only when present; otherwise
    // the analysis is called with a null pointer.
    if (clip != nullptr)
        ClickTrackAnalysis::analyze (*editor.derivation, *clip);
    else
        ClickTrackAnalysis::analyze (*editor.derivation, nullptr);

    editor.repaint();
}
