#pragma once

#include "ui/DisplayWake.h"

#include <juce_events/juce_events.h>

//==============================================================================
/**
    The refresh of a display that shows what other threads change and so has to
    look (poll) for it. Every display on the program polls through one clock: the
    message thread wakes once per display frame for all of them together, and only
    while one of them is busy.

    A display is polled every `busyMs` (rounded to whole frames of the clock) while
    its polls find work, and after a wake. After `quietPolls` polls in a row found
    none it goes idle: a display that keeps an eye on its source is then polled every
    `idleMs` with the other idle ones, a display that is told of every change stops
    being polled until wake() (whoever changes what it shows on the message thread
    wakes it). DisplayWake::wakeAll() (a play, a stop, a set asked to play) wakes
    every display. Message thread only.
*/
class DisplayPoll final : private DisplayWake::Listener
{
public:
    /** What a display does on a poll. */
    struct Client
    {
        virtual ~Client() = default;
        /** Looks for what changed and repaints it; true when it found work (or the
            transport plays), which keeps it at its busy rate. */
        virtual bool pollDisplay() = 0;
    };

    /** While idle: polled now and then, or not at all until a wake. */
    enum class WhenIdle
    {
        pollSlowly,
        sleep
    };

    /** The clock's frame while a display is busy: the displays draw at most this
        often; and its period while every display polled is idle. */
    static constexpr int frameMs = 33, idleMs = 250, quietPollsBeforeIdle = 10;

    /** Polled from the clock's next frame on. */
    DisplayPoll (Client& client, int busyMs, WhenIdle whenIdle = WhenIdle::pollSlowly,
                 int quietPolls = quietPollsBeforeIdle);
    ~DisplayPoll() override;

    /** Back to the busy rate from the next frame. */
    void wake();

    /** True once quiet polls made it idle, until a wake or a poll that found work. */
    bool isIdle() const noexcept { return idle; }
    /** True while the clock polls it (always, but for an idle display that sleeps). */
    bool isPolled() const noexcept { return ! idle || whenIdle == WhenIdle::pollSlowly; }

    const int busyMs;

    /** True while the shared clock runs (tests: an idle program lets it stop). */
    static bool isClockRunning();

private:
    class Clock;

    void displayWake() override { wake(); }
    void polled (bool busy);

    Client& client;
    const WhenIdle whenIdle;
    const int quietPollsLimit;
    juce::SharedResourcePointer<Clock> clock;
    int quietPolls = 0;
    bool idle = false;

    JUCE_DECLARE_NON_COPYABLE (DisplayPoll)
};
