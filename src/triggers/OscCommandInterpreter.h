#pragma once

#include "triggers/OscDatagram.h"
#include "triggers/RemoteControlTarget.h"

//==============================================================================
/**
    The address grammar of the OSC remote control: turns one message into calls on a
    `RemoteControlTarget` and says whether it acted. Message thread.

    Words compare ignoring letter case; the trailing "play" of a region or set address
    compares exactly. With a prefix, only addresses that begin with it, followed by "/"
    or nothing, are taken.
*/
class OscCommandInterpreter
{
public:
    explicit OscCommandInterpreter (RemoteControlTarget& target) : target (target) {}

    /** The prefix as stored: only letters, digits and "_-." are kept, and a non-empty
        result starts with "/". */
    static juce::String sanitisePrefix (const juce::String& text);

    /** Uses an already sanitised prefix from the next message on. */
    void setPrefix (const juce::String& sanitisedPrefix) { prefix = sanitisedPrefix; }
    const juce::String& getPrefix() const noexcept { return prefix; }

    enum class Outcome { notLogged, notHandled, handled };

    /** Runs one message. An address that does not begin with "/" is `notLogged`. */
    Outcome handle (const OscInputMessage& message);

private:
    bool dispatch (const OscInputMessage& message, const juce::StringArray& tokens);
    bool handleSingleWord (const OscInputMessage& message, const juce::String& word);
    bool handleGeneralWords (const OscInputMessage& message, const juce::StringArray& tokens);
    bool handleRegionMessage (const OscInputMessage& message, const juce::StringArray& tokens, int index);
    bool handleSetMessage (const OscInputMessage& message, const juce::StringArray& tokens, int index);
    bool handleMoveMessage (const OscInputMessage& message, bool forward);
    bool handleVideoSwitcherMessage (const OscInputMessage& message, const juce::StringArray& tokens, int index);
    bool handleRecordMessage (const OscInputMessage& message, const juce::StringArray& tokens);
    bool handleTrackMessage (const OscInputMessage& message, const juce::StringArray& tokens);
    void jumpToSetPosition (bool play, int setIndex, double seconds);

    RemoteControlTarget& target;
    juce::String prefix;
};
