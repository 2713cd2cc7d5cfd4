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

// Each block handed over predicts the next moment anew, a few microseconds earlier or
// later: the thread sleeping towards it again keeps the whole watch it began with,
// measured from the moment before. Taking the moment's own earlier prediction as the
// span's start shrank the watch to microseconds whenever the new prediction was
// later, and the moment then hung on a plain sleep.
TEST (WakeWordTest, AMomentPredictedAgainKeepsItsWatchFromTheMomentBefore)
{
    struct Sleep
    {
        double moment, deadlineMs, nowMs, watchMs;
    };

    // Moments at positions 1.0, 1.5 and 1.2 s; the watch is the lead, a quarter of the
    // span from the moment before when that is shorter.
    const auto lead = dueWatchLeadMs;
    const Sleep sleeps[] = {
        { 1.0, 1000.0, 990.0, lead },    // the first: no moment before it
        { 1.0, 1000.004, 993.0, lead },  // predicted later by the next block
        { 1.0, 999.997, 996.0, lead },   // and earlier by the one after
        { 1.0, 1000.002, 999.5, lead },  // woken inside the watch: watches on
        { 1.5, 1003.0, 1001.0, 0.75 },   // 3 ms after the one before: a quarter of that
        { 1.5, 1003.003, 1002.0, 0.75 },
        { 1.2, 1001.0, 1000.0, 0.25 },   // edited in before it: from now
    };

    DueWatchSpan span;

    for (const auto& s : sleeps)
    {
        const auto watchFrom = dueWatchStartMs (s.deadlineMs, s.nowMs, span.startFor (s.moment, s.deadlineMs, s.nowMs));
        EXPECT_NEAR (s.deadlineMs - watchFrom, s.watchMs, 0.01) << "moment " << s.moment << " due at " << s.deadlineMs;
    }
}
