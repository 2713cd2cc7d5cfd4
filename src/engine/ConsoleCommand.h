#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** `text` without double quotes, semicolons and control characters: a sequence or
    cue name is put inside double quotes of a console command line, where any of
    them could end the name and append commands of its own. */
juce::String removeConsoleUnsafeCharacters (const juce::String& text);

/**
    The grandMA command line of a lighting-console action, or an empty text when
    the action type sends nothing for this on/off state.

    The command word comes from `actionType` (11/21 Go, 12/22 Goto, 13/23 On,
    14/24 Top, the 2x types sending "Off" for off; 31 Swap, 32 Flash, 33 Temp,
    each with its "… off"; 41 Learn and 42 LearnSpeed on only), then
    ` sequence "<sequence>"`; an on command of a note item with type 11, 12, 13,
    21, 22 or 23 adds ` cue "<note name>"`; a fade above 0 adds ` fade ` with two
    decimals, except for Learn and LearnSpeed. Both names are cleaned with
    removeConsoleUnsafeCharacters() first.
*/
juce::String buildConsoleCommandText (const juce::String& sequence, const juce::String& noteName, bool itemIsNote,
                                      juce::uint8 actionType, bool on, float fadeSeconds);
