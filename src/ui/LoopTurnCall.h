#pragma once

#include <functional>
#include <memory>

//==============================================================================
/**
    Runs an action at the message loop's next turn, beside the loop's message queue
    instead of in it: for work done in slices, one slice a turn.

    JUCE's Linux loop runs every queued message before it looks at the display
    connection again, and a timer restarted from its own callback is due at once
    when the callback took longer than its period. Work sliced through a posted
    message or a short timer therefore keeps the queue from running dry, and the
    window's input and paints wait for all of its slices. This call is an event
    file the loop polls with the display: while it is scheduled the loop runs the
    queued messages, the display's events and one call of the action each turn.

    Message thread. The action may schedule the next call; destroying the object
    (also from inside its own action) cancels what is scheduled.
*/
class LoopTurnCall
{
public:
    explicit LoopTurnCall (std::function<void()> action);
    ~LoopTurnCall();

    /** The action runs once at the next turn, however often this is called before. */
    void schedule();

    /** As schedule(), but the call comes no sooner than the turn after the one that
        runs the messages queued now: work begun beside a burst of posted messages (an
        open's) does not lengthen the turn that runs them by a slice of its own. */
    void scheduleAfterQueuedMessages();
    void cancel();
    bool isScheduled() const noexcept;

private:
    struct State;
    std::shared_ptr<State> state;
};
