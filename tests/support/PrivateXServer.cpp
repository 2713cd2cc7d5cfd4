// Cases that type into windows run on an X server of their own. Test programs run in
// parallel on one display, and another program's window taking the keyboard focus
// there ends an edit in progress (the editor sees its focus go and commits or closes).

#include "support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
bool runsKeyboardCases (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--gtest_filter=", 15) == 0 && std::strstr (argv[i], "KeyboardTest.") != nullptr)
            return true;

    return false;
}

struct PrivateXServer
{
    pid_t pid = -1;

    ~PrivateXServer()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    /** Starts Xvfb on a display number it picks itself; returns that number, or -1. */
    int start()
    {
        int fds[2];
        if (::pipe (fds) != 0)
            return -1;

        const auto fdText = std::to_string (fds[1]);
        // Abstract socket only: in a network namespace of its own, a server that also made
        // a path socket would replace the one of a display running outside.
        const char* arguments[] = { "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1920x1080x24",
                                    "-nolisten", "tcp", "-nolisten", "unix", nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addclose (&actions, fds[0]);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        const auto spawned = posix_spawnp (&pid, "Xvfb", &actions, nullptr, const_cast<char* const*> (arguments), environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);

        if (spawned != 0)
        {
            pid = -1;
            ::close (fds[0]);
            return -1;
        }

        std::string number;
        pollfd waiting { fds[0], POLLIN, 0 };

        while (::poll (&waiting, 1, 10000) > 0)
        {
            char c = 0;
            if (::read (fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }

        ::close (fds[0]);
        return number.empty() ? -1 : std::atoi (number.c_str());
    }
};
} // namespace

namespace testing_support
{
void usePrivateDisplayForKeyboardCases (int argc, char** argv)
{
    if (std::getenv ("DISPLAY") == nullptr || ! runsKeyboardCases (argc, argv))
        return;

    static PrivateXServer server; // ends with the program
    const int number = server.start();

    if (number >= 0)
        ::setenv ("DISPLAY", (":" + std::to_string (number)).c_str(), 1);
    else
        std::fprintf (stderr, "no private X server for the typing cases; staying on the shared display\n");
}
} // namespace testing_support
