#pragma once

// A JACK server of the test's own: jackd with the dummy back-end at 48 kHz, 512
// frames a period unless asked for another size, under a name no other test
// program uses; stopped and resumed with SIGSTOP and SIGCONT. Ended with the
// object: resumed, then SIGTERM.

#include "jack/JackServerProbe.h"
#include "support/RealtimeScheduling.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support
{
class JackTestServer
{
public:
    /** The jackd on PATH, or a non-existent file. */
    static juce::File findJackd()
    {
        for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        {
            const auto candidate = juce::File::isAbsolutePath (folder) ? juce::File (folder).getChildFile ("jackd") : juce::File();
            if (candidate.existsAsFile())
                return candidate;
        }
        return {};
    }

    /** The probe helper the build put beside the application. */
    static juce::File probeHelper() { return juce::File (QUELVO_JACK_PROBE_BINARY); }

    explicit JackTestServer (int framesPerPeriod = 512)
        : name ("quelvo-test-" + juce::String (::getpid()) + "-" + juce::String (++counter())),
          periodText (juce::String (framesPerPeriod).toStdString())
    {
    }

    /** A server whose dummy device has `playbackPorts` outputs and `capturePorts` inputs. */
    JackTestServer (int framesPerPeriod, int playbackPorts, int capturePorts)
        : JackTestServer (framesPerPeriod)
    {
        portArguments = { "-P", std::to_string (playbackPorts), "-C", std::to_string (capturePorts) };
    }

    ~JackTestServer()
    {
        // A killed server stays in JACK's registry of servers, which has room for 8 per
        // user on the whole machine: a server started under the same name takes the dead
        // entry over and removes it when it ends cleanly.
        if (pid > 0 && ! terminate() && start())
            terminate();
        logFile.deleteFile();
    }

    /** Starts jackd and waits until a client can open on it; false (with `error`) when
        it does not come up. */
    bool start()
    {
        const auto jackd = findJackd().getFullPathName().toStdString();
        const auto server = name.toStdString();
        // Through setpriv, which becomes jackd: a test program that is killed (a time-out)
        // takes its server with it rather than leaving it to fill JACK's registry.
        std::vector<const char*> arguments { "/usr/bin/setpriv", "--pdeathsig", "TERM", "--", jackd.c_str(),
                                             realtimeAllowed() ? "--realtime" : "--no-realtime", "-n", server.c_str() };
        if (synchronous)
            arguments.push_back ("-S");
        for (const auto* argument : { "-d", "dummy", "-r", "48000", "-p", periodText.c_str() })
            arguments.push_back (argument);
        for (const auto& argument : portArguments)
            arguments.push_back (argument.c_str());
        arguments.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // jackd's own words go to a file of the server's, for describe() when a case fails.
        const auto logPath = logFile.getFullPathName().toStdString();
        posix_spawn_file_actions_addopen (&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        posix_spawn_file_actions_addclosefrom_np (&actions, 3); // nothing of the test's: its sockets, a held lock
        const auto spawned = posix_spawn (&pid, arguments[0], &actions, nullptr, const_cast<char* const*> (arguments.data()), environ);
        posix_spawn_file_actions_destroy (&actions);

        if (spawned != 0)
        {
            pid = -1;
            error = "jackd could not be started";
            return false;
        }

        return waitUntilAnswering ("jackd ended at start (JACK's registry has room for 8 servers per user)");
    }

    /** Ends the server (SIGTERM); start() starts it again under the same name. True
        when it ended within 20 s. */
    bool end() { return pid <= 0 || terminate(); }

    /** For a failed case: whether jackd still runs, whether a client opens on it now,
        and the end of what jackd wrote. */
    juce::String describe()
    {
        juce::String text = "JACK server \"" + name + "\": ";
        int status = 0;
        if (pid <= 0)
            text << "not running (ended by the case)";
        else if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            text << "jackd ended by itself (" << (WIFSIGNALED (status) ? "signal " + juce::String (WTERMSIG (status))
                                                                   : "exit " + juce::String (WEXITSTATUS (status))) << ")";
            pid = -1;
        }
        else
            text << "jackd runs; a client opens on it now: "
                 << (JackServerProbe::probe (probeHelper(), 5000, name) == JackServerProbe::Result::answered ? "yes" : "no");

        juce::StringArray lines;
        lines.addLines (logFile.loadFileAsString());
        lines.removeEmptyStrings();
        lines.removeRange (0, lines.size() - 40);
        return text + "\njackd wrote:\n" + lines.joinIntoString ("\n");
    }

    /** SIGSTOP: the server stops answering, its socket stays. */
    void stop() { ::kill (pid, SIGSTOP); }
    /** SIGCONT, then waits until the server answers again: under load it first works off
        what clients asked while it was stopped. */
    bool resume()
    {
        ::kill (pid, SIGCONT);
        return waitUntilAnswering ("jackd ended while stopped");
    }

    const juce::String name;
    juce::String error;
    /** Set before start(): each cycle waits until every client has run it (jackd -S).
        A late client then makes the cycle late, where otherwise the next cycle starts
        without it and the clients no longer run the same cycles. */
    bool synchronous = false;

    /** Whether this process may run threads with real-time scheduling (root outside a
        user namespace, or a real-time priority limit): the servers then run as on a
        show machine, where the cycle thread and its clients' process threads come
        before everything else, and a crowded machine cannot starve them. */
    static bool realtimeAllowed()
    {
        static const bool allowed = systemAllowsRealtimeThreads();
        return allowed;
    }

private:
    /** A server that starts (or starts again under its old name) on a crowded two-core
        machine has needed more than 10 s before a client could open on it. */
    static constexpr juce::uint32 answerLimitMs = 60000;

    bool waitUntilAnswering (const juce::String& endedError)
    {
        const auto begin = juce::Time::getMillisecondCounter();
        while (juce::Time::getMillisecondCounter() - begin < answerLimitMs)
        {
            if (JackServerProbe::probe (probeHelper(), 2000, name) == JackServerProbe::Result::answered)
                return true;

            if (::waitpid (pid, nullptr, WNOHANG) == pid)
            {
                pid = -1;
                error = endedError;
                return false;
            }
            juce::Thread::sleep (50);
        }

        error = "jackd did not answer within " + juce::String (answerLimitMs / 1000) + " s";
        return false;
    }

    static int& counter() { static int value = 0; return value; }

    /** Resumes the server and asks it to end; true when it ended within 20 s (a client
        that died without closing holds it up to its client time-out), otherwise kills it. */
    bool terminate()
    {
        ::kill (pid, SIGCONT);
        ::kill (pid, SIGTERM);

        const auto begin = juce::Time::getMillisecondCounter();
        while (juce::Time::getMillisecondCounter() - begin < 20000)
        {
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
            {
                pid = -1;
                return true;
            }
            juce::Thread::sleep (20);
        }

        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        pid = -1;
        return false;
    }

    const juce::File logFile { juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name + ".jackd.log") };
    const std::string periodText;
    std::vector<std::string> portArguments;
    pid_t pid = -1;
};
} // namespace testing_support
