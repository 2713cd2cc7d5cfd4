/*
 * Bridges asynchronous signals to the message loop through a non-blocking pipe. The constructor
 * opens the pipe, registers its read end with JUCE's event loop and only then installs the
 * handlers, so a byte they write already has a reader. The destructor undoes this in reverse
 * order.
 */
#include "app/QuitSignalWatcher.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Written by the signal handler, so a plain int: only async-signal-safe calls touch it.
volatile int signalWriteEnd = -1;

struct sigaction previousTerm {}, previousInt {};

extern "C" void writeQuitByte (int)
{
    // write() may change errno while the interrupted code is about to read it, so the value is put
    // back at the end.
    const auto savedErrno = errno;
    const char byte = 'q';

    if (signalWriteEnd >= 0)
        [[maybe_unused]] auto written = ::write (signalWriteEnd, &byte, 1); // a full pipe already holds a request

    errno = savedErrno;
}
} // namespace

QuitSignalWatcher::QuitSignalWatcher (std::function<void()> callback)
    : onQuitRequested (std::move (callback))
{
    int ends[2];

    if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    readEnd = ends[0];
    signalWriteEnd = ends[1];

    juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int) { drainPipe(); });

    struct sigaction action {};
    action.sa_handler = writeQuitByte;
    sigemptyset (&action.sa_mask);
    // Blocking calls that the signal interrupts are restarted where the system allows it, instead
    // of failing with EINTR.
    action.sa_flags = SA_RESTART;

    ::sigaction (SIGTERM, &action, &previousTerm);
    ::sigaction (SIGINT, &action, &previousInt);
    watching = true;
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    if (readEnd < 0)
        return;

    if (watching)
    {
        ::sigaction (SIGTERM, &previousTerm, nullptr);
        ::sigaction (SIGINT, &previousInt, nullptr);
    }

    juce::LinuxEventLoop::unregisterFdCallback (readEnd);

    const int writeEnd = signalWriteEnd;
    signalWriteEnd = -1;
    ::close (writeEnd);
    ::close (readEnd);
}

void QuitSignalWatcher::drainPipe()
{
    char bytes[64];
    bool requested = false;

    // The read end is non-blocking, so the loop ends once the pipe is empty.
    while (::read (readEnd, bytes, sizeof (bytes)) > 0)
        requested = true;

    // Several signals in a row make one request.
    if (requested && onQuitRequested)
        onQuitRequested();
}
