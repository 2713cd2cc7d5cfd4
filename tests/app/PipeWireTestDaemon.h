#pragma once

// A PipeWire daemon of the test's own: pipewire and wireplumber on a runtime folder
// of their own (XDG_RUNTIME_DIR, mode 0700), with a session bus of their own (a
// dbus-daemon on that folder; no system bus), and one null sink ("test-sink", two
// channels) as its only device. A program run with environment() reaches it through
// PipeWire's JACK layer, as `pw-jack` runs it. Ended with the object.

#include "support/TestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support
{
class PipeWireTestDaemon
{
public:
    /** The name of the null sink, the JACK client its ports belong to. */
    static constexpr const char* sinkName = "test-sink";

    /** The programs this needs; empty when all are installed, else what is missing. */
    static juce::String missingTools()
    {
        juce::StringArray missing;
        for (const char* tool : { "/usr/bin/pipewire", "/usr/bin/wireplumber", "/usr/bin/pw-jack", "/usr/bin/pw-cli",
                                  "/usr/bin/pw-metadata", "/usr/bin/dbus-daemon", "/usr/bin/jack_lsp" })
            if (! juce::File (tool).existsAsFile())
                missing.add (tool);
        return missing.joinIntoString (", ");
    }

    PipeWireTestDaemon()
    {
        // Short: the sockets' paths must fit a socket address.
        runtime = juce::File ("/tmp").getNonexistentChildFile ("quelvo-pw-" + juce::String (::getpid()) + "-", {}, false);
        runtime.createDirectory();
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
    }

    ~PipeWireTestDaemon()
    {
        end();
        endProcess (busPid);
        runtime.deleteRecursively();
    }

    /** The variables a program needs to reach this daemon through PipeWire's JACK layer
        ("NAME=value" each): the runtime folder, the bus, and the library path `pw-jack`
        sets. */
    juce::StringArray environment() const
    {
        return { "XDG_RUNTIME_DIR=" + runtime.getFullPathName(), "PIPEWIRE_RUNTIME_DIR=" + runtime.getFullPathName(),
                 "DBUS_SESSION_BUS_ADDRESS=" + busAddress(), "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + runtime.getFullPathName() + "/no-system-bus",
                 "LD_LIBRARY_PATH=" + pwJackLibraryPath() };
    }

    /** Starts the bus (once), pipewire and wireplumber, makes the null sink and waits
        until a JACK client lists its ports; false (with `error`) otherwise. */
    bool start()
    {
        if (busPid <= 0)
        {
            busPid = spawn ({ "/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                              ("--address=" + busAddress()).toStdString() });
            if (busPid <= 0 || ! waitFor ([&] { return runtime.getChildFile ("bus").exists(); }, 10000))
                return fail ("the session bus did not come up");
        }

        pipewirePid = spawn ({ "/usr/bin/pipewire" });
        if (pipewirePid <= 0 || ! waitFor ([&] { return runtime.getChildFile ("pipewire-0").exists() || ! alive (pipewirePid); }, 10000)
            || ! alive (pipewirePid))
            return fail ("pipewire did not come up");

        wireplumberPid = spawn ({ "/usr/bin/wireplumber" });
        if (wireplumberPid <= 0)
            return fail ("wireplumber did not start");

        // Lingers after pw-cli ends; made again at every start, since the daemon keeps
        // nothing.
        if (run ({ "/usr/bin/pw-cli", "create-node", "adapter",
                   juce::String ("{ factory.name=support.null-audio-sink node.name=") + sinkName
                       + " media.class=Audio/Sink object.linger=true audio.position=[FL FR] }" }) != 0)
            return fail ("pw-cli could not make the null sink");

        // The session manager gives the sink its ports.
        if (! waitFor ([&] { return jackPorts().contains (juce::String (sinkName) + ":playback_FR"); }, 20000))
            return fail ("the null sink's ports never showed through the JACK layer");

        return true;
    }

    /** Ends wireplumber and pipewire (SIGTERM, waited for). */
    void end()
    {
        endProcess (wireplumberPid);
        endProcess (pipewirePid);
    }

    /** The JACK ports the daemon lists, through its JACK layer. */
    juce::StringArray jackPorts() const
    {
        juce::String output;
        if (run ({ "/usr/bin/pw-jack", "/usr/bin/jack_lsp" }, &output) != 0)
            return {};
        return juce::StringArray::fromLines (output.trim());
    }

    /** Sets a metadata value of the "settings" object (pw-metadata -n settings 0 key
        value); true when pw-metadata succeeded. */
    bool setSetting (const juce::String& key, const juce::String& value) const
    {
        return run ({ "/usr/bin/pw-metadata", "-n", "settings", "0", key, value }) == 0;
    }

    juce::String error;

private:
    juce::String busAddress() const { return "unix:path=" + runtime.getChildFile ("bus").getFullPathName(); }

    /** What `pw-jack` puts before the library path. */
    static juce::String pwJackLibraryPath()
    {
        juce::ChildProcess shell;
        if (! shell.start (juce::StringArray { "/usr/bin/pw-jack", "/bin/sh", "-c", "printf %s \"$LD_LIBRARY_PATH\"" }))
            return {};
        const auto path = shell.readAllProcessOutput();
        shell.waitForProcessToFinish (5000);
        return path;
    }

    /** The environment of the daemons and tools: this process's, with the runtime
        folder and the bus, without a display. */
    std::vector<std::string> daemonEnvironment() const
    {
        std::vector<std::string> variables;
        for (char** variable = environ; *variable != nullptr; ++variable)
        {
            const std::string text (*variable);
            if (text.rfind ("XDG_RUNTIME_DIR=", 0) != 0 && text.rfind ("DBUS_", 0) != 0 && text.rfind ("DISPLAY=", 0) != 0
                && text.rfind ("PIPEWIRE_", 0) != 0 && text.rfind ("LD_LIBRARY_PATH=", 0) != 0)
                variables.push_back (text);
        }
        for (const auto& variable : environment())
            if (! variable.startsWith ("LD_LIBRARY_PATH="))
                variables.push_back (variable.toStdString());
        return variables;
    }

    /** Starts a child (its output dropped, or into `outputPipe`), ended with this
        process if it dies. */
    pid_t spawn (const std::vector<std::string>& command, int outputPipe = -1) const
    {
        std::vector<const char*> arguments { "/usr/bin/setpriv", "--pdeathsig", "TERM", "--" };
        for (const auto& argument : command)
            arguments.push_back (argument.c_str());
        arguments.push_back (nullptr);

        const auto variables = daemonEnvironment();
        std::vector<const char*> environmentPointers;
        for (const auto& variable : variables)
            environmentPointers.push_back (variable.c_str());
        environmentPointers.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        if (outputPipe >= 0)
            posix_spawn_file_actions_adddup2 (&actions, outputPipe, 1);
        else
            posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np (&actions, 3);
        pid_t pid = -1;
        const auto spawned = posix_spawn (&pid, arguments[0], &actions, nullptr, const_cast<char* const*> (arguments.data()),
                                          const_cast<char* const*> (environmentPointers.data()));
        posix_spawn_file_actions_destroy (&actions);
        return spawned == 0 ? pid : -1;
    }

    /** Runs a tool to its end (at most 20 s, then killed); its exit code, or -1. */
    int run (const juce::StringArray& command, juce::String* output = nullptr) const
    {
        std::vector<std::string> arguments;
        for (const auto& argument : command)
            arguments.push_back (argument.toStdString());

        int pipeEnds[2] = { -1, -1 };
        if (output != nullptr && ::pipe2 (pipeEnds, O_CLOEXEC) != 0)
            return -1;

        const auto pid = spawn (arguments, pipeEnds[1]);
        if (pipeEnds[1] >= 0)
            ::close (pipeEnds[1]);

        if (output != nullptr)
        {
            // Read until the tool closes its output, for at most 20 s.
            const auto begin = juce::Time::getMillisecondCounter();
            char buffer[4096];
            while (pid > 0 && juce::Time::getMillisecondCounter() - begin < 20000)
            {
                pollfd readable { pipeEnds[0], POLLIN, 0 };
                if (::poll (&readable, 1, 100) <= 0)
                    continue;
                const auto got = ::read (pipeEnds[0], buffer, sizeof (buffer));
                if (got <= 0)
                    break;
                *output += juce::String::fromUTF8 (buffer, (int) got);
            }
            ::close (pipeEnds[0]);
        }

        if (pid <= 0)
            return -1;

        int status = 0;
        if (! waitFor ([&] { return ::waitpid (pid, &status, WNOHANG) == pid; }, 20000))
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return -1;
        }
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    static bool alive (pid_t pid) { return pid > 0 && ::waitpid (pid, nullptr, WNOHANG) == 0; }

    /** Polls `condition` every 20 ms up to `timeoutMs`. */
    template <typename Condition>
    static bool waitFor (Condition&& condition, int timeoutMs)
    {
        const auto begin = juce::Time::getMillisecondCounter();
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() - begin > (juce::uint32) timeoutMs)
                return false;
            juce::Thread::sleep (20);
        }
        return true;
    }

    /** SIGTERM, waited for up to 20 s, then SIGKILL. */
    static void endProcess (pid_t& pid)
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        if (! waitFor ([&] { return ::waitpid (pid, nullptr, WNOHANG) == pid; }, 20000))
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
        pid = -1;
    }

    bool fail (const juce::String& message)
    {
        error = message;
        return false;
    }

    juce::File runtime;
    pid_t busPid = -1, pipewirePid = -1, wireplumberPid = -1;
};
} // namespace testing_support
