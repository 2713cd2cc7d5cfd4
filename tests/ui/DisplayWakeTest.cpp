// Busy displays are polled by one clock they share, each at its own rate; after
// polls that found nothing, the clock that all idle displays share polls them
// instead; a poll that found work or a wake of every display brings them back to
// the busy clock. Their own timers run only until their first poll.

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
    explicit PollingDisplay (int busyMs = DisplayPollRate::busyTickMs) : rate (*this, busyMs) { startTimer (rate.busyMs); }
    ~PollingDisplay() override { stopTimer(); }

    void timerCallback() override
    {
        ++polls;
        pollTimesMs.push_back (juce::Time::getMillisecondCounterHiRes());
        rate.polled (busy);
    }

    int polls = 0;
    std::vector<double> pollTimesMs;
    bool busy = false;
    DisplayPollRate rate;
};
} // namespace

TEST (DisplayPollRate, GoesIdleAfterQuietPollsAndBusyAfterWorkOrAWake)
{
    juce::ScopedJuceInitialiser_GUI gui;
    PollingDisplay first, second;

    const auto quiet = [] (PollingDisplay& d, int polls) { for (int i = 0; i < polls; ++i) d.rate.polled (false); };
    const auto busyOnSharedClock = [] (PollingDisplay& d) { return ! d.rate.isIdle() && ! d.isTimerRunning(); };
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
        EXPECT_TRUE (c.idle ? idleOnSharedClock (first) : busyOnSharedClock (first)) << c.what;
    }

    // Left to their clocks, both go idle, and the shared idle clock polls both: every
    // 250 ms, not every 33 ms. A timer is never early but may be late, and a late
    // one shortens only the gap after it: six gaps in a row span at least 1.5 s,
    // less one poll's lateness, where the busy clock's would span 0.2 s. Half of it
    // allows for a poll held up by most of a second.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return idleOnSharedClock (first) && idleOnSharedClock (second); }));
    constexpr int gaps = 6;
    const auto firstBefore = first.pollTimesMs.size(), secondBefore = second.pollTimesMs.size();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return first.pollTimesMs.size() > firstBefore + gaps && second.pollTimesMs.size() > secondBefore + gaps;
    }, 30000)) << "the idle clock polls both displays";

    for (const auto* display : { &first, &second })
    {
        const auto& times = display->pollTimesMs;
        const auto from = display == &first ? firstBefore : secondBefore;
        EXPECT_GE (times[from + gaps] - times[from], 0.5 * gaps * DisplayPollRate::idleMs)
            << gaps << " idle polls came too close together";
    }

    // A poll on the idle clock that finds work takes the display back to the busy clock.
    second.busy = true;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return busyOnSharedClock (second); }, 1000));
    EXPECT_TRUE (idleOnSharedClock (first));
}

TEST (DisplayPollRate, BusyDisplaysShareOneClockEachAtItsRate)
{
    juce::ScopedJuceInitialiser_GUI gui;
    PollingDisplay fast (DisplayPollRate::busyTickMs), slow (3 * DisplayPollRate::busyTickMs + 1);
    fast.busy = slow.busy = true;

    // From the first poll on, neither display's own timer runs.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return fast.polls > 0 && slow.polls > 0; }, 2000));
    EXPECT_FALSE (fast.isTimerRunning());
    EXPECT_FALSE (slow.isTimerRunning());

    // The slower one is polled on every third tick of the clock that polls the
    // faster one on every tick: counted in ticks, so a late timer changes nothing.
    const auto fastBefore = fast.polls, slowBefore = slow.polls;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return fast.polls - fastBefore >= 30; }, 10000));
    const auto fastPolls = fast.polls - fastBefore, slowPolls = slow.polls - slowBefore;
    EXPECT_GE (slowPolls, fastPolls / 3 - 1) << fastPolls;
    EXPECT_LE (slowPolls, fastPolls / 3 + 1) << fastPolls;
    EXPECT_FALSE (fast.rate.isIdle());
    EXPECT_FALSE (slow.rate.isIdle());
}
