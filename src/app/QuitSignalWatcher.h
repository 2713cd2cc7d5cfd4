#pragma once

#include <functional>

/**
    Turns SIGTERM and SIGINT into a quit request on the message thread, so that a
    session logout, a service manager or Ctrl+C in a terminal goes through the
    same question about unsaved changes as the window's close button.

    The signal handler only writes one byte to a pipe; the message loop watches
    the pipe and calls `onQuitRequested`. One instance at a time; create and
    destroy it on the message thread. The previous signal actions come back when
    it is destroyed.
*/
class QuitSignalWatcher
{
public:
    explicit QuitSignalWatcher (std::function<void()> onQuitRequested);
    ~QuitSignalWatcher();

    /** False when the pipe or the handlers could not be set up (signals then keep their default action). */
    bool isWatching() const noexcept { return watching; }

    QuitSignalWatcher (const QuitSignalWatcher&) = delete;
    QuitSignalWatcher& operator= (const QuitSignalWatcher&) = delete;

private:
    void drainPipe();

    std::function<void()> onQuitRequested;
    int readEnd = -1;
    bool watching = false;
};
