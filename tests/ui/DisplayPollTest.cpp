// Every display that polls what other threads change is polled by one clock: busy
// displays on each of its frames (or every n-th, by their rate), idle ones that keep
// an eye on their source four times a second, idle ones that are told of changes not
// at all. A poll that finds work, a wake of one display or of all brings a display
// back to the busy rate. With nothing busy and nothing to watch the clock stops, and
// the toolkit's timer thread sleeps. Displays here are components in a real window,
// repainted by their polls.

#include "support/ThreadWakeUps.h"
#include "support/TestSupport.h"
#include "ui/DisplayPoll.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using testing_support::runMessageLoopUntil;

namespace
{
/** A display whose source another thread moves: each poll repaints it when the
    source moved, and reports busy when it did (or while `busy`). */
struct PolledDisplay final : public juce::Component,
                             public DisplayPoll::Client
{
    explicit PolledDisplay (int busyMs = DisplayPoll::frameMs, DisplayPoll::WhenIdle whenIdle = DisplayPoll::WhenIdle::pollSlowly)
        : poll (*this, busyMs, whenIdle)
    {
    }

    bool pollDisplay() override
    {
        ++polls;
        pollTimesMs.push_back (juce::Time::getMillisecondCounterHiRes());

        if (poll.isIdle() && quietRunWhenIdle < 0)
            quietRunWhenIdle = quietRun;

        const bool moved = sourceMoved.exchange (false);

        if (moved)
            repaint();

        quietRun = moved || busy ? 0 : quietRun + 1;
        return moved || busy;
    }

    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::darkgrey);
    }

    int polls = 0, paints = 0;
    /** Quiet polls in a row; the run a first poll on the idle clock found (-1: none yet). */
    int quietRun = 0, quietRunWhenIdle = -1;
    std::vector<double> pollTimesMs;
    bool busy = false;
    std::atomic<bool> sourceMoved { false };
    DisplayPoll poll; // last: polled once the display is whole
};

/** A window of its own holding the displays of a case. */
class PolledWindow : public ::testing::Test
{
protected:
    PolledWindow()
    {
        window.setBounds (100, 100, 300, 200);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
    }

    void show (PolledDisplay& display, int y)
    {
        window.addAndMakeVisible (display);
        display.setBounds (10, y, 50, 20);
    }

    /** The toolkit's timer thread's wake-ups while the message loop runs for a second. */
    static std::int64_t timerThreadWakeUpsOverASecond()
    {
        const auto before = testing_support::wakeUpsOfThreadNamed ("JUCE Timer");
        testing_support::pump (1000);
        return testing_support::wakeUpsOfThreadNamed ("JUCE Timer") - before;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::Component window;
};
} // namespace

TEST_F (PolledWindow, GoesIdleAfterQuietPollsAndBusyAfterWorkOrAWake)
{
    PolledDisplay first, second;
    show (first, 10);
    show (second, 40);

    // A wake starts the count of quiet polls over, as a poll that found work does.
    const auto wakeOne = [&] { first.poll.wake(); first.quietRun = 0; };
    const auto wakeAll = [&] { DisplayWake::wakeAll(); first.quietRun = second.quietRun = 0; };

    struct Case
    {
        const char* what;
        std::function<void()> step;
        bool idle;
    };

    const std::vector<Case> cases {
        { "quiet polls", [] {}, true },
        { "a change of the source seen on the idle clock", [&] { first.sourceMoved = true; }, false },
        { "quiet polls after the change", [] {}, true },
        { "a wake of every display", wakeAll, false },
        { "quiet polls after a wake of all", [] {}, true },
        { "a wake of the display", wakeOne, false },
        { "quiet polls after a wake", [] {}, true },
    };

    for (const auto& c : cases)
    {
        first.quietRunWhenIdle = -1;
        c.step();

        // Idle from exactly the quiet poll that made the run long enough: the first
        // poll on the idle clock finds that run (one that never woke finds a short one).
        if (c.idle)
        {
            ASSERT_TRUE (runMessageLoopUntil ([&] { return first.quietRunWhenIdle >= 0; })) << c.what;
            EXPECT_EQ (first.quietRunWhenIdle, DisplayPoll::quietPollsBeforeIdle) << c.what;
        }
        else
        {
            ASSERT_TRUE (runMessageLoopUntil ([&] { return ! first.sourceMoved.load(); })) << c.what;
        }
    }

    // Left to the clock, both go idle, and the clock polls both every 250 ms, not
    // every frame. A timer is never early but may be late, and a late one shortens
    // only the gap after it: six gaps in a row span at least 1.5 s, less one poll's
    // lateness, where the frames' would span 0.2 s. Half of it allows for a poll held
    // up by most of a second.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return first.poll.isIdle() && second.poll.isIdle(); }));
    constexpr int gaps = 6;
    const auto firstBefore = first.pollTimesMs.size(), secondBefore = second.pollTimesMs.size();
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        return first.pollTimesMs.size() > firstBefore + gaps && second.pollTimesMs.size() > secondBefore + gaps;
    }, 30000)) << "the clock polls both idle displays";

    for (const auto* display : { &first, &second })
    {
        const auto& times = display->pollTimesMs;
        const auto from = display == &first ? firstBefore : secondBefore;
        EXPECT_GE (times[from + gaps] - times[from], 0.5 * gaps * DisplayPoll::idleMs)
            << gaps << " idle polls came too close together";
    }
}

TEST_F (PolledWindow, BusyDisplaysShareOneClockEachAtItsRate)
{
    PolledDisplay fast (DisplayPoll::frameMs), slow (3 * DisplayPoll::frameMs + 1);
    show (fast, 10);
    show (slow, 40);
    fast.busy = slow.busy = true;

    // The slower one is polled on every third frame of the clock that polls the
    // faster one on every frame: counted in frames, so a late timer changes nothing.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return fast.polls > 0 && slow.polls > 0; }, 2000));
    const auto fastBefore = fast.polls, slowBefore = slow.polls;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return fast.polls - fastBefore >= 30; }, 10000));
    const auto fastPolls = fast.polls - fastBefore, slowPolls = slow.polls - slowBefore;
    EXPECT_GE (slowPolls, fastPolls / 3 - 1) << fastPolls;
    EXPECT_LE (slowPolls, fastPolls / 3 + 1) << fastPolls;
    EXPECT_FALSE (fast.poll.isIdle());
    EXPECT_FALSE (slow.poll.isIdle());
}

TEST_F (PolledWindow, ASourceThatMovesAllTheTimeIsDrawnOncePerPollAndNoMore)
{
    PolledDisplay display;
    show (display, 10);

    // Another thread moves the source far more often than the display's frames.
    std::atomic<bool> stop { false };
    std::thread source ([&]
    {
        while (! stop.load())
        {
            display.sourceMoved = true;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    ASSERT_TRUE (runMessageLoopUntil ([&] { return display.paints > 0; }));
    const auto pollsBefore = display.polls, paintsBefore = display.paints;
    const bool polled = runMessageLoopUntil ([&] { return display.polls - pollsBefore >= 30; }, 10000);
    stop = true;
    source.join();
    ASSERT_TRUE (polled);

    const auto polls = display.polls - pollsBefore, paints = display.paints - paintsBefore;
    EXPECT_LE (paints, polls + 1) << "drawn more often than polled";
    EXPECT_GE (paints, 1) << "the moving source was drawn";
    EXPECT_FALSE (display.poll.isIdle());
}

TEST_F (PolledWindow, ADisplayThatSleepsWhenIdleIsPolledOnlyAfterAWake)
{
    PolledDisplay display (DisplayPoll::frameMs, DisplayPoll::WhenIdle::sleep);
    show (display, 10);

    // Busy: it stays polled past the polls after which a quiet one goes idle.
    display.busy = true;
    EXPECT_TRUE (runMessageLoopUntil ([&] { return display.polls > 2 * DisplayPoll::quietPollsBeforeIdle; }));
    EXPECT_TRUE (display.poll.isPolled());

    display.busy = false;
    const auto left = display.polls;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! display.poll.isPolled(); }));
    EXPECT_EQ (display.polls - left, DisplayPoll::quietPollsBeforeIdle);

    // Idle: no more polls, the clock stops and the toolkit's timer thread sleeps (with
    // no timer due it looks every 100 ms: 10 times in a second; the clock's frames
    // alone woke it 60 times).
    ASSERT_TRUE (runMessageLoopUntil ([] { return ! DisplayPoll::isClockRunning(); }));
    const auto sleptAt = display.polls;
    EXPECT_LE (timerThreadWakeUpsOverASecond(), 30);
    EXPECT_EQ (display.polls, sleptAt);

    // A change told with a wake is drawn; so is one told with a wake of every display
    // (a play, a stop, a set asked to play).
    for (const auto& wake : std::vector<std::function<void()>> { [&] { display.poll.wake(); }, [] { DisplayWake::wakeAll(); } })
    {
        const auto paints = display.paints;
        display.sourceMoved = true;
        wake();
        EXPECT_TRUE (display.poll.isPolled());
        EXPECT_TRUE (runMessageLoopUntil ([&] { return display.paints > paints; })) << "drawn after the wake";
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! display.poll.isPolled(); }));
    }
}

TEST_F (PolledWindow, BusyDisplaysAreDrawnInTheTurnOfTheirPollAndLeaveTheTimerThreadAsleep)
{
    PolledDisplay first, second;
    show (first, 10);
    show (second, 40);

    // Each poll repaints its display. A message posted from the poll runs once the
    // clock's turn is over: by then the frame is drawn. Left to the window's own
    // refresh, it was drawn a few milliseconds later, after that message.
    struct Seen
    {
        int polled = 0, drawnByTheNextTurn = 0;
    };
    auto seen = std::make_shared<Seen>();

    const auto busyFor = [&] (PolledDisplay& display)
    {
        display.busy = true;
        display.sourceMoved = true;
    };
    busyFor (first);
    busyFor (second);

    struct Watcher final : public DisplayPoll::Client
    {
        Watcher (PolledDisplay& d, std::shared_ptr<Seen> s) : display (d), seen (std::move (s)) {}

        bool pollDisplay() override
        {
            display.sourceMoved = true; // moved again before every frame
            const auto paintsBefore = display.paints;
            juce::MessageManager::callAsync ([s = seen, &d = display, paintsBefore]
            {
                ++s->polled;
                s->drawnByTheNextTurn += d.paints > paintsBefore ? 1 : 0;
            });
            return true;
        }

        PolledDisplay& display;
        std::shared_ptr<Seen> seen;
        DisplayPoll poll { *this, DisplayPoll::frameMs };
    };

    // Polled after the display on each frame: the display has repainted by then.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return first.paints > 0 && second.paints > 0; }));
    Watcher watcher (first, seen);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return seen->polled >= 30; }, 10000));
    // A frame whose previous one the X server has not yet taken waits for the
    // window's refresh: on a crowded machine some may; by the refresh alone, none
    // was drawn by then.
    EXPECT_GT (seen->drawnByTheNextTurn, 0) << "of " << seen->polled << " frames, none was drawn in the turn of its poll";

    // Thirty frames a second wake the toolkit's timer thread no more than an idle
    // program does (it looks every 100 ms: 10 times a second); as a timer, the clock
    // and the window's refresh woke it more than a hundred times.
    EXPECT_LE (timerThreadWakeUpsOverASecond(), 30);
    EXPECT_GT (first.polls, 30);
    EXPECT_FALSE (first.poll.isIdle());
    seen->polled = 0;
}
