// A display's poll timer stops after polls that found nothing, and the clock that
// all idle displays share polls it instead; a poll that found work or a wake of
// every display brings its own timer back at the busy rate.

#include "support/TestSupport.h"
#include "ui/DisplayWake.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
/** A display's poll: reports each poll as busy or not, as the displays do. */
struct PollingDisplay final : public juce::Timer
{
    PollingDisplay() { startTimer (rate.busyMs); }
    ~PollingDisplay() override { stopTimer(); }

    void timerCallback() override
    {
        ++polls;
        rate.polled (busy);
    }

    int polls = 0;
    bool busy = false;
    DisplayPollRate rate { *this, 20 };
};
} // namespace

TEST (DisplayPollRate, GoesIdleAfterQuietPollsAndBusyAfterWorkOrAWake)
{
    juce::ScopedJuceInitialiser_GUI gui;
    PollingDisplay first, second;

    const auto quiet = [] (PollingDisplay& d, int polls) { for (int i = 0; i < polls; ++i) d.rate.polled (false); };
    const auto busyOwnTimer = [] (PollingDisplay& d) { return ! d.rate.isIdle() && d.isTimerRunning() && d.getTimerInterval() == 20; };
    const auto idleOnSharedClock = [] (PollingDisplay& d) { return d.rate.isIdle() && ! d.isTimerRunning(); };

    struct Case
    {
        const char* what;
        std::function<void()> step;
        bool idle;
    };

    const std::vector<Case> cases {
        { "quiet polls short of the limit", [&] { quiet (first, DisplayPollRate::quietPollsBeforeIdle - 1); }, false },
        { "one more quiet poll", [&] { quiet (first, 1); }, true },
        { "a poll that found work", [&] { first.rate.polled (true); }, false },
        { "quiet polls again", [&] { quiet (first, DisplayPollRate::quietPollsBeforeIdle); }, true },
        { "a wake of every display", [] { DisplayWake::wakeAll(); }, false },
    };

    for (const auto& c : cases)
    {
        c.step();
        EXPECT_TRUE (c.idle ? idleOnSharedClock (first) : busyOwnTimer (first)) << c.what;
    }

    // Left to their timers, both go idle, and the shared clock polls both: every
    // 250 ms, not every 20 ms.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return idleOnSharedClock (first) && idleOnSharedClock (second); }));
    const auto before = first.polls + second.polls;
    testing_support::pump (1100);
    const auto idlePolls = first.polls + second.polls - before;
    EXPECT_GE (idlePolls, 2 * 3);
    EXPECT_LE (idlePolls, 2 * 5);

    // A poll on the shared clock that finds work takes the display back to its timer.
    second.busy = true;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return busyOwnTimer (second); }, 1000));
    EXPECT_TRUE (idleOnSharedClock (first));
}
