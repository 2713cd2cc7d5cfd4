// The real program driven from a test: its process with a private HOME and the
// test-only control folder, fixtures for a JACK server and an X server of its own,
// and the small readers of its control answers.

#pragma once

#include "jack/JackTestServer.h"
#include "model/Identifiers.h"
#include "support/OscDump.h"
#include "support/PrivateXServer.h"
#include "support/TestSupport.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_osc/juce_osc.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace e2e
{
class AppProcess
{
public:
    /** `environment`: more variables for the program, "NAME=value" each. `arguments`,
        when given, are the program's arguments in place of `document`; `workingFolder`,
        when given, is the folder it starts in. */
    AppProcess (const juce::File& homeToUse, const juce::StringArray& dialogAnswers, const juce::String& document = {},
                const juce::StringArray& environment = {}, const juce::StringArray& arguments = {},
                const juce::File& workingFolder = {})
        : home (homeToUse), control (home.getChildFile ("control"))
    {
        control.deleteRecursively(); // results of an earlier run would answer this one's commands
        control.createDirectory();
        ::chmod (control.getFullPathName().toRawUTF8(), 0700); // the program refuses a folder others may write to
        const auto script = home.getChildFile ("dialogs.txt");
        script.replaceWithText (dialogAnswers.joinIntoString ("\n") + "\n");

        const std::string binary = QUELVO_APP_BINARY;
        const std::string homePath = home.getFullPathName().toStdString();
        const std::string controlPath = control.getFullPathName().toStdString();
        const std::string scriptPath = script.getFullPathName().toStdString();
        const std::string logPath = home.getChildFile ("dialogs.log").getFullPathName().toStdString();
        std::vector<std::string> extraVariables;
        for (const auto& variable : environment)
            extraVariables.push_back (variable.toStdString());
        std::vector<std::string> argumentStrings { binary };
        for (const auto& a : arguments.isEmpty() && document.isNotEmpty() ? juce::StringArray (document) : arguments)
            argumentStrings.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& a : argumentStrings)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        const std::string folderPath = workingFolder.getFullPathName().toStdString();

        pid = ::fork();
        if (pid == 0)
        {
            ::setenv ("HOME", homePath.c_str(), 1);
            ::setenv ("XDG_CONFIG_HOME", (homePath + "/.config").c_str(), 1);
            ::setenv ("XDG_STATE_HOME", (homePath + "/.local/state").c_str(), 1);
            ::setenv ("XDG_DATA_HOME", (homePath + "/.local/share").c_str(), 1);
            ::setenv ("XDG_CACHE_HOME", (homePath + "/.cache").c_str(), 1);
            ::setenv ("QUELVO_TEST_CONTROL", controlPath.c_str(), 1);
            ::setenv ("QUELVO_DIALOG_SCRIPT", scriptPath.c_str(), 1);
            ::setenv ("QUELVO_DIALOG_LOG", logPath.c_str(), 1);
            // A crowded two-core machine kept a JACK client's open waiting beyond the
            // program's 10 s; a case on the limit itself sets it again.
            ::setenv ("QUELVO_TEST_JACK_PROBE_MS", "60000", 1);
            // libjack's reason when the program's probe finds no server, in the case's output.
            ::setenv ("QUELVO_JACK_PROBE_VERBOSE", "1", 1);
            for (const auto& variable : extraVariables)
                ::putenv (const_cast<char*> (variable.c_str()));

            if (! folderPath.empty() && ::chdir (folderPath.c_str()) != 0)
                ::_exit (126);

            ::execv (binary.c_str(), argv.data());
            ::_exit (127);
        }
    }

    ~AppProcess()
    {
        if (pid > 0)
            kill (SIGKILL);
    }

    /** Sends the lines as one command file and waits for their results. */
    juce::String send (const juce::String& lines, int timeoutMs = 20000)
    {
        const auto name = juce::String (++commandCount).paddedLeft ('0', 6);
        const auto temporary = control.getChildFile (name + ".tmp");
        temporary.replaceWithText (lines + "\n");
        temporary.moveFileTo (control.getChildFile (name + ".cmd"));

        const auto done = control.getChildFile (name + ".cmd.done");
        const auto start = juce::Time::getMillisecondCounter();
        while (! done.existsAsFile())
        {
            if (juce::Time::getMillisecondCounter() - start > (juce::uint32) timeoutMs || ! isRunning())
                return "timeout";
            juce::Thread::sleep (20);
        }
        return done.loadFileAsString().trim();
    }

    /** Posts a command without waiting for it. */
    void post (const juce::String& lines)
    {
        const auto name = juce::String (++commandCount).paddedLeft ('0', 6);
        const auto temporary = control.getChildFile (name + ".tmp");
        temporary.replaceWithText (lines + "\n");
        temporary.moveFileTo (control.getChildFile (name + ".cmd"));
    }

    /** Polls "state" until a project is open and initialised. The limit is for a
        crowded two-core machine, where the program's message thread shares its cores
        with busy processes and other test programs: a new project's opening there has
        taken over 20 s. */
    bool waitForProject (int timeoutMs = 60000)
    {
        const auto start = juce::Time::getMillisecondCounter();
        while (juce::Time::getMillisecondCounter() - start < (juce::uint32) timeoutMs)
        {
            if (send ("state", 5000).startsWith ("ok "))
                return true;
            juce::Thread::sleep (100);
        }
        return false;
    }

    juce::ValueTree dump()
    {
        const auto file = home.getChildFile ("dump.xml");
        file.deleteFile();
        if (send ("dump " + file.getFullPathName()) != "ok")
            return {};
        auto xml = juce::parseXML (file);
        return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
    }

    bool isRunning()
    {
        if (pid <= 0)
            return false;
        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            exitStatus = status;
            pid = -1;
            return false;
        }
        return true;
    }

    void kill (int signal)
    {
        if (pid <= 0)
            return;
        ::kill (pid, signal);
        if (signal == SIGKILL)
        {
            ::waitpid (pid, nullptr, 0);
            pid = -1;
        }
    }

    /** SIGTERM (a quit request), then waits for the process to end. */
    bool quit (int timeoutMs = 15000)
    {
        kill (SIGTERM);
        const auto start = juce::Time::getMillisecondCounter();
        while (isRunning())
        {
            if (juce::Time::getMillisecondCounter() - start > (juce::uint32) timeoutMs)
                return false;
            juce::Thread::sleep (50);
        }
        return true;
    }

    juce::String dialogLog() const { return home.getChildFile ("dialogs.log").loadFileAsString(); }

    pid_t processId() const noexcept { return pid; }

    /** The wait status of the ended process (as waitpid gives it); -1 until it ended. */
    int exitStatus = -1;

    const juce::File home, control;

private:
    pid_t pid = -1;
    int commandCount = 0;
};

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            FAIL() << "needs an X display (DISPLAY; xvfb, scripts/install-deps.sh)";
        home = testing_support::freshFolder ("e2e");
    }

    juce::File projectFolder (const juce::String& name) const
    {
        return home.getChildFile ("Documents/Quelvo/Projects").getChildFile (name);
    }

    /** A new project that the program, run with `environment`, made and saved as
        `name`; its file, or none. */
    juce::File savedNewProject (const juce::String& name, const juce::StringArray& environment = {})
    {
        AppProcess app (home, { projectFolder (name).getFullPathName() }, {}, environment);
        const bool saved = app.send ("new") == "ok" && app.waitForProject() && app.send ("save") == "ok";
        const bool quit = app.quit();
        return saved && quit ? projectFolder (name).getChildFile (name + ".qvp") : juce::File();
    }

    juce::File home;
};

/** Ignores what a load legitimately changes: nothing, today; kept as one place to say so. */
inline bool sameProject (const juce::ValueTree& a, const juce::ValueTree& b)
{
    return a.isValid() && a.isEquivalentTo (b);
}

/** The fields of a "position" answer. */
struct Position
{
    double seconds = -1.0;
    juce::int64 frames = -1;
    double sampleRate = 0.0;
    juce::String device;
    /** The block clock's end, ms: it moves on with every audio block. */
    double blockClockMs = 0.0;
};

inline Position readPosition (AppProcess& app)
{
    const auto answer = app.send ("position");
    const auto fields = juce::StringArray::fromTokens (answer.fromFirstOccurrenceOf ("ok ", false, false), "|", {});
    if (! answer.startsWith ("ok ") || fields.size() != 5)
    {
        ADD_FAILURE() << "position: " << answer;
        return {};
    }
    return { fields[0].getDoubleValue(), fields[1].getLargeIntValue(), fields[2].getDoubleValue(), fields[3],
             fields[4].getDoubleValue() };
}

/** Waits until the device has run audio blocks for `milliseconds` more than when it
    was called (read on the block clock, not the wall clock): everything the blocks
    since then do has been done. False after 10 s. */
inline bool waitForBlocks (AppProcess& app, double milliseconds)
{
    const auto from = readPosition (app).blockClockMs;
    return testing_support::runMessageLoopUntil ([&] { return readPosition (app).blockClockMs >= from + milliseconds; }, 10000);
}

class EndToEndOnJack : public EndToEnd
{
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        if (HasFatalFailure())
            return;

        ASSERT_TRUE (startJackServer (home, server, runsSynchronously()));
    }

    void TearDown() override
    {
        // What the server did, for a case that failed: a program that found no server,
        // or lost it, is told apart from a server that ended or stopped answering.
        if (HasFailure() && server != nullptr)
            std::cout << server->describe() << std::endl;
        EndToEnd::TearDown();
    }

    /** Whether the server runs each cycle through every client before the next. */
    virtual bool runsSynchronously() const { return false; }

public:
    /** Starts a JACK server of the test's own and saves, under `programHome`, the device
        set-up naming its ports. */
    static ::testing::AssertionResult startJackServer (const juce::File& programHome,
                                                       std::unique_ptr<testing_support::JackTestServer>& server,
                                                       bool synchronous = false)
    {
        if (! testing_support::JackTestServer::findJackd().existsAsFile())
            return ::testing::AssertionFailure() << "jackd is not installed (jackd2, scripts/install-deps.sh)";

        server = std::make_unique<testing_support::JackTestServer>();
        server->synchronous = synchronous;

        if (! server->start())
            return ::testing::AssertionFailure() << server->error;

        if (! writeJackDeviceSetup (programHome))
            return ::testing::AssertionFailure() << "the device set-up could not be saved";

        return ::testing::AssertionSuccess();
    }

    /** The saved device set-up of the program run in `programHome` names the JACK
        server's own ports (the server is chosen by the program's environment). */
    static bool writeJackDeviceSetup (const juce::File& programHome)
    {
        const auto deviceFile = programHome.getChildFile (".config/Quelvo/audioConfig.zorc");
        return deviceFile.getParentDirectory().createDirectory()
            && deviceFile.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                           "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                                           "audioInputDeviceName=\"system\" audioDeviceRate=\"48000.0\" "
                                           "audioDeviceBufferSize=\"512\"/>\n");
    }

protected:
    juce::StringArray environment() const { return { "JACK_DEFAULT_SERVER=" + server->name }; }

    std::unique_ptr<testing_support::JackTestServer> server;
};

/** The program on a JACK server of its own that runs each cycle through all clients
    before the next: then every client sees every cycle, and a client's sample count
    is JACK's frame clock. A cycle one client lacks or holds twice is that client's
    doing, not the server's. */
class EndToEndOnSynchronousJack : public EndToEndOnJack
{
protected:
    bool runsSynchronously() const override { return true; }
};

using testing_support::OscDump;

/** An X server of its own for a test that sends real input: other programs' windows
    on a shared display could lie over the one the pointer aims at. The server picks
    its own number, so cases that start at once never share one (see PrivateXServer). */
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        if (const int number = server.start ("1280x1024x24"); number >= 0)
            name = ":" + juce::String (number);
        else
            server.printLog();
    }

    /** ":n", or empty when no server could be started. */
    juce::String name;

private:
    testing_support::PrivateXServer server;
};

/** The trigger list the cases that play OSC and MIDI cues share: at each item's start
    and end an OSC message on output 3 (id 31), "/fx/start" or "/fx/end" with the item's
    duration, and a note 60 on (velocity 100) or off on channel 2 of the port "show-out". */
inline juce::ValueTree fxOscAndMidiTriggers()
{
    juce::ValueTree triggers (IDs::triggersNode);

    for (auto [moment, text] : { std::pair { 1, "/fx/start, f, $duration" }, std::pair { 2, "/fx/end, f, $duration" } })
    {
        triggers.appendChild (juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, 2 }, { IDs::triggerMoment, moment },
                                                                     { IDs::oscMessage, text }, { IDs::oscOutputIndex, 3 },
                                                                     { IDs::oscOutputId, 31 } }),
                              nullptr);
        triggers.appendChild (juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, 1 }, { IDs::triggerMoment, moment },
                                                                     { IDs::midiTriggerType, moment }, { IDs::midiChannel, 2 },
                                                                     { IDs::midiTriggerProperty1, 60 },
                                                                     { IDs::midiTriggerProperty2, moment == 1 ? 100 : 0 },
                                                                     { IDs::midiName, "show-out" } }),
                              nullptr);
    }

    return triggers;
}

/** Runs xdotool with `arguments` on `display`; true when it succeeded. */
inline bool xdotool (const juce::String& display, const juce::String& arguments)
{
    juce::ChildProcess process;
    juce::StringArray command { "env", "DISPLAY=" + display, "xdotool" };
    command.addTokens (arguments, " ", "");
    command.removeEmptyStrings();

    if (! process.start (command) || ! process.waitForProcessToFinish (10000))
        return false;

    return process.getExitCode() == 0;
}

/** The rectangle of a bounds answer "ok <x> <y> <width> <height>"; empty for an error. */
inline juce::Rectangle<int> boundsFromReply (const juce::String& reply)
{
    if (! reply.startsWith ("ok "))
        return {};

    juce::StringArray v;
    v.addTokens (reply.substring (3), " ", "");
    return { v[0].getIntValue(), v[1].getIntValue(), v[2].getIntValue(), v[3].getIntValue() };
}

/** Screen bounds that the program reports for one of its parts ("ruler", "set 1"). */
inline juce::Rectangle<int> boundsOf (AppProcess& app, const juce::String& what)
{
    return boundsFromReply (app.send ("bounds " + what));
}

/** The visible tick range on a musical axis (start, end). */
inline juce::Range<int> viewTicksOf (AppProcess& app)
{
    juce::StringArray v;
    v.addTokens (app.send ("view").fromFirstOccurrenceOf ("ok ", false, false), " ", "");
    return { v[1].getIntValue(), v[2].getIntValue() };
}

/** Waits until the program has handled what was sent before (a command runs after
    the input queued ahead of it). */
inline void settleApp (AppProcess& app)
{
    juce::Thread::sleep (150);
    app.send ("state");
}

/** The view's tick range once it differs from `before`, read again for up to 5 s: a
    loaded machine may take the program longer than settleApp's pause to read its input. */
inline juce::Range<int> viewTicksChangedFrom (AppProcess& app, juce::Range<int> before)
{
    auto view = viewTicksOf (app);

    for (int i = 0; i < 50 && view == before; ++i)
    {
        juce::Thread::sleep (100);
        view = viewTicksOf (app);
    }

    return view;
}

/** Real clicks on the program's menus and dialog buttons, found by its "menu-bounds"
    answers ("bar <name>", "popup <text>", "dialog-button <text>"). */
class MenuInput
{
public:
    MenuInput (AppProcess& appToUse, juce::String displayName, int timeoutMsToUse)
        : app (appToUse), display (std::move (displayName)), timeoutMs (timeoutMsToUse)
    {
    }

    bool boundsOf (const juce::String& what, juce::Rectangle<int>& bounds, bool& highlighted, bool quiet = false)
    {
        juce::String reply;
        const bool shown = testing_support::runMessageLoopUntil ([&] {
            reply = app.send ("menu-bounds " + what, 5000);

            if (! reply.startsWith ("ok "))
                return false;

            const auto v = juce::StringArray::fromTokens (reply.substring (3), " ", "");
            bounds = { v[0].getIntValue(), v[1].getIntValue(), v[2].getIntValue(), v[3].getIntValue() };
            highlighted = v[4] == "1";
            return true;
        }, timeoutMs);

        if (! shown && ! quiet)
            ADD_FAILURE() << "menu-bounds " << what << ": " << reply;

        return shown;
    }

    bool moveTo (juce::Point<int> p) const
    {
        return xdotool (display, "mousemove " + juce::String (p.x) + " " + juce::String (p.y));
    }

    /** The pointer moves onto the part first, as a hand would. A pop-up menu polls the
        pointer and takes a click for the item it has highlighted, which may still be
        another one under load: the click waits until this item is the highlighted one,
        the pointer nudged within it meanwhile. */
    bool clickOn (const juce::String& what, bool quiet = false)
    {
        juce::Rectangle<int> bounds;
        bool highlighted = false;

        if (! boundsOf (what, bounds, highlighted, quiet) || ! moveTo (bounds.getCentre()))
            return false;

        if (what.startsWith ("popup "))
        {
            // The toolkit also ignores a release within 250 ms of a menu window's
            // creation: the item must have been on the screen that long, as the
            // program's own answers about it show.
            const auto firstSeen = juce::Time::getMillisecondCounter();
            const bool ready = testing_support::runMessageLoopUntil ([&] {
                if (! boundsOf (what, bounds, highlighted, quiet))
                    return false;

                if (! highlighted)
                    moveTo (bounds.getCentre() + juce::Point<int> (juce::Random::getSystemRandom().nextInt ({ -3, 4 }), 0));

                return highlighted && juce::Time::getMillisecondCounter() - firstSeen > 400;
            }, timeoutMs);

            if (! ready)
            {
                if (! quiet)
                    ADD_FAILURE() << what << " was never highlighted";

                return false;
            }
        }

        return xdotool (display, "click 1");
    }

    bool shownWithin (const juce::String& what, int waitMs)
    {
        return testing_support::runMessageLoopUntil ([&] { return app.send ("menu-bounds " + what, 5000).startsWith ("ok "); }, waitMs);
    }

    /** The first click into a window that was just mapped may only give it the focus:
        a click that opened nothing is given again. */
    bool clickToShow (const juce::String& what, const juce::String& shows)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
            if (clickOn (what) && shownWithin (shows, timeoutMs / 3))
                return true;

        ADD_FAILURE() << "clicking " << what << " never showed " << shows;
        return false;
    }

private:
    AppProcess& app;
    const juce::String display;
    const int timeoutMs;
};

/** The real program on an X server of its own, driven by xdotool. */
class EndToEndWithXInput : public EndToEnd
{
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();

        if (HasFatalFailure())
            return;

        if (! juce::File ("/usr/bin/xdotool").existsAsFile())
            FAIL() << "xdotool is not installed (scripts/install-deps.sh)";

        if (! juce::File ("/usr/bin/Xvfb").existsAsFile())
            FAIL() << "Xvfb is not installed (xvfb, scripts/install-deps.sh)";

        display = std::make_unique<PrivateDisplay>();
        ASSERT_TRUE (display->name.isNotEmpty()) << "no X server of its own";
        onDisplay = { "DISPLAY=" + display->name };
    }

    bool xdotool (const juce::String& arguments) const { return e2e::xdotool (display->name, arguments); }

    /** Waits (up to 10 s) until a window of the program is mapped on this display: X
        input sent before that goes to the root window and is lost. */
    bool waitForMappedWindow() const { return xdotool ("search --sync --onlyvisible --name ."); }

    /** A new project that the program made and saved as `name`, on this display. */
    using EndToEnd::savedNewProject;
    juce::File savedNewProject (const juce::String& name) { return savedNewProject (name, onDisplay); }

    /** Shows the musical axis from tick 0 at 40 px per 1000 ticks (bars 77 px wide in 4/4). */
    static void viewFromTickZero (juce::ValueTree timeline)
    {
        timeline.setProperty (IDs::gridMode, 0, nullptr);
        auto view = timeline.getOrCreateChildWithName (IDs::gridComponentNode, nullptr);
        view.setProperty (IDs::visibleStartTick, 0, nullptr);
        view.setProperty (IDs::visibleStartSecond, 0.0, nullptr);
        view.setProperty (IDs::timelineScale, 40.0, nullptr);
    }

    /** The timeline's regular lanes, emptied. */
    static juce::ValueTree emptiedRegularLanes (juce::ValueTree timeline)
    {
        auto regular = timeline.getOrCreateChildWithName (IDs::regularTracksNode, nullptr);
        regular.removeAllChildren (nullptr);
        return regular;
    }

    /** A lane of `type` named `name` whose first set holds `items`. */
    static juce::ValueTree laneWithItems (const juce::Identifier& type, const juce::String& name,
                                          const std::vector<juce::ValueTree>& items)
    {
        juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
        for (const auto& item : items)
            set.appendChild (item, nullptr);

        juce::ValueTree sets (IDs::contentSets);
        sets.appendChild (set, nullptr);
        juce::ValueTree lane (type, { { IDs::name, name } });
        lane.appendChild (sets, nullptr);
        return lane;
    }

    /** An item of `type` playing the whole of `file`, `seconds` long, from `startTicks`
        (960 ticks a second at the new project's 120 bpm). */
    static juce::ValueTree mediaItem (const juce::Identifier& type, const juce::String& guid, int startTicks,
                                      double seconds, const juce::File& file)
    {
        return juce::ValueTree (type, { { IDs::guid, guid }, { IDs::startTicks, startTicks },
                                        { IDs::durationTick, (int) (seconds * 960) }, { IDs::contentStart, 0.0 },
                                        { IDs::contentEnd, seconds }, { IDs::filePath, file.getFullPathName() } });
    }

    /** A note of `durationTicks` from `startTicks`. */
    static juce::ValueTree noteItem (int startTicks, int durationTicks)
    {
        return juce::ValueTree (IDs::noteNode, { { IDs::guid, juce::Uuid().toString() }, { IDs::startTicks, startTicks },
                                                 { IDs::durationTick, durationTicks } });
    }

    /** Writes the tree over the project file; false when it cannot be opened. */
    static bool rewriteProjectFile (const juce::File& file, const juce::ValueTree& tree)
    {
        juce::FileOutputStream out (file);

        if (! out.openedOk())
            return false;

        out.setPosition (0);
        out.truncate();
        tree.writeToStream (out);
        return true;
    }

    std::unique_ptr<PrivateDisplay> display;
    juce::StringArray onDisplay;
};

/** Real X input on a display of its own, and a JACK server of its own. */
class EndToEndWithXInputOnJack : public EndToEndWithXInput
{
protected:
    void SetUp() override
    {
        EndToEndWithXInput::SetUp();
        if (HasFatalFailure())
            return;

        ASSERT_TRUE (EndToEndOnJack::startJackServer (home, server));
        onDisplayAndJack = onDisplay;
        onDisplayAndJack.add ("JACK_DEFAULT_SERVER=" + server->name);
    }

    juce::StringArray onDisplayAndJack;
    std::unique_ptr<testing_support::JackTestServer> server;
};
} // namespace e2e
