#pragma once

#include <juce_core/juce_core.h>
#include <juce_osc/juce_osc.h>

#include <vector>

//==============================================================================
/**
    The text an OSC trigger keeps its message in (`oscMessage`): "/address, type,
    value, type, value ...", split at every "," with no quoting, and the pairs of the
    types "s", "i" and "f" kept. Two readings: the editor's (address and rows, blanks
    trimmed) and the sender's (compileOscMessageTemplate, in tracks/). Pure functions,
    any thread.
*/
namespace OscMessageText
{
/** One argument row of the editor: type letter ("s", "i" or "f") and value text. */
struct Argument
{
    juce::String type;
    juce::String value;

    bool operator== (const Argument& other) const noexcept { return type == other.type && value == other.value; }
};

/** The editor's reading of a text. */
struct Parsed
{
    juce::String address;
    std::vector<Argument> arguments;
};

/** The editor's reading (malformed UTF-8 read as U+FFFD): address trimmed with a "/" in front when missing ("/address"
    for an empty text), then every valid (type, value) pair, both trimmed. */
Parsed readForEditing (const juce::String& text);

/** The canonical text: the address, then ", type, value" for every argument whose
    value is not empty. */
juce::String compose (const juce::String& address, const std::vector<Argument>& arguments);

/** The address as the editor stores it: trimmed, with "/" in front when missing. */
juce::String normaliseAddress (const juce::String& typed);

/** A value in the canonical form of its type: "i" the decimal integer ("0" for a blank
    text), "f" six decimals with trailing zeros and point removed ("0.0" for a blank
    text), anything else unchanged. */
juce::String normaliseValue (const juce::String& type, const juce::String& value);

/** The sender's reading of a text without placeholders: the message, or false when it
    has no address OSC can carry (nothing is sent then). */
bool readForSending (const juce::String& text, juce::OSCMessage& out);
} // namespace OscMessageText
