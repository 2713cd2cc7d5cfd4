/*
 * Converts between the comma-separated text of an OSC message and its parts. Reading for the
 * editor splits, trims and pairs the pieces, composing joins them again, and normalising gives an
 * address or value its stored form. Sending does not use this splitting but goes through the
 * message template compiler and filler.
 */
#include "triggers/OscMessageText.h"

#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "tracks/OscMessageTemplate.h"

namespace OscMessageText
{
namespace
{
juce::StringArray splitAtCommas (const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens (text, ",", "");
    return parts;
}

bool isTypeLetter (const juce::String& type)
{
    return type == "s" || type == "i" || type == "f";
}
} // namespace

juce::String normaliseAddress (const juce::String& typed)
{
    const auto trimmed = typed.trim();
    return trimmed.startsWithChar ('/') ? trimmed : "/" + trimmed;
}

Parsed readForEditing (const juce::String& rawText)
{
    // A project may hold any bytes here; JUCE's splitting walks off malformed UTF-8.
    const auto text = sanitizeUtf8 (rawText);
    Parsed parsed;
    const auto parts = splitAtCommas (text);

    if (parts.isEmpty())
    {
        parsed.address = "/address";
        return parsed;
    }

    parsed.address = normaliseAddress (parts[0]);

    // Steps by pairs, so an unknown type drops its own value and the pairs after it stay aligned;
    // a last type without a value is ignored. "/a, x, 1, i, 2" keeps only the pair i, 2.
    for (int i = 1; i + 1 < parts.size(); i += 2)
    {
        const auto type = parts[i].trim();

        if (isTypeLetter (type))
            parsed.arguments.push_back ({ type, parts[i + 1].trim() });
    }

    return parsed;
}

juce::String compose (const juce::String& address, const std::vector<Argument>& arguments)
{
    auto text = address;

    for (const auto& argument : arguments)
        if (argument.value.isNotEmpty())
            text << ", " << (argument.type.isEmpty() ? juce::String ("s") : argument.type) << ", " << argument.value;

    return text;
}

juce::String normaliseValue (const juce::String& type, const juce::String& rawValue)
{
    const auto value = sanitizeUtf8 (rawValue);

    if (type == "i")
    {
        if (value.trim().isEmpty())
            return "0";

        const auto canonical = juce::String (leadingInteger (value));
        return canonical == value ? value : canonical;
    }

    if (type == "f")
    {
        if (value.trim().isEmpty())
            return "0.0";

        auto text = juce::String (readLeadingDouble (value), 6);

        // Zeros are cut only when there is a decimal point: "1.500000" becomes "1.5" and
        // "100.000000" becomes "100", its own zeros kept by the point.
        if (text.containsChar ('.'))
            text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

        // A tiny negative value rounds to "-0.000000" and is cut to "-0", which is stored as "0".
        return text.isEmpty() || text == "-" || text == "-0" ? juce::String ("0") : text;
    }

    return value;
}

bool readForSending (const juce::String& text, juce::OSCMessage& out)
{
    const auto compiled = compileOscMessageTemplate (text, {});

    if (! compiled.valid)
        return false;

    return fillOscMessage (compiled, {}, OscFillStyle::specialTrigger, out);
}
} // namespace OscMessageText
