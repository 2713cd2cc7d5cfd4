#include "model/GuardedXml.h"

#include <algorithm>
#include <cstring>

namespace GuardedXml
{
namespace
{
using TextPointer = juce::String::CharPointerType;

// The parser's own test of a name character (juce_XmlDocument.cpp, XmlIdentifierChars):
// below 160 only ASCII letters, digits and "_-:.", above it any letter or digit.
bool isXmlNameChar (juce::juce_wchar c) noexcept
{
    if (c < 160)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == ':' || c == '.';

    return juce::CharacterFunctions::isLetterOrDigit (c);
}

bool startsWith (TextPointer p, const char* ascii) noexcept
{
    return juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII (ascii), (int) std::strlen (ascii)) == 0;
}

// Moves p past the next endMarker; false when the text ends first, where the parser
// stops reading.
bool skipPast (TextPointer& p, const char* endMarker)
{
    const auto at = p.indexOf (juce::CharPointer_ASCII (endMarker));

    if (at < 0)
        return false;

    p += at + (int) std::strlen (endMarker);
    return true;
}

// As the parser's skipNextWhiteSpace(): white space, comments and processing
// instructions. False when the text ends.
bool skipWhiteSpace (TextPointer& p)
{
    for (;;)
    {
        p.incrementToEndOfWhitespace();

        if (p.isEmpty())
            return false;

        if (startsWith (p, "<!--"))
        {
            p += 4;
            if (! skipPast (p, "-->"))
                return false;
        }
        else if (startsWith (p, "<?"))
        {
            p += 2;
            if (! skipPast (p, "?>"))
                return false;
        }
        else
        {
            return true;
        }
    }
}

// p is at a '&'. Moves past a reference the parser reads in place: one of the five
// predefined ones (in any case, as the parser compares them), or "&#" with 1 to 12
// decimal or "&#x" with 1 to 8 hex digits, closed by ';'. False for anything else.
bool skipReference (TextPointer& p)
{
    auto q = p + 1;

    for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
    {
        const auto length = (int) std::strlen (name);

        if (q.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
        {
            p = q + length;
            return true;
        }
    }

    if (*q != '#')
        return false;

    ++q;
    const auto hex = *q == 'x' || *q == 'X';

    if (hex)
        ++q;

    int digits = 0;

    for (;; ++q, ++digits)
    {
        const auto c = *q;

        if (hex ? juce::CharacterFunctions::getHexDigitValue (c) < 0 : (c < '0' || c > '9'))
            break;
    }

    if (*q != ';' || digits == 0 || digits > (hex ? 8 : 12))
        return false;

    p = q + 1;
    return true;
}

// A walk over the text that follows the parser's reading closely enough to bound
// its recursion: an element counts as open from its start tag's '>' to the next
// "</" in character data. Where the two readings part (the parser gives up on a
// malformed tag and closes its parent, for one), the walk counts an element the
// parser does not, never the other way round.
class Walk
{
public:
    explicit Walk (const juce::String& text) : p (text.getCharPointer()) {}

    bool isSafe()
    {
        while (! p.isEmpty())
        {
            const auto c = *p;

            if (c == '&')
            {
                if (! skipReference (p))
                    return false;

                continue;
            }

            if (c != '<')
            {
                ++p;
                continue;
            }

            // Inside an element the parser skips a processing instruction as white
            // space, sees character data after it, goes back to read that as text,
            // stops at the instruction's '<' and starts over: it never returns.
            if (rootRead && p[1] == '?')
                return false;

            if (startsWith (p, "<!--") || startsWith (p, "<?") || startsWith (p, "<![CDATA["))
            {
                const auto* endMarker = p[1] == '?' ? "?>" : (p[2] == '-' ? "-->" : "]]>");
                p += p[1] == '?' ? 2 : (p[2] == '-' ? 4 : 9);

                if (! skipPast (p, endMarker))
                    return true;

                continue;
            }

            if (p[1] == '/')
            {
                depth = std::max (0, depth - 1);

                // Without a '>' every open element closes there and the parse ends.
                if (! skipPast (p, ">") || (rootRead && depth == 0))
                    return true;

                continue;
            }

            const auto tag = readStartTag();

            if (tag == Tag::tooDeep || tag == Tag::badReference)
                return false;

            if (tag == Tag::textEnds)
                return true;

            // The parser reads the first element only.
            rootRead = true;

            if (depth == 0)
                return true;
        }

        return true;
    }

private:
    enum class Tag { opened, notOpened, textEnds, tooDeep, badReference };

    // p is at the '<' of a start tag; mirrors the parser's readNextElement().
    Tag readStartTag()
    {
        ++p;

        if (! isXmlNameChar (*p))
        {
            if (! skipWhiteSpace (p))
                return Tag::textEnds;

            if (! isXmlNameChar (*p))
                return Tag::notOpened;
        }

        while (isXmlNameChar (*p))
            ++p;

        for (;;)
        {
            if (! skipWhiteSpace (p))
                return Tag::textEnds;

            const auto c = *p;

            if (c == '/' && p[1] == '>')
            {
                p += 2;
                return Tag::notOpened;
            }

            if (c == '>')
            {
                ++p;
                return ++depth > maxDepth ? Tag::tooDeep : Tag::opened;
            }

            if (! isXmlNameChar (c))
                return Tag::notOpened;

            while (isXmlNameChar (*p))
                ++p;

            if (! skipWhiteSpace (p))
                return Tag::textEnds;

            // The parser takes the character where it expects the '=', whatever it is.
            if (*p++ != '=')
                return Tag::notOpened;

            if (! skipWhiteSpace (p))
                return Tag::textEnds;

            const auto quote = *p;

            if (quote != '"' && quote != '\'')
                return Tag::notOpened;

            for (++p;;)
            {
                const auto v = *p;

                if (v == 0)
                    return Tag::textEnds;

                if (v == quote)
                {
                    ++p;
                    break;
                }

                if (v == '&')
                {
                    if (! skipReference (p))
                        return Tag::badReference;
                }
                else
                {
                    ++p;
                }
            }
        }
    }

    TextPointer p;
    int depth = 0;
    bool rootRead = false;
};
} // namespace

bool isSafeToParse (const juce::String& text)
{
    // The parser reads a document type declaration only at the start, but entities
    // it declares are all it takes to loop; the program never writes one.
    if (text.containsIgnoreCase ("<!DOCTYPE"))
        return false;

    return Walk (text).isSafe();
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    if (! isSafeToParse (text))
        return nullptr;

    return juce::parseXML (text);
}
} // namespace GuardedXml
