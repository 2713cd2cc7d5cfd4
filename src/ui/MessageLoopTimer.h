#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

//==============================================================================
/**
    A periodic timer that the message loop itself watches: a timerfd registered with
    the loop, so that each period wakes the message thread and nothing else. A
    juce::Timer wakes the toolkit's timer thread at least twice per call (once at the
    due time, once when the message thread has run it) besides the message thread,
    and once more whenever any timer is started or moved.

    Where the system has no timerfd it falls back on a juce::Timer. Message thread
    only; `onTick` is called on the message thread and may stop, restart or delete
    this timer.
*/
class MessageLoopTimer final
{
public:
    explicit MessageLoopTimer (std::function<void()> onTick);
    ~MessageLoopTimer();

    /** Ticks every `periodMs` from `periodMs` from now on (a running timer starts over). */
    void start (int periodMs);
    void stop();

    bool isRunning() const noexcept { return periodMs > 0; }
    int getPeriodMs() const noexcept { return periodMs; }

private:
    struct Watch;
    struct Fallback;

    void tick();

    std::function<void()> onTick;
    int periodMs = 0;
    int fd = -1;
    /** Shared with the loop's callback: the loop may still call it in the pass in
        which this timer was deleted (by another descriptor's callback). */
    std::shared_ptr<Watch> watch;
    std::unique_ptr<Fallback> fallback;

    JUCE_DECLARE_NON_COPYABLE (MessageLoopTimer)
};
