#pragma once

#include "timeline/TriggerLogComponent.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The trigger log view: the filter toggles ("OSC", "MIDI", "IN", "OUT") and
    "Clear" above a viewport that scrolls the list. The toggles edit the project's
    `logSettings` node (without undo); the node's four flags reach the log's
    filters through this view's tree listener. Message thread only.
*/
class TriggerLogComponentVp : public juce::Component,
                              private juce::ValueTree::Listener
{
public:
    /** Writes each of the node's four flags back, a missing one as its default
        (`logOsc` true, `logMidi` false, `logInput` true, `logOutput` true). */
    /** `transport`: the shell's transport state (0 playing), read on the message thread. */
    TriggerLogComponentVp (TriggerLog& log, const std::atomic<int>& transport, juce::ValueTree logSettings);
    TriggerLogComponentVp (TriggerLog&, const std::atomic<int>&&, juce::ValueTree) = delete;
    ~TriggerLogComponentVp() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    juce::Viewport viewport;
    TriggerLogComponent list;
    ZorTextButton clearButton { "Clear" }, oscButton { "OSC" }, midiButton { "MIDI" },
                  inButton { "IN" }, outButton { "OUT" };
    juce::ValueTree logSettings;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    JUCE_DECLARE_NON_COPYABLE (TriggerLogComponentVp)
};
