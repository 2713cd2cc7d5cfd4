/*
 * Keeps one process-wide listener list, made on first use, and calls its listeners on wakeAll(); a
 * listener must be removed before it is destroyed.
 */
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
