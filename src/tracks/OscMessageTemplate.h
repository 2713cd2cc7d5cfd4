#pragma once

#include <juce_core/juce_core.h>
#include <juce_osc/juce_osc.h>

#include "model/SharedHelpers.h"

#include <vector>

//==============================================================================
/**
    An OSC action's text ("/address, type, value, type, value ...") parsed once,
    on the message thread, with the places where its placeholders go.

    The text is split and typed when the action is compiled; the placeholders
    "$fadein", "$fadeout", "$duration", "$notename" and "$setname" are filled in
    when the action fires, inside the address and inside each argument's own text,
    and only then is each argument converted by its type. A value therefore never
    adds, removes or shifts an argument, whatever commas, quotes or slashes it
    holds; a number may still become an "i" or "f" argument's value. Values put in
    are not searched for placeholders again.

    "$trackname" is filled at compile time (case-sensitive), the same way.

    Immutable after compileOscMessageTemplate(); the event thread reads it without
    locks. Filling builds a new message and so allocates.
*/
struct OscMessageTemplate
{
    /** Placeholders filled when the action fires. */
    enum class Placeholder : juce::uint8
    {
        fadeIn,
        fadeOut,
        duration,
        noteName,
        setName
    };

    /** One occurrence of a placeholder in a text. */
    struct Slot
    {
        Placeholder placeholder = Placeholder::fadeIn;
        bool exactCase = true;  // written as listed (not "$FadeIn")
        juce::String written;   // the occurrence as written, kept where it is not filled
    };

    /** A text with placeholders: literals[0], slots[0], literals[1], ... literals[n]. */
    struct Text
    {
        juce::StringArray literals;
        std::vector<Slot> slots;

        bool hasSlots() const noexcept { return ! slots.empty(); }
    };

    /** An argument whose text holds placeholders. */
    struct ArgumentPlace
    {
        int index = 0;   // position in `message`
        char type = 's'; // 'i', 'f' or 's'
        Text text;
    };

    /** False when the text has no address OSC can carry: nothing is ever sent. */
    bool valid = false;

    /** The message with every argument that holds no placeholder already converted;
        the others hold a stand-in of their type. Its address is the template's when
        `address` has no placeholders. */
    juce::OSCMessage message { juce::OSCAddressPattern ("/") };

    /** The address (blanks already "_"); filled only when it holds placeholders. */
    Text address;

    std::vector<ArgumentPlace> argumentPlaces;

    /** Whether firing needs to fill anything (otherwise `message` is sent as it is). */
    bool needsFill() const noexcept { return address.hasSlots() || ! argumentPlaces.empty(); }
};

//==============================================================================
/** The values placeholders take when an action fires. */
struct OscPlaceholderValues
{
    double fadeIn = 0.0;
    double fadeOut = 0.0;
    double duration = 0.0;
    const juce::String* noteName = nullptr; // null reads as empty
    const juce::String* setName = nullptr;
};

/** How an action fills its placeholders. */
enum class OscFillStyle
{
    /** Actions of the item's own moments: placeholders in any capitals, numbers with
        two decimal places (1.5 gives "1.50"). */
    momentAction,

    /** Actions fired by a special trigger: placeholders exactly as listed, numbers with
        six decimal places (1.5 gives "1.500000"). */
    specialTrigger
};

//==============================================================================
/** Parses an action text: split at ",", parts trimmed, the address's blanks made "_",
    then (type, value) pairs of the types "i", "f" and "s" (other types are left
    out, as is a type without a value). An "s" value is sent without the blanks around
    it (those inside stay), after its placeholders are filled. "$trackname"
    becomes `trackName` (blanks made "_" in the address). A text that does not start
    with a "/" address, or whose address OSC cannot carry, gives an invalid template.
*/
OscMessageTemplate compileOscMessageTemplate (const juce::String& text, const juce::String& trackName);

/** Builds the message to send into `out`. The names in `values` must be whole UTF-8
    (see sanitizeUtf8). Returns false, leaving `out` unspecified,
    when the template is invalid or its address is no valid OSC address pattern
    after filling: that message is dropped. Never throws.
*/
bool fillOscMessage (const OscMessageTemplate& messageTemplate, const OscPlaceholderValues& values,
                     OscFillStyle style, juce::OSCMessage& out);

/** Whether `address` is a valid OSC address pattern: it starts with "/", holds only
    printable ASCII characters other than blank and "#", and something besides
    slashes (JUCE cuts trailing ones off, so "/" alone would go out as an empty
    address). Never throws. */
bool isValidOscAddressPattern (const juce::String& address) noexcept;

/** One argument as an action sends it: 'i' the text's leading integer, 'f' its number
    as a float (beyond the float range: infinite), anything else the text without the
    blanks around it. */
juce::OSCArgument convertOscArgument (char type, const juce::String& text);
