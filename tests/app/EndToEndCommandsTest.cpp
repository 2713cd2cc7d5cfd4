// The real program driven by the keyboard and the mouse through its own X server:
// the start screen with its update question, a project opened by a click, an edit
// from a menu, then Ctrl+S, Ctrl+Z and the space bar.

#include "EndToEndSupport.h"
#include "LocalUpdateServer.h"
#include "app/MainWindow.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace
{
/** The titles of the program's windows as the X server holds them ("Quelvo Director ..."). */
juce::StringArray windowTitles (const juce::String& display)
{
    juce::ChildProcess process;
    juce::StringArray titles;

    if (! process.start (juce::StringArray { "env", "DISPLAY=" + display, "xdotool", "search", "--name", "^Quelvo Director",
                                             "getwindowname", "%@" }))
        return titles;

    for (const auto& line : juce::StringArray::fromLines (process.readAllProcessOutput()))
        if (line.startsWith ("Quelvo Director"))
            titles.add (line);

    return titles;
}

/** The transport state the program runs on (0 playing, 1 stopped), or -1 when it cannot tell. */
int transportStateOf (AppProcess& app)
{
    const auto answer = app.send ("osc", 5000);

    if (! answer.startsWith ("ok "))
        return -1;

    return juce::StringArray::fromTokens (answer.substring (3), "|", {})[1].getIntValue();
}

juce::Rectangle<int> selectorBoundsOf (AppProcess& app, const juce::String& what)
{
    const auto reply = app.send ("selector-bounds " + what, 5000);

    if (! reply.startsWith ("ok "))
        return {};

    juce::StringArray v;
    v.addTokens (reply.substring (3), " ", "");
    return { v[0].getIntValue(), v[1].getIntValue(), v[2].getIntValue(), v[3].getIntValue() };
}

juce::String clickAt (juce::Point<int> p, int button = 1)
{
    return "mousemove " + juce::String (p.x) + " " + juce::String (p.y) + " click " + juce::String (button);
}

juce::ValueTree regularTracksOf (const juce::ValueTree& project)
{
    return project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode);
}

int occurrences (const juce::String& text, const juce::String& part)
{
    int count = 0;

    for (int at = text.indexOf (part); at >= 0; at = text.indexOf (at + part.length(), part))
        ++count;

    return count;
}

// Generous: CI runs this on two loaded cores.
constexpr int stateTimeoutMs = 30000;
} // namespace

TEST_F (EndToEndWithXInput, AProjectOpenedByClickIsEditedSavedUndoneAndPlayedFromTheKeyboard)
{
    const auto file = savedNewProject ("Commands");
    ASSERT_TRUE (file.existsAsFile()) << "the program made and saved the project";

    // The fixture: one empty note lane.
    {
        auto tree = MainWindow::readProjectFile (file);
        ASSERT_TRUE (tree.isValid());
        auto regular = tree.getOrCreateChildWithName (IDs::timelineNode, nullptr).getOrCreateChildWithName (IDs::regularTracksNode, nullptr);
        regular.removeAllChildren (nullptr);
        regular.appendChild (juce::ValueTree (IDs::noteTrackNode, { { IDs::name, "Cues" } }), nullptr);
        ASSERT_TRUE (rewriteProjectFile (file, tree));
    }

    // The update endpoint offers a newer version; the saved project heads the recent list.
    LocalUpdateServer server (home.getChildFile ("update-server"));
    ASSERT_TRUE (server.isRunning()) << server.whyNotRunning();
    server.setReply ("1.6.0\n");
    const auto preferences = home.getChildFile (".config/Quelvo/Prefs.zors");
    {
        auto settings = juce::parseXML (preferences);
        ASSERT_NE (settings, nullptr) << preferences.loadFileAsString();
        settings->setAttribute ("updateCheckUrl", server.address());
        ASSERT_TRUE (preferences.replaceWithText (settings->toString()));
    }

    // Answers in order: the update question, the header column's menu, the question
    // about the undone (unsaved) state at the quit.
    AppProcess app (home, { "Continue to Quelvo", "Add note track", "No" }, {}, onDisplay);

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.dialogLog().contains ("New version available"); }, stateTimeoutMs))
        << app.dialogLog();
    EXPECT_TRUE (app.dialogLog().contains ("message\tNew version available\tVersion 1.6.0 is available now at quelvo.example.\t"
                                           "Visit quelvo.example|Continue to Quelvo|Don't check for updates anymore\t"
                                           "Continue to Quelvo"))
        << app.dialogLog();
    EXPECT_TRUE (app.send ("selector").startsWith ("ok " + file.getFullPathName() + "|")) << "the project is selected";

    // Opened by real clicks: its entry (the first click may only give the window the
    // focus), then "Open".
    const auto entry = selectorBoundsOf (app, "entry 0");
    const auto open = selectorBoundsOf (app, "open");
    ASSERT_FALSE (entry.isEmpty()) << app.send ("selector-bounds entry 0");
    ASSERT_FALSE (open.isEmpty()) << app.send ("selector-bounds open");
    ASSERT_TRUE (xdotool (clickAt (entry.getCentre())));
    settleApp (app);
    ASSERT_TRUE (xdotool (clickAt (open.getCentre())));
    ASSERT_TRUE (app.waitForProject (stateTimeoutMs))
        << "the start screen after the clicks: " << app.send ("selector") << "; Open at " << app.send ("selector-bounds open")
        << " (clicked at " << open.getCentre().toString() << ")";
    // Edits count from the end of the start-up step, which clears the loading's undo history.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("started") == "ok 1"; }, stateTimeoutMs));
    settleApp (app);

    const auto titleIs = [&] (const juce::String& expected)
    {
        return testing_support::runMessageLoopUntil ([&] { return windowTitles (display->name) == juce::StringArray (expected); },
                                                     stateTimeoutMs);
    };
    ASSERT_TRUE (titleIs ("Quelvo Director - Commands")) << windowTitles (display->name).joinIntoString ("\n");

    // The edit: "Add note track" from the header column's menu, below the lane. On a
    // loaded machine the layout can still move after the open: the bounds are read
    // again and the click repeated (at most three times) until the menu has been shown.
    const auto menuShown = [&] { return app.dialogLog().contains ("\tAdd note track\n"); };

    for (int attempt = 0; attempt < 3 && ! menuShown(); ++attempt)
    {
        const auto headers = boundsOf (app, "headers");
        const auto lane = boundsOf (app, "lane 0");
        ASSERT_FALSE (headers.isEmpty()) << app.send ("bounds headers");
        ASSERT_FALSE (lane.isEmpty()) << app.send ("bounds lane 0");
        ASSERT_GT (headers.getBottom() - 10, lane.getBottom()) << "room below the lane's strip";
        ASSERT_TRUE (xdotool (clickAt ({ headers.getCentreX(), headers.getBottom() - 10 }, 3)));
        testing_support::runMessageLoopUntil (menuShown, 10000);
    }

    const auto numberOfLanes = [&] { return regularTracksOf (app.dump()).getNumChildren(); };
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return numberOfLanes() == 2; }, stateTimeoutMs)) << app.dialogLog();
    EXPECT_TRUE (app.dialogLog().contains ("\tAdd note track\n")) << app.dialogLog();
    EXPECT_TRUE (titleIs ("Quelvo Director ~ Commands")) << "edited: " << windowTitles (display->name).joinIntoString ("\n");

    // Ctrl+S: the "~" goes and the file holds the new lane.
    ASSERT_TRUE (xdotool ("key ctrl+s"));
    ASSERT_TRUE (titleIs ("Quelvo Director - Commands")) << "saved: " << windowTitles (display->name).joinIntoString ("\n");
    EXPECT_TRUE (app.send ("state").startsWith ("ok " + file.getFullPathName() + "|0|"));
    {
        const auto saved = regularTracksOf (MainWindow::readProjectFile (file));
        ASSERT_EQ (saved.getNumChildren(), 2) << saved.toXmlString();
        EXPECT_TRUE (saved.getChild (1).hasType (IDs::noteTrackNode));
    }

    // Ctrl+Z: the lane goes from the program's state, which differs from the file again.
    ASSERT_TRUE (xdotool ("key ctrl+z"));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return numberOfLanes() == 1; }, stateTimeoutMs));
    EXPECT_EQ (regularTracksOf (app.dump()).getChild (0)[IDs::name].toString(), "Cues");
    EXPECT_TRUE (titleIs ("Quelvo Director ~ Commands")) << "undone: " << windowTitles (display->name).joinIntoString ("\n");

    // The space bar: playing, then stopped.
    ASSERT_EQ (transportStateOf (app), 1) << "stopped at the start";
    ASSERT_TRUE (xdotool ("key space"));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return transportStateOf (app) == 0; }, stateTimeoutMs))
        << "playing after the first press";
    ASSERT_TRUE (xdotool ("key space"));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return transportStateOf (app) == 1; }, stateTimeoutMs))
        << "stopped after the second";

    // The quit asks about the undone state; "No" keeps the file as saved.
    ASSERT_TRUE (app.quit (stateTimeoutMs));
    EXPECT_TRUE (app.dialogLog().contains ("The workspace has changed. Do you want to save?")) << app.dialogLog();
    EXPECT_EQ (server.requests().size(), 1u) << "one check for the one start screen";

    AppProcess reopened (home, {}, file.getFullPathName(), onDisplay);
    ASSERT_TRUE (reopened.waitForProject (stateTimeoutMs));
    const auto lanes = regularTracksOf (reopened.dump());
    ASSERT_EQ (lanes.getNumChildren(), 2) << lanes.toXmlString();
    EXPECT_EQ (lanes.getChild (0)[IDs::name].toString(), "Cues");
    EXPECT_TRUE (lanes.getChild (1).hasType (IDs::noteTrackNode));
    ASSERT_TRUE (reopened.quit (stateTimeoutMs));
}

//==============================================================================
// The edited mark follows an edit at once: the control channel's "state" right after
// the edit reads it unsaved, the title with its "~", though the 1 Hz tick that closes
// the undo step has not run; a save clears both. Three rounds, so that a tick falling
// between the edit and the reading cannot make it pass by chance.
TEST_F (EndToEndWithXInput, AnEditIsUnsavedAtOnceInTheStateAndTheTitle)
{
    const auto file = savedNewProject ("Mark");
    ASSERT_TRUE (file.existsAsFile()) << "the program made and saved the project";

    AppProcess app (home, {}, file.getFullPathName(), onDisplay);
    ASSERT_TRUE (app.waitForProject (stateTimeoutMs));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("started") == "ok 1"; }, stateTimeoutMs));
    ASSERT_EQ (app.send ("state"), "ok " + file.getFullPathName() + "|0|Quelvo Director - Mark");

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_EQ (app.send ("set cueNote round " + juce::String (round)), "ok");
        EXPECT_EQ (app.send ("state"), "ok " + file.getFullPathName() + "|1|Quelvo Director ~ Mark");
        ASSERT_EQ (app.send ("save"), "ok");
        EXPECT_EQ (app.send ("state"), "ok " + file.getFullPathName() + "|0|Quelvo Director - Mark");
    }

    ASSERT_TRUE (app.quit (stateTimeoutMs)) << "saved: nothing to ask";
    EXPECT_FALSE (app.dialogLog().contains ("Do you want to save")) << app.dialogLog();
}

// An edit made a moment before a request that closes the project is asked about: the
// quit request (the desktop's, by SIGTERM), Quit by Ctrl+Q, opening another project (in
// the same command as the edit) and "New" by Ctrl+N. The question is answered "Cancel" and the
// project saved, three rounds each, so that the 1 Hz tick falling between the edit and
// the request cannot make a case pass by chance. Without the question the request
// goes on: the program ends, the other project opens, or the new project's chooser
// comes; the test waits for whichever happens first.
TEST_F (EndToEndWithXInput, AnEditJustBeforeAQuitOpenOrNewIsAskedAbout)
{
    const auto file = savedNewProject ("Late");
    ASSERT_TRUE (file.existsAsFile()) << "the program made and saved the project";
    const auto other = savedNewProject ("Other");
    ASSERT_TRUE (other.existsAsFile());

    const juce::String question = "message\tThe workspace has changed. Do you want to save?\t";

    for (const juce::String request : { "quit", "ctrl+q", "open", "new" })
    {
        SCOPED_TRACE (request);
        home.getChildFile ("dialogs.log").deleteFile();
        AppProcess app (home, { "Cancel", "Cancel", "Cancel" }, file.getFullPathName(), onDisplay);
        ASSERT_TRUE (app.waitForProject (stateTimeoutMs));
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("started") == "ok 1"; }, stateTimeoutMs));

        if (request == "new" || request == "ctrl+q")
        {
            // Without a window manager the keys reach the window after a click into it:
            // on the empty header column, which changes nothing.
            const auto headers = boundsOf (app, "headers");
            ASSERT_FALSE (headers.isEmpty()) << app.send ("bounds headers");
            ASSERT_TRUE (xdotool (clickAt ({ headers.getCentreX(), headers.getBottom() - 10 })));
            settleApp (app);
            ASSERT_EQ (app.send ("state"), "ok " + file.getFullPathName() + "|0|Quelvo Director - Late") << "the click edits nothing";
        }

        for (int round = 0; round < 3; ++round)
        {
            SCOPED_TRACE (round);
            const auto edit = "set cueNote round " + juce::String (round);

            if (request == "quit")
            {
                ASSERT_EQ (app.send (edit), "ok");
                app.kill (SIGTERM);
            }
            else if (request == "open")
            {
                app.post (edit + "\nopen " + other.getFullPathName());
            }
            else
            {
                ASSERT_EQ (app.send (edit), "ok");
                ASSERT_TRUE (xdotool (request == "new" ? "key ctrl+n" : "key ctrl+q"));
            }

            const auto asked = [&] { return occurrences (app.dialogLog(), question) - round; };
            const auto wentOn = [&]
            {
                if (request == "quit" || request == "ctrl+q")
                    return ! app.isRunning();
                if (request == "open")
                    return app.send ("state", 5000).startsWith ("ok " + other.getFullPathName());
                return app.dialogLog().contains ("file\tSave as\t");
            };
            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return asked() > 0 || wentOn(); }, stateTimeoutMs))
                << app.dialogLog();
            ASSERT_EQ (asked(), 1) << "the question came; the request did not go on\n" << app.dialogLog();

            // "Cancel": the project stays open, edited, until it is saved.
            ASSERT_TRUE (app.send ("state").startsWith ("ok " + file.getFullPathName() + "|1|")) << app.send ("state");
            ASSERT_EQ (app.send ("save"), "ok");
            EXPECT_EQ (MainWindow::readProjectFile (file)["cueNote"].toString(), "round " + juce::String (round));
        }
    }
}

// Quit from the File menu's key, Ctrl+Q, as an operator ends a show: on the start
// screen it quits at once; with a project edited it asks the close button's question,
// and "No" ends the program with status 0, leaving the file as it was saved.
TEST_F (EndToEndWithXInput, CtrlQQuitsFromTheStartScreenAndAfterTheSaveQuestion)
{
    {
        AppProcess app (home, {}, {}, onDisplay);
        ASSERT_TRUE (waitForMappedWindow());
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! selectorBoundsOf (app, "open").isEmpty(); }, stateTimeoutMs))
            << "the start screen is shown";
        ASSERT_TRUE (xdotool (clickAt (selectorBoundsOf (app, "open").getTopLeft() - juce::Point<int> (0, 20))));
        settleApp (app);
        ASSERT_TRUE (xdotool ("key ctrl+q"));
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! app.isRunning(); }, stateTimeoutMs)) << "quit";
        EXPECT_TRUE (WIFEXITED (app.exitStatus) && WEXITSTATUS (app.exitStatus) == 0) << app.exitStatus;
        EXPECT_EQ (app.dialogLog(), "") << "nothing to ask";
    }

    const auto file = savedNewProject ("Ends");
    ASSERT_TRUE (file.existsAsFile()) << "the program made and saved the project";
    const auto saved = file.loadFileAsString();

    AppProcess app (home, { "No" }, file.getFullPathName(), onDisplay);
    ASSERT_TRUE (app.waitForProject (stateTimeoutMs));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("started") == "ok 1"; }, stateTimeoutMs));
    const auto headers = boundsOf (app, "headers");
    ASSERT_FALSE (headers.isEmpty()) << app.send ("bounds headers");
    ASSERT_TRUE (xdotool (clickAt ({ headers.getCentreX(), headers.getBottom() - 10 })));
    settleApp (app);
    ASSERT_EQ (app.send ("set cueNote not kept"), "ok");

    ASSERT_TRUE (xdotool ("key ctrl+q"));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! app.isRunning(); }, stateTimeoutMs)) << app.dialogLog();
    EXPECT_TRUE (WIFEXITED (app.exitStatus) && WEXITSTATUS (app.exitStatus) == 0) << app.exitStatus;
    EXPECT_EQ (occurrences (app.dialogLog(), "message\tThe workspace has changed. Do you want to save?\t"), 1) << app.dialogLog();
    EXPECT_EQ (file.loadFileAsString(), saved) << "\"No\" writes nothing";
}


// A project file named on the command line opens from the folder the program starts
// in, also after "--" when its name starts with a dash (an option otherwise).
TEST_F (EndToEndWithXInput, AFileAfterADoubleDashOpensFromTheStartingFolder)
{
    const auto saved = savedNewProject ("Dash");
    ASSERT_TRUE (saved.existsAsFile()) << "the program made and saved the project";
    const auto dashed = saved.getSiblingFile ("-Dash.qvp");
    ASSERT_TRUE (saved.copyFileTo (dashed));

    AppProcess app (home, {}, {}, onDisplay, { "--", dashed.getFileName() }, saved.getParentDirectory());
    ASSERT_TRUE (app.waitForProject (stateTimeoutMs)) << app.dialogLog();
    EXPECT_TRUE (app.send ("state").startsWith ("ok " + dashed.getFullPathName() + "|0|")) << app.send ("state");
    ASSERT_TRUE (app.quit (stateTimeoutMs));
}
