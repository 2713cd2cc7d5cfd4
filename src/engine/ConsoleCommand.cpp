/*
 * Turns a numeric action type and an on/off state into one command line, put together from a word,
 * the quoted sequence, an optional quoted cue and an optional fade. Names go through the character
 * filter before they are quoted, so the only double quotes in the line are the ones added here.
 */
#include "engine/ConsoleCommand.h"

#include <cstdio>

namespace
{
bool isConsoleUnsafe (juce::juce_wchar c) noexcept
{
    // Besides the quote and the semicolon this covers the controls below 0x20, DEL and 0x80 to
    // 0x9f; accented letters from 0xa0 on pass.
    return c == '"' || c == ';' || c < 0x20 || (c >= 0x7f && c < 0xa0);
}

// Null means that nothing is sent: unknown types, and the off state of 11 to 14, 41 and 42.
const char* commandWord (juce::uint8 actionType, bool on) noexcept
{
    switch (actionType)
    {
        case 11: return on ? "Go" : nullptr;
        case 21: return on ? "Go" : "Off";
        case 12: return on ? "Goto" : nullptr;
        case 22: return on ? "Goto" : "Off";
        case 13: return on ? "On" : nullptr;
        case 23: return on ? "On" : "Off";
        case 14: return on ? "Top" : nullptr;
        case 24: return on ? "Top" : "Off";
        case 31: return on ? "Swap" : "Swap off";
        case 32: return on ? "Flash" : "Flash off";
        case 33: return on ? "Temp" : "Temp off";
        case 41: return on ? "Learn" : nullptr;
        case 42: return on ? "LearnSpeed" : nullptr;
        default: return nullptr;
    }
}
} // namespace

juce::String removeConsoleUnsafeCharacters (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (! isConsoleUnsafe (c))
            result += juce::String::charToString (c);
    }

    return result;
}

juce::String buildConsoleCommandText (const juce::String& sequence, const juce::String& noteName, bool itemIsNote,
                                      juce::uint8 actionType, bool on, float fadeSeconds)
{
    const auto* word = commandWord (actionType, on);

    if (word == nullptr)
        return {};

    auto text = juce::String (word) + " sequence \"" + removeConsoleUnsafeCharacters (sequence) + "\"";

    const bool cueTypes = actionType == 11 || actionType == 12 || actionType == 13
                       || actionType == 21 || actionType == 22 || actionType == 23;

    // Type 21 with sequence Main, note Verse and fade 1.5 gives: Go sequence "Main" cue "Verse"
    // fade 1.50. Its off state names no cue: Off sequence "Main" fade 1.50.
    if (on && itemIsNote && cueTypes)
        text << " cue \"" << removeConsoleUnsafeCharacters (noteName) << "\"";

    if (fadeSeconds > 0.0f && actionType != 41 && actionType != 42)
    {
        char number[64];
        std::snprintf (number, sizeof (number), "%.2f", (double) fadeSeconds);
        text << " fade " << number;
    }

    return text;
}
