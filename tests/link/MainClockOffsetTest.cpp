#include "link/MainClockOffset.h"

#include <gtest/gtest.h>

// The main's clock runs 5 s behind the own one; messages take 200 us to 20 ms.
TEST (MainClockOffset, TakesTheQuickestRecentMessageAndFollowsADrift)
{
    MainClockOffset offset;
    EXPECT_FALSE (offset.isKnown());
    EXPECT_EQ (offset.toLocalMicros (1000), 1000);

    constexpr std::int64_t trueOffset = 5'000'000;
    const std::int64_t delays[] { 20'000, 3'000, 200, 9'000, 15'000, 700 };
    std::int64_t mainMicros = 1'000'000;

    for (auto delay : delays)
    {
        offset.note (mainMicros, mainMicros + trueOffset + delay);
        mainMicros += 100'000;
    }

    EXPECT_TRUE (offset.isKnown());
    EXPECT_EQ (offset.getOffsetMicros(), trueOffset + 200) << "a late message never pulls the estimate";
    EXPECT_EQ (offset.toLocalMicros (mainMicros), mainMicros + trueOffset + 200);

    // The machines' clocks part by 1 ms; once the window has passed, the quick
    // message of before no longer counts.
    for (size_t i = 0; i < MainClockOffset::window; ++i)
    {
        offset.note (mainMicros, mainMicros + trueOffset + 1'000 + 500);
        mainMicros += 100'000;
    }

    EXPECT_EQ (offset.getOffsetMicros(), trueOffset + 1'500);

    offset.reset();
    EXPECT_FALSE (offset.isKnown());
    EXPECT_EQ (offset.getOffsetMicros(), 0);
}
