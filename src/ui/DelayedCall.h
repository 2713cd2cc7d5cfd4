#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <utility>

//==============================================================================
/**
    A call made once on the message thread a moment after start(), owned by the
    component that wants it: it is cancelled when its owner goes. A call left to
    juce::Timer::callAfterDelay instead is a timer of its own that frees itself only
    when it fires, so one still pending when the program quits (or a test ends) is
    leaked. Message thread.
*/
class DelayedCall final : private juce::Timer
{
public:
    DelayedCall() = default;
    ~DelayedCall() override { stopTimer(); }

    /** Calls `call` once, `delayMs` from now; replaces a call still waiting. */
    void start (int delayMs, std::function<void()> call)
    {
        pending = std::move (call);
        startTimer (delayMs);
    }

private:
    void timerCallback() override
    {
        stopTimer();
        // Moved out first: the call may start this one again.
        if (auto call = std::exchange (pending, nullptr))
            call();
    }

    std::function<void()> pending;

    JUCE_DECLARE_NON_COPYABLE (DelayedCall)
};
