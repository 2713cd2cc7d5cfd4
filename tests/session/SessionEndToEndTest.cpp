#include "SessionTestSupport.h"

#include "../app/EndToEndSupport.h"
#include "app/MainWindow.h"

#include <array>
#include <set>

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

    /** A project saved by the program, then given hosting on and one shown note track
        with one note; `amend` may change it further before it is written. */
    juce::File savedProjectWithHostingOn (const std::function<void (juce::ValueTree&)>& amend = {})
    {
        const auto file = projectFolder ("Live").getChildFile ("Live.qvp");
        {
            e2e::AppProcess app (home, { projectFolder ("Live").getFullPathName() }, {}, environment());
            EXPECT_EQ (app.send ("new"), "ok");
            EXPECT_TRUE (app.waitForProject());
            EXPECT_EQ (app.send ("save"), "ok");
            EXPECT_TRUE (app.quit());
        }

        auto project = MainWindow::readProjectFile (file);
        if (! project.isValid())
        {
            ADD_FAILURE() << "the saved project cannot be read";
            return file;
        }
        project.getOrCreateChildWithName (IDs::settingsNode, nullptr)
               .getOrCreateChildWithName (IDs::synchronizerSettings, nullptr)
               .setProperty (IDs::synchronizerEnabled, true, nullptr);
        project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode)
               .appendChild (FixtureProject::noteTrack ("liveTrack", "Cues", { FixtureProject::note ("liveNote", "Intro") }), nullptr);
        if (amend)
            amend (project);
        file.deleteFile();
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk());
        project.writeToStream (out);
        return file;
    }

    /** Waits until the program's session port answers HTTP. */
    static bool waitUntilServing()
    {
        return testing_support::runMessageLoopUntil ([&] { return runToEnd ({ "curl", "-s", "http://127.0.0.1:51561/projectName" }).isNotEmpty(); },
                                                     20000);
    }

    /** The program's resident memory in KiB, from /proc. */
    static long residentKiB (pid_t pid)
    {
        const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
        return status.fromFirstOccurrenceOf ("VmRSS:", false, false).trim().getLargeIntValue();
    }
};
}

TEST_F (SessionEndToEnd, OnJackAProjectSavedWithHostingOnServesItsClients)
{
    const auto file = savedProjectWithHostingOn();
    ASSERT_FALSE (HasFailure());

    // The client page the build places in the folder below the program.
    const auto page = juce::File (QUELVO_APP_BINARY).getSiblingFile ("Contents").getChildFile ("Quelvo Client/Build/index.html");
    ASSERT_TRUE (page.existsAsFile());

    // The rename leaves the project edited: quitting asks, and is told not to save.
    e2e::AppProcess app (home, { "No" }, file.getFullPathName(), environment());
    ASSERT_TRUE (app.waitForProject());

    juce::String fetched;
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        fetched = runToEnd ({ "curl", "-s", "http://127.0.0.1:51561/" });
        return fetched.isNotEmpty();
    }, 20000));
    EXPECT_EQ (page.loadFileAsString(), fetched);
    EXPECT_TRUE (fetched.startsWith ("<!DOCTYPE html>\n<meta charset=\"utf-8\">")) << fetched.substring (0, 80);

    PythonClient python;
    const auto opened = python.command ("connect A ws://127.0.0.1:51561/");
    EXPECT_EQ ((std::vector<int> { 7, 9, 18, 34, 21, 22, 3, 5, 19 }), PythonClient::types (opened));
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
}

TEST_F (SessionEndToEnd, OnJackTheProgramsOwnClientFollowsTheShowInABrowser)
{
    // Beside the note of the project above: a second one to come next, a preset that
    // shows now-and-next alone, and this browser remembered under its device name with
    // no preset yet. The session settings get a guid, so the control channel can switch
    // hosting off and on.
    const auto presetGuid = guid ("lyricsPreset");
    const auto file = savedProjectWithHostingOn ([&] (juce::ValueTree& project)
    {
        // The program places items by their ticks (480 a quarter note, 120 bpm): the
        // first note from 1.5 s to 3.5 s, the second at 6 s.
        auto notes = project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode)
                            .getChildWithProperty (IDs::guid, guid ("liveTrack")).getChildWithName (IDs::contentSets).getChild (0);
        notes.appendChild (FixtureProject::note ("nextNote", "Chorus"), nullptr);
        notes.getChild (0).setProperty (IDs::startTicks, 1440, nullptr).setProperty (IDs::durationTick, 1920, nullptr);
        notes.getChild (1).setProperty (IDs::startTicks, 5760, nullptr).setProperty (IDs::durationTick, 960, nullptr);

        auto settings = project.getChildWithName (IDs::settingsNode).getChildWithName (IDs::synchronizerSettings);
        settings.setProperty (IDs::guid, "sessionSettings", nullptr);
        juce::ValueTree remembered ("RememberedConnections"), connection (IDs::sessionConnection);
        connection.setProperty (IDs::ip, "127.0.0.1 / Stage left", nullptr).setProperty (IDs::name, "Stage left", nullptr)
                  .setProperty (IDs::connectionRemembered, true, nullptr).setProperty (IDs::guid, "unassigned", nullptr);
        remembered.appendChild (connection, nullptr);
        settings.appendChild (remembered, nullptr);

        juce::ValueTree presets (IDs::presets), preset (IDs::preset);
        preset.setProperty (IDs::guid, presetGuid, nullptr).setProperty (IDs::name, "Lyrics only", nullptr)
              .setProperty (IDs::presetAudioTracks, juce::Array<juce::var>(), nullptr)
              .setProperty (IDs::presetView1Enabled, false, nullptr).setProperty (IDs::presetView1Tracks, juce::Array<juce::var>(), nullptr)
              .setProperty (IDs::presetView2Enabled, true, nullptr).setProperty (IDs::presetView2Tracks, juce::Array<juce::var> { guid ("liveTrack") }, nullptr)
              .setProperty (IDs::presetView3Enabled, false, nullptr).setProperty (IDs::presetView3Tracks, juce::Array<juce::var>(), nullptr);
        presets.appendChild (preset, nullptr);
        settings.appendChild (presets, nullptr);
    });
    ASSERT_FALSE (HasFailure());

    e2e::AppProcess app (home, { "No" }, file.getFullPathName(), environment());
    ASSERT_TRUE (app.waitForProject());
    ASSERT_TRUE (waitUntilServing());

    // The screenshots stay in the build folder for a person to look at.
    const auto artifacts = juce::File (QUELVO_APP_BINARY).getParentDirectory().getSiblingFile ("client-screenshots");
    ASSERT_TRUE (artifacts.createDirectory());

    PythonClient browser ("browser_client.py");
    const auto page = [&] (const juce::String& command) { return browser.command (command, 30000)["value"]; };
    const auto text = [] (const char* id) { return juce::String ("document.getElementById('") + id + "').textContent"; };
    const auto shows = [&] (const char* id, const juce::String& wanted)
    {
        return page ("wait 10 " + text (id) + " === " + juce::JSON::toString (wanted)).is_boolean();
    };

    // The browser reaches the program through a proxy that can go silent.
    ASSERT_TRUE (page ("proxy 51561").is_number());
    // The driver gives a browser starting on a crowded machine 30 s to listen, and
    // each of its calls 60 s: the test waits as long.
    ASSERT_EQ ("opened", browser.command ("open http://127.0.0.1:51561/ 1280 800", 150000)["value"]);
    EXPECT_TRUE (shows ("project", "Live"));
    EXPECT_TRUE (shows ("lamp-text", "Live"));

    // The device name, typed into the settings, becomes the connection's id: the
    // operator's list names the browser by it.
    page ("eval document.getElementById('device-name').value = 'Stage left';"
          " document.getElementById('device-name').dispatchEvent(new Event('change')); window.pageMark = 'first load'");
    EXPECT_TRUE (page ("wait 10 QuelvoClient.state.connected && QuelvoClient.state.assignedPresetGuid === 'unassigned'").is_boolean());

    // A locate: the clock, the timecode and now-and-next snap to it.
    ASSERT_EQ (app.send ("locate 2"), "ok");
    EXPECT_TRUE (shows ("clock", "0:02"));
    EXPECT_TRUE (page ("wait 10 /^\\d\\d:\\d\\d:\\d\\d[:;]\\d\\d$/.test(" + text ("timecode") + ")").is_boolean());
    EXPECT_TRUE (shows ("transport", "Stopped"));
    EXPECT_TRUE (page ("wait 10 document.querySelector('[data-lane=\"Cues\"] .nn-now').textContent === 'Intro'"
                       " && document.querySelector('[data-lane=\"Cues\"] .nn-next-name').textContent === 'Chorus'"
                       " && document.querySelector('[data-lane=\"Cues\"] .nn-countdown').textContent === 'in 0:04'").is_boolean())
        << page ("eval JSON.stringify({ status: QuelvoClient.state.status, items: QuelvoClient.state.items, sets: QuelvoClient.state.sets, tracks: QuelvoClient.state.tracks })").dump()
        << page ("errors").dump();
    EXPECT_GT (page ("screenshot " + artifacts.getChildFile ("tablet-sideways-now-and-next.png").getFullPathName()), 10000);

    // Between items the last one that went stays, dimmed, with how long ago.
    ASSERT_EQ (app.send ("locate 4.5"), "ok");
    EXPECT_TRUE (page ("wait 10 document.querySelector('[data-lane=\"Cues\"] .nn-now').textContent === 'Intro'"
                       " && document.querySelector('[data-lane=\"Cues\"] .nn-now').classList.contains('passed')"
                       " && document.querySelector('[data-lane=\"Cues\"] .nn-ago').textContent === '0:03 ago'").is_boolean());
    ASSERT_EQ (app.send ("locate 2"), "ok");
    EXPECT_TRUE (page ("wait 10 " + text ("clock") + " === '0:02'"
                       " && !document.querySelector('[data-lane=\"Cues\"] .nn-now').classList.contains('passed')").is_boolean());

    // A link that goes silent (every byte swallowed, nothing closed) is Offline, stopped
    // and playing, with the clock marked; once bytes pass again the page is live again
    // by itself.
    const auto silentLink = [&] (const char* label)
    {
        SCOPED_TRACE (label);
        ASSERT_TRUE (page ("wait 10 QuelvoClient.link === 'live'").is_boolean());
        EXPECT_EQ ("on", page ("swallow on"));
        EXPECT_TRUE (page ("wait 10 " + text ("lamp-text") + " === 'Offline'"
                           " && document.getElementById('clock').classList.contains('stale')").is_boolean());
        // Given up for its silence (4 s without a frame, the rule the Node tests time),
        // not for anything else; a timed bound here would fail on a loaded machine.
        EXPECT_TRUE (page ("wait 10 QuelvoClient.lastSilenceMs > 0").is_boolean());
        EXPECT_GT (page ("eval QuelvoClient.lastSilenceMs").get<double>(), 4000.0);
        EXPECT_EQ ("off", page ("swallow off"));
        EXPECT_TRUE (page ("wait 20 " + text ("lamp-text") + " === 'Live'"
                           " && !document.getElementById('clock').classList.contains('stale')").is_boolean());
        page ("eval QuelvoClient.resetSilence()");
    };
    silentLink ("stopped");
    ASSERT_EQ (app.send ("play"), "ok");
    EXPECT_TRUE (shows ("transport", "Playing"));
    silentLink ("playing");
    ASSERT_EQ (app.send ("stop"), "ok");
    EXPECT_TRUE (shows ("transport", "Stopped"));
    ASSERT_EQ (app.send ("locate 2"), "ok");
    EXPECT_TRUE (shows ("clock", "0:02"));

    // A turn of the tablet while the timeline is hidden: shown again, it fills its place.
    page ("eval document.querySelector('[data-view=timeline]').click()");
    EXPECT_TRUE (page ("wait 10 document.getElementById('timeline').width === 1280").is_boolean());
    page ("eval document.querySelector('[data-view=nowNext]').click()");
    page ("size 800 1280");
    EXPECT_TRUE (page ("wait 10 innerWidth === 800").is_boolean());
    page ("eval document.querySelector('[data-view=timeline]').click(); window.turnedAt = performance.now()");
    const auto canvasFills = juce::String ("(() => { const c = document.getElementById('timeline'), box = c.getBoundingClientRect();"
                                           " return c.width === 800 && box.width === 800 && box.height > 600"
                                           " && c.height === Math.round(box.height) && QuelvoClient.lastDrawnAt > window.turnedAt; })()");
    EXPECT_TRUE (page ("wait 10 " + canvasFills).is_boolean()) << page ("eval JSON.stringify([document.getElementById('timeline').width, document.getElementById('timeline').height])").dump();
    EXPECT_GT (page ("screenshot " + artifacts.getChildFile ("tablet-turned-timeline.png").getFullPathName()), 10000);
    page ("eval document.querySelector('[data-view=nowNext]').click()");
    page ("size 1280 800");
    EXPECT_TRUE (page ("wait 10 innerWidth === 1280").is_boolean());

    // Renames in the program reach the page.
    ASSERT_EQ (app.send ("set projectName Encore"), "ok");
    EXPECT_TRUE (shows ("project", "Encore"));
    ASSERT_EQ (app.send ("set-node " + guid ("liveNote") + " name Opening words"), "ok");
    EXPECT_TRUE (page ("wait 10 document.querySelector('[data-lane=\"Cues\"] .nn-now').textContent === 'Opening words'").is_boolean());

    // Play: the page follows, its clock moving on between the status frames; stop.
    ASSERT_EQ (app.send ("play"), "ok");
    EXPECT_TRUE (shows ("transport", "Playing"));
    EXPECT_TRUE (page ("wait 10 " + text ("clock") + " === '0:03'").is_boolean());
    ASSERT_EQ (app.send ("stop"), "ok");
    EXPECT_TRUE (shows ("transport", "Stopped"));

    // The timeline, upright, and the phone.
    page ("eval document.querySelector('[data-view=timeline]').click()");
    page ("eval window.resized = performance.now()");
    page ("size 800 1280");
    EXPECT_TRUE (page ("wait 10 innerWidth === 800 && QuelvoClient.lastDrawnAt > window.resized").is_boolean());
    EXPECT_GT (page ("screenshot " + artifacts.getChildFile ("tablet-upright-timeline.png").getFullPathName()), 10000);
    page ("eval document.querySelector('[data-view=nowNext]').click()");
    page ("eval window.resized = performance.now()");
    page ("size 390 844");
    EXPECT_TRUE (page ("wait 10 innerWidth === 390 && QuelvoClient.lastDrawnAt > window.resized").is_boolean());
    EXPECT_GT (page ("screenshot " + artifacts.getChildFile ("phone-now-and-next.png").getFullPathName()), 10000);

    // The operator assigns the preset remembered for this device: only now-and-next stays.
    const auto tabShown = [] (const char* view) { return juce::String ("!document.querySelector('[data-view=") + view + "]').classList.contains('hidden')"; };
    EXPECT_TRUE (page ("wait 1 " + tabShown ("timeline") + " && " + tabShown ("shots")).is_boolean());
    ASSERT_EQ (app.send ("set-node unassigned guid " + presetGuid), "ok");
    EXPECT_TRUE (page ("wait 10 !(" + tabShown ("timeline") + ") && !(" + tabShown ("shots") + ") && " + tabShown ("nowNext")).is_boolean());
    EXPECT_EQ ("Lyrics only", page ("eval document.getElementById('preset-choice').selectedOptions[0].textContent"));

    // The operator blinds the clients (OSC "/client/blind"): without a logo, "Standby".
    ASSERT_EQ (app.send ("set-osc oscIp 127.0.0.1\nset-osc oscPort 9123\nset-osc oscPrefix \nset-osc oscEnabled 1"),
               "ok\nok\nok\nok");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("osc").startsWith ("ok 9123|"); }, 10000));
    EXPECT_EQ ("", runToEnd ({ "oscsend", "127.0.0.1", "9123", "/client/blind" }));
    EXPECT_TRUE (page ("wait 10 !document.getElementById('blind').classList.contains('hidden')"
                       " && !document.getElementById('standby').classList.contains('hidden')").is_boolean());
    EXPECT_EQ ("", runToEnd ({ "oscsend", "127.0.0.1", "9123", "/client/unblind" }));
    EXPECT_TRUE (page ("wait 10 document.getElementById('blind').classList.contains('hidden')").is_boolean());

    ASSERT_EQ (app.send ("locate 2"), "ok");
    EXPECT_TRUE (page ("wait 10 " + text ("clock") + " === '0:02'"
                       " && document.querySelector('[data-lane=\"Cues\"] .nn-now').textContent === 'Opening words'").is_boolean());

    // Hosting off: the last picture stays, dimmed, under "Reconnecting…"; hosting on
    // again: the same page (never reloaded) is live again.
    ASSERT_EQ (app.send ("set-node sessionSettings synchronizerEnabled 0"), "ok");
    EXPECT_TRUE (page ("wait 10 !document.getElementById('reconnecting').classList.contains('hidden')"
                       " && document.body.classList.contains('offline')").is_boolean());
    EXPECT_EQ ("Reconnecting\u2026", page ("eval " + text ("reconnecting")).get<std::string>());
    EXPECT_EQ ("Encore", page ("eval " + text ("project")).get<std::string>());
    EXPECT_GT (page ("screenshot " + artifacts.getChildFile ("phone-reconnecting.png").getFullPathName()), 5000);
    // Until the new connection's documents are in, the last picture stays: the page's
    // texts never go blank on the way back.
    page ("eval window.lostPicture = []; new MutationObserver(() => {"
          " const t = (id) => document.getElementById(id).textContent;"
          " if (t('project') !== 'Encore' || t('clock') === '-:--' || !document.getElementById('empty').classList.contains('hidden')"
          "     || document.querySelector('[data-lane=\"Cues\"] .nn-now').textContent !== 'Opening words')"
          "   window.lostPicture.push([t('project'), t('clock')]); })"
          ".observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true })");
    ASSERT_EQ (app.send ("set-node sessionSettings synchronizerEnabled 1"), "ok");
    EXPECT_TRUE (page ("wait 15 QuelvoClient.state.connected && document.getElementById('reconnecting').classList.contains('hidden')"
                       " && !document.body.classList.contains('offline')").is_boolean());
    EXPECT_EQ (nlohmann::json::array(), page ("eval window.lostPicture"));
    EXPECT_TRUE (shows ("project", "Encore"));
    EXPECT_EQ ("first load", page ("eval window.pageMark").get<std::string>());

    // The operator's message appears until tapped away; the next one appears, and the
    // operator's clear takes it off.
    const auto banner = juce::String ("document.getElementById('crew-message')");
    const auto bannerShows = [&] (const juce::String& wanted)
    {
        return page ("wait 10 !" + banner + ".classList.contains('hidden') && " + banner
                     + ".querySelector('.crew-message-text').textContent === " + juce::JSON::toString (wanted)).is_boolean();
    };
    EXPECT_EQ ("ok Places please", app.send ("client-message |Places please"));
    EXPECT_TRUE (bannerShows ("Places please"));
    page ("eval " + banner + ".click()");
    EXPECT_TRUE (page ("wait 10 " + banner + ".classList.contains('hidden')").is_boolean());
    EXPECT_EQ ("ok Band to the stage", app.send ("client-message " + presetGuid + "|Band to the stage"));
    EXPECT_TRUE (bannerShows ("Band to the stage"));
    EXPECT_GT (page ("screenshot " + artifacts.getChildFile ("phone-crew-message.png").getFullPathName()), 5000);
    EXPECT_EQ ("ok", app.send ("client-message-clear"));
    EXPECT_TRUE (page ("wait 10 " + banner + ".classList.contains('hidden')").is_boolean());

    EXPECT_EQ (nlohmann::json::array(), page ("errors"));

    // An address chooses the view, the cue lane, the device name and the theme.
    page ("size 1280 800");
    EXPECT_EQ ("navigated", page ("navigate http://127.0.0.1:51561/?view=clock&lane=Cues&name=SM&night=1"));
    EXPECT_TRUE (page ("wait 15 window.QuelvoClient && QuelvoClient.shownView === 'clock' && QuelvoClient.link === 'live'"
                       " && document.body.classList.contains('night') && QuelvoClient.settings.lane === 'Cues'"
                       " && document.getElementById('device-name').value === 'SM'").is_boolean());

    // The Clock view: time left white, amber under 2 minutes, red under 30 s (the set
    // ends at 10:00), and thresholds set in the drawer; standby from 10 s before a cue
    // of the chosen lane, then go.
    const auto clockShows = [&] (const char* at, const juce::String& check)
    {
        SCOPED_TRACE (at);
        EXPECT_EQ (app.send (juce::String ("locate ") + at), "ok");
        EXPECT_TRUE (page ("wait 10 (() => { const v = document.getElementById('clock-view'),"
                           " left = v.querySelector('.cv-left'), q = (c) => v.querySelector(c).textContent; return "
                           + check + "; })()").is_boolean())
            << page ("eval document.getElementById('clock-view').textContent + ' ' + document.querySelector('.cv-left').className").dump();
    };
    clockShows ("100", "left.classList.contains('white') && q('.cv-left') === '8:20 left'");
    clockShows ("500", "left.classList.contains('amber') && q('.cv-left') === '1:40 left'");
    clockShows ("580", "left.classList.contains('red') && q('.cv-left') === '0:20 left'");
    page ("eval const a = document.getElementById('amber-below'); a.value = '600'; a.dispatchEvent(new Event('change'))");
    clockShows ("100", "left.classList.contains('amber')");
    clockShows ("4", "q('.cv-phase') === 'STANDBY' && q('.cv-name') === 'Chorus' && q('.cv-count') === '0:02'");
    EXPECT_GT (page ("screenshot " + artifacts.getChildFile ("tablet-night-clock-standby.png").getFullPathName()), 5000);
    clockShows ("6.5", "q('.cv-phase') === 'GO' && q('.cv-name') === 'Chorus' && v.querySelector('.cv-call').classList.contains('go')");

    EXPECT_EQ (nlohmann::json::array(), page ("errors"));
    EXPECT_TRUE (app.quit());
}

// Heavy (half a minute and more): left out of the default run. Run it with
// --gtest_also_run_disabled_tests --gtest_filter='SessionEndToEnd.DISABLED_*'.
TEST_F (SessionEndToEnd, DISABLED_OnJackAHundredFollowersKeepUpWithThePlayingProgramBesideHostileClients)
{
    const auto file = savedProjectWithHostingOn();
    ASSERT_FALSE (HasFailure());
    e2e::AppProcess app (home, { "No" }, file.getFullPathName(), environment());
    ASSERT_TRUE (app.waitForProject());
    ASSERT_TRUE (waitUntilServing());
    const auto residentBefore = residentKiB (app.processId());

    // The hundred followers in four processes: one python process cannot keep up with
    // 10,000 frames a second on a loaded machine, and a client that stops reading stops
    // answering the server's keep-alive pings.
    std::array<PythonClient, 4> followers;
    PythonClient hostile;
    for (auto& group : followers)
        ASSERT_EQ (25, group.command ("follow 25 ws://127.0.0.1:51561/ record", 60000)["following"]);
    const auto residentFollowed = residentKiB (app.processId());

    // Beside them: a socket that never reads, messages too long, not JSON, not UTF-8
    // and binary, and a client that keeps coming and going.
    // (Its receive buffer keeps the few seconds of frames: the server's close then comes
    // right behind them instead of crawling after the frames through a closed window.)
    hostile.command ("hold 127.0.0.1 51561 wide");
    hostile.command ("connect A ws://127.0.0.1:51561/");
    hostile.command ("connect B ws://[::1]:51561/");
    hostile.command ("sendbig A 100000");
    EXPECT_EQ (1009, hostile.command ("waitclose A")["closed"]);
    hostile.command ("send B {\"type\":\"preset\",");
    hostile.command ("sendbinary B 7b2274797065223a22707265736574222c22707265736574e4e5223a22ff227d");
    EXPECT_EQ (1007, hostile.command ("rawtext 127.0.0.1 51561 7b22747970ff65223a22707265736574227d")["closed"]);
    hostile.command ("churn ws://127.0.0.1:51561/");

    // The window the followers compare: from a locate to 1 s, through ten seconds of
    // play (longer than the never-reading socket may stay idle), to a locate to 0.25 s.
    ASSERT_EQ (app.send ("locate 1"), "ok");
    for (auto& group : followers)
        ASSERT_EQ (25, group.command ("seen 1", 40000)["seen"]);
    const auto playStart = juce::Time::getMillisecondCounterHiRes();
    ASSERT_EQ (app.send ("play"), "ok");
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return app.send ("position").fromFirstOccurrenceOf ("ok ", false, false).getDoubleValue() > 11.0;
    }, 60000));
    ASSERT_EQ (app.send ("stop"), "ok");
    const auto playedMs = juce::Time::getMillisecondCounterHiRes() - playStart;
    int windowLength = 0;
    ASSERT_EQ (app.send ("locate 0.25"), "ok");

    // Within each process and across them: the same records, in the same order.
    std::set<std::string> digests;
    for (auto& group : followers)
    {
        const auto window = group.command ("window 1 0.25", 60000);
        EXPECT_EQ (0, window.value ("dropped", -1)) << window.dump();
        EXPECT_TRUE (window.value ("identical", false));
        EXPECT_TRUE (window.value ("forward", false));
        digests.insert (window.value ("digest", std::string()));
        windowLength = window.value ("length", 0);
        // The engine played on: a status frame for nearly every tick of the ten seconds,
        // and the played positions kept up with the clock.
        EXPECT_GT (window.value ("playing", 0), 500) << window.dump();
        const auto lastPlayed = window["lastPlayed"].is_number() ? window["lastPlayed"].get<double>() : 0.0;
        EXPECT_GT (lastPlayed, 1.0 + 0.8 * playedMs / 1000.0 - 0.5) << window.dump();
    }
    EXPECT_EQ (1u, digests.size());

    const auto churn = hostile.command ("churnstop");
    EXPECT_GT (churn.value ("rounds", 0), 5) << churn.dump();
    const auto held = hostile.command ("heldstate")["held"];
    ASSERT_EQ (1u, held.size());
    EXPECT_TRUE (held[0]["closed"].get<bool>()) << "the idle time-out did not drop the socket that never reads: " << held.dump();

    const auto residentAfter = residentKiB (app.processId());
    std::cout << "resident KiB: before " << residentBefore << ", with 100 followers " << residentFollowed
              << ", after the load " << residentAfter << "; status frames in the window " << windowLength
              << ", churn rounds " << churn.value ("rounds", 0) << "; the socket that never reads: " << held.dump() << std::endl;
    EXPECT_LT (residentAfter - residentFollowed, 64 * 1024) << "memory grew under the hostile clients";

    EXPECT_TRUE (app.quit());
}

// The JACK server ends while the program plays: the clients' status turns to stopped,
// at the position where the audio stopped, without another frame.
TEST_F (SessionEndToEnd, OnJackAServerEndingWhilePlayingReachesTheClientsAsAStopWhereTheAudioStopped)
{
    const auto file = savedProjectWithHostingOn();
    ASSERT_FALSE (HasFailure());

    e2e::AppProcess app (home, {}, file.getFullPathName(), environment());
    ASSERT_TRUE (app.waitForProject());
    ASSERT_TRUE (waitUntilServing());

    PythonClient python;
    ASSERT_FALSE (PythonClient::types (python.command ("connect A ws://127.0.0.1:51561/")).empty());

    ASSERT_EQ (app.send ("play"), "ok");
    EXPECT_TRUE (statusUntil (python, [] (auto& s) { return s[2] == 1 && s[1].template get<double>() > 0.5; }));

    ASSERT_TRUE (server->end());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("device-status").startsWith ("ok Audio device stopped: "); }, 10000));
    const auto stoppedAt = e2e::readPosition (app).seconds;
    EXPECT_TRUE (statusUntil (python, [&] (auto& s) { return s[2] == 0 && s[1].template get<double>() == stoppedAt; }))
        << "the clients stop where the audio stopped, " << stoppedAt << " s";

    EXPECT_TRUE (app.quit());
}
