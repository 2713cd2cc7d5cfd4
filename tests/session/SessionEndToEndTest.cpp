#include "SessionTestSupport.h"

#include "../app/EndToEndSupport.h"
#include "app/MainWindow.h"

using namespace session_test;

namespace
{
// Runs in the test's own network namespace (so the program's session port is free); its
// name carries "Jack" for the lock of the cases that start JACK servers.
class SessionEndToEnd : public e2e::EndToEndOnJack
{
protected:
    /** Reads status frames until one satisfies `wanted`. */
    static bool statusUntil (PythonClient& python, const std::function<bool (const nlohmann::json&)>& wanted)
    {
        for (int i = 0; i < 200; ++i)
            if (wanted (PythonClient::payload (python.command ("expect A 3"), 3)))
                return true;
        return false;
    }
};
}

TEST_F (SessionEndToEnd, OnJackAProjectSavedWithHostingOnServesItsClients)
{
    const auto file = projectFolder ("Live").getChildFile ("Live.qvp");
    {
        e2e::AppProcess app (home, { projectFolder ("Live").getFullPathName() }, {}, environment());
        ASSERT_EQ (app.send ("new"), "ok");
        ASSERT_TRUE (app.waitForProject());
        ASSERT_EQ (app.send ("save"), "ok");
        ASSERT_TRUE (app.quit());
    }

    // Hosting on, and one shown note track with one note.
    auto project = MainWindow::readProjectFile (file);
    ASSERT_TRUE (project.isValid());
    project.getOrCreateChildWithName (IDs::settingsNode, nullptr)
           .getOrCreateChildWithName (IDs::synchronizerSettings, nullptr)
           .setProperty (IDs::synchronizerEnabled, true, nullptr);
    project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode)
           .appendChild (FixtureProject::noteTrack ("liveTrack", "Cues", { FixtureProject::note ("liveNote", "Intro") }), nullptr);
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        project.writeToStream (out);
    }

    // A page in the client folder below the program.
    const auto contents = juce::File (QUELVO_APP_BINARY).getSiblingFile ("Contents");
    const bool madeContents = ! contents.exists();
    const auto page = contents.getChildFile ("Quelvo Client/Build/index.html");
    ASSERT_TRUE (page.getParentDirectory().createDirectory());
    ASSERT_TRUE (page.replaceWithText ("<html>session page</html>"));

    // The rename leaves the project edited: quitting asks, and is told not to save.
    e2e::AppProcess app (home, { "No" }, file.getFullPathName(), environment());
    ASSERT_TRUE (app.waitForProject());

    juce::String fetched;
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        fetched = runToEnd ({ "curl", "-s", "http://127.0.0.1:51561/" });
        return fetched.isNotEmpty();
    }, 20000));
    EXPECT_EQ ("<html>session page</html>", fetched);

    PythonClient python;
    const auto opened = python.command ("connect A ws://127.0.0.1:51561/");
    EXPECT_EQ ((std::vector<int> { 5, 7, 9, 18, 19, 34, 21, 22, 3 }), PythonClient::types (opened));
    EXPECT_EQ ("Intro", PythonClient::payload (opened, 5)[itemKey (guid ("liveNote"))]["name"]);
    EXPECT_EQ ("Cues", PythonClient::payload (opened, 7)[guid ("liveTrack").toStdString()]["name"]);
    EXPECT_EQ ("Live", PythonClient::payload (opened, 21));

    ASSERT_EQ (app.send ("locate 12.5"), "ok");
    EXPECT_TRUE (statusUntil (python, [] (auto& s) { return s[1] == 12.5 && s[2] == 0; }));
    ASSERT_EQ (app.send ("play"), "ok");
    EXPECT_TRUE (statusUntil (python, [] (auto& s) { return s[2] == 1 && s[1].template get<double>() > 12.5; }));
    ASSERT_EQ (app.send ("stop"), "ok");
    EXPECT_TRUE (statusUntil (python, [] (auto& s) { return s[2] == 0; }));

    // "/client/blind" over OSC: clients see set index 44. (The namespace is the test's
    // own: any port is free.)
    ASSERT_EQ (app.send ("set-osc oscIp 127.0.0.1\nset-osc oscPort 9123\nset-osc oscPrefix \nset-osc oscEnabled 1"),
               "ok\nok\nok\nok");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("osc").startsWith ("ok 9123|"); }, 10000));
    EXPECT_EQ ("", runToEnd ({ "oscsend", "127.0.0.1", "9123", "/client/blind" }));
    EXPECT_TRUE (statusUntil (python, [] (auto& s) { return s[3] == 44; }));

    ASSERT_EQ (app.send ("set-node " + guid ("liveNote") + " name Renamed"), "ok");
    EXPECT_EQ ("Renamed", PythonClient::payload (python.command ("expect A 6"), 6)[itemKey (guid ("liveNote"))]["name"]);

    EXPECT_TRUE (app.quit());
    EXPECT_TRUE (python.command ("waitclose A").contains ("closed"));

    if (madeContents)
        contents.deleteRecursively();
    else
        page.deleteFile();
}
