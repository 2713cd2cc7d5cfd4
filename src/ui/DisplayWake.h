#pragma once

#include <juce_events/juce_events.h>

//==============================================================================
/**
    Displays that poll what other threads change look less often, or not at all,
    while the show is stopped. They hear here when something they show is about to
    move: the transport started or stopped, or a set was asked to play; and look
    at their full rate again at once (DisplayPoll listens for them). Message thread
    only.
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
