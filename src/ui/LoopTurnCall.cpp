#include "ui/LoopTurnCall.h"

#include <juce_events/juce_events.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

/** Shared with the loop's copy of the callback: the loop may still hold that copy for
    the turn in which the owner goes, so the file stays open until both have let go. */
struct LoopTurnCall::State
{
    ~State()
    {
        if (fd >= 0)
            ::close (fd);
    }

    void clearFile() const
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto bytes = ::read (fd, &count, sizeof (count));
    }

    /** Has the loop call the action at its next turn (scheduled is set already). */
    static void wake (const std::shared_ptr<State>& state)
    {
        if (state->fd < 0) // no event file: a posted message does it
        {
            juce::MessageManager::callAsync ([weak = std::weak_ptr<State> (state)]
            {
                if (auto s = weak.lock(); s != nullptr && std::exchange (s->scheduled, false) && s->action != nullptr)
                {
                    const auto action = s->action;
                    action();
                }
            });
            return;
        }

        const std::uint64_t one = 1;
        [[maybe_unused]] const auto bytes = ::write (state->fd, &one, sizeof (one));
    }

    int fd = -1;
    bool scheduled = false;
    std::function<void()> action;
};

LoopTurnCall::LoopTurnCall (std::function<void()> action)
    : state (std::make_shared<State>())
{
    state->action = std::move (action);
    state->fd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
    jassert (state->fd >= 0);

    if (state->fd >= 0)
    {
        juce::LinuxEventLoop::registerFdCallback (state->fd, [s = state] (int)
        {
            s->clearFile();

            if (std::exchange (s->scheduled, false) && s->action != nullptr)
            {
                const auto action = s->action; // the owner may go inside it
                action();
            }
        });
    }
}

LoopTurnCall::~LoopTurnCall()
{
    cancel();
    state->action = nullptr;

    if (state->fd >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (state->fd);
}

void LoopTurnCall::schedule()
{
    if (! std::exchange (state->scheduled, true))
        State::wake (state);
}

void LoopTurnCall::scheduleAfterQueuedMessages()
{
    if (std::exchange (state->scheduled, true))
        return;

    // Queued behind what is queued now: the loop polled its files before running
    // these messages, so the file woken here is seen at the next turn. A cancel in
    // between leaves the call unscheduled.
    juce::MessageManager::callAsync ([weak = std::weak_ptr<State> (state)]
    {
        if (auto s = weak.lock(); s != nullptr && s->scheduled)
            State::wake (s);
    });
}

void LoopTurnCall::cancel()
{
    if (std::exchange (state->scheduled, false) && state->fd >= 0)
        state->clearFile();
}

bool LoopTurnCall::isScheduled() const noexcept
{
    return state->scheduled;
}
