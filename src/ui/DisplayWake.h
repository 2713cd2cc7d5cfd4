#pragma once

#include <juce_events/juce_events.h>

//==============================================================================
/**
    Displays that poll what other threads change look less often, or not at all,
    while the show is stopped. They hear here when something they show is about to
    move: the transport started or stopped, or a set was asked to play; and look
    at their full rate again at once. Message thread only.
*/
class DisplayWake
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void displayWake() = 0;
    };

    static void add (Listener& listener);
    static void remove (Listener& listener);

    /** Tells every listener. */
    static void wakeAll();
};

//==============================================================================
/**
    The rate of a display's poll timer: every `busyMs` while the polls find work,
    and after a wake. Busy displays are polled by one clock they all share, which
    ticks every `busyTickMs` and polls each every `busyMs` rounded to whole ticks
    (at least one): the displays that move while the show plays wake the program
    together, once a tick. Once `quietPollsBeforeIdle` polls in a row found none,
    one clock shared by every idle display polls the owner every `idleMs`: idle
    displays wake the program together, four times a second. The owner starts its
    own timer at `busyMs` and reports each poll; from its first report on, the
    clocks call its timerCallback() and its own timer stays stopped. Message thread.
*/
class DisplayPollRate final : private DisplayWake::Listener
{
public:
    static constexpr int quietPollsBeforeIdle = 10, idleMs = 250, busyTickMs = 33;

    DisplayPollRate (juce::Timer& timer, int busyMs);
    ~DisplayPollRate() override;

    /** After a poll: `busy` when it found work (or the transport plays). */
    void polled (bool busy);

    /** Back to the busy rate at once. */
    void wake();

    /** True while the shared idle clock polls the owner. */
    bool isIdle() const noexcept { return idle; }

    const int busyMs;

private:
    template <int tickMs>
    class Clock;

    void displayWake() override { wake(); }
    void setIdle (bool);
    void joinBusyClock();

    juce::Timer& timer;
    juce::SharedResourcePointer<Clock<idleMs>> idleClock;
    juce::SharedResourcePointer<Clock<busyTickMs>> busyClock;
    int quietPolls = 0;
    bool idle = false;

    JUCE_DECLARE_NON_COPYABLE (DisplayPollRate)
};
