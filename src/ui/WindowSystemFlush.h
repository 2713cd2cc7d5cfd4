#pragma once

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
