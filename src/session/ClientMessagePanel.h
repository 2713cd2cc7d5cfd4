#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class SynchronizerClass;

//==============================================================================
/**
    "Message to clients": the operator types a short message for the crew's screens,
    chooses whether every client shows it or only those of one preset, and sends it;
    Clear takes it off every screen. Opened from the session strip's lamp.
    Message thread.
*/
class ClientMessagePanel : public juce::Component
{
public:
    /** `presets`: the session's presets node (children with guid and name). */
    ClientMessagePanel (SynchronizerClass& server, juce::ValueTree presets);

    /** Opens the panel in a call-out beside `area` (screen coordinates). */
    static void show (SynchronizerClass& server, juce::ValueTree presets, juce::Rectangle<int> area);

    /** The guid of the preset chosen as target, empty for every client. */
    juce::String targetGuid() const;
    /** Chooses the preset of this guid as target (every client when none has it). */
    void chooseTarget (const juce::String& guid);

    void send();
    void clear();

    void resized() override;

    juce::Label title { {}, "Message to clients" };
    juce::TextEditor text;
    juce::ComboBox target;
    juce::TextButton sendButton { "Send" }, clearButton { "Clear" };

private:
    // The panel's call-out can outlive the project's server (a project closed by
    // remote control while it is open): then it sends nothing.
    juce::Component::SafePointer<SynchronizerClass> server;
    juce::StringArray targetGuids;   // by combo item id - 1
};
