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
// Checks the command line at two levels: some tests start the built program as a child process and
// compare its exit status and output text, others call CommandLine::read and applyLinkOptions
// inside the test process. For the first kind, runWithCommandLine forks, gives the child its own
// home folder and display setting, waits for it and fills in this outcome. unansweredDisplay
// supplies the display name for the case where connecting must fail. Most tests are tables of
// cases walked by a loop, so a new rule usually needs only a new row.
struct CommandLineOutcome
{
    // The raw value from waitpid, not the exit code: on Linux an exit with 2 is stored as 512.
    // Read it through the W... macros, as exitedWith does.
    int waitStatus = -1;
    juce::String out, err;

    // False for a child ended by a signal, whatever `status` is, so a run killed after the time
    // limit cannot pass for an ordinary exit.
    bool exitedWith (int status) const { return WIFEXITED (waitStatus) && WEXITSTATUS (waitStatus) == status; }
};

/** Runs the program with `arguments`; `display` empty: DISPLAY unset. Its output goes
    to files; the wait ends when it exits, or after 30 s, when it is killed. */
CommandLineOutcome runWithCommandLine (const juce::StringArray& arguments, const juce::String& display = {})
{
    const auto folder = testing_support::freshFolder ("command-line-run");
    // The child gets this folder as HOME and as the base of its XDG folders, which keeps the
    // settings of the user running the tests out of the result.
    const auto home = folder.getChildFile ("home");
    home.createDirectory();
    const std::string outPath = folder.getChildFile ("out.txt").getFullPathName().toStdString();
    const std::string errPath = folder.getChildFile ("err.txt").getFullPathName().toStdString();
    const std::string homePath = home.getFullPathName().toStdString();
    const std::string displayValue = display.toStdString();

    // The program's path doubles as argv[0]; execv takes it as a path and does not search PATH.
    std::vector<std::string> argumentStrings { QUELVO_APP_BINARY };
    for (const auto& argument : arguments)
        argumentStrings.push_back (argument.toStdString());
    std::vector<char*> argv;
    // The pointers are taken only once argumentStrings is complete. A push_back after this could
    // move the strings and leave argv dangling.
    for (auto& argument : argumentStrings)
        argv.push_back (argument.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back (nullptr);

    const auto pid = ::fork();
    // Only the child runs this block, so the redirections and environment changes do not reach the
    // test process. If execv returns, _exit ends the child at once, without running the exit
    // handlers copied from the test process; 127 is none of the statuses expected here (0, 1 and
    // 2).
    if (pid == 0)
    {
        // Files rather than pipes: the parent reads nothing until the child has ended, and a full
        // pipe would block the child until the time limit.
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
        // Either branch replaces the DISPLAY inherited from the test process, so the result is the
        // same from a desktop session and from a script.
        if (displayValue.empty())
            ::unsetenv ("DISPLAY");
        else
            ::setenv ("DISPLAY", displayValue.c_str(), 1);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }

    CommandLineOutcome outcome;
    const auto start = juce::Time::getMillisecondCounter();
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended; only
    // then is waitStatus written.
    while (::waitpid (pid, &outcome.waitStatus, WNOHANG) != pid)
    {
        // The counter is a 32-bit unsigned value and the subtraction survives its wrap: from
        // 4294967290 to 10 gives 16 ms.
        if (juce::Time::getMillisecondCounter() - start > 30000)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &outcome.waitStatus, 0);
            // The blocking waitpid has already collected the child. Going round again would never
            // see its pid returned, and the loop would not end.
            break;
        }
        juce::Thread::sleep (10);
    }

    // Read only after the child has been collected, so everything it wrote is in the files.
    outcome.out = juce::File (outPath).loadFileAsString();
    outcome.err = juce::File (errPath).loadFileAsString();

    // A debug build of the toolkit prints its version first, from a static object.
   #if JUCE_DEBUG
    const auto toolkitLine = "JUCE v" + juce::SystemStats::getJUCEVersion().fromFirstOccurrenceOf ("JUCE v", false, false) + "\n";
    // Cut only from the very start of the output. Left in, it would fail every exact comparison of
    // standard error in a debug build.
    if (outcome.err.startsWith (toolkitLine))
        outcome.err = outcome.err.substring (toolkitLine.length());
   #endif
    return outcome;
}

/** A display name no X server answers on this machine: one past every socket there. */
juce::String unansweredDisplay()
{
    // A number is passed over if either its socket or its lock file exists. With X900 present and
    // nothing for 901, the result is ":901".
    for (int number = 900; number < 1000; ++number)
        if (! juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists()
            && ! juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
            return ":" + juce::String (number);
    // runWithCommandLine takes an empty display as DISPLAY unset, a different case, so the caller
    // has to check for this result.
    return {};
}
} // namespace

// The runs leave out the display argument, so DISPLAY is unset. A program that looked for a
// display before reading its arguments would end with status 1 here instead of 0 or 2.
TEST (CommandLine, HelpVersionAndUsageErrorsAreAnsweredWithoutADisplay)
{
    struct Case
    {
        juce::StringArray arguments;
        int status;
        juce::String out;          // the whole standard output
        juce::String errStart;     // the start of the standard error
    };

    // Taken from the code rather than written out, so the cases check when and where the usage
    // text appears, not its wording. The version line is written out and has to change with the
    // version.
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
        // Names the failing row in the test's report, since the checks below are shared by all
        // rows.
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto outcome = runWithCommandLine (c.arguments);
        EXPECT_TRUE (outcome.exitedWith (c.status)) << "wait status " << outcome.waitStatus << "\n" << outcome.err;
        EXPECT_EQ (outcome.out, c.out);
        // Both branches compare the whole of standard error, so even one extra line after the
        // usage text fails the case.
        if (c.errStart.isEmpty())
            EXPECT_EQ (outcome.err, "");
        else
            EXPECT_EQ (outcome.err, c.errStart);
    }
}

TEST (CommandLine, WithoutADisplayTheProgramSaysWhyAndEndsWithStatusOne)
{
    const auto unanswered = unansweredDisplay();
    // With an empty name the last case would run with DISPLAY unset and be compared with the wrong
    // message.
    ASSERT_TRUE (unanswered.isNotEmpty());

    struct Case
    {
        juce::StringArray arguments;
        juce::String display;
        juce::String err;
    };

    const juce::String notSet = "quelvo-director: no graphical display: DISPLAY is not set. Quelvo Director needs an X display "
                                "(start it from a desktop session, or over SSH with X forwarding: ssh -X).\n";
    // A project file on the line does not change the answer. In the third row "--" makes
    // "-Show.qvp" a file name; read as an option it would end with status 2 instead of 1.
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

    // After "--" even "--help" is a document, and a lone "-" is one without it. Help and version
    // win over an unknown option on either side of them, but two files are refused after "--" too.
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
        // Checks both directions: a refusal has to give a reason, and a line that is accepted must
        // not carry one.
        EXPECT_EQ (reading.problem.isNotEmpty(), c.action == A::refuse);
    }
}

// The main/backup options: what each line sets for the run, and the refusal of each
// line that cannot be run as written.
TEST (CommandLine, RoleOptionsSetTheRunOrRefuseTheLine)
{
    struct Case
    {
        juce::StringArray arguments;
        // No value means that the line names no role, which is not the same as asking for main.
        std::optional<MachineRole> role;
        juce::String mainHost;
        // Stays at defaultLinkPort unless the address carries a port, also for lines that name no
        // main at all.
        int mainPort;
        juce::String keyFile;
        juce::String document;
        juce::String problem;   // empty: the line is read
    };

    const auto noRole = std::optional<MachineRole>();
    const auto port = defaultLinkPort;
    const Case cases[] = {
        { { "--main", "--link-key-file", "show.key", "Show.qvp" }, MachineRole::main, {}, port, "show.key", "Show.qvp", {} },
        { { "--main", "--link-key-file=show.key" }, MachineRole::main, {}, port, "show.key", {}, {} },
        { { "--link-key-file", "show.key", "--main" }, MachineRole::main, {}, port, "show.key", {}, {} },
        { { "--backup-of", "main-host", "--link-key-file", "/etc/show.key" }, MachineRole::backup, "main-host", port, "/etc/show.key", {}, {} },
        { { "--backup-of", "10.0.0.5:4000", "--link-key-file", "k" }, MachineRole::backup, "10.0.0.5", 4000, "k", {}, {} },
        { { "--backup-of=[fd00::5]:4001", "--link-key-file", "k" }, MachineRole::backup, "fd00::5", 4001, "k", {}, {} },
        { { "--backup-of", "fd00::5", "--link-key-file", "k" }, MachineRole::backup, "fd00::5", port, "k", {}, {} },
        { { "--link-key-file", "k", "Show.qvp" }, noRole, {}, port, "k", "Show.qvp", {} },
        // The first of help and version still decides.
        { { "--backup-of", "--help" }, noRole, {}, port, {}, {}, {} },

        { { "--main" }, noRole, {}, port, {}, {}, "--main needs --link-key-file FILE" },
        { { "--backup-of", "main-host" }, noRole, {}, port, {}, {}, "--backup-of needs --link-key-file FILE" },
        { { "--backup-of" }, noRole, {}, port, {}, {}, "option '--backup-of' needs the main's address (HOST[:PORT])" },
        { { "--backup-of", "--main" }, noRole, {}, port, {}, {}, "option '--backup-of' needs the main's address (HOST[:PORT])" },
        { { "--backup-of=", "--link-key-file", "k" }, noRole, {}, port, {}, {}, "option '--backup-of' needs the main's address (HOST[:PORT])" },
        { { "--backup-of", "main-host:0", "--link-key-file", "k" }, noRole, {}, port, {}, {}, "option '--backup-of': '0' is not a port (1-65535)" },
        { { "--backup-of", "main-host:70000", "--link-key-file", "k" }, noRole, {}, port, {}, {}, "option '--backup-of': '70000' is not a port (1-65535)" },
        { { "--backup-of", "main-host:", "--link-key-file", "k" }, noRole, {}, port, {}, {}, "option '--backup-of': '' is not a port (1-65535)" },
        { { "--backup-of", "main host", "--link-key-file", "k" }, noRole, {}, port, {}, {}, "option '--backup-of': 'main host' is not a host name or address" },
        { { "--backup-of", "[fd00::5", "--link-key-file", "k" }, noRole, {}, port, {}, {}, "option '--backup-of': '[fd00::5' opens a bracket it does not close" },
        { { "--backup-of", "[main]:1", "--link-key-file", "k" }, noRole, {}, port, {}, {}, "option '--backup-of': 'main' is not an IPv6 address" },
        { { "--link-key-file" }, noRole, {}, port, {}, {}, "option '--link-key-file' needs a file name" },
        { { "--main", "--link-key-file", "--", "x" }, noRole, {}, port, {}, {}, "option '--link-key-file' needs a file name" },
        { { "--main", "--backup-of", "h", "--link-key-file", "k" }, noRole, {}, port, {}, {}, "--main and --backup-of cannot be given together" },
        { { "--backup-of", "h", "--main", "--link-key-file", "k" }, noRole, {}, port, {}, {}, "--main and --backup-of cannot be given together" },
        { { "--backup-of", "h", "--backup-of", "g", "--link-key-file", "k" }, noRole, {}, port, {}, {}, "--backup-of is given twice with different mains" },
        { { "--main", "--link-key-file", "a", "--link-key-file", "b" }, noRole, {}, port, {}, {}, "--link-key-file is given twice with different files" },
        { { "--backup-of", "h", "--link-key-file", "k", "Show.qvp" }, noRole, {}, port, {}, {},
          "a backup opens its main's project: no project file can be given with --backup-of ('Show.qvp')" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto reading = CommandLine::read (c.arguments);
        EXPECT_EQ (reading.problem, c.problem);
        // For a refused line only the message and the action are compared. The role, port and
        // other values in those rows are fillers that check nothing.
        if (c.problem.isNotEmpty())
        {
            EXPECT_EQ ((int) reading.action, (int) CommandLine::Action::refuse);
            continue;
        }
        EXPECT_EQ (reading.role, c.role);
        EXPECT_EQ (reading.mainHost, c.mainHost);
        EXPECT_EQ (reading.mainPort, c.mainPort);
        EXPECT_EQ (reading.linkKeyFile, c.keyFile);
        EXPECT_EQ (reading.document, c.document);
    }
}

// What the command line sets overrides the machine's stored settings for the run; the
// rest of them stays.
TEST (CommandLine, RoleOptionsOverrideTheStoredSettingsForTheRun)
{
    // The stored role and key file differ from those on the backup line below, so an override that
    // did not happen would show. No option on that line concerns takeoverMs or alwaysOnBackup,
    // which must come through unchanged.
    LinkSettings stored;
    stored.role = MachineRole::main;
    stored.keyFile = "/stored/show.key";
    stored.takeoverMs = 800;
    stored.alwaysOnBackup = { LinkOutputKind::midiTimecode };

    const auto backup = CommandLine::applyLinkOptions (CommandLine::read ({ "--backup-of", "main-host:4000", "--link-key-file", "/run/show.key" }), stored);
    EXPECT_EQ (backup.role, MachineRole::backup);
    EXPECT_EQ (backup.mainHost, "main-host");
    EXPECT_EQ (backup.mainPort, 4000);
    EXPECT_EQ (backup.keyFile, "/run/show.key");
    EXPECT_EQ (backup.takeoverMs, 800);
    EXPECT_EQ (backup.alwaysOnBackup, stored.alwaysOnBackup);

    // A relative key file is taken from where the program was started.
    const auto relative = CommandLine::applyLinkOptions (CommandLine::read ({ "--main", "--link-key-file", "show.key" }), stored);
    // applyLinkOptions runs in the test process, so its working directory is the one that counts;
    // the folder of the stored key file, /stored, plays no part.
    EXPECT_EQ (relative.keyFile, juce::File::getCurrentWorkingDirectory().getChildFile ("show.key").getFullPathName());

    // An empty line's missing role and empty key file must not clear the stored ones: the settings
    // come back equal as a whole.
    EXPECT_EQ (CommandLine::applyLinkOptions (CommandLine::read ({}), stored), stored);
}

// The role options, run as the operator runs them: a refusal ends with status 2
// before any window, and the help lists them.
TEST (CommandLine, RoleOptionRefusalsAreAnsweredWithoutADisplay)
{
    // Status 2 rather than 1 shows that the line is refused before the missing display is noticed.
    const auto outcome = runWithCommandLine ({ "--main" });
    EXPECT_TRUE (outcome.exitedWith (2)) << outcome.err;
    EXPECT_EQ (outcome.err, "quelvo-director: --main needs --link-key-file FILE\n\n" + CommandLine::usage());

    for (auto option : { "--main", "--backup-of HOST[:PORT]", "--link-key-file FILE" })
        EXPECT_TRUE (CommandLine::usage().contains (option)) << option;
}
