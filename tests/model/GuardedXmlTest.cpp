#include "model/GuardedXml.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::string repeated (const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Text that JUCE's parser, handed it directly, never returns from, recurses on
// until the stack is gone, or reads past the end of (seen only where JUCE itself is
// built with AddressSanitizer, as in the fuzz build).
struct HostileText
{
    const char* what;
    std::string text;
};

std::vector<HostileText> hostileTexts()
{
    return {
        { "an entity whose expansion loops (a ';' before a '&' in its value)",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<!DOCTYPE restore_metadata [<!ENTITY name \"Sh;&ow\">]>\n"
          "<restore_metadata fileName=\"recover_0a1b2.qvp\" projectName=\"&name;\"/>\n" },
        { "an entity that names itself",
          "<!DOCTYPE Settings [<!ENTITY e \"x&e;\">]><Settings checkVersion=\"&e;\"/>" },
        { "a processing instruction before character data",
          "<DEVICESETUP deviceType=\"ALSA\">\n  <?xml version=\"1.0\"?>\nDEVICESETUP/>\n</DEVICESETUP>" },
        { "a processing instruction after text",
          "<Settings>text<?x?>more</Settings>" },
        { "a hex reference cut off at the end of an attribute value", "<Settings a=\"&#x" },
        { "a hex reference cut off at the end of character data", "<Settings>&#x4" },
        { "an unknown name taken as markup", "<Settings>&" + repeated ("<a>", 100000) + ";</Settings>" },
        { "elements nested 100000 deep", "<Settings>" + repeated ("<a>", 100000) },
        { "close tags inside attribute values", "<Settings>" + repeated ("<a x=\"</a>\">", 100000) },
        { "the character after an attribute name taken as its '='",
          "<Settings><a b\"" + repeated ("<c>", 100000) },
    };
}

// One element per level, written by the program's own writer.
std::unique_ptr<juce::XmlElement> nested (int levels)
{
    auto root = std::make_unique<juce::XmlElement> ("Settings");
    auto* level = root.get();

    for (int i = 1; i < levels; ++i)
        level = level->createNewChildElement ("level");

    level->addTextElement ("deepest");
    return root;
}
} // namespace

TEST (GuardedXml, HostileTextIsRefusedAtOnceAndNotHandedToTheParser)
{
    for (const auto& hostile : hostileTexts())
    {
        SCOPED_TRACE (hostile.what);
        const auto text = juce::String::fromUTF8 (hostile.text.data(), (int) hostile.text.size());

        testing_support::expectReturnsWithin (std::chrono::seconds (10), [&text]
        {
            EXPECT_FALSE (GuardedXml::isSafeToParse (text));
            EXPECT_EQ (GuardedXml::parse (text), nullptr);
        });
    }
}

// Everything the program's writer can put in an attribute value or character data
// reads back as written: it escapes the characters the refusals look for.
TEST (GuardedXml, WhatTheProgramWritesReadsBackUnchanged)
{
    const juce::String awkward = juce::String::fromUTF8 (
        "a & b; &name; &#x &#x4 <a> </a> <?xml ?> <!DOCTYPE x [<!ENTITY e \"x\">]> <!-- ]]> --> \"q\" 'a' "
        "\t\r\n\x01 caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80 \\ / = ;");

    juce::XmlElement written ("restore_metadata");
    written.setAttribute ("fileName", "recover_0a1b2.qvp");
    written.setAttribute ("projectName", awkward);
    // The parser reads a "\r\n" in character data as "\n" (the writer escapes it
    // only in attribute values).
    written.createNewChildElement ("note")->addTextElement (awkward.removeCharacters ("\r"));
    written.createNewChildElement ("empty");

    const auto text = written.toString();
    ASSERT_TRUE (GuardedXml::isSafeToParse (text)) << text;

    const auto read = GuardedXml::parse (text);
    ASSERT_NE (read, nullptr);
    EXPECT_TRUE (read->isEquivalentTo (&written, false)) << read->toString();
}

TEST (GuardedXml, NestingIsReadToTheLimitAndRefusedBeyondIt)
{
    const auto deepest = nested (GuardedXml::maxDepth);
    const auto read = GuardedXml::parse (deepest->toString());
    ASSERT_NE (read, nullptr);
    EXPECT_TRUE (read->isEquivalentTo (deepest.get(), false));

    // Siblings and self-closing elements add no depth.
    juce::XmlElement wide ("Settings");
    for (int i = 0; i < 5000; ++i)
        wide.createNewChildElement ("output")->createNewChildElement ("route")->setAttribute ("index", i);
    EXPECT_TRUE (GuardedXml::isSafeToParse (wide.toString()));

    EXPECT_FALSE (GuardedXml::isSafeToParse (nested (GuardedXml::maxDepth + 1)->toString()));
}
