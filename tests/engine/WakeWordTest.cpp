#include "engine/WakeWord.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>

// A thread that fires at a deadline sleeps most of the way and watches the clock for
// the rest: it never returns before the deadline unless it was woken, and a wake
// still ends the wait at once.
TEST (WakeWordTest, AWaitForADueTimeEndsAtItNotBeforeUnlessWoken)
{
    WakeWord word;

    // The span the watch is measured against: from now, from a moment fired before,
    // from one still ahead (a moment edited away), from none.
    for (const double spanStartAheadMs : { 0.0, -3.0, 1.0, -std::numeric_limits<double>::infinity() })
    {
        for (const double aheadMs : { -1.0, 0.0, 0.05, 0.4, 2.0, 6.0 })
        {
            const auto now = monotonicMs();
            const auto deadline = now + aheadMs;
            word.sleepUntilDue (word.read(), deadline, now + spanStartAheadMs);
            EXPECT_GE (monotonicMs(), deadline) << aheadMs << " ms ahead, span from " << spanStartAheadMs;
        }
    }

    std::promise<void> sleeping;
    auto slept = std::async (std::launch::async, [&]
    {
        const auto seen = word.read();
        sleeping.set_value();
        const auto from = monotonicMs();
        word.sleepUntilDue (seen, from + 60000.0);
        return monotonicMs() - from;
    });

    sleeping.get_future().wait();
    word.wake(); // before the sleep or during it: either ends it
    EXPECT_LT (slept.get(), 30000.0) << "the wake did not end a wait for a due time a minute ahead";
}
