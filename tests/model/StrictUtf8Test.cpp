#include "model/StrictUtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
const std::string replacement = "\xef\xbf\xbd";
} // namespace

// Every form JUCE's own check lets through and its string copies mis-size must be
// refused; every well-formed one kept byte for byte.
TEST (StrictUtf8, RefusesOverlongSurrogateTooLargeAndCutSequences)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool wellFormed;
        std::string asText;   // toStringReplacingBadBytes
    };

    const Case cases[] = {
        { "ASCII", "/quelvo/play", true, "/quelvo/play" },
        { "two bytes", "caf\xc3\xa9", true, "caf\xc3\xa9" },
        { "three bytes", "\xe2\x82\xac", true, "\xe2\x82\xac" },
        { "four bytes", "\xf0\x9f\x8e\xb8", true, "\xf0\x9f\x8e\xb8" },
        { "U+10FFFF", "\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf" },
        { "empty", "", true, "" },
        { "overlong NUL pairs", "/quelvo/\xc0\x80\xc0\x80", false, "/quelvo/" + replacement + replacement + replacement + replacement },
        { "overlong 'W'", "\xc1\x97", false, replacement + replacement },
        { "overlong three bytes", "\xe0\x80\xaf", false, replacement + replacement + replacement },
        { "overlong four bytes", "\xf0\x80\x80\xaf", false, replacement + replacement + replacement + replacement },
        { "surrogate", "\xed\xa0\x80", false, replacement + replacement + replacement },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false, replacement + replacement + replacement + replacement },
        { "lead F5", "\xf5\x80\x80\x80", false, replacement + replacement + replacement + replacement },
        { "lone continuation", "a\x80" "b", false, "a" + replacement + "b" },
        { "cut at the end", "end\xe2\x82", false, "end" + replacement + replacement },
        { "cut by ASCII", "\xe2\x82" "a", false, replacement + replacement + "a" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (StrictUtf8::isWellFormed (c.bytes.data(), c.bytes.size()), c.wellFormed);

        const auto text = StrictUtf8::toStringReplacingBadBytes (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (std::string (text.toRawUTF8()), c.asText);
    }

    // A sequence is never read past the bytes it is given.
    const unsigned char cut[] = { 0xf0, 0x9f, 0x8e, 0xb8 };
    EXPECT_EQ (StrictUtf8::sequenceLength (cut, 3), 0u);
    EXPECT_EQ (StrictUtf8::sequenceLength (cut, 4), 4u);
    EXPECT_EQ (StrictUtf8::sequenceLength (cut, 0), 0u);
}

TEST (StrictUtf8, ReadsTextFilesWithoutTheirByteOrderMark)
{
    const auto file = juce::File::createTempFile ("txt");
    const std::string bytes = "\xef\xbb\xbf<a v=\"\xc1\x97x\"/>";
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

    juce::String text;
    ASSERT_TRUE (StrictUtf8::readTextFile (file, text));
    EXPECT_EQ (std::string (text.toRawUTF8()), "<a v=\"" + replacement + replacement + "x\"/>");

    file.deleteFile();
    EXPECT_FALSE (StrictUtf8::readTextFile (file, text));
}
