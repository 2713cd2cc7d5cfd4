/*
 * Turns numbers, names and whole documents into text that fits the place it is written to, and
 * derives the paths of the files to write. The free functions share no state and can be called in
 * any order. PerSetFileNames is different: it remembers the names it has given, so one object has
 * to serve a whole export. Escaping is not repeatable, so a text should pass through its escaping
 * function once.
 */
#include "export/ExportText.h"

#include "engine/ConsoleCommand.h"
#include "model/SharedHelpers.h"

#include <cmath>
#include <charconv>

// std::to_chars ignores the locale and rounds as printf does.
juce::String threeDecimals (double value)
{
    // The largest double has 309 digits before the point; sign, point and three decimals bring
    // that to 314 characters, so 400 hold any finite value.
    char text[400];
    int n = 0;

    // Every negative value keeps its sign, also one that rounds to zero.
    if (std::signbit (value))
        text[n++] = '-';

    // The sign is already written, so the absolute value avoids a second minus: -0.0004 becomes
    // "-0.000".
    const auto end = std::to_chars (text + n, text + sizeof (text), std::abs (value), std::chars_format::fixed, 3).ptr;
    return juce::String (text, static_cast<size_t> (end - text));
}

juce::String shortNumber (double value)
{
    // "%g": six significant digits, trailing zeros dropped.
    char text[64];
    // 1234567 gives "1.23457e+06" and 0.5 gives "0.5".
    const auto end = std::to_chars (text, text + sizeof (text), value, std::chars_format::general, 6).ptr;
    return juce::String (text, static_cast<size_t> (end - text));
}

// 2.5 gives 3 and -2.5 gives -3. The value must be finite and fit into 64 bits, since the cast is
// undefined otherwise.
juce::int64 roundHalfAway (double value) noexcept
{
    return static_cast<juce::int64> (std::round (value));
}

juce::String withoutDots (const juce::String& text)
{
    return text.removeCharacters (".");
}

namespace
{
// The gap from 0xd800 to 0xdfff is the surrogate range, which holds no characters of its own.
bool isXmlChar (juce::juce_wchar c) noexcept
{
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0xd800) || (c >= 0xe000 && c < 0xfffe)
           || (c >= 0x10000 && c <= 0x10ffff);
}
} // namespace

juce::String xmlSafeText (const juce::String& text)
{
    // This pass stops at the first forbidden character; a text without one is returned as it is,
    // with no rebuilding.
    bool clean = true;

    for (auto p = text.getCharPointer(); clean && ! p.isEmpty();)
        clean = isXmlChar (p.getAndAdvance());

    if (clean)
        return text;

    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (isXmlChar (c))
            result << juce::String::charToString (c);
    }

    return result;
}

// The ampersand is replaced first, otherwise those of the later entities would be escaped again.
// Line breaks and tabs become character references because an XML parser turns raw ones in an
// attribute into spaces.
juce::String xmlAttributeText (const juce::String& text)
{
    return xmlSafeText (text).replace ("&", "&amp;").replace ("\"", "&quot;").replace ("<", "&lt;").replace (">", "&gt;")
                             .replace ("\n", "&#10;").replace ("\r", "&#13;").replace ("\t", "&#9;");
}

// Backslashes are doubled before apostrophes are escaped; the other way round, the backslash added
// for an apostrophe would be doubled too and the apostrophe would end the literal.
juce::String consoleNameInLua (const juce::String& text)
{
    return removeConsoleUnsafeCharacters (text).replace ("\\", "\\\\").replace ("'", "\\'");
}

juce::String luaLongString (const juce::String& document)
{
    // For "a]" level 0 fails, as "a]]]" holds "]]" at index 1 and not at the text's length 2.
    // Level 1 finds "]=]" in "a]]=]" at index 2 and returns "[=[a]]=]". The loop ends because a
    // finite text can rule out only finitely many levels.
    for (int level = 0;; ++level)
    {
        const auto equals = juce::String::repeatedString ("=", level);
        const auto closer = "]" + equals + "]";

        // The closer must not occur in the text, nor be completed by the text's own
        // last characters ("...]" + "]]"); Lua 5.1 also refuses "[[" inside a
        // level-0 string.
        if ((document + closer).indexOf (closer) != document.length())
            continue;

        if (level == 0 && document.contains ("[["))
            continue;

        return "[" + equals + "[" + document + closer;
    }
}

juce::String referenceNumberText (const juce::String& text)
{
    return juce::String (leadingInteger (text));
}

juce::String csvField (const juce::String& text, bool forSpreadsheet)
{
    const bool formula = forSpreadsheet && text.isNotEmpty() && juce::String ("=+-@\t\r").containsChar (text[0]);
    const bool needsQuotes = formula || text.containsAnyOf (",\"\r\n");

    if (! needsQuotes)
        return text;

    return "\"" + juce::String (formula ? "'" : "") + text.replace ("\"", "\"\"") + "\"";
}

//==============================================================================
juce::String pathWithoutExtension (const juce::String& chosenPath, const juce::String& extension)
{
    const int lastSlash = chosenPath.lastIndexOfChar ('/');
    const int found = chosenPath.lastIndexOfIgnoreCase (extension);

    // A match before the last slash belongs to a folder: with ".xml", "/a.xml/show" has its match
    // at 2 and its slash at 6 and stays whole, while "/a/show.XML" becomes "/a/show".
    return found > lastSlash ? chosenPath.substring (0, found) : chosenPath;
}

PerSetFileNames::PerSetFileNames (const juce::String& basePath, const juce::String& ext)
    : folder (juce::File (basePath).getParentDirectory()),
      baseName (juce::File (basePath).getFileName()),
      extension (ext)
{
}

juce::File PerSetFileNames::fileForSet (const juce::String& setName, int setIndex)
{
    auto part = juce::File::createLegalFileName (setName.removeCharacters ("/\\")).removeCharacters ("/\\");
    auto name = baseName + "_" + part + extension;

    // Names are compared in lower case because some file systems do not tell "Intro" from "intro".
    // With base "Show", ".xml" and a second set "intro" at index 3, the names are "Show_Intro.xml"
    // and "Show_intro_3.xml".
    if (used.count (name.toLowerCase()) != 0)
        name = baseName + "_" + part + "_" + juce::String (setIndex) + extension;

    // The indexed name can itself be taken, by a set really called "intro_3"; a counter from 2
    // then settles it.
    for (int n = 2; used.count (name.toLowerCase()) != 0; ++n)
        name = baseName + "_" + part + "_" + juce::String (setIndex) + "_" + juce::String (n) + extension;

    used.insert (name.toLowerCase());
    return folder.getChildFile (name);
}

juce::String consoleFileNamePart (const juce::String& setName)
{
    return setName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-");
}

juce::String chosenFileBaseName (const juce::String& chosenPath)
{
    const auto name = chosenPath.fromLastOccurrenceOf ("/", false, false);
    return name.containsChar ('.') ? name.upToLastOccurrenceOf (".", false, false) : name;
}

PlugInFiles plugInFilesFor (const juce::String& chosenPath)
{
    PlugInFiles files;
    files.name = chosenFileBaseName (chosenPath);

    const auto folder = chosenPath.upToLastOccurrenceOf ("/", true, false);
    const auto fileName = chosenPath.fromLastOccurrenceOf ("/", false, false);
    const auto extension = fileName.substring (files.name.length());
    // "/x/Show.txt" is kept as the XML file. A chosen "/x/Show.lua" is not, since the script takes
    // that path; the XML becomes "/x/Show.xml".
    const bool keepsChosenName = extension.isNotEmpty() && ! extension.equalsIgnoreCase (".lua");

    files.xml = juce::File (keepsChosenName ? chosenPath : folder + files.name + ".xml");
    files.lua = juce::File (folder + files.name + ".lua");
    return files;
}
