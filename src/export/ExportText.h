#pragma once

#include <juce_core/juce_core.h>

#include <set>

//==============================================================================
/**
    Text rules shared by the writers: numbers that ignore the process locale, names
    made safe for each place they go (XML, a console command inside a Lua literal, a
    Lua long string, a CSV cell, a file name) and the paths of the written files.
*/

/** Fixed three decimals; every negative value, −0.0 included, keeps its minus sign. */
juce::String threeDecimals (double value);
/** Six significant digits, trailing zeros and point dropped (printf "%g"). */
juce::String shortNumber (double value);
/** The value rounded to the nearest integer, halves away from zero. */
juce::int64 roundHalfAway (double value) noexcept;
/** `text` without every ".". */
juce::String withoutDots (const juce::String& text);

/** `text` without the characters XML 1.0 cannot carry at all (control characters
    other than tab, line feed and carriage return; U+FFFE, U+FFFF). */
juce::String xmlSafeText (const juce::String& text);
/** `text` escaped for an XML attribute value between double quotes, forbidden
    characters dropped. */
juce::String xmlAttributeText (const juce::String& text);

/** A project text put inside the double quotes of a console command that itself sits
    in a single-quoted Lua literal: what a quoted console name cannot hold is dropped
    (removeConsoleUnsafeCharacters), then backslash and apostrophe are escaped for Lua. */
juce::String consoleNameInLua (const juce::String& text);

/** `document` as a Lua long string, in the lowest bracket level whose closer does not
    occur in it ("[[...]]" only when the text holds neither "[[" nor "]]"). */
juce::String luaLongString (const juce::String& document);

/** The leading integer of a typed reference number, in decimal (none gives 0). */
juce::String referenceNumberText (const juce::String& text);

/** One CSV field (RFC 4180): quoted, quotes doubled, when it holds a comma, a quote or
    a line break. With `forSpreadsheet` a text starting with "=", "+", "-", "@", a tab
    or a carriage return is written quoted behind an apostrophe, so that no
    spreadsheet takes it as a formula. */
juce::String csvField (const juce::String& text, bool forSpreadsheet);

//==============================================================================
/** The chosen path before its last `extension` (".xml", ".csv"), compared ignoring case
    in the file's name only; the whole path when the name has none. */
juce::String pathWithoutExtension (const juce::String& chosenPath, const juce::String& extension);

/**
    The files of a per-set export: base + "_" + the set's name + extension, the set name
    made a legal file name without separators, always inside the chosen folder. Sets
    whose names clean to a name already given get their set index added.
*/
class PerSetFileNames
{
public:
    PerSetFileNames (const juce::String& basePath, const juce::String& extension);

    juce::File fileForSet (const juce::String& setName, int setIndex);

private:
    juce::File folder;
    juce::String baseName, extension;
    std::set<juce::String> used;
};

/** A set name as it may appear in a console's temporary file name: ASCII letters,
    digits, "_" and "-" only. */
juce::String consoleFileNamePart (const juce::String& setName);

/** The two files of a plug-in chosen as `chosen`: the plug-in XML (the chosen file,
    ".xml" added when its name has no extension) and the script beside it, named after
    the plug-in with ".lua". */
struct PlugInFiles
{
    juce::File xml, lua;
    /** The chosen file's name without its extension. */
    juce::String name;
};
PlugInFiles plugInFilesFor (const juce::String& chosenPath);

/** The name of a chosen file without folder and extension. */
juce::String chosenFileBaseName (const juce::String& chosenPath);
