#pragma once

#include "ui/ZorDrawableButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

//==============================================================================
/** The trigger clipboard: the last trigger copied with an editor's copy button
    (invalid until then). Message thread only. */
extern juce::ValueTree triggerClipboard;

//==============================================================================
/**
    Base of the MIDI, OSC and special trigger editors: one inspector row editing one
    `singleTrigger` node. It fills the node's missing defaults (without undo), draws
    the card with its header strip, and owns the delete and copy buttons, the moment
    chooser with its label and the conditions button with its menu. Subclasses lay
    the chooser out, bind it with updateMomentList() and bindMoment(), and add their
    own controls.

    Every edit goes through the given undo manager, except the defaults. Message
    thread only.
*/
class ZorTriggerPropertyComponent : public juce::PropertyComponent,
                                    public juce::ValueTree::Listener,
                                    public juce::Value::Listener
{
public:
    ZorTriggerPropertyComponent (juce::ValueTree singleTrigger, juce::UndoManager* undoManager, bool shaded);
    ~ZorTriggerPropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override {}

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}
    void valueChanged (juce::Value&) override {}

    /** Fills the moment chooser: 1..4, for a MIDI trigger 5..7, then 8, each group
        after a separator; selects the stored moment when listed, else 1. */
    virtual void updateMomentList();

    /** The edited node. */
    const juce::ValueTree& getTriggerNode() const noexcept { return triggerNode; }

    // The controls, reachable for the inspector and for tests.
    juce::ComboBox momentBox;
    ZorDrawableButton deleteButton, copyButton, conditionsButton;
    juce::Label momentLabel;
    std::unique_ptr<juce::ShapeButton> playButton;

protected:
    /** Binds the moment chooser's selected id to `triggerMoment` through the undo manager. */
    void bindMoment();

    /** Creates `playButton` in `playColour` with `onClick` as its click handler. */
    void createPlayButton (std::function<void()> onClick);

    /** Paints the kind's name in `colour` in the header. */
    void paintTitle (juce::Graphics&, const juce::String& title, juce::Colour colour) const;

    /** Lays out the moment chooser and its label at the standard place. */
    void layoutMoment();

    /** Fills the chooser: the four common moments, `withFades` the three fading ones,
        then "On special trigger". */
    void fillMomentList (bool withFades);

    void showConditionsMenu();
    void momentChanged();
    void updateConditionsColour();

    bool shaded;
    juce::ValueTree triggerNode;
    juce::UndoManager* undoManager;
    juce::Colour playColour;
    juce::Path playShape;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorTriggerPropertyComponent)
};
