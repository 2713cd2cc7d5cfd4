// Starts the real application binary with a fresh HOME and checks what a first
// start leaves on disk and that a quit request ends it cleanly.

#include "app/TimelineApplication.h"
#include "support/TestSupport.h"

#include "AppTestData.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the application binary as a child process in a throwaway home folder, then judges it from
// outside by the files it writes and the way it ends. RunningApplication spawns the child in its
// constructor and kills it in its destructor if it is still running, so a failed assertion leaves
// no process behind. The start-up tests prepare the home first, spawn, poll the disk with waitFor,
// and finish with SIGTERM and a look at the exit status. The command-line test needs no child and
// calls the parser directly.
extern char** environ;

namespace
{
/** The application binary, running with its own HOME and environment. */
class RunningApplication
{
public:
    // Starts the child at once; check `started` before using `pid`. `extraEnvironment` is added
    // after the home folders, and `arguments` follow the binary's path in argv.
    RunningApplication (const juce::File& home, const juce::StringPairArray& extraEnvironment, const juce::StringArray& arguments = {})
    {
        juce::StringArray environment;
        environment.add ("HOME=" + home.getFullPathName());
        environment.add ("XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName());
        environment.add ("XDG_STATE_HOME=" + home.getChildFile (".local/state").getFullPathName());
        environment.add ("XDG_DATA_HOME=" + home.getChildFile (".local/share").getFullPathName());
        environment.add ("XDG_CACHE_HOME=" + home.getChildFile (".cache").getFullPathName());

        for (auto& key : extraEnvironment.getAllKeys())
            environment.add (key + "=" + extraEnvironment[key]);

        // The rest of the environment is inherited, so that things like DISPLAY and PATH still
        // reach the child. The names left out are the ones set above or by a test; an inherited
        // copy would make a second entry of the same name, or bring in dialog settings a test did
        // not ask for.
        for (char** variable = environ; *variable != nullptr; ++variable)
        {
            const auto entry = juce::String::fromUTF8 (*variable);
            const auto name = entry.upToFirstOccurrenceOf ("=", false, false);
            if (! name.startsWith ("XDG_") && name != "HOME" && ! name.startsWith ("QUELVO_DIALOG"))
                environment.add (entry);
        }

        juce::StringArray argumentTexts { juce::String (QUELVO_APP_BINARY) };
        argumentTexts.addArray (arguments);

        // Every string goes into `storage` before any pointer is taken, because a growing vector
        // moves its strings and would leave earlier data() pointers dangling. Arguments come
        // first: with none extra, argumentCount is 1, so storage[0] goes to argv and the rest to
        // envp.
        std::vector<std::string> storage;
        for (auto& text : argumentTexts)
            storage.push_back (text.toStdString());
        const auto argumentCount = storage.size();
        for (auto& text : environment)
            storage.push_back (text.toStdString());

        std::vector<char*> argv, envp;
        for (size_t i = 0; i < storage.size(); ++i)
            (i < argumentCount ? argv : envp).push_back (storage[i].data());
        // Both arrays must end in a null pointer, which is how posix_spawn finds their length.
        argv.push_back (nullptr);
        envp.push_back (nullptr);

        started = ::posix_spawn (&pid, QUELVO_APP_BINARY, nullptr, nullptr, argv.data(), envp.data()) == 0;
    }

    ~RunningApplication()
    {
        // Once waitpid has collected the child, its pid may belong to another process, so a
        // finished child is not signalled. The blocking wait after SIGKILL keeps a zombie from
        // staying behind.
        if (started && ! finished)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    /** Waits for the process to end; false when it is still running after `timeoutMs`. */
    bool waitForExit (int timeoutMs)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 20)
        {
            // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended,
            // filling `status`. That collects the child, so only one call can succeed.
            if (::waitpid (pid, &status, WNOHANG) == pid)
                return finished = true;
            juce::Thread::sleep (20);
        }
        return false;
    }

    bool started = false;
    bool finished = false;
    pid_t pid = -1;
    int status = 0;
};

// Polls every 20 ms, checking before the first sleep and once more after the last. Only the sleeps
// count towards `timeoutMs`, not the time `condition` takes.
bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    for (int waited = 0; waited <= timeoutMs; waited += 20)
    {
        if (condition())
            return true;
        juce::Thread::sleep (20);
    }
    return condition();
}

// Call only after `started` has been asserted: `pid` begins as -1, which kill() takes to mean
// every process it may signal.
void expectCleanExitAfterQuitSignal (RunningApplication& app)
{
    ASSERT_EQ (::kill (app.pid, SIGTERM), 0);
    ASSERT_TRUE (app.waitForExit (15000)) << "still running 15 s after the quit request";
    // WEXITSTATUS has a meaning only for a child that exited by itself, so death by signal is
    // ruled out first.
    ASSERT_TRUE (WIFEXITED (app.status)) << "ended by signal " << WTERMSIG (app.status);
    EXPECT_EQ (WEXITSTATUS (app.status), 0);
}
} // namespace

TEST (TimelineApplication, CommandLineGivesTheDocumentPath)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    // Surrounding blanks and quotes go, even a quote inside the path, and a relative path is
    // resolved against the working directory. Nothing, or an empty pair of quotes, gives an empty
    // path.
    const struct
    {
        juce::String commandLine, path;
    } cases[] = {
        { "/shows/Show1/Show1.qvp", "/shows/Show1/Show1.qvp" },
        { "\"/shows/My Show/My Show.qvp\"", "/shows/My Show/My Show.qvp" },
        { "'/shows/My Show/My Show.qvp'", "/shows/My Show/My Show.qvp" },
        { "  /shows/a\"b.qvp \t", "/shows/ab.qvp" },
        { "Show1/Show1.qvp", cwd.getChildFile ("Show1/Show1.qvp").getFullPathName() },
        { "", "" },
        { "\"\"", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TimelineApplication::documentPathFromCommandLine (c.commandLine), c.path) << c.commandLine;
}

TEST (TimelineApplication, FirstStartMakesTheFoldersAndPreferencesAndQuitsCleanly)
{
    const auto home = testing_support::freshFolder ("home");
    RunningApplication app (home, {});
    ASSERT_TRUE (app.started);

    const auto preferences = home.getChildFile (".config/Quelvo/Prefs.zors");
    ASSERT_TRUE (waitFor ([&] { return preferences.existsAsFile(); }, 20000)) << "no preferences file after 20 s";

    EXPECT_EQ (testing_support::fileBytes (preferences), PreferencesFileBytes::empty);

    // These folders are checked without waiting, so they must exist by the time the preferences
    // file appears.
    const auto documents = home.getChildFile ("Documents/Quelvo");
    EXPECT_EQ (testing_support::fileMode (documents), 0700);
    EXPECT_TRUE (documents.getChildFile ("Projects").isDirectory());
    EXPECT_TRUE (documents.getChildFile ("Samples/Click").isDirectory());

    expectCleanExitAfterQuitSignal (app);
}

TEST (TimelineApplication, StartUpRewritesThePreferencesOrReportsThatItCannot)
{
    const auto home = testing_support::freshFolder ("home");
    const auto project = home.getChildFile ("Documents/Quelvo/Projects/Show1/Show1.qvp");
    ASSERT_TRUE (project.getParentDirectory().createDirectory());
    // The entry for this file is expected to survive although it holds just "x".
    ASSERT_TRUE (project.replaceWithText ("x"));

    const struct
    {
        const char* label;
        juce::String recentProjects;
        juce::String expectedFile;
        bool reportsError;
    } cases[] = {
        { "gone and relative entries dropped",
          project.getFullPathName() + "\n/gone/Gone.qvp\nrelative.qvp\n",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Settings recentProjects=\"" + project.getFullPathName() + "\"/>\r\n",
          false },
        { "file cannot be replaced", {}, {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto preferences = home.getChildFile (".config/Quelvo/Prefs.zors");
        // Both cases share one home, and the path may hold a file or a folder by now; this removes
        // either.
        preferences.deleteRecursively();
        preferences.getParentDirectory().createDirectory();

        if (c.reportsError)
        {
            // A folder with something in it: the file cannot replace it.
            ASSERT_TRUE (preferences.createDirectory());
            ASSERT_TRUE (preferences.getChildFile ("inside").replaceWithText ("x"));
        }
        else
        {
            juce::XmlElement settings ("Settings");
            settings.setAttribute ("recentProjects", c.recentProjects);
            ASSERT_TRUE (preferences.replaceWithText (settings.toString()));
        }

        const auto script = home.getChildFile ("dialog-script.txt");
        const auto log = home.getChildFile ("dialog-log.txt");
        script.replaceWithText ("# press OK on whatever is reported\nOK\n");
        // The error case waits for this log to appear, so one left from an earlier round would
        // satisfy it too soon.
        log.deleteFile();

        juce::StringPairArray environment;
        environment.set ("QUELVO_DIALOG_SCRIPT", script.getFullPathName());
        environment.set ("QUELVO_DIALOG_LOG", log.getFullPathName());

        RunningApplication app (home, environment);
        ASSERT_TRUE (app.started);

        if (c.reportsError)
        {
            ASSERT_TRUE (waitFor ([&] { return log.existsAsFile(); }, 20000)) << "nothing was reported";
            EXPECT_TRUE (log.loadFileAsString().startsWith ("message\tError\t")) << log.loadFileAsString();
            EXPECT_TRUE (preferences.isDirectory());
        }
        else
        {
            // The file is there before the start, so its existence proves nothing; the wait is for
            // the rewritten bytes.
            ASSERT_TRUE (waitFor ([&] { return testing_support::fileBytes (preferences) == c.expectedFile; }, 20000))
                << testing_support::fileBytes (preferences);
        }

        expectCleanExitAfterQuitSignal (app);
        // Looked at after the exit, so a dialog during shutdown would be noticed too.
        if (! c.reportsError)
        {
            EXPECT_FALSE (log.exists()) << "nothing should have been asked";
        }
    }
}
