#pragma once

#include <juce_events/juce_events.h>

//==============================================================================
/**
    Lets work done in slices from a 1 ms timer take at most one slice per turn of the
    message loop. When the toolkit's timer thread lags behind (a busy machine), one of
    its messages may call a 1 ms timer again and again, for up to 100 ms, while every
    other message waits; and on Linux the message queue is drained in one go, so
    slices that follow each other keep the loop from its window events as well.

    begin() is true at most once per turn: after it returned true it is false until a
    message it posted then has run, that is until the loop has handled every message
    posted before. Message thread.
*/
class MessageLoopTurn : private juce::AsyncUpdater
{
public:
    ~MessageLoopTurn() override { cancelPendingUpdate(); }

    /** Whether a slice may run now; when true, the next one waits for the loop to turn. */
    bool begin()
    {
        if (waiting)
            return false;

        waiting = true;
        triggerAsyncUpdate();
        return true;
    }

private:
    void handleAsyncUpdate() override { waiting = false; }

    bool waiting = false;
};
