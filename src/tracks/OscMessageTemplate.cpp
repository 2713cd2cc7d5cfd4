/*
 * Turns an action's text into an OSC message in two stages. compileOscMessageTemplate() cleans the
 * text, splits it at commas and lets scanText() cut the address and each value into literals and
 * slots; a value without slots is converted at once, one with slots only reserves its position.
 * fillOscMessage() later joins literals and values with fillText(), converts the results by type
 * and builds a fresh message, leaving the template as it was. The address is checked while
 * compiling as far as its text is known, and in full after filling.
 */
#include "tracks/OscMessageTemplate.h"

#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"

#include <cstring>
#include <limits>
#include <string>

namespace
{
using Placeholder = OscMessageTemplate::Placeholder;

struct PlaceholderName
{
    Placeholder placeholder;
    const char* name;
};

// Names here must be lower case, because matchesAt() lowers only the text's characters. No name is
// the beginning of another, so their order does not matter; with such a pair the first one listed
// would win.
constexpr PlaceholderName firedPlaceholders[] {
    { Placeholder::fadeIn, "$fadein" },
    { Placeholder::fadeOut, "$fadeout" },
    { Placeholder::duration, "$duration" },
    { Placeholder::noteName, "$notename" },
    { Placeholder::setName, "$setname" },
};

constexpr const char* trackNamePlaceholder = "$trackname";

/** A copy that shares no storage with `s`: a filled message may outlive the record it
    came from, and must never be the one that frees that record's texts. */
juce::String ownCopy (const juce::String& s)
{
    return juce::String (s.getCharPointer());
}

juce::juce_wchar lowerAscii (juce::juce_wchar c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

/** Whether `name` (ASCII) starts at p. `exact` tells whether every character matched in case. */
bool matchesAt (juce::String::CharPointerType p, const char* name, bool ignoreCase, bool& exact) noexcept
{
    // Reset on each call, so a candidate that failed halfway leaves nothing behind for the next
    // one.
    exact = true;

    for (; *name != 0; ++name)
    {
        // At the end of the text this reads the terminating zero, which matches no name character,
        // so a cut-off "$fade" fails here and nothing beyond the end is read.
        const auto c = p.getAndAdvance();

        if (c == (juce::juce_wchar) *name)
            continue;

        if (! ignoreCase || lowerAscii (c) != (juce::juce_wchar) *name)
            return false;

        exact = false;
    }

    return true;
}

/** Splits a text at its fired placeholders and puts the track name in. */
OscMessageTemplate::Text scanText (const juce::String& raw, const juce::String& trackName)
{
    // `literal` collects text up to the next slot, and `literalStart` marks what is not yet copied
    // into it. With the track name "T 1", "a$FadeInb$trackname" gives the literals "a" and "bT 1"
    // around one slot, written "$FadeIn" with exactCase false.
    OscMessageTemplate::Text text;
    juce::String literal;

    auto p = raw.getCharPointer();
    auto literalStart = p;

    const auto flushLiteral = [&] (juce::String::CharPointerType end)
    {
        literal.appendCharPointer (literalStart, end);
    };

    while (! p.isEmpty())
    {
        if (*p != '$')
        {
            ++p;
            continue;
        }

        bool exact = true;

        if (matchesAt (p, trackNamePlaceholder, false, exact))
        {
            flushLiteral (p);
            literal += trackName;
            p += (int) std::strlen (trackNamePlaceholder);
            literalStart = p;
            continue;
        }

        bool found = false;

        for (const auto& candidate : firedPlaceholders)
        {
            if (! matchesAt (p, candidate.name, true, exact))
                continue;

            flushLiteral (p);
            text.literals.add (literal);
            literal.clear();

            auto end = p;
            end += (int) std::strlen (candidate.name);
            text.slots.push_back ({ candidate.placeholder, exact, juce::String (p, end) });
            p = end;
            literalStart = p;
            found = true;
            break;
        }

        // A "$" that starts no placeholder is plain text. Moving on by one character still finds
        // the placeholder in "$$fadein".
        if (! found)
            ++p;
    }

    flushLiteral (p);
    // Added even when empty, so there is always one literal more than there are slots; fillText()
    // and the uses of literals[0] rely on it.
    text.literals.add (literal);
    return text;
}

juce::String formatNumber (double value, OscFillStyle style)
{
    return juce::String (value, style == OscFillStyle::momentAction ? 2 : 6);
}

juce::String fillText (const OscMessageTemplate::Text& text, const OscPlaceholderValues& values,
                       OscFillStyle style, bool inAddress)
{
    juce::String result;
    result.preallocateBytes (64);
    result.appendCharPointer (text.literals[0].getCharPointer());

    for (size_t i = 0; i < text.slots.size(); ++i)
    {
        const auto& slot = text.slots[i];
        juce::String value;

        if (style == OscFillStyle::specialTrigger && ! slot.exactCase)
        {
            value = slot.written;
        }
        else
        {
            switch (slot.placeholder)
            {
                case Placeholder::fadeIn:   value = formatNumber (values.fadeIn, style); break;
                case Placeholder::fadeOut:  value = formatNumber (values.fadeOut, style); break;
                case Placeholder::duration: value = formatNumber (values.duration, style); break;
                case Placeholder::noteName: if (values.noteName != nullptr) value = ownCopy (*values.noteName); break;
                case Placeholder::setName:  if (values.setName != nullptr) value = ownCopy (*values.setName); break;
            }

            // Only the filled value needs this, as the address's literals had their blanks
            // replaced while compiling: the set name "Act 1" in "/go/$setname" gives "/go/Act_1".
            if (inAddress)
                value = value.replaceCharacter (' ', '_');
        }

        result.appendCharPointer (value.getCharPointer());
        result.appendCharPointer (text.literals[(int) i + 1].getCharPointer());
    }

    return result;
}

/** A double as the nearest float; values beyond the float range become infinite. */
float toFloat (double value) noexcept
{
    // Converting a double outside the float range is undefined in C++, so the range is tested
    // before the cast. NaN fails both comparisons and stays NaN.
    constexpr auto largest = (double) std::numeric_limits<float>::max();

    if (value > largest)
        return std::numeric_limits<float>::infinity();

    if (value < -largest)
        return -std::numeric_limits<float>::infinity();

    return static_cast<float> (value);
}


/** Splits at "," keeping empty parts; an empty text has no parts. */
juce::StringArray splitAtCommas (const juce::String& text)
{
    juce::StringArray parts;
    // With no quote characters given, a comma inside quotes splits too. "/a,s,,i,1" gives five
    // parts; the empty one keeps its place, so the pairs after it do not shift.
    parts.addTokens (text, ",", "");
    return parts;
}
} // namespace

juce::OSCArgument convertOscArgument (char type, const juce::String& text)
{
    switch (type)
    {
        case 'i': return juce::OSCArgument ((juce::int32) leadingInteger (text));
        case 'f': return juce::OSCArgument (toFloat (readLeadingDouble (text)));
        // Blanks around a text are the editor's ", " separators, never part of the value.
        default:  return juce::OSCArgument (ownCopy (text.trim()));
    }
}

//==============================================================================
namespace
{
bool isAddressCharacter (juce::juce_wchar c) noexcept
{
    return c >= '!' && c <= '~' && c != '#';
}

// An empty text passes, as it must: the literals around a slot are often empty.
bool containsOnlyAddressCharacters (const juce::String& text) noexcept
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (! isAddressCharacter (p.getAndAdvance()))
            return false;

    return true;
}
} // namespace

bool isValidOscAddressPattern (const juce::String& address) noexcept
{
    auto p = address.getCharPointer();

    if (*p != '/')
        return false;

    bool beyondSlashes = false;

    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();

        if (! isAddressCharacter (c))
            return false;

        beyondSlashes = beyondSlashes || c != '/';
    }

    // JUCE cuts trailing slashes off: an address of slashes alone would go out empty.
    return beyondSlashes;
}

OscMessageTemplate compileOscMessageTemplate (const juce::String& rawText, const juce::String& rawTrackName)
{
    // `valid` stays false until the last step, so each early return hands back an invalid
    // template.
    OscMessageTemplate result;
    const auto text = sanitizeUtf8 (rawText);
    const auto trackName = sanitizeUtf8 (rawTrackName);
    const auto parts = splitAtCommas (text);

    if (parts.isEmpty() || ! parts[0].trimStart().startsWithChar ('/'))
        return result;

    // The track name's blanks are replaced for the address only: "Main Lane" becomes "Main_Lane"
    // here but goes into the arguments unchanged.
    result.address = scanText (parts[0].trim().replace (" ", "_"), trackName.replace (" ", "_"));

    if (! result.address.hasSlots())
    {
        const auto& address = result.address.literals[0];

        // Has to come before the OSCAddressPattern below, whose constructor throws on a malformed
        // address.
        if (! isValidOscAddressPattern (address))
            return result;

        result.message.setAddressPattern (juce::OSCAddressPattern (address));
    }
    else
    {
        // Catch what no value can mend (a "#" or a tab among the literals) now.
        for (const auto& literal : result.address.literals)
            if (! containsOnlyAddressCharacters (literal))
                return result;
    }

    // Steps by whole pairs, so an unknown type takes its value with it: "/a, i, 5, x, 7, s, hi"
    // gives the arguments 5 and "hi". The bound drops a last type that has no value.
    for (int i = 1; i + 1 < parts.size(); i += 2)
    {
        const auto typeText = parts[i].trim();

        if (typeText != "i" && typeText != "f" && typeText != "s")
            continue;

        const char type = (char) typeText[0];
        auto valueText = scanText (parts[i + 1], trackName);

        if (! valueText.hasSlots())
        {
            result.message.addArgument (convertOscArgument (type, valueText.literals[0]));
            continue;
        }

        // Reserves the position with an empty value of the same type. In "/a, i, 5, f, $fadein"
        // the recorded index is 1. Places are recorded in rising order, which fillOscMessage()
        // depends on.
        result.message.addArgument (convertOscArgument (type, {}));
        result.argumentPlaces.push_back ({ result.message.size() - 1, type, std::move (valueText) });
    }

    result.valid = true;
    return result;
}

bool fillOscMessage (const OscMessageTemplate& t, const OscPlaceholderValues& values, OscFillStyle style,
                     juce::OSCMessage& out)
{
    if (! t.valid)
        return false;

    const auto address = t.address.hasSlots() ? fillText (t.address, values, style, true)
                                              : ownCopy (t.address.literals[0]);

    // Checked at each firing, since a name may bring in a character an address cannot hold, such
    // as "#" or an accented letter.
    if (! isValidOscAddressPattern (address))
        return false;

    try
    {
        juce::OSCMessage filled { juce::OSCAddressPattern (address) };
        auto place = t.argumentPlaces.begin();

        // One pass is enough because the places are in argument order: `place` always points at
        // the next argument to fill.
        for (int i = 0; i < t.message.size(); ++i)
        {
            if (place != t.argumentPlaces.end() && place->index == i)
            {
                filled.addArgument (convertOscArgument (place->type, fillText (place->text, values, style, false)));
                ++place;
                continue;
            }

            const auto& argument = t.message[i];
            filled.addArgument (argument.isString() ? juce::OSCArgument (ownCopy (argument.getString())) : argument);
        }

        out = std::move (filled);
        return true;
    }
    catch (const juce::OSCFormatError&)
    {
        return false; // not reached: the address was checked above
    }
}
