#pragma once

#include "triggers/MidiInputTriggerRegistry.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

//==============================================================================
/**
    The editor of a track's `inputTriggers` node: the "Keyboard" panel (the key, learnt
    from the next digit key with its modifiers, and "Clear") and the "MIDI" panel
    (device, channel and note boxes, the note learnt from incoming notes through
    `midiLearnCallback`, and "Clear"). Box choices are undo steps; learnt values and
    the Clear buttons are not. An invalid node leaves the editor inert. Message
    thread only.
*/
class InsertContentTriggerPropertyComponent : public juce::PropertyComponent,
                                              public juce::ValueTree::Listener
{
public:
    InsertContentTriggerPropertyComponent (juce::ValueTree inputTriggers, juce::UndoManager* undoManager);
    ~InsertContentTriggerPropertyComponent() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    void refresh() override {}
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;

    bool isKeyLearning() const noexcept { return keyLearning; }
    bool isMidiLearning() const noexcept { return midiLearning; }

    /** The text of a note number in the note box: "60     (C3)". */
    static juce::String noteText (int note);

    juce::ValueTree inputTriggers, keyInputTrigger, midiInputTrigger;
    ZorTextButton keyLearnButton { "Learn" }, keyClearButton { "Clear" };
    juce::Label keyLabel;
    juce::ComboBox deviceBox, channelBox, noteBox;
    ZorTextButton midiLearnButton { "Learn" }, midiClearButton { "Clear" };
    juce::ValueTree midiInputs;

private:
    void toggleKeyLearning();
    void toggleMidiLearning();
    void stopMidiLearning();
    void learn (juce::MidiMessage& message, const juce::String& deviceName);
    void fillDeviceBox();
    void showKey();

    juce::UndoManager* undoManager;
    bool keyLearning = false, midiLearning = false;
    std::shared_ptr<MidiLearnCallback> learnCallback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InsertContentTriggerPropertyComponent)
};
