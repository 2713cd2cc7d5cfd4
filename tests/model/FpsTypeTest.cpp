#include "model/FpsType.h"

#include <gtest/gtest.h>

#include <limits>

TEST (FpsType, StoredValuesCountedFromOneConvertBothWays)
{
    struct Case { juce::var stored; FpsType expected; };
    const Case cases[] = {
        { 1, FpsTypes::fps24 },
        { 2, FpsTypes::fps25 },
        { "3", FpsTypes::fps2997DropFrame }, // timecode tracks store the rate as text
        { 4.0, FpsTypes::fps30 },            // and numbers may come back as doubles
        { juce::var(), FpsTypes::fps24 },    // missing: the default "1"
        { 0, FpsTypes::fps24 },
        { 7, FpsTypes::fps30 },
        // Damaged values: out of the int range on either side, or not a number.
        { 1.0e300, FpsTypes::fps30 },
        { (juce::int64) 4294967297LL, FpsTypes::fps30 },
        { -1.0e300, FpsTypes::fps24 },
        { std::numeric_limits<double>::quiet_NaN(), FpsTypes::fps24 },
        { "99999999999999999999", FpsTypes::fps30 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (fpsTypeFromProperty (c.stored), c.expected) << c.stored.toString();

    for (FpsType type = FpsTypes::fps24; type <= FpsTypes::fps30; ++type)
        EXPECT_EQ (fpsTypeFromProperty (fpsTypeToProperty (type)), type);

    EXPECT_EQ (fpsTypeToProperty (9), 4);
    EXPECT_EQ (fpsTypeToProperty (-1), 4);
}

TEST (FpsType, FrameRates)
{
    struct Case { FpsType type; int nominal; double exact; };
    const Case cases[] = {
        { 0, 24, 24.0 }, { 1, 25, 25.0 }, { 2, 30, 29.970029970029973 },
        { 3, 30, 30.0 }, { 4, 30, 30.0 }, { -1, 30, 30.0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (framesPerSecond (c.type), c.nominal) << c.type;
        EXPECT_EQ (exactFramesPerSecond (c.type), c.exact) << c.type;
    }
}
