#pragma once

#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

//==============================================================================
/**
    The "Input Triggers" page: per source (MIDI, keyboard, OSC) and transport
    state (Playback = online, Idle = offline) the phonic and press modes with
    which input triggers record. Edits the `InputTriggerPreferences` node of the
    project's `projectSettings` (without undo) and is the one writer of the
    process-wide `inputTriggerModes`, which it fills from the project when built
    and keeps in step through its tree listener. Message thread only.
*/
class InputTriggerPreferences : public juce::Component,
                                private juce::ValueTree::Listener
{
public:
    /** Uses the process-wide `projectSettings` handle, which must be set up first. */
    InputTriggerPreferences();
    ~InputTriggerPreferences() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Sets a mode button up: text, radio group, joined edges, clicks toggle, and
        `onOn` runs when a click leaves the button on. Does not add it to a parent. */
    static void setupToggleButtonWithStateChange (ZorTextButton& button, const juce::String& text, int radioGroupId,
                                                  int connectedEdges, std::function<void()> onOn);

    /** Copies a changed switch or mode into `inputTriggerModes` and shows it on the buttons. */
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    enum Source { midi, keyboard, osc };
    static constexpr int numNodes = 6;

    ZorTextButton midiTab, keyboardTab, oscTab;
    juce::Component midiPanel, keyboardPanel, oscPanel;
    juce::ValueTree preferencesNode;
    /** MidiOnline, MidiOffline, KeyboardOnline, KeyboardOffline, OscOnline, OscdOffline. */
    std::array<juce::ValueTree, numNodes> modeNodes;

    /** One button group: the phonic or press buttons of one row. */
    struct Group
    {
        int node = 0;               // index into modeNodes
        bool press = false;         // press group (else phonic)
        int radioGroupId = 0;
        int y = 0;                  // row in the panel: 0 Playback, 80 Idle
        std::vector<std::unique_ptr<ZorTextButton>> buttons;
        std::vector<int> values;
    };

    std::array<Group, 12> groups;
    juce::Image playbackIcon, idleIcon;

    /** The button of `node`'s group (press or phonic) showing `text`, or null. */
    ZorTextButton* findButton (int node, bool press, const juce::String& text);

private:
    juce::Component& panelOf (Source);

    JUCE_DECLARE_NON_COPYABLE (InputTriggerPreferences)
};
