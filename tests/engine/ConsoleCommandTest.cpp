/*
 * Pins down the command text that buildConsoleCommandText makes for a console and the filter that
 * keeps names from breaking out of their quotes. A table of cases drives the first test, one row
 * per combination of action type, on or off state, names and fade, each with its exact expected
 * text. The second test calls removeConsoleUnsafeCharacters directly. Both work on plain strings,
 * so neither needs a running thread or a socket.
 */
#include "engine/ConsoleCommand.h"

#include <gtest/gtest.h>

namespace
{
// Rows fill this by position, so the field order matters: swapping the two bools would still
// compile and silently change what each row tests.
struct ConsoleCase
{
    const char* sequence;
    const char* noteName;
    bool itemIsNote;
    // Held as int and narrowed to juce::uint8 at the call, so rows must stay within 0 to 255; 256
    // would arrive as 0.
    int actionType;
    bool on;
    // Printed with two decimals when above zero, so 0.25 gives "fade 0.25". Types 41 and 42 leave
    // it out even at 2.0.
    float fade;
    const char* expected; // empty: nothing is sent
};

const ConsoleCase consoleCases[] = {
    // Every action type's words; a cue part only for note items and types 11-13, 21-23 switched on.
    { "Seq", "Verse", true, 11, true, 0.0f, "Go sequence \"Seq\" cue \"Verse\"" },
    { "Seq", "Verse", true, 11, false, 0.0f, "" },
    { "Seq", "Verse", true, 21, true, 2.0f, "Go sequence \"Seq\" cue \"Verse\" fade 2.00" },
    { "Seq", "Verse", true, 21, false, 1.5f, "Off sequence \"Seq\" fade 1.50" },
    { "Seq", "Verse", true, 12, true, 0.0f, "Goto sequence \"Seq\" cue \"Verse\"" },
    { "Seq", "Verse", true, 12, false, 0.0f, "" },
    { "Seq", "Verse", true, 22, false, 0.0f, "Off sequence \"Seq\"" },
    { "Seq", "Verse", true, 13, true, 0.0f, "On sequence \"Seq\" cue \"Verse\"" },
    { "Seq", "Verse", true, 23, false, 0.0f, "Off sequence \"Seq\"" },
    { "Seq", "Verse", true, 14, true, 0.0f, "Top sequence \"Seq\"" },
    { "Seq", "Verse", true, 14, false, 0.0f, "" },
    { "Seq", "Verse", true, 24, false, 0.0f, "Off sequence \"Seq\"" },
    { "Seq", "Verse", true, 31, true, 0.25f, "Swap sequence \"Seq\" fade 0.25" },
    { "Seq", "Verse", true, 31, false, 0.0f, "Swap off sequence \"Seq\"" },
    { "Seq", "Verse", true, 32, true, 0.0f, "Flash sequence \"Seq\"" },
    { "Seq", "Verse", true, 32, false, 0.0f, "Flash off sequence \"Seq\"" },
    { "Seq", "Verse", true, 33, true, 0.0f, "Temp sequence \"Seq\"" },
    { "Seq", "Verse", true, 33, false, 0.0f, "Temp off sequence \"Seq\"" },
    { "Seq", "Verse", true, 41, true, 2.0f, "Learn sequence \"Seq\"" },
    { "Seq", "Verse", true, 41, false, 0.0f, "" },
    { "Seq", "Verse", true, 42, true, 2.0f, "LearnSpeed sequence \"Seq\"" },
    { "Seq", "Verse", true, 42, false, 0.0f, "" },
    { "Seq", "Verse", true, 0, true, 0.0f, "" },
    { "Seq", "Verse", true, 15, true, 0.0f, "" },
    { "Seq", "Verse", true, 255, false, 0.0f, "" },
    // Trigger items never name a cue; a negative or zero fade adds nothing.
    { "Seq", "Verse", false, 21, true, 2.0f, "Go sequence \"Seq\" fade 2.00" },
    { "Seq", "Verse", true, 13, true, -1.0f, "On sequence \"Seq\" cue \"Verse\"" },
    { "Seq", "", true, 11, true, 0.0f, "Go sequence \"Seq\" cue \"\"" },
    // Quotes, semicolons and control characters in either name cannot end the
    // quoted name nor start a command of their own.
    { "Seq\"; Delete Show \"x", "Verse", true, 11, true, 0.0f, "Go sequence \"Seq Delete Show x\" cue \"Verse\"" },
    { "Seq", "Cue\"; Off Sequence 1; \"", true, 11, true, 0.0f, "Go sequence \"Seq\" cue \"Cue Off Sequence 1 \"" },
    { "Line\nbreak\r", "Tab\tbed\x7f", true, 11, true, 0.0f, "Go sequence \"Linebreak\" cue \"Tabbed\"" },
    { "Seq;", "Verse", true, 21, false, 0.0f, "Off sequence \"Seq\"" },
};
} // namespace

TEST (ConsoleCommand, CommandTextByActionTypeStateAndNames)
{
    for (const auto& c : consoleCases)
    {
        // Names the failing row, since all of them share one EXPECT_EQ.
        SCOPED_TRACE (juce::String (c.sequence) + " / " + c.noteName + " / " + juce::String (c.actionType)
                      + (c.on ? " on" : " off") + " / fade " + juce::String (c.fade));
        EXPECT_EQ (buildConsoleCommandText (juce::String::fromUTF8 (c.sequence), juce::String::fromUTF8 (c.noteName),
                                            c.itemIsNote, (juce::uint8) c.actionType, c.on, c.fade),
                   juce::String::fromUTF8 (c.expected));
    }
}

TEST (ConsoleCommand, UnsafeCharactersAreRemovedAndOthersKept)
{
    // Accented letters, #, brackets, slashes and single quotes must survive, so the filter can't
    // simply keep ASCII letters and digits.
    EXPECT_EQ (removeConsoleUnsafeCharacters (juce::String::fromUTF8 ("Intro \xc3\xa9t\xc3\xa9 #2 (a/b) 'x'")),
               juce::String::fromUTF8 ("Intro \xc3\xa9t\xc3\xa9 #2 (a/b) 'x'"));
    // The bytes c2 85 are U+0085, a control character beyond ASCII that must go as well. The
    // literal is split because a hex escape takes in every hex digit after it: unsplit, \x1f would
    // swallow the d.
    EXPECT_EQ (removeConsoleUnsafeCharacters (juce::String::fromUTF8 ("a\"b;c\x01\x1f" "d\xc2\x85" "e")), "abcde");
    // A name made up only of unsafe characters becomes empty, with no placeholder.
    EXPECT_EQ (removeConsoleUnsafeCharacters ("\"\";;\n"), "");
}
