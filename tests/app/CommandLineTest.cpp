// The program's command line, run as the operator runs it: the built program with
// its arguments, without a display (DISPLAY unset, as over SSH or from a script) or
// with one that no X server answers. Exit statuses and what it prints.

#include "app/CommandLine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct CommandLineOutcome
{
    int waitStatus = -1;
    juce::String out, err;

    bool exitedWith (int status) const { return WIFEXITED (waitStatus) && WEXITSTATUS (waitStatus) == status; }
};

/** Runs the program with `arguments`; `display` empty: DISPLAY unset. Its output goes
    to files; the wait ends when it exits, or after 30 s, when it is killed. */
CommandLineOutcome runWithCommandLine (const juce::StringArray& arguments, const juce::String& display = {})
{
    const auto folder = testing_support::freshFolder ("command-line-run");
    const auto home = folder.getChildFile ("home");
    home.createDirectory();
    const std::string outPath = folder.getChildFile ("out.txt").getFullPathName().toStdString();
    const std::string errPath = folder.getChildFile ("err.txt").getFullPathName().toStdString();
    const std::string homePath = home.getFullPathName().toStdString();
    const std::string displayValue = display.toStdString();

    std::vector<std::string> argumentStrings { QUELVO_APP_BINARY };
    for (const auto& argument : arguments)
        argumentStrings.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& argument : argumentStrings)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    const auto pid = ::fork();
    if (pid == 0)
    {
        const int out = ::open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2 (out, 1);
        ::dup2 (err, 2);
        ::setenv ("HOME", homePath.c_str(), 1);
        ::setenv ("XDG_CONFIG_HOME", (homePath + "/.config").c_str(), 1);
        ::setenv ("XDG_STATE_HOME", (homePath + "/.local/state").c_str(), 1);
        ::setenv ("XDG_DATA_HOME", (homePath + "/.local/share").c_str(), 1);
        ::setenv ("XDG_CACHE_HOME", (homePath + "/.cache").c_str(), 1);
        ::unsetenv ("WAYLAND_DISPLAY");
        if (displayValue.empty())
            ::unsetenv ("DISPLAY");
        else
            ::setenv ("DISPLAY", displayValue.c_str(), 1);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }

    CommandLineOutcome outcome;
    const auto start = juce::Time::getMillisecondCounter();
    while (::waitpid (pid, &outcome.waitStatus, WNOHANG) != pid)
    {
        if (juce::Time::getMillisecondCounter() - start > 30000)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &outcome.waitStatus, 0);
            break;
        }
        juce::Thread::sleep (10);
    }

    outcome.out = juce::File (outPath).loadFileAsString();
    outcome.err = juce::File (errPath).loadFileAsString();

    // A debug build of the toolkit prints its version first, from a static object.
   #if JUCE_DEBUG
    const auto toolkitLine = "JUCE v" + juce::SystemStats::getJUCEVersion().fromFirstOccurrenceOf ("JUCE v", false, false) + "\n";
    if (outcome.err.startsWith (toolkitLine))
        outcome.err = outcome.err.substring (toolkitLine.length());
   #endif
    return outcome;
}

/** A display name no X server answers on this machine: one past every socket there. */
juce::String unansweredDisplay()
{
    for (int number = 900; number < 1000; ++number)
        if (! juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists()
            && ! juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
            return ":" + juce::String (number);
    return {};
}
} // namespace

TEST (CommandLine, HelpVersionAndUsageErrorsAreAnsweredWithoutADisplay)
{
    struct Case
    {
        juce::StringArray arguments;
        int status;
        juce::String out;          // the whole standard output
        juce::String errStart;     // the start of the standard error
    };

    const auto usage = CommandLine::usage();
    const Case cases[] = {
        { { "--help" }, 0, usage, {} },
        { { "-h" }, 0, usage, {} },
        { { "--version" }, 0, "Quelvo Director 1.5.1\n", {} },
        { { "-V" }, 0, "Quelvo Director 1.5.1\n", {} },
        // The first of help and version decides, also after a project file.
        { { "Show.qvp", "--version", "--help" }, 0, "Quelvo Director 1.5.1\n", {} },
        { { "--frobnicate" }, 2, {}, "quelvo-director: unrecognised option '--frobnicate'\n\n" + usage },
        { { "-x", "Show.qvp" }, 2, {}, "quelvo-director: unrecognised option '-x'\n\n" + usage },
        { { "One.qvp", "Two.qvp" }, 2, {}, "quelvo-director: only one project file can be opened ('One.qvp' and 'Two.qvp')\n\n" + usage },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto outcome = runWithCommandLine (c.arguments);
        EXPECT_TRUE (outcome.exitedWith (c.status)) << "wait status " << outcome.waitStatus << "\n" << outcome.err;
        EXPECT_EQ (outcome.out, c.out);
        if (c.errStart.isEmpty())
            EXPECT_EQ (outcome.err, "");
        else
            EXPECT_EQ (outcome.err, c.errStart);
    }
}

TEST (CommandLine, WithoutADisplayTheProgramSaysWhyAndEndsWithStatusOne)
{
    const auto unanswered = unansweredDisplay();
    ASSERT_TRUE (unanswered.isNotEmpty());

    struct Case
    {
        juce::StringArray arguments;
        juce::String display;
        juce::String err;
    };

    const juce::String notSet = "quelvo-director: no graphical display: DISPLAY is not set. Quelvo Director needs an X display "
                                "(start it from a desktop session, or over SSH with X forwarding: ssh -X).\n";
    const Case cases[] = {
        { {}, {}, notSet },
        { { "Show.qvp" }, {}, notSet },
        { { "--", "-Show.qvp" }, {}, notSet },
        { {}, unanswered, "quelvo-director: cannot open the X display '" + unanswered
                               + "'. Is an X server running there, and may this user connect to it?\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" ") + " DISPLAY=" + c.display);
        const auto outcome = runWithCommandLine (c.arguments, c.display);
        EXPECT_TRUE (outcome.exitedWith (1)) << "wait status " << outcome.waitStatus << "\n" << outcome.err;
        EXPECT_EQ (outcome.err, c.err);
        EXPECT_EQ (outcome.out, "");
    }
}

TEST (CommandLine, ReadingTakesOneFileAndOptionsUntilADoubleDash)
{
    using A = CommandLine::Action;

    struct Case
    {
        juce::StringArray arguments;
        A action;
        juce::String document;
    };

    const Case cases[] = {
        { {}, A::start, {} },
        { { "/shows/Show.qvp" }, A::start, "/shows/Show.qvp" },
        { { "My Show.qvp" }, A::start, "My Show.qvp" },
        { { "--", "-odd.qvp" }, A::start, "-odd.qvp" },
        { { "--", "--help" }, A::start, "--help" },
        { { "-" }, A::start, "-" },
        { { "--help", "--bogus" }, A::printHelp, {} },
        { { "--bogus", "--version" }, A::printVersion, {} },
        { { "--", "a.qvp", "b.qvp" }, A::refuse, {} },
        { { "--bogus" }, A::refuse, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto reading = CommandLine::read (c.arguments);
        EXPECT_EQ ((int) reading.action, (int) c.action);
        EXPECT_EQ (reading.document, c.document);
        EXPECT_EQ (reading.problem.isNotEmpty(), c.action == A::refuse);
    }
}
