#include "model/StrictUtf8.h"

#include <gtest/gtest.h>

#include <string>

// Only well-formed UTF-8 passes: every sequence cut short, overlong form, surrogate
// or value beyond U+10FFFF is refused, wherever it stands.
TEST (StrictUtf8, RefusesEveryMalformedSequence)
{
    struct Case
    {
        std::string bytes;
        bool valid;
    };
    const Case cases[] {
        { "", true },
        { "plain <xml attr=\"1\"/>", true },
        { "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5 \xf4\x8f\xbf\xbf \xed\x9f\xbf \xef\xbf\xbd", true },
        { std::string ("nul\0inside", 10), true },
        { "cut \xc3", false },                 // two bytes, one there
        { "cut \xe2\x82", false },             // three bytes, two there
        { "cut \xf0\x9f\x8e", false },         // four bytes, three there
        { "\xc3(", false },                    // no continuation byte
        { "\xe2\x28\xa1", false },
        { "\xc0\x80", false },                 // overlong zero
        { "\xc1\xbf", false },                 // overlong ASCII
        { "\xe0\x9f\xbf", false },             // overlong three bytes
        { "\xf0\x8f\xbf\xbf", false },         // overlong four bytes
        { "\xed\xa0\x80", false },             // a surrogate
        { "\xf4\x90\x80\x80", false },         // beyond U+10FFFF
        { "\xf5\x80\x80\x80", false },
        { "\xf8\x88\x80\x80\x80", false },     // five bytes
        { "\x80", false },                     // a lone continuation byte
        { "\xbf ok", false },
        { "\xff", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (c.bytes));
        EXPECT_EQ (isStrictUtf8 (c.bytes.data(), c.bytes.size()), c.valid);
    }
}
