// Cases that type into windows run on an X server of their own. Test programs run in
// parallel on one display, and another program's window taking the keyboard focus
// there ends an edit in progress (the editor sees its focus go and commits or closes).

#include "support/PrivateXServer.h"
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
} // namespace

namespace testing_support
{
PrivateXServer::~PrivateXServer()
{
    if (logPath[0] != 0)
        ::unlink (logPath);

    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        ::waitpid (pid, nullptr, 0);
    }
}

int PrivateXServer::start (const char* screen)
{
    const int logFd = ::mkstemp (logPath);
    if (logFd < 0)
        logPath[0] = 0;
    else
        ::close (logFd);

    int fds[2];
    if (::pipe (fds) != 0)
        return -1;

    const auto fdText = std::to_string (fds[1]);
    const char* arguments[] = { "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen,
                                "-nolisten", "tcp", "-nolisten", "unix", nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addclose (&actions, fds[0]);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, logPath[0] != 0 ? logPath : "/dev/null", O_WRONLY | O_TRUNC, 0);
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

    // A loaded machine can take many seconds to start a server (it compiles its
    // keymap with a program of its own): wait for the number as long as a case may.
    while (::poll (&waiting, 1, 120000) > 0)
    {
        char c = 0;
        if (::read (fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }

    ::close (fds[0]);
    return number.empty() ? -1 : std::atoi (number.c_str());
}

void PrivateXServer::printLog()
{
    int status = 0;
    const bool ended = pid > 0 && ::waitpid (pid, &status, WNOHANG) == pid;
    std::fprintf (stderr, "Xvfb %s\n", pid <= 0 ? "could not be started"
                                     : ended ? "ended" : "gave no display number in time");
    if (ended)
        pid = -1;
    if (logPath[0] == 0)
        return;
    if (auto* log = std::fopen (logPath, "r"))
    {
        char line[512];
        while (std::fgets (line, sizeof line, log) != nullptr)
            std::fputs (line, stderr);
        std::fclose (log);
    }
}

void usePrivateDisplayForKeyboardCases (int argc, char** argv)
{
    if (std::getenv ("DISPLAY") == nullptr || ! runsKeyboardCases (argc, argv))
        return;

    static PrivateXServer server; // ends with the program
    const int number = server.start ("1920x1080x24");

    if (number >= 0)
        ::setenv ("DISPLAY", (":" + std::to_string (number)).c_str(), 1);
    else
    {
        std::fprintf (stderr, "no private X server for the typing cases; staying on the shared display\n");
        server.printLog();
    }
}
} // namespace testing_support
