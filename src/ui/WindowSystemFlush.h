#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

//==============================================================================
/**
    Sends the requests the program has queued for the window system (a window's
    title, its size or position) to the display server now.

    On X11 the toolkit queues such requests and sends them only when it next reads
    events from the server; an idle program with no mouse over its windows may not
    do that for a long time, and a changed title would not show until then.
    Elsewhere this does nothing. Message thread.
*/
void flushWindowSystemRequests();

/** True when the display server shows the peer's window: mapped, and every window
    it sits in mapped too (on X11 a window manager maps a window only once it has
    framed it). Asks the server and waits for its answer. Message thread. */
bool isMappedOnDisplay (juce::ComponentPeer& peer);

/** Hands the toolkit the display events that already wait in the window system's
    own queue.

    On X11 the toolkit reads events when the display connection becomes readable. Any
    call that waits for the server's answer (a window's attributes, the input focus)
    reads every event that arrived before that answer into the library's queue, and
    the connection then stays quiet: those events (a key, a click, another program
    asking for the clipboard's text) would wait until the next event arrives, which on
    an idle display may be never. True when events waited. Elsewhere this does
    nothing. Message thread. */
bool dispatchQueuedWindowSystemEvents();

/** Calls dispatchQueuedWindowSystemEvents() while it exists: every 10 ms after it
    found events waiting, then less often while it finds none, down to every 200 ms,
    so that an idle program does not wake a hundred times a second for it; no display
    event waits longer than that. While the display clock draws frames (DisplayPoll)
    it looks at the queue on every frame instead, and the watches' timers stop: a
    playing show's message thread is not woken for them on top of its frames.
    Message thread. */
class QueuedWindowSystemEventsWatch final : private juce::Timer
{
public:
    QueuedWindowSystemEventsWatch();
    ~QueuedWindowSystemEventsWatch() override;

    static constexpr int shortestMs = 10, longestMs = 200;

    /** The display clock tells whether it draws frames now (and then looks at the
        queue on each): the watches stop while it does and start again when it stops. */
    static void setDisplayFramesRunning (bool running);

private:
    void timerCallback() override;
};
