#include "ui/LoopTurnCall.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <unistd.h>

#include <memory>

using testing_support::runMessageLoopUntil;

namespace
{
/** A pipe the message loop watches as it watches the display connection. */
struct WatchedPipe
{
    WatchedPipe()
    {
        EXPECT_EQ (::pipe (ends), 0);
        juce::LinuxEventLoop::registerFdCallback (ends[0], [this] (int fd)
        {
            char byte = 0;
            [[maybe_unused]] const auto bytes = ::read (fd, &byte, 1);
            ++reads;
        });
    }

    ~WatchedPipe()
    {
        juce::LinuxEventLoop::unregisterFdCallback (ends[0]);
        ::close (ends[0]);
        ::close (ends[1]);
    }

    void makeReadable() { EXPECT_EQ (::write (ends[1], "x", 1), 1); }

    int ends[2] = { -1, -1 };
    int reads = 0;
};
} // namespace

namespace juce
{
// JUCE's own loop step on Linux: one turn (the files ready at one poll, the message
// queue run dry among them), or false at once when nothing is ready.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

TEST (LoopTurnCall, WorkThatSchedulesItselfLetsTheLoopsOtherSourcesInBetweenCalls)
{
    // Each call also posts a message, as a slice of real work does: the queue must
    // still run dry between two calls, and the watched pipe be read.
    WatchedPipe display;
    int calls = 0, callsBeforeTheRead = -1, messages = 0;
    LoopTurnCall work ([&]
    {
        if (++calls == 1)
            display.makeReadable();

        juce::MessageManager::callAsync ([&] { ++messages; });

        if (display.reads > 0 && callsBeforeTheRead < 0)
            callsBeforeTheRead = calls - 1;

        if (calls < 200)
            work.schedule();
    });

    work.schedule();
    work.schedule(); // once, however often asked
    ASSERT_TRUE (runMessageLoopUntil ([&] { return calls == 200 && messages == 200; }));
    EXPECT_GE (callsBeforeTheRead, 1);
    EXPECT_LE (callsBeforeTheRead, 2) << "the pipe waited for the calls";
    EXPECT_EQ (display.reads, 1);
    EXPECT_FALSE (work.isScheduled());
}

TEST (LoopTurnCall, ACancelledOrDestroyedCallDoesNotRun)
{
    int calls = 0;
    LoopTurnCall cancelled ([&] { ++calls; });
    cancelled.schedule();
    EXPECT_TRUE (cancelled.isScheduled());
    cancelled.cancel();
    EXPECT_FALSE (cancelled.isScheduled());

    auto destroyed = std::make_unique<LoopTurnCall> ([&] { ++calls; });
    destroyed->schedule();
    destroyed = nullptr;

    // A call that destroys its owner from inside its own action.
    std::unique_ptr<LoopTurnCall> selfDestroying;
    bool ranOnce = false;
    selfDestroying = std::make_unique<LoopTurnCall> ([&]
    {
        ranOnce = true;
        selfDestroying = nullptr;
    });
    selfDestroying->schedule();

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ranOnce; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (selfDestroying, nullptr);

    // Scheduled again after a cancel, it runs.
    cancelled.schedule();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return calls == 1; }));
}

TEST (LoopTurnCall, ACallScheduledAfterTheQueuedMessagesComesInALaterTurn)
{
    int messages = 0, calls = 0, messagesBeforeTheCall = -1;
    LoopTurnCall work ([&]
    {
        ++calls;
        messagesBeforeTheCall = messages;
    });

    for (int i = 0; i < 20; ++i)
        juce::MessageManager::callAsync ([&] { ++messages; });

    work.scheduleAfterQueuedMessages();
    work.scheduleAfterQueuedMessages(); // once, however often asked
    EXPECT_TRUE (work.isScheduled());

    // The turn that runs the queued messages leaves the call to a later one (a
    // plain schedule() runs it in the same turn, beside them).
    ASSERT_TRUE (juce::dispatchNextMessageOnSystemQueue (true));
    EXPECT_EQ (messages, 20);
    EXPECT_EQ (calls, 0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return calls == 1; }));
    EXPECT_EQ (messagesBeforeTheCall, 20);

    // Cancelled before its message ran, it does not run.
    work.scheduleAfterQueuedMessages();
    work.cancel();
    juce::MessageManager::callAsync ([&] { ++messages; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return messages == 21; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (calls, 1);
}
