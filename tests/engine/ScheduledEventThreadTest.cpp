#include "engine/ScheduledEventThread.h"
#include "support/ManualSchedulerClock.h"
#include "support/RealtimeScheduling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
using Sent = std::vector<std::pair<int, double>>; // message, clock time of its send

/** A sender of numbered messages on a manual clock that records each send. */
class ScheduledEventThreadTest : public testing::Test
{
protected:
    static constexpr double start = 1000.0;
    static constexpr std::size_t capacity = 8;

    void SetUp() override { sender.start(); }

    void TearDown() override
    {
        if (gateOpen.valid())
            release(); // never leave the sender held inside a send
    }

    /** Moves the clock and returns once the sender has sent everything due by then. */
    void advanceTo (double timeMs)
    {
        clock.advanceTo (timeMs);
        ASSERT_TRUE (clock.waitUntilIdle());
    }

    void queueAll (const std::vector<std::pair<int, double>>& events)
    {
        for (const auto& [message, due] : events)
            ASSERT_TRUE (sender.queue (due, message));
    }

    Sent sent()
    {
        const std::lock_guard<std::mutex> lock (sentMutex);
        return sentMessages;
    }

    /** Holds the sender inside its next send until release() (a send that blocks in the driver). */
    void holdNextSend()
    {
        released = false;
        gate = std::promise<void>();
        gateOpen = gate.get_future().share();
        hold = true;
    }

    void release()
    {
        if (! released.exchange (true))
            gate.set_value();
    }

    ManualSchedulerClock clock { start };
    std::mutex sentMutex;
    Sent sentMessages;
    std::promise<void> gate;
    std::shared_future<void> gateOpen;
    std::atomic<bool> hold { false }, released { false };
    std::promise<void> insideSend;

    ScheduledEventThread<int> sender { "test sender",
                                       [this] (const int& message, double)
                                       {
                                           if (hold.exchange (false))
                                           {
                                               insideSend.set_value();
                                               gateOpen.wait();
                                           }

                                           const std::lock_guard<std::mutex> lock (sentMutex);
                                           sentMessages.emplace_back (message, clock.nowMs());
                                       },
                                       clock,
                                       capacity };
};

template <typename Function>
bool completesWithin (std::chrono::milliseconds limit, Function&& function)
{
    auto done = std::async (std::launch::async, std::forward<Function> (function));
    return done.wait_for (limit) == std::future_status::ready;
}
} // namespace

//==============================================================================
TEST_F (ScheduledEventThreadTest, EightQuarterFramesGoOutInOrderEachAtItsTime)
{
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (sender.queue (start + 10.0 * i, i));

    Sent expected;

    for (int i = 0; i < 8; ++i)
        expected.emplace_back (i, start + 10.0 * i);

    // Step through the 70 ms a millisecond at a time: each event goes out when
    // its time comes, not a step earlier.
    for (int ms = 0; ms <= 75; ++ms)
    {
        advanceTo (start + ms);
        const auto count = std::min<std::size_t> (8, (std::size_t) ms / 10 + 1);
        ASSERT_EQ (sent(), Sent (expected.begin(), expected.begin() + (std::ptrdiff_t) count)) << "at +" << ms << " ms";
    }
}

// The eight quarter frames of two frames queued as one run wake the sleeping sender once,
// and still go out in order, each at its time; a run that meets a full ring stops there.
TEST_F (ScheduledEventThreadTest, ARunQueuedTogetherWakesTheSenderOnce)
{
    ASSERT_TRUE (clock.waitUntilIdle());
    const auto wakesBefore = clock.getWakeCalls();
    std::vector<int> messages;
    std::vector<double> dues;

    for (int i = 0; i < 8; ++i)
    {
        messages.push_back (i);
        dues.push_back (start + 10.0 * i);
    }

    ASSERT_EQ (sender.queueRun (dues.data(), messages.data(), 8), 8u);
    EXPECT_EQ (clock.getWakeCalls(), wakesBefore + 1);

    for (int ms = 0; ms <= 70; ms += 10)
        advanceTo (start + ms);

    Sent expected;

    for (int i = 0; i < 8; ++i)
        expected.emplace_back (i, start + 10.0 * i);

    EXPECT_EQ (sent(), expected);

    // Held inside a send, the sender takes nothing: the ring's eight slots fill and
    // the rest of a run of ten is refused.
    holdNextSend();
    ASSERT_TRUE (sender.queue (start + 70.0, 100));
    insideSend.get_future().wait();
    messages.assign ({ 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 });
    dues.assign (10, start + 80.0);
    EXPECT_EQ (sender.queueRun (dues.data(), messages.data(), 10), capacity);
    release();
}

TEST_F (ScheduledEventThreadTest, EventAheadOfTheRestWaitsAsleepUntilItIsDue)
{
    ASSERT_TRUE (sender.queue (start + 50.0, 1));
    advanceTo (start + 49.9);
    EXPECT_TRUE (sent().empty());
    EXPECT_EQ (clock.waiterDeadline(), start + 50.0) << "the sender sleeps until the due time instead of polling";

    advanceTo (start + 50.0);
    EXPECT_EQ (sent(), (Sent { { 1, start + 50.0 } }));
    EXPECT_TRUE (std::isinf (clock.waiterDeadline())) << "with nothing queued the sender sleeps until woken";
}

// The system clock watches itself for the last stretch before a due time where the
// sender asks it to (a note-on); a quarter frame of MIDI timecode sleeps all the way.
TEST_F (ScheduledEventThreadTest, TheSenderWatchesTheClockOnlyBeforeTheMessagesThatAskForIt)
{
    sender.stop(); // one sender on the clock
    ScheduledEventThread<int> watching { "watching sender", [] (const int&, double) {}, clock, capacity,
                                         [] (const int& message) { return message == 1; } };
    watching.start();
    ASSERT_TRUE (watching.queue (start + 10.0, 1));
    ASSERT_TRUE (watching.queue (start + 20.0, 2));

    ASSERT_TRUE (clock.waitUntilIdle());
    EXPECT_EQ (clock.waiterDeadline(), start + 10.0);
    EXPECT_TRUE (clock.waiterWatches());

    advanceTo (start + 10.0);
    EXPECT_EQ (clock.waiterDeadline(), start + 20.0);
    EXPECT_FALSE (clock.waiterWatches());

    advanceTo (start + 20.0);
    EXPECT_TRUE (std::isinf (clock.waiterDeadline()));
    EXPECT_FALSE (clock.waiterWatches()) << "nothing queued: asleep until woken";
    watching.stop();
}

// A port that places messages at their due time takes those that may go ahead (MIDI
// timecode's quarter frames, here the numbers from 10) early: a run of them goes out
// in the wake that takes it, each with its own due time, instead of a wake each. One
// that may go ahead still waits behind an earlier one that may not, and the sender
// sleeps until the earliest time it may send something.
TEST_F (ScheduledEventThreadTest, MessagesThatMayGoAheadGoOutTogetherBehindAnyDueBeforeThem)
{
    sender.stop(); // one sender on the clock
    std::mutex aheadMutex;
    std::vector<std::tuple<int, double, double>> aheadSent; // message, due time, clock time of its send
    ScheduledEventThread<int> aheadSender {
        "ahead sender",
        [&] (const int& message, double dueMs)
        {
            const std::lock_guard<std::mutex> lock (aheadMutex);
            aheadSent.emplace_back (message, dueMs, clock.nowMs());
        },
        clock, capacity, nullptr, [] (const int& message) { return message >= 10 ? 100.0 : 0.0; } };
    aheadSender.start();
    const auto sentSoFar = [&]
    {
        const std::lock_guard<std::mutex> lock (aheadMutex);
        return aheadSent;
    };

    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (aheadSender.queue (start + 10.0 * (i + 1), 10 + i));

    ASSERT_TRUE (clock.waitUntilIdle());
    ASSERT_EQ (sentSoFar().size(), 8u) << "the run goes out at once";

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (sentSoFar()[(size_t) i], std::make_tuple (10 + i, start + 10.0 * (i + 1), start));

    EXPECT_TRUE (std::isinf (clock.waiterDeadline())) << "nothing left: asleep until woken";

    ASSERT_TRUE (aheadSender.queue (start + 50.0, 1));
    ASSERT_TRUE (aheadSender.queue (start + 60.0, 20));
    ASSERT_TRUE (clock.waitUntilIdle());
    EXPECT_EQ (sentSoFar().size(), 8u) << "the quarter frame waits behind the message due before it";
    EXPECT_EQ (clock.waiterDeadline(), start + 50.0);

    advanceTo (start + 50.0);
    ASSERT_EQ (sentSoFar().size(), 10u);
    EXPECT_EQ (sentSoFar()[8], std::make_tuple (1, start + 50.0, start + 50.0));
    EXPECT_EQ (sentSoFar()[9], std::make_tuple (20, start + 60.0, start + 50.0));

    // Further ahead than it may go, it waits until it may.
    ASSERT_TRUE (aheadSender.queue (start + 400.0, 21));
    ASSERT_TRUE (clock.waitUntilIdle());
    EXPECT_EQ (clock.waiterDeadline(), start + 300.0);
    advanceTo (start + 299.0);
    EXPECT_EQ (sentSoFar().size(), 10u);
    advanceTo (start + 300.0);
    ASSERT_EQ (sentSoFar().size(), 11u);
    EXPECT_EQ (sentSoFar()[10], std::make_tuple (21, start + 400.0, start + 300.0));
    aheadSender.stop();
}

// A send due now waits for the sender's wake alone: the sender runs at the event
// thread's real-time priority, below the audio threads, where the system allows it.
TEST_F (ScheduledEventThreadTest, SenderRunsAtTheEventThreadsRealtimePriority)
{
    ASSERT_TRUE (sender.queue (start, 1));
    advanceTo (start);
    ASSERT_EQ (sent(), (Sent { { 1, start } })) << "the sender thread has run";

    const auto [policy, priority] = sender.getScheduling();

    if (systemAllowsRealtimeThreads())
    {
        EXPECT_EQ (policy, SCHED_FIFO);
        EXPECT_EQ (priority, sendTimingPriority);
    }
    else
    {
        EXPECT_EQ (policy, SCHED_OTHER);
    }
}

TEST_F (ScheduledEventThreadTest, EventsTooLateWhenTakenAreDropped)
{
    struct Case { double lateMs; bool sent; };
    const Case cases[] = { { 0.0, true }, { 150.0, true }, { 199.9, true }, { 200.0, false }, { 250.0, false } };

    int message = 0;

    for (const auto& c : cases)
    {
        const auto before = sent().size();
        ASSERT_TRUE (sender.queue (clock.nowMs() - c.lateMs, ++message));
        ASSERT_TRUE (clock.waitUntilIdle());
        EXPECT_EQ (sent().size() - before, c.sent ? 1u : 0u) << c.lateMs << " ms late";
    }

    EXPECT_EQ (sender.getNumDroppedLate(), 2u);

    // A sender that could not run for a while: lateness counts from when it takes
    // an event, so what waited too long is dropped and the rest still goes on time.
    ASSERT_TRUE (sender.queue (clock.nowMs() + 10.0, 10));
    ASSERT_TRUE (sender.queue (clock.nowMs() + 300.0, 11));
    const auto queuedAt = clock.nowMs();
    const auto before = sent().size();
    advanceTo (queuedAt + 250.0);
    EXPECT_EQ (sent().size(), before);
    advanceTo (queuedAt + 300.0);
    ASSERT_EQ (sent().size(), before + 1);
    EXPECT_EQ (sent().back(), std::make_pair (11, queuedAt + 300.0));
}

TEST_F (ScheduledEventThreadTest, EqualDueTimesGoOutInQueueOrder)
{
    queueAll ({ { 1, start + 20.0 }, { 2, start + 20.0 } });
    ASSERT_TRUE (clock.waitUntilIdle()); // the sender holds 1 (and perhaps 2) and sleeps towards 20
    queueAll ({ { 3, start + 10.0 }, { 4, start + 20.0 }, { 5, start + 20.0 }, { 6, start + 15.0 } });

    for (const auto step : { 10.0, 15.0, 20.0 })
        advanceTo (start + step);

    EXPECT_EQ (sent(), (Sent { { 3, start + 10.0 }, { 6, start + 15.0 }, { 1, start + 20.0 },
                               { 2, start + 20.0 }, { 4, start + 20.0 }, { 5, start + 20.0 } }));
}

TEST_F (ScheduledEventThreadTest, StopDiscardsWhatIsQueuedAndNothingIsSentAfterIt)
{
    queueAll ({ { 1, start }, { 2, start + 10.0 }, { 3, start + 20.0 } });
    advanceTo (start);
    ASSERT_EQ (sent().size(), 1u);

    sender.stop();
    EXPECT_FALSE (sender.isRunning());
    EXPECT_FALSE (sender.queue (start + 30.0, 4)) << "a stopped sender takes nothing";

    clock.advanceTo (start + 100.0);
    sender.start();
    ASSERT_TRUE (clock.waitUntilIdle());
    EXPECT_EQ (sent(), (Sent { { 1, start } })) << "events queued before the stop are gone";

    ASSERT_TRUE (sender.queue (start + 110.0, 5));
    advanceTo (start + 110.0);
    EXPECT_EQ (sent().back(), std::make_pair (5, start + 110.0));
}

TEST_F (ScheduledEventThreadTest, StopDuringASendWaitsForItAndSendsNothingMore)
{
    holdNextSend();
    auto entered = insideSend.get_future();
    queueAll ({ { 1, start }, { 2, start } });
    ASSERT_EQ (entered.wait_for (std::chrono::seconds (10)), std::future_status::ready);

    auto stopped = std::async (std::launch::async, [this] { sender.stop(); });
    EXPECT_EQ (stopped.wait_for (std::chrono::milliseconds (50)), std::future_status::timeout)
        << "the thread is never cut off inside a send";

    release();
    stopped.get();
    EXPECT_EQ (sent(), (Sent { { 1, start } }));
}

TEST_F (ScheduledEventThreadTest, ProducerNeverWaitsForTheSender)
{
    // The sender is held inside a send, as when a device blocks.
    holdNextSend();
    auto entered = insideSend.get_future();
    queueAll ({ { 0, start } });
    ASSERT_EQ (entered.wait_for (std::chrono::seconds (10)), std::future_status::ready);

    bool allTaken = false, overflowTaken = true;
    EXPECT_TRUE (completesWithin (std::chrono::seconds (5), [&]
    {
        allTaken = true;

        for (int i = 1; i <= (int) capacity; ++i)
            allTaken = sender.queue (start + i, i) && allTaken;

        overflowTaken = sender.queue (start + 100.0, 99);
    }));

    EXPECT_TRUE (allTaken);
    EXPECT_FALSE (overflowTaken) << "a full ring refuses instead of waiting";
    EXPECT_EQ (sender.getNumRefused(), 1u);

    release();
    advanceTo (start + (double) capacity);
    ASSERT_EQ (sent().size(), capacity + 1);

    for (int i = 0; i <= (int) capacity; ++i)
        EXPECT_EQ (sent()[(std::size_t) i].first, i);

    // The sender asleep until a later event: an earlier one queued meanwhile is
    // taken at once and goes out first.
    const auto now = clock.nowMs();
    queueAll ({ { 20, now + 500.0 } });
    ASSERT_TRUE (clock.waitUntilIdle());
    EXPECT_TRUE (completesWithin (std::chrono::seconds (5), [&] { overflowTaken = sender.queue (now + 10.0, 21); }));
    EXPECT_TRUE (overflowTaken);
    advanceTo (now + 10.0);
    EXPECT_EQ (sent().back(), std::make_pair (21, now + 10.0));

    // One due after the time the sender sleeps towards is left for it to find then.
    ASSERT_TRUE (sender.queue (now + 600.0, 22));
    advanceTo (now + 500.0);
    EXPECT_EQ (sent().back(), std::make_pair (20, now + 500.0));
    advanceTo (now + 600.0);
    EXPECT_EQ (sent().back(), std::make_pair (22, now + 600.0));
}

// The sender's own queue never grows past the room reserved for it (as many events as
// the ring holds), whoever wakes it how often: the rest stays in the ring, which then
// refuses, and every event taken still goes out once, the timecode run in order.
TEST_F (ScheduledEventThreadTest, QueueHoldsNoMoreThanTheRingAndTheRestWaitsThere)
{
    int accepted = 0, next = 0;
    std::vector<int> acceptedMessages, timecodeRun;

    // Rounds of seven frames ahead in due order and one earlier send that wakes the
    // sender, which then takes what the ring holds.
    for (int round = 0; round < 5; ++round)
    {
        for (int j = 0; j < 8; ++j)
        {
            const auto message = next++;
            const bool waker = j == 7;
            const auto due = waker ? start + 50.0 - round : start + 100.0 + message;

            if (sender.queue (due, message))
            {
                ++accepted;
                acceptedMessages.push_back (message);

                if (! waker)
                    timecodeRun.push_back (message);
            }
        }

        ASSERT_TRUE (clock.waitUntilIdle());
    }

    EXPECT_EQ (accepted, 2 * (int) capacity + 1) << "the queue holds the ring's room, the ring its capacity";
    EXPECT_GT (sender.getNumRefused(), 0u);

    for (double t = start; t <= start + 200.0; t += 1.0)
        advanceTo (t);

    std::vector<int> sentMessages, sentRun;

    for (const auto& [message, time] : sent())
    {
        sentMessages.push_back (message);

        if (message % 8 != 7)
            sentRun.push_back (message);
    }

    std::sort (sentMessages.begin(), sentMessages.end());
    EXPECT_EQ (sentMessages, acceptedMessages) << "every event taken goes out once";
    EXPECT_EQ (sentRun, timecodeRun) << "in due order";
    EXPECT_EQ (sender.getNumDroppedLate(), 0u);
}
