#pragma once

#include "ui/ZorDrawableButton.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The strip of kind buttons ("MIDI", "OSC", "Special" and a close button) of the
    add-trigger row; each kind button appends a new trigger of its kind. */
class TriggerTypeButtons : public juce::Component
{
public:
    TriggerTypeButtons (juce::ValueTree triggersNode, juce::UndoManager* undoManager);
    ~TriggerTypeButtons() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    ZorDrawableButton closeButton;
    ZorTextButton midiButton { "MIDI" }, oscButton { "OSC" }, specialButton { "Special" };

private:
    void addTrigger (int triggerType);

    juce::ValueTree ownerList;
    juce::UndoManager* undoManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriggerTypeButtons)
};

//==============================================================================
/**
    The last row of an owner's trigger list: "Add trigger" (which opens the kind
    strip) and "Paste" (a copy of the trigger clipboard, appended without undo).
    The inspector rebuilds after either change. Message thread only.
*/
class AddTriggerComponent : public juce::PropertyComponent
{
public:
    /** `triggersNode` of the owner (may be invalid: then nothing is added). */
    AddTriggerComponent (juce::ValueTree triggersNode, juce::UndoManager* undoManager, bool shaded = false);
    ~AddTriggerComponent() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    void refresh() override {}

    TriggerTypeButtons typeButtons;
    ZorTextButton addButton { "Add trigger" }, pasteButton { "Paste" };

private:
    bool shaded;
    juce::ValueTree ownerList;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AddTriggerComponent)
};
