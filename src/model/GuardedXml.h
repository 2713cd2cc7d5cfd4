#pragma once

#include <juce_core/juce_core.h>

#include <memory>

//==============================================================================
/*
    The one way the program's small XML files (preferences, the audio-device file,
    a recovery copy's metadata) are parsed: JUCE's parser, handed only text it reads
    to an end. On some damaged text that parser never returns or overruns:

    - an entity declared in a document type's internal subset is expanded in a loop
      that never ends when its value holds a ';' before a '&', and recurses without
      end when the value refers to the entity itself;
    - a processing instruction inside an element, followed by character data, is
      read again and again;
    - a name it does not know ("&<a><a>;") is taken back as markup and parsed;
    - "&#x" with up to 8 hex digits at the very end of the text steps past the
      text's terminating zero;
    - each nested element is a level of recursion, so a few thousand levels of
      "<a>" run off the stack.

    So a text is refused when it holds a document type declaration, a processing
    instruction after the start of the document's element, a '&' (in character data
    or an attribute value) that does not start one of the five predefined references
    or a complete numeric one, or elements nested more than maxDepth deep. The
    program's own writers (juce::XmlElement) write none of these: they write the
    "<?xml ...?>" header only before the element, escape '<', '>' and '&', and write
    every other character they escape as a decimal reference.

    Stateless; any thread.
*/
namespace GuardedXml
{
/** Far above the program's own files (a few levels), far below what runs the
    parser, juce::ValueTree::fromXml or the element's destructor off a thread's
    stack. */
inline constexpr int maxDepth = 256;

/** True when JUCE's parser comes to an end on the text without stepping past it,
    and builds no element deeper than maxDepth. */
bool isSafeToParse (const juce::String& text);

/** juce::parseXML of the text; nullptr, as for text that does not parse, when
    isSafeToParse() refuses it. */
std::unique_ptr<juce::XmlElement> parse (const juce::String& text);
} // namespace GuardedXml
