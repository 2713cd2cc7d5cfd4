#pragma once

#include <sys/types.h>

namespace testing_support
{
/** An Xvfb of the caller's own, ended (SIGTERM, then waited for) with the object.

    The server picks its display number itself (-displayfd): its lock file makes the
    choice atomic, so servers that start at the same moment never share a display, as
    a number picked by the caller after a look at /tmp could. It listens on the
    abstract socket only: in a network namespace of its own, a server that also made a
    path socket would replace the one of a display running outside. */
class PrivateXServer
{
public:
    PrivateXServer() = default;
    ~PrivateXServer();

    /** Starts Xvfb with one screen of `screen` ("WIDTHxHEIGHTxDEPTH"); returns the
        display number, or -1. */
    int start (const char* screen);

    /** Writes what Xvfb said to stderr, with whether it is still running. */
    void printLog();

    PrivateXServer (const PrivateXServer&) = delete;
    PrivateXServer& operator= (const PrivateXServer&) = delete;

private:
    pid_t pid = -1;

    /** Xvfb's own messages, kept for the line that says why it did not start. */
    char logPath[64] = "/tmp/quelvo-private-x-XXXXXX";
};
} // namespace testing_support
