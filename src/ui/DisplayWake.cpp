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
/** The one timer that polls every idle display; runs while there is one. */
class DisplayPollRate::IdleClock final : private juce::Timer
{
public:
    ~IdleClock() override { stopTimer(); }

    void add (juce::Timer& owner)
    {
        owners.addIfNotAlreadyThere (&owner);
        startTimer (idleMs);
    }

    void remove (juce::Timer& owner)
    {
        owners.removeFirstMatchingValue (&owner);

        if (owners.isEmpty())
            stopTimer();
    }

private:
    void timerCallback() override
    {
        // A poll may take its display (or another) off the list.
        const auto polled = owners;

        for (auto* owner : polled)
            if (owners.contains (owner))
                owner->timerCallback();
    }

    juce::Array<juce::Timer*> owners;
};

DisplayPollRate::DisplayPollRate (juce::Timer& t, int busy) : busyMs (busy), timer (t)
{
    DisplayWake::add (*this);
}

DisplayPollRate::~DisplayPollRate()
{
    DisplayWake::remove (*this);
    setIdle (false);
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
}

void DisplayPollRate::wake()
{
    quietPolls = 0;
    setIdle (false);

    if (timer.getTimerInterval() != busyMs)
        timer.startTimer (busyMs);
}

void DisplayPollRate::setIdle (bool shouldBeIdle)
{
    if (idle == shouldBeIdle)
        return;

    idle = shouldBeIdle;

    if (idle)
    {
        timer.stopTimer();
        idleClock->add (timer);
    }
    else
    {
        idleClock->remove (timer);
    }
}
