#include "ui/DisplayWake.h"

namespace
{
juce::ListenerList<DisplayWake::Listener>& displayWakeListeners()
{
    static juce::ListenerList<DisplayWake::Listener> listeners;
    return listeners;
}
} // namespace

void DisplayWake::add (Listener& listener)
{
    displayWakeListeners().add (&listener);
}

void DisplayWake::remove (Listener& listener)
{
    displayWakeListeners().remove (&listener);
}

void DisplayWake::wakeAll()
{
    displayWakeListeners().call ([] (Listener& l) { l.displayWake(); });
}

//==============================================================================
/** One timer that polls the displays on it, each at its own period rounded to a
    whole number of ticks: displays that share it wake the program together. Runs
    while there is one. */
template <int tickMs>
class DisplayPollRate::Clock final : private juce::Timer
{
public:
    ~Clock() override { stopTimer(); }

    /** Polls `owner` every `periodMs` from the next tick on. */
    void add (juce::Timer& owner, int periodMs)
    {
        for (const auto& member : members)
            if (member.owner == &owner)
                return;

        members.push_back ({ &owner, std::max (1, (periodMs + tickMs / 2) / tickMs), 1 });

        if (! isTimerRunning())
            startTimer (tickMs);
    }

    void remove (juce::Timer& owner)
    {
        std::erase_if (members, [&] (const Member& m) { return m.owner == &owner; });

        if (members.empty())
            stopTimer();
    }

private:
    struct Member
    {
        juce::Timer* owner;
        int everyTicks, ticksToPoll;
    };

    void timerCallback() override
    {
        // A poll may take its display (or another) off the clock, or put one on.
        std::vector<juce::Timer*> due;

        for (auto& member : members)
            if (--member.ticksToPoll <= 0)
            {
                member.ticksToPoll = member.everyTicks;
                due.push_back (member.owner);
            }

        for (auto* owner : due)
            if (std::any_of (members.begin(), members.end(), [owner] (const Member& m) { return m.owner == owner; }))
                owner->timerCallback();
    }

    std::vector<Member> members;
};

DisplayPollRate::DisplayPollRate (juce::Timer& t, int busy) : busyMs (busy), timer (t)
{
    DisplayWake::add (*this);
}

DisplayPollRate::~DisplayPollRate()
{
    DisplayWake::remove (*this);
    idleClock->remove (timer);
    busyClock->remove (timer);
}

void DisplayPollRate::polled (bool busy)
{
    if (busy)
    {
        wake();
        return;
    }

    if (++quietPolls >= quietPollsBeforeIdle)
        setIdle (true);
    else
        joinBusyClock();
}

void DisplayPollRate::wake()
{
    quietPolls = 0;
    setIdle (false);
    joinBusyClock();
}

void DisplayPollRate::joinBusyClock()
{
    // The owner's own timer runs until its first poll only.
    if (timer.isTimerRunning())
        timer.stopTimer();

    if (! idle)
        busyClock->add (timer, busyMs);
}

void DisplayPollRate::setIdle (bool shouldBeIdle)
{
    if (idle == shouldBeIdle)
        return;

    idle = shouldBeIdle;

    if (idle)
    {
        timer.stopTimer();
        busyClock->remove (timer);
        idleClock->add (timer, idleMs);
    }
    else
    {
        idleClock->remove (timer);
    }
}
