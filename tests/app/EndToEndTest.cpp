// Drives the real program: a private HOME, a dialog script and the test-only
// control folder (QUELVO_TEST_CONTROL), under the current DISPLAY.

#include "EndToEndSupport.h"
#include "LocalUpdateServer.h"
#include "app/MainWindow.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "support/TestSupport.h"
#include "support/UdpPorts.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_osc/juce_osc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace e2e;


TEST_F (EndToEnd, ACreatedAndSavedProjectReopensAsTheSameTree)
{
    juce::ValueTree saved;
    const auto file = projectFolder ("Premiere").getChildFile ("Premiere.qvp");

    {
        AppProcess app (home, { projectFolder ("Premiere").getFullPathName() });
        ASSERT_EQ (app.send ("new"), "ok");
        ASSERT_TRUE (app.waitForProject());

        ASSERT_EQ (app.send ("set cueNote opening scene\nset-settings fpsType 1\nsave"), "ok\nok\nok");
        saved = app.dump();
        ASSERT_TRUE (saved.isValid());
        EXPECT_EQ (saved["cueNote"].toString(), "opening scene");
        ASSERT_TRUE (app.quit()) << "nothing unsaved: quits without a question";
        EXPECT_FALSE (app.dialogLog().contains ("Do you want to save"));
    }

    ASSERT_TRUE (file.existsAsFile());
    const auto onDisk = MainWindow::readProjectFile (file);
    EXPECT_EQ (onDisk[IDs::quelvoVersion].toString(), "1.5.1");
    EXPECT_EQ (onDisk[IDs::quelvoMinVersion].toString(), "1.5.0");

    AppProcess app (home, {}, file.getFullPathName());
    ASSERT_TRUE (app.waitForProject());
    const auto reopened = app.dump();
    EXPECT_TRUE (sameProject (reopened, saved)) << reopened.toXmlString() << "\n---\n" << saved.toXmlString();
    EXPECT_TRUE (app.send ("state").contains ("|0|Quelvo Director - Premiere"));
}

TEST_F (EndToEnd, ANewProjectIsFirstInRecentProjectsWithItsSnapshotAfterARestart)
{
    const auto file = projectFolder ("Premiere").getChildFile ("Premiere.qvp");
    const auto preferences = home.getChildFile (".config/Quelvo/Prefs.zors");
    const auto before = juce::Time::getCurrentTime().toMilliseconds();

    {
        AppProcess app (home, { projectFolder ("Premiere").getFullPathName() });
        ASSERT_EQ (app.send ("new"), "ok");
        ASSERT_TRUE (app.waitForProject());
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return preferences.loadFileAsString().contains (file.getFullPathName()); }, 10000))
            << "the new project is on the recent list without a save";
        ASSERT_TRUE (app.quit()) << "nothing unsaved: quits without a question";
    }
    const auto after = juce::Time::getCurrentTime().toMilliseconds();

    AppProcess app (home, {});
    juce::String shown;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { shown = app.send ("selector", 5000); return shown.startsWith ("ok "); }, 20000))
        << shown;

    const auto fields = juce::StringArray::fromTokens (shown.substring (3), "|", {});
    ASSERT_EQ (fields.size(), 3);
    EXPECT_EQ (fields[0], file.getFullPathName()) << "first in the list, so selected";
    const auto created = fields[1].getLargeIntValue();
    EXPECT_GE (created, before - 1000);
    EXPECT_LE (created, after);
    EXPECT_NE (fields[2], "0x0") << "the snapshot was written with the recent-list entry";
}

TEST_F (EndToEnd, AnEditSurvivesAKillThroughTheRestorePrompt)
{
    const auto file = projectFolder ("Gala").getChildFile ("Gala.qvp");
    const auto autosave = home.getChildFile (".local/state/Quelvo/autosave");

    {
        AppProcess app (home, { projectFolder ("Gala").getFullPathName() });
        ASSERT_EQ (app.send ("new"), "ok");
        ASSERT_TRUE (app.waitForProject());
        ASSERT_EQ (app.send ("set cueNote written after the save"), "ok");

        // The auto-save writes once more than 10 s have passed since the last copy.
        const auto start = juce::Time::getMillisecondCounter();
        bool copied = false;
        while (! copied && juce::Time::getMillisecondCounter() - start < 25000)
        {
            for (const auto& entry : juce::RangedDirectoryIterator (autosave, true, "recover_*.qvp"))
                copied = MainWindow::readProjectFile (entry.getFile())["cueNote"].toString() == "written after the save";
            juce::Thread::sleep (200);
        }
        ASSERT_TRUE (copied);
        app.kill (SIGKILL);
    }

    EXPECT_FALSE (MainWindow::readProjectFile (file).hasProperty ("cueNote")) << "the edit was never saved";

    AppProcess app (home, { "Restore" });
    ASSERT_TRUE (app.waitForProject());
    EXPECT_TRUE (app.dialogLog().contains ("Quelvo quit unexpectedly\tDo you want to restore the auto-save of Gala, created at "));
    EXPECT_EQ (app.dump()["cueNote"].toString(), "written after the save");
    EXPECT_TRUE (app.send ("state").startsWith ("ok " + file.getFullPathName() + "|1|")) << "restored: own file, marked edited";

    ASSERT_EQ (app.send ("save"), "ok");
    EXPECT_EQ (MainWindow::readProjectFile (file)["cueNote"].toString(), "written after the save");
}

TEST_F (EndToEnd, KillingTheProgramWhileItSavesNeverLeavesAHalfWrittenProject)
{
    const auto file = projectFolder ("Big").getChildFile ("Big.qvp");
    const auto padding = juce::String::repeatedString ("0123456789", 60000); // 600 kB

    {
        AppProcess app (home, { projectFolder ("Big").getFullPathName() });
        ASSERT_EQ (app.send ("new"), "ok");
        ASSERT_TRUE (app.waitForProject());
        ASSERT_EQ (app.send ("set padding " + padding + "\nsave"), "ok\nok");
        ASSERT_TRUE (app.quit());
    }

    juce::Random random (42);
    int lastCounter = -1;

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        AppProcess app (home, {}, file.getFullPathName());
        ASSERT_TRUE (app.waitForProject());

        // Kill only once the loop has written at least one save, however slow the machine.
        const auto savedCounter = [&file] { return (int) MainWindow::readProjectFile (file).getProperty ("saveCounter", -1); };
        const int before = savedCounter();
        app.post ("save-loop 100000");
        for (int wait = 0; wait < 800 && savedCounter() <= before; ++wait)
            juce::Thread::sleep (25);
        juce::Thread::sleep (random.nextInt (400));
        app.kill (SIGKILL);

        const auto onDisk = MainWindow::readProjectFile (file);
        ASSERT_TRUE (onDisk.isValid()) << "the project file must always load";
        EXPECT_EQ (onDisk["padding"].toString(), padding);
        EXPECT_EQ (onDisk[IDs::projectName].toString(), "Big");

        const int counter = onDisk.getProperty ("saveCounter", -1);
        EXPECT_GE (counter, round == 0 ? -1 : 0);
        lastCounter = counter;
    }

    EXPECT_GT (lastCounter, 0) << "the saves were running when the process was killed";

    // Whatever an interrupted save left behind is hidden, so it is never offered as a project.
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false, "*.qvp").size(), 1);
}

//==============================================================================
// The item table in the real program: a fixture project with items in several sets
// and stored table settings; the table's rows through the control channel, and the
// settings unchanged after a save and a reopen.
TEST_F (EndToEnd, TheItemTableListsTheFixtureAndKeepsItsSettingsThroughSaveAndReopen)
{
    const auto file = projectFolder ("Table").getChildFile ("Table.qvp");

    {
        AppProcess app (home, { projectFolder ("Table").getFullPathName() });
        ASSERT_EQ (app.send ("new"), "ok");
        ASSERT_TRUE (app.waitForProject());
        ASSERT_EQ (app.send ("save"), "ok");
        ASSERT_TRUE (app.quit());
    }

    auto project = MainWindow::readProjectFile (file);
    ASSERT_TRUE (project.isValid());
    auto timeline = project.getChildWithName (IDs::timelineNode);

    // Set 0 an hour in, set 1 a minute in: set 1's items come first.
    auto sets = timeline.getOrCreateChildWithName (IDs::masterSets, nullptr);
    sets.removeAllChildren (nullptr);
    sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 0 }, { IDs::name, "Late" }, { IDs::timecodeStart, 3600.0 } }), nullptr);
    sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 1 }, { IDs::name, "Early" }, { IDs::timecodeStart, 60.0 } }), nullptr);

    const auto lane = [] (const juce::Identifier& type, const juce::String& name,
                          std::initializer_list<std::tuple<int, juce::Identifier, juce::NamedValueSet>> items)
    {
        juce::ValueTree track (type, { { IDs::name, name } });
        juce::ValueTree contentSets (IDs::contentSets);

        for (const auto& [setIndex, itemType, properties] : items)
        {
            auto set = contentSets.getChildWithProperty (IDs::setIndex, setIndex);
            if (! set.isValid())
            {
                set = juce::ValueTree (IDs::contentSet, { { IDs::setIndex, setIndex } });
                contentSets.appendChild (set, nullptr);
            }
            juce::ValueTree item (itemType);
            for (const auto& p : properties)
                item.setProperty (p.name, p.value, nullptr);
            set.appendChild (item, nullptr);
        }

        track.appendChild (contentSets, nullptr);
        return track;
    };

    // 120 bpm by default: 960 ticks a second.
    auto regular = timeline.getOrCreateChildWithName (IDs::regularTracksNode, nullptr);
    regular.appendChild (lane (IDs::noteTrackNode, "Lead", {
        { 0, IDs::noteNode, { { IDs::name, "Outro" }, { IDs::startTicks, 960 }, { IDs::durationTick, 1920 }, { IDs::noteStatus, 1 } } },
        { 1, IDs::noteNode, { { IDs::name, "Intro" }, { IDs::startTicks, 1920 }, { IDs::durationTick, 480 }, { IDs::noteStatus, 2 } } },
        { 1, IDs::noteNode, { { IDs::name, "Hidden" }, { IDs::startTicks, 0 }, { IDs::durationTick, 480 }, { IDs::noteStatus, 3 } } },
    }), nullptr);
    juce::ValueTree group (IDs::groupTrackNode, { { IDs::name, "Band" } });
    group.appendChild (lane (IDs::timecodeTrackNode, "Clock", {
        { 1, IDs::timecodeContentNode, { { IDs::name, "TC" }, { IDs::startTicks, 960 }, { IDs::durationTick, 9600 } } },
    }), nullptr);
    regular.appendChild (group, nullptr);

    // Stored settings: "Done" hidden, "Fade In" off, "Name" first.
    juce::ValueTree settings (IDs::tableFilter);
    for (const juce::String name : { "Name", "Type", "Track", "Status", "Start", "Duration", "Fade In", "Fade Out" })
    {
        juce::ValueTree column (IDs::tableColumn, { { IDs::columnName, name }, { IDs::active, name == "Fade In" ? 0 : 1 } });
        if (name == "Status")
            column.appendChild (juce::ValueTree (IDs::tableFilter, { { IDs::filterName, 3 }, { IDs::active, 0 } }), nullptr);
        settings.appendChild (column, nullptr);
    }
    timeline.removeChild (timeline.getChildWithName (IDs::tableFilter), nullptr);
    timeline.appendChild (settings, nullptr);

    // The trigger log's filters and the regions view's choice, each away from its
    // default (OSC on, MIDI off, in and out on; the current set only).
    auto projectSettings = project.getOrCreateChildWithName (IDs::settingsNode, nullptr);
    projectSettings.removeChild (projectSettings.getChildWithName (IDs::logSettings), nullptr);
    projectSettings.removeChild (projectSettings.getChildWithName (IDs::regionViewSettings), nullptr);
    const juce::ValueTree logSettings (IDs::logSettings, { { IDs::logOsc, false }, { IDs::logMidi, true },
                                                           { IDs::logInput, false }, { IDs::logOutput, true } });
    const juce::ValueTree regionSettings (IDs::regionViewSettings, { { IDs::viewAllSets, true } });
    projectSettings.appendChild (logSettings.createCopy(), nullptr);
    projectSettings.appendChild (regionSettings.createCopy(), nullptr);
    ASSERT_TRUE (ProjectFile::write (project, file).wasOk());

    // The log's filters and buttons, and the regions view's "All Sets" button.
    const juce::String expectedViewSettings = "ok 0 1 0 1|0 1 0 1|1";
    const auto viewSettingsOf = [] (const juce::ValueTree& root)
    {
        const auto node = root.getChildWithName (IDs::settingsNode);
        return std::pair { node.getChildWithName (IDs::logSettings), node.getChildWithName (IDs::regionViewSettings) };
    };

    const juce::String expectedRows = "ok 3"
                                      "|Timecode;TC;Clock;;00:00:01.000;10s"
                                      "|Note;Intro;Lead;In progress;00:00:02.000;0.5s"
                                      "|Note;Outro;Lead;To do;00:00:01.000;2s";

    {
        AppProcess app (home, {}, file.getFullPathName());
        ASSERT_TRUE (app.waitForProject());
        EXPECT_EQ (app.send ("table-rows"), expectedRows);
        EXPECT_EQ (app.send ("view-settings"), expectedViewSettings);
        ASSERT_EQ (app.send ("save"), "ok");
        ASSERT_TRUE (app.quit());
    }

    const auto savedProject = MainWindow::readProjectFile (file);
    const auto saved = savedProject.getChildWithName (IDs::timelineNode).getChildWithName (IDs::tableFilter);
    EXPECT_TRUE (saved.isEquivalentTo (settings)) << saved.toXmlString();
    const auto [savedLog, savedRegions] = viewSettingsOf (savedProject);
    EXPECT_TRUE (savedLog.isEquivalentTo (logSettings)) << savedLog.toXmlString();
    EXPECT_TRUE (savedRegions.isEquivalentTo (regionSettings)) << savedRegions.toXmlString();

    AppProcess app (home, {}, file.getFullPathName());
    ASSERT_TRUE (app.waitForProject());
    EXPECT_EQ (app.send ("table-rows"), expectedRows);
    EXPECT_EQ (app.send ("view-settings"), expectedViewSettings);
    const auto reopened = app.dump();
    EXPECT_TRUE (reopened.getChildWithName (IDs::timelineNode).getChildWithName (IDs::tableFilter).isEquivalentTo (settings));
    const auto [reopenedLog, reopenedRegions] = viewSettingsOf (reopened);
    EXPECT_TRUE (reopenedLog.isEquivalentTo (logSettings)) << reopenedLog.toXmlString();
    EXPECT_TRUE (reopenedRegions.isEquivalentTo (regionSettings)) << reopenedRegions.toXmlString();
}

//==============================================================================
namespace
{
/** Every port on the JACK server `serverName`, as jack_lsp lists them. */
juce::StringArray jackPorts (const juce::String& serverName)
{
    juce::ChildProcess lsp;
    juce::StringArray ports;

    if (! lsp.start ("env JACK_DEFAULT_SERVER=" + serverName + " jack_lsp"))
        return ports;

    for (const auto& port : juce::StringArray::fromLines (lsp.readAllProcessOutput()))
        if (port.trim().isNotEmpty())
            ports.add (port.trim());

    return ports;
}

/** Every connection on the JACK server `serverName`, as "port>port" for each port
    jack_lsp -c lists with one of its connections. */
juce::StringArray jackConnections (const juce::String& serverName)
{
    juce::ChildProcess lsp;
    juce::StringArray connections;

    // jack_lsp can hang in jack_client_close after it has printed everything (seen
    // while the server had just started again): its lines go out as written, and it
    // is ended after 10 s.
    if (! lsp.start ("env JACK_DEFAULT_SERVER=" + serverName + " stdbuf -oL jack_lsp -c"))
        return connections;

    if (! lsp.waitForProcessToFinish (10000))
        lsp.kill();

    // "port" lines, each followed by its connections indented.
    juce::String current;

    for (const auto& line : juce::StringArray::fromLines (lsp.readAllProcessOutput()))
    {
        if (line.isEmpty())
            continue;

        if (! juce::CharacterFunctions::isWhitespace (line[0]))
            current = line.trim();
        else
            connections.add (current + ">" + line.trim());
    }

    return connections;
}
} // namespace

// Also: the ports the program registers on the server are all its own client's, named
// after the channels it shows (outputs by their "Mono n" routing names, inputs by the
// device's input names), with its MIDI input and output.
TEST_F (EndToEndOnJack, ThePositionMovesByTheFramesPlayedFromALocateAndStaysWhenStopped)
{
    if (! juce::File ("/usr/bin/jack_lsp").existsAsFile())
        FAIL() << "jack_lsp is not installed (jackd2, scripts/install-deps.sh)";

    const auto serverPorts = jackPorts (server->name);
    ASSERT_FALSE (serverPorts.isEmpty()) << "jack_lsp lists the server's own ports";

    AppProcess app (home, { projectFolder ("Tour").getFullPathName() }, {}, environment());
    ASSERT_EQ (app.send ("new"), "ok");
    ASSERT_TRUE (app.waitForProject());

    const auto opened = readPosition (app);
    ASSERT_EQ (opened.device, "system") << "the saved JACK set-up opened";
    ASSERT_EQ (opened.sampleRate, 48000.0);

    juce::StringArray programPorts;
    for (const auto& port : jackPorts (server->name))
        if (! serverPorts.contains (port))
            programPorts.add (port);
    programPorts.sort (true);
    EXPECT_EQ (programPorts.joinIntoString ("|"),
               "Quelvo Director:capture_1|Quelvo Director:capture_2|Quelvo Director:MIDI in|Quelvo Director:MIDI out"
               "|Quelvo Director:Mono 1|Quelvo Director:Mono 2");

    EXPECT_EQ (app.send ("locate -1\nlocate soon"), "error bad position\nerror bad position");
    ASSERT_EQ (app.send ("locate 12.5"), "ok");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (app).seconds == 12.5; }, 5000))
        << "a stopped transport takes the locate with its next block";
    EXPECT_EQ (readPosition (app).frames, 0);

    ASSERT_EQ (app.send ("play"), "ok");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (app).frames >= 512 * 10; }, 10000))
        << "playing, the frames are counted";
    ASSERT_EQ (app.send ("stop"), "ok");
    // The block running at the stop ends, and whole blocks run after it.
    ASSERT_TRUE (waitForBlocks (app, 3 * 512 / 48.0)) << "the device runs on";

    const auto stopped = readPosition (app);
    EXPECT_GE (stopped.frames, 512 * 10);
    EXPECT_EQ (stopped.frames % 512, 0) << "whole blocks of the server";
    EXPECT_NEAR (stopped.seconds, 12.5 + (double) stopped.frames / 48000.0, 0.5 / 48000.0) << "to the sample";

    // The playhead, and the clocks with it, come to where the callback stopped, not to
    // the last frame drawn while playing.
    const auto playhead = [&] { return app.send ("transport").fromLastOccurrenceOf (" ", false, false).getDoubleValue(); };
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return std::abs (playhead() - stopped.seconds) < 1.0e-6; }, 5000))
        << "the playhead shows " << playhead() << " s, the callback stopped at " << stopped.seconds << " s";

    // Some 28 blocks later, stopped, the position is where it was.
    ASSERT_TRUE (waitForBlocks (app, 300.0)) << "the device runs on";
    const auto later = readPosition (app);
    EXPECT_EQ (later.seconds, stopped.seconds) << "stopped, the position stays";
    EXPECT_EQ (later.frames, stopped.frames);

    ASSERT_EQ (app.send ("locate 3"), "ok");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (app).seconds == 3.0; }, 5000));
    EXPECT_EQ (readPosition (app).frames, 0) << "a locate starts the count again";

    // Quitting closes the JACK client: a killed one would hold the server's shutdown.
    ASSERT_TRUE (app.quit());
}

TEST_F (EndToEndOnJack, AStoppedServerLeavesTheProjectOpeningWithoutTheDeviceWithinTheProbeLimit)
{
    const auto file = projectFolder ("Halted").getChildFile ("Halted.qvp");
    server->stop();

    {
        auto withTheShowLimit = environment();
        withTheShowLimit.add ("QUELVO_TEST_JACK_PROBE_MS=" + juce::String (JackServerProbe::defaultTimeoutMs));
        AppProcess app (home, { projectFolder ("Halted").getFullPathName() }, {}, withTheShowLimit);
        ASSERT_EQ (app.send ("state"), "error no project") << "the program is up and answering";
        const auto start = juce::Time::getMillisecondCounter();
        ASSERT_EQ (app.send ("new"), "ok");
        ASSERT_TRUE (app.waitForProject());
        const auto elapsed = juce::Time::getMillisecondCounter() - start;

        // Without the probe's limit the device scan waits for ever; with it, the open
        // takes one limit and its own work, which took over 5 s beside 16 busy
        // processes on 8 cores. Under two limits: the stopped server was waited for once.
        EXPECT_LT (elapsed, (juce::uint32) (2 * JackServerProbe::defaultTimeoutMs))
            << "the probe gives up at its limit; without it the device scan waits for ever";
        EXPECT_EQ (readPosition (app).device, "none") << "JACK left out: no device open";
        ASSERT_TRUE (app.quit()) << "with no JACK client there is nothing to wait for at quit";
    }

    ASSERT_TRUE (server->resume()) << server->error;

    AppProcess app (home, {}, file.getFullPathName(), environment());
    ASSERT_TRUE (app.waitForProject());
    EXPECT_EQ (readPosition (app).device, "system") << "the resumed server is offered and its device opens";
    ASSERT_TRUE (app.quit());
}

// No JACK server runs when the program opens its project; one is started later. The
// program looks for it while no device is open and opens it with the outputs of the
// saved JACK set-up (only the second), without a visit to the preferences; and again
// when that server ends and starts anew.
TEST_F (EndToEnd, AJackServerStartedAfterTheProgramIsOpenedWithTheOutputsLastUsed)
{
    if (! testing_support::JackTestServer::findJackd().existsAsFile())
        FAIL() << "jackd is not installed (jackd2, scripts/install-deps.sh)";
    if (! juce::File ("/usr/bin/jack_lsp").existsAsFile())
        FAIL() << "jack_lsp is not installed (jackd2, scripts/install-deps.sh)";

    const auto deviceFile = home.getChildFile (".config/Quelvo/audioConfig.zorc");
    ASSERT_TRUE (deviceFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (deviceFile.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                             "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                                             "audioInputDeviceName=\"system\" audioDeviceRate=\"48000.0\" "
                                             "audioDeviceBufferSize=\"512\" audioDeviceInChans=\"1\" audioDeviceOutChans=\"10\"/>\n"));

    testing_support::JackTestServer later;
    AppProcess app (home, { projectFolder ("Later").getFullPathName() }, {}, { "JACK_DEFAULT_SERVER=" + later.name });
    ASSERT_EQ (app.send ("new"), "ok");
    ASSERT_TRUE (app.waitForProject());
    ASSERT_EQ (readPosition (app).device, "none") << "no server: no device";

    ASSERT_TRUE (later.start()) << later.error;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (app).device == "system"; }, 20000))
        << "the server is found while no device is open";
    ASSERT_TRUE (waitForBlocks (app, 100.0)) << "the device runs";

    EXPECT_EQ (jackConnections (later.name).joinIntoString ("|"),
               "system:capture_1>Quelvo Director:capture_1|system:playback_2>Quelvo Director:Mono 2"
               "|Quelvo Director:capture_1>system:capture_1|Quelvo Director:Mono 2>system:playback_2")
        << "the saved set-up's channels, not none";

    // The server ends and starts again: the program opens it again with the channels
    // it had.
    ASSERT_TRUE (later.end());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (app).sampleRate == 0.0; }, 10000))
        << "the device closed with its server";
    ASSERT_TRUE (later.start()) << later.error;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return jackConnections (later.name).size() == 4; }, 20000))
        << "the server is found again";
    EXPECT_EQ (jackConnections (later.name).joinIntoString ("|"),
               "system:capture_1>Quelvo Director:capture_1|system:playback_2>Quelvo Director:Mono 2"
               "|Quelvo Director:capture_1>system:capture_1|Quelvo Director:Mono 2>system:playback_2");
    ASSERT_TRUE (waitForBlocks (app, 100.0)) << "the device runs again";

    // The quit keeps the set-up it opened for the next run.
    ASSERT_TRUE (app.quit());
    const auto saved = juce::parseXML (deviceFile);
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (saved->getStringAttribute ("audioDeviceOutChans"), "10");
}

//==============================================================================
// The real program on its own JACK server plays a project with a trigger lane whose
// actions send OSC and console commands to oscdump; the transport stops inside the
// last item. Every message arrives once, with its item's values, in item order;
// the stop sends the last item's end once.
TEST_F (EndToEndOnJack, TriggerItemsFireTheirOscAndConsoleCommandsInItemOrder)
{
    if (! OscDump::isInstalled())
        FAIL() << "oscdump is not installed (liblo-tools, scripts/install-deps.sh)";

    OscDump dump (home.getChildFile ("oscdump.txt"));
    ASSERT_TRUE (dump.waitUntilListening());

    const auto file = projectFolder ("Cues").getChildFile ("Cues.qvp");

    {
        AppProcess app (home, { projectFolder ("Cues").getFullPathName() }, {}, environment());
        ASSERT_EQ (app.send ("new"), "ok");
        ASSERT_TRUE (app.waitForProject());
        ASSERT_EQ (app.send ("save"), "ok");
        ASSERT_TRUE (app.quit());
    }

    // The fixture: one OSC output (also the console's), a trigger lane driving the
    // console sequence "FX", and three items of 0.25, 0.5 and 2 s.
    auto project = MainWindow::readProjectFile (file);
    ASSERT_TRUE (project.isValid());

    auto outputs = project.getOrCreateChildWithName (IDs::settingsNode, nullptr)
                       .getOrCreateChildWithName (IDs::oscSettings, nullptr)
                       .getOrCreateChildWithName (IDs::oscOutputs, nullptr);
    outputs.removeAllChildren (nullptr);
    outputs.appendChild (juce::ValueTree (IDs::oscOutput, { { IDs::oscOutputIndex, 3 }, { IDs::oscIp, "127.0.0.1" },
                                                            { IDs::oscPort, dump.port }, { IDs::oscPrefix, "" },
                                                            { IDs::oscOutputId, 31 }, { IDs::oscOutputBlocked, 0 } }),
                         nullptr);
    outputs.setProperty (IDs::oscUsedForMa, 31, nullptr);

    juce::ValueTree lane (IDs::triggerTrackNode, { { IDs::name, "FX" } });
    auto triggers = fxOscAndMidiTriggers();

    project.getChildWithName (IDs::settingsNode).getOrCreateChildWithName (IDs::midiSettings, nullptr)
        .getOrCreateChildWithName (IDs::midiOutputs, nullptr)
        .appendChild (juce::ValueTree (IDs::midiOutput, { { IDs::name, "Show" }, { IDs::midijuceIdentifier, "show-out" } }),
                      nullptr);

    lane.appendChild (triggers, nullptr);
    lane.appendChild (juce::ValueTree (IDs::ma3Node, { { IDs::datapool, "Default" }, { IDs::sequence, "FX" },
                                                       { IDs::actionType, 21 }, { IDs::trackNameAsSequence, true } }),
                      nullptr);
    juce::ValueTree sets (IDs::contentSets);
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });

    // At 120 bpm: 960 ticks a second.
    for (auto [start, length] : { std::pair { 480, 240 }, std::pair { 960, 480 }, std::pair { 1920, 1920 } })
        set.appendChild (juce::ValueTree (IDs::triggerNodeType, { { IDs::startTicks, start }, { IDs::durationTick, length } }),
                         nullptr);

    sets.appendChild (set, nullptr);
    lane.appendChild (sets, nullptr);
    project.getChildWithName (IDs::timelineNode).getOrCreateChildWithName (IDs::regularTracksNode, nullptr)
        .appendChild (lane, nullptr);
    ASSERT_TRUE (ProjectFile::write (project, file).wasOk());

    AppProcess app (home, {}, file.getFullPathName(), environment());
    ASSERT_TRUE (app.waitForProject());
    ASSERT_EQ (app.send ("locate 0"), "ok");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (app).seconds == 0.0 && readPosition (app).frames == 0; }, 5000))
        << "the locate taken by a block";

    ASSERT_EQ (app.send ("play"), "ok");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return dump.messages().size() >= 10; }, 10000))
        << dump.messages().joinIntoString ("\n");
    ASSERT_EQ (app.send ("stop"), "ok");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return dump.messages().contains ("/fx/end f 2.000000"); }, 10000))
        << "the stop ends the last item\n" << dump.messages().joinIntoString ("\n");

    // Once the program has ended it sends nothing more; a datagram of the test's own,
    // sent after that, shows that oscdump has printed everything that came before it.
    ASSERT_TRUE (app.quit());
    ASSERT_TRUE (dump.flush());

    const juce::StringArray go { "/cmd s \"Go sequence \"FX\"\"" }, off { "/cmd s \"Off sequence \"FX\"\"" };
    juce::StringArray expected;
    expected.add ("/fx/start f 0.250000");
    expected.addArray (go);
    expected.addArray (off); // fade-out at the end: the item has no fade
    expected.add ("/fx/end f 0.250000");
    expected.add ("/fx/start f 0.500000");
    expected.addArray (go);
    expected.addArray (off);
    expected.add ("/fx/end f 0.500000");
    expected.add ("/fx/start f 2.000000");
    expected.addArray (go);
    expected.addArray (off); // the stop inside the last item: its states, once
    expected.add ("/fx/end f 2.000000");

    EXPECT_EQ (dump.messages(), expected) << dump.messages().joinIntoString ("\n");

    juce::StringArray midi;
    midi.addLines (app.control.getChildFile ("midi-show-out.txt").loadFileAsString().trim());
    EXPECT_EQ (midi, juce::StringArray ({ "91 3c 64", "81 3c 00", "91 3c 64", "81 3c 00", "91 3c 64", "81 3c 00" }))
        << "the MIDI bytes on the test channel's port";
}

//==============================================================================
TEST_F (EndToEndWithXInput, RulerGesturesFromRealInputEndUpInTheSavedProject)
{
    const auto file = savedNewProject ("Tour");
    ASSERT_TRUE (file.existsAsFile()) << "the program made and saved the project";

    // The fixture: two sets (the second at noon on the day line), 4/4 with a 3/4 part
    // at bar 6 in the first, and a note lane with an item every quarter up to 5280.
    {
        auto tree = MainWindow::readProjectFile (file);
        ASSERT_TRUE (tree.isValid());
        auto timeline = tree.getOrCreateChildWithName (IDs::timelineNode, nullptr);
        auto sets = timeline.getOrCreateChildWithName (IDs::masterSets, nullptr);
        sets.removeAllChildren (nullptr);
        sets.setProperty (IDs::selectedSetIndex, 0, nullptr);
        sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 0 }, { IDs::name, "Act 1" }, { IDs::startTicks, 0 },
                                                             { IDs::durationTick, 19200 }, { IDs::timecodeStart, 0 } }), nullptr);
        sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 1 }, { IDs::name, "Act 2" }, { IDs::startTicks, 0 },
                                                             { IDs::durationTick, 19200 }, { IDs::timecodeStart, 43200 } }), nullptr);

        auto special = timeline.getOrCreateChildWithName (IDs::specialTracksNode, nullptr);
        auto signatures = special.getOrCreateChildWithName (IDs::signatureTrackNode, nullptr);
        signatures.removeAllChildren (nullptr);
        juce::ValueTree partSets (IDs::contentSets), parts (IDs::contentSet, { { IDs::setIndex, 0 } });
        parts.appendChild (juce::ValueTree (IDs::signaturePoint, { { IDs::bars, 0 }, { IDs::numerator, 4 }, { IDs::denominator, 4 } }), nullptr);
        parts.appendChild (juce::ValueTree (IDs::signaturePoint, { { IDs::bars, 6 }, { IDs::numerator, 3 }, { IDs::denominator, 4 } }), nullptr);
        partSets.appendChild (parts, nullptr);
        signatures.appendChild (partSets, nullptr);

        std::vector<juce::ValueTree> cues;
        for (int i = 0; i < 12; ++i)
            cues.push_back (noteItem (i * 480, 240));
        timeline.getOrCreateChildWithName (IDs::regularTracksNode, nullptr)
            .appendChild (laneWithItems (IDs::noteTrackNode, "Cues", cues), nullptr);

        viewFromTickZero (timeline);
        ASSERT_TRUE (rewriteProjectFile (file, tree));
    }

    AppProcess app (home, { "Remove 2 bars" }, file.getFullPathName(), onDisplay);
    ASSERT_TRUE (app.waitForProject());
    ASSERT_TRUE (waitForMappedWindow());
    settleApp (app);

    const auto ruler = boundsOf (app, "ruler");
    ASSERT_FALSE (ruler.isEmpty()) << app.send ("bounds ruler");

    const auto xOfTick = [&] (int tick)
    {
        const auto view = viewTicksOf (app);
        return ruler.getX() + juce::roundToInt ((double) ruler.getWidth() * (tick - view.getStart()) / view.getLength());
    };

    // The wheel over the upper band zooms in around the pointer.
    // A wheel turn the X server gave the root window because the program's window was
    // not yet mapped is lost: it is turned again, once the first had 5 s to arrive.
    const auto before = viewTicksOf (app);
    auto zoomed = before;

    for (int attempt = 0; attempt < 3 && zoomed == before; ++attempt)
    {
        ASSERT_TRUE (xdotool ("mousemove " + juce::String (ruler.getX() + 5) + " " + juce::String (ruler.getY() + 25)));
        ASSERT_TRUE (xdotool ("click 4"));
        settleApp (app);
        zoomed = viewTicksChangedFrom (app, before);
    }

    ASSERT_NE (zoomed, before);
    ASSERT_GT (zoomed.getEnd(), 11520) << "the stretch the test works on stays in view";

    // Shift-drag over bars 2 and 3 in the seek band, then "Remove 2 bars" from the menu.
    const int seekY = ruler.getY() + 75;
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (xOfTick (1920)) + " " + juce::String (seekY)));
    ASSERT_TRUE (xdotool ("keydown shift mousedown 1"));
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (xOfTick (3000)) + " " + juce::String (seekY)));
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (xOfTick (5760)) + " " + juce::String (seekY)));
    ASSERT_TRUE (xdotool ("mouseup 1 keyup shift"));
    settleApp (app);
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (xOfTick (3840)) + " " + juce::String (seekY) + " click 3"));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.dialogLog().contains ("Remove 2 bars"); }, 10000))
        << app.dialogLog();

    // Each gesture is waited for in the project itself: a loaded machine may take the
    // program longer than a pause to read its input, and the next gesture aims at
    // positions that depend on it.
    const auto firstSetDuration = [&]
    {
        for (const auto& s : app.dump().getChildWithName (IDs::timelineNode).getChildWithName (IDs::masterSets))
            if ((int) s[IDs::setIndex] == 0)
                return (int) s[IDs::durationTick];
        return -1;
    };
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return firstSetDuration() == 15360; }, 10000))
        << "the two bars removed: " << firstSetDuration();

    // The set's end (now at 15360) dragged to bar 8: the 3/4 part moved to bar 4
    // (7680), so bar 8 starts at 7680 + 4 x 1440 = 13440.
    const int bandY = ruler.getY() + 25;
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (xOfTick (15360) - 40) + " " + juce::String (bandY)));
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (xOfTick (15360)) + " " + juce::String (bandY)));
    settleApp (app);
    ASSERT_TRUE (xdotool ("mousedown 1"));
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (xOfTick (14000)) + " " + juce::String (bandY)));
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (xOfTick (13440)) + " " + juce::String (bandY)));
    ASSERT_TRUE (xdotool ("mouseup 1"));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return firstSetDuration() == 13440; }, 10000))
        << "the end dragged to bar 8: " << firstSetDuration();

    // A click on the other set's block shows that set.
    // The last block reaches far past the row's right edge: aim at its visible part.
    const auto secondSet = boundsOf (app, "set 1").getIntersection (boundsOf (app, "sets"));
    ASSERT_FALSE (secondSet.isEmpty());
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (secondSet.getCentreX()) + " " + juce::String (secondSet.getCentreY())
                          + " click 1"));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] {
        return (int) app.dump().getChildWithName (IDs::timelineNode).getChildWithName (IDs::masterSets)[IDs::selectedSetIndex] == 1;
    }, 10000)) << "the click showed the second set";

    ASSERT_EQ (app.send ("save"), "ok");
    const auto saved = MainWindow::readProjectFile (file);
    ASSERT_TRUE (saved.isValid());
    const auto timeline = saved.getChildWithName (IDs::timelineNode);

    std::vector<int> starts;
    for (const auto& item : timeline.getChildWithName (IDs::regularTracksNode).getChild (0)
                                .getChildWithName (IDs::contentSets).getChild (0))
        starts.push_back ((int) item[IDs::startTicks]);
    std::sort (starts.begin(), starts.end());
    EXPECT_EQ (starts, (std::vector<int> { 0, 480, 960, 1440 })) << "the items in the removed bars are gone";

    juce::ValueTree partsSet;
    for (const auto& s : timeline.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::signatureTrackNode)
                             .getChildWithName (IDs::contentSets))
        if ((int) s[IDs::setIndex] == 0)
            partsSet = s;
    ASSERT_TRUE (partsSet.isValid());
    EXPECT_EQ ((int) partsSet.getChild (1)[IDs::bars], 4) << "the 3/4 part moved two bars earlier";

    const auto sets = timeline.getChildWithName (IDs::masterSets);
    EXPECT_EQ ((int) sets[IDs::selectedSetIndex], 1);
    juce::ValueTree first;
    for (const auto& s : sets)
        if ((int) s[IDs::setIndex] == 0)
            first = s;
    EXPECT_EQ ((int) first[IDs::durationTick], 13440) << "the end marker was dragged to bar 8";

    const auto view = timeline.getChildWithName (IDs::gridComponentNode);
    EXPECT_EQ ((int) view[IDs::visibleStartTick], zoomed.getStart()) << "the stored view is the zoomed one";
    EXPECT_GT ((double) view[IDs::timelineScale], 40.0) << "zoomed in";
}

namespace
{
/** Note items anywhere under `node`. */
int countNotes (const juce::ValueTree& node)
{
    int count = node.hasType (IDs::noteNode) ? 1 : 0;

    for (const auto& child : node)
        count += countNotes (child);

    return count;
}
} // namespace

// Working on the lanes with real X input: a note track added from the header column's
// menu, a note added over a range dragged on it, that note lassoed with the fixture's
// note on the lane above and both deleted; the saved project keeps the track alone.
TEST_F (EndToEndWithXInput, TrackAreaEditsFromRealInputEndUpInTheSavedProject)
{
    const auto file = savedNewProject ("Lanes");
    ASSERT_TRUE (file.existsAsFile()) << "the program made and saved the project";

    // The fixture: one note lane holding one note (960 to 1440), viewed from tick 0.
    {
        auto tree = MainWindow::readProjectFile (file);
        ASSERT_TRUE (tree.isValid());
        auto timeline = tree.getOrCreateChildWithName (IDs::timelineNode, nullptr);
        emptiedRegularLanes (timeline).appendChild (laneWithItems (IDs::noteTrackNode, "Cues", { noteItem (960, 480) }), nullptr);

        viewFromTickZero (timeline);
        ASSERT_TRUE (rewriteProjectFile (file, tree));
    }

    AppProcess app (home, { "Add note track", "Add note" }, file.getFullPathName(), onDisplay);
    ASSERT_TRUE (app.waitForProject());
    ASSERT_TRUE (waitForMappedWindow());
    settleApp (app);

    const auto regularTracksOf = [&app] { return app.dump().getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode); };

    // The header column's right-click menu, below the fixture lane's strip.
    const auto headers = boundsOf (app, "headers");
    ASSERT_FALSE (headers.isEmpty()) << app.send ("bounds headers");
    const auto fixtureLane = boundsOf (app, "lane 0");
    ASSERT_FALSE (fixtureLane.isEmpty()) << app.send ("bounds lane 0");
    ASSERT_GT (headers.getBottom() - 10, fixtureLane.getBottom()) << "room below the lane's strip";
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (headers.getCentreX()) + " " + juce::String (headers.getBottom() - 10)
                          + " click 3"));
    // Every gesture is waited for in the project itself: a loaded machine may take the
    // program longer than a pause to read its input.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return regularTracksOf().getNumChildren() == 2; }, 10000))
        << app.dialogLog();
    ASSERT_TRUE (app.dialogLog().contains ("Add note track")) << app.dialogLog();

    auto regular = regularTracksOf();
    ASSERT_EQ (regular.getNumChildren(), 2);
    ASSERT_TRUE (regular.getChild (1).hasType (IDs::noteTrackNode));

    const auto newLane = boundsOf (app, "lane 1");
    ASSERT_FALSE (newLane.isEmpty()) << app.send ("bounds lane 1");
    ASSERT_GE (newLane.getY(), fixtureLane.getBottom()) << "the new lane is below the fixture's";

    const auto xOfTick = [&] (int tick)
    {
        const auto view = viewTicksOf (app);
        return newLane.getX() + juce::roundToInt ((double) newLane.getWidth() * (tick - view.getStart()) / view.getLength());
    };
    const auto at = [] (int x, int y) { return "mousemove " + juce::String (x) + " " + juce::String (y); };

    // A range dragged across the new lane, then "Add note" from the menu inside it.
    const int newY = newLane.getCentreY();
    // At this zoom a pixel spans about 25 ticks and the range snaps to bars: its end
    // is aimed just before the bar line at 3840, since the pixel holding 3840 reads a
    // few ticks past it and the end would snap on to the next bar.
    ASSERT_TRUE (xdotool (at (xOfTick (2400), newY)));
    ASSERT_TRUE (xdotool ("mousedown 1"));
    ASSERT_TRUE (xdotool (at (xOfTick (3120), newY)));
    ASSERT_TRUE (xdotool (at (xOfTick (3800), newY)));
    settleApp (app);
    ASSERT_TRUE (xdotool ("mouseup 1"));
    settleApp (app);
    ASSERT_TRUE (xdotool (at (xOfTick (3120), newY) + " click 3"));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return countNotes (regularTracksOf().getChild (1)) > 0; }, 10000))
        << app.dialogLog();
    ASSERT_TRUE (app.dialogLog().contains ("Add note")) << app.dialogLog();

    regular = regularTracksOf();
    ASSERT_EQ (countNotes (regular.getChild (0)), 1);
    ASSERT_EQ (countNotes (regular.getChild (1)), 1) << regular.toXmlString();
    const auto newNote = regular.getChild (1).getChildWithName (IDs::contentSets).getChild (0).getChild (0);
    ASSERT_LT ((int) newNote[IDs::startTicks] + (int) newNote[IDs::durationTick], 5500)
        << "the lasso's press must fall right of the new note, not on it\n" << regular.toXmlString();

    // A lasso from empty space on the new lane, up and left over the fixture's note; the
    // pointer rests before the release so that the deferred lasso update runs.
    ASSERT_TRUE (xdotool (at (xOfTick (5500), newY)));
    ASSERT_TRUE (xdotool ("mousedown 1"));
    ASSERT_TRUE (xdotool (at (xOfTick (4000), newY - 5)));
    ASSERT_TRUE (xdotool (at (xOfTick (600), fixtureLane.getCentreY())));
    settleApp (app);
    ASSERT_TRUE (xdotool ("mouseup 1"));
    testing_support::runMessageLoopUntil ([&] { return app.send ("selection") == "ok 2"; }, 10000);

    ASSERT_EQ (app.send ("selection"), "ok 2") << "both notes lassoed; lanes " << fixtureLane.toString() << " / "
                                               << newLane.toString() << ", x of 600: " << xOfTick (600) << ", view "
                                               << app.send ("view");
    ASSERT_TRUE (xdotool ("key Delete"));
    testing_support::runMessageLoopUntil ([&] { return countNotes (regularTracksOf()) == 0; }, 10000);

    ASSERT_EQ (app.send ("save"), "ok");
    const auto saved = MainWindow::readProjectFile (file);
    ASSERT_TRUE (saved.isValid());
    const auto savedRegular = saved.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode);

    ASSERT_EQ (savedRegular.getNumChildren(), 2) << "both lanes stay";
    EXPECT_EQ (savedRegular.getChild (0)[IDs::name].toString(), "Cues");
    EXPECT_TRUE (savedRegular.getChild (1).hasType (IDs::noteTrackNode)) << "the new track is saved";
    EXPECT_EQ (countNotes (savedRegular), 0) << "both lassoed notes are deleted\n" << savedRegular.toXmlString();
}

// Editing with real X input on a project whose audio file is missing: the question
// about it answered "No" (the clip is marked and not asked about again), a note dragged
// one bar later, a key trigger held with a repeat and pressed again, Escape emptying
// the selection; the saved project reopens with all of it.
TEST_F (EndToEndWithXInput, MissingMediaDragsAndKeyTriggersFromRealInputSurviveAReopen)
{
    const auto file = savedNewProject ("Keys");
    ASSERT_TRUE (file.existsAsFile()) << "the program made and saved the project";
    const auto missing = home.getChildFile ("gone.wav");
    missing.deleteFile();

    // The fixture: a note lane with one note (960 to 1440) and the key trigger 35
    // (Ctrl+3), an audio lane whose clip points at a file that is not there, and key
    // triggers on while stopped, one note per press.
    {
        auto tree = MainWindow::readProjectFile (file);
        ASSERT_TRUE (tree.isValid());
        auto timeline = tree.getOrCreateChildWithName (IDs::timelineNode, nullptr);
        auto regular = emptiedRegularLanes (timeline);
        auto notes = laneWithItems (IDs::noteTrackNode, "Cues", { noteItem (960, 480) });
        juce::ValueTree inputs (IDs::inputTriggers);
        inputs.appendChild (juce::ValueTree (IDs::keyInputTrigger, { { IDs::keyTriggerNumber, 35 } }), nullptr);
        notes.appendChild (inputs, nullptr);
        regular.appendChild (notes, nullptr);
        regular.appendChild (laneWithItems (IDs::audioTrackNode, "Playback",
                                            { mediaItem (IDs::audioFileNode, juce::Uuid().toString(), 3840, 1.0, missing) }), nullptr);

        auto settings = tree.getOrCreateChildWithName (IDs::projectSettings, nullptr);
        auto triggers = settings.getOrCreateChildWithName (IDs::InputTriggerPreferences, nullptr);
        triggers.setProperty (IDs::offlineInputTriggerEnabled, true, nullptr);
        auto keys = triggers.getOrCreateChildWithName (IDs::InputTriggerPreferencesKeyboardOffline, nullptr);
        keys.setProperty (IDs::InputTriggerPreferesPhonicMode, 1, nullptr);
        keys.setProperty (IDs::InputTriggerPreferesPressMode, 0, nullptr); // a note of fixed length per press

        viewFromTickZero (timeline);
        ASSERT_TRUE (rewriteProjectFile (file, tree));
    }

    const auto notesOf = [] (const juce::ValueTree& project)
    {
        std::vector<int> starts;
        for (const auto& item : project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode)
                                    .getChild (0).getChildWithName (IDs::contentSets).getChild (0))
            starts.push_back ((int) item[IDs::startTicks]);
        std::sort (starts.begin(), starts.end());
        return starts;
    };
    const auto clipOf = [] (const juce::ValueTree& project)
    {
        return project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode)
                   .getChild (1).getChildWithName (IDs::contentSets).getChild (0).getChild (0);
    };

    {
        AppProcess app (home, { "No" }, file.getFullPathName(), onDisplay);
        ASSERT_TRUE (app.waitForProject());
        ASSERT_TRUE (waitForMappedWindow());
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&app] { return app.dialogLog().contains ("could not be opened"); },
                                                           20000))
            << "the missing file is asked about: " << app.dialogLog();
        settleApp (app);
        EXPECT_TRUE ((bool) clipOf (app.dump())[IDs::knownInvalid]) << "\"No\" marks the clip";

        const auto lane = boundsOf (app, "lane 0");
        ASSERT_FALSE (lane.isEmpty()) << app.send ("bounds lane 0");
        const auto xOfTick = [&] (int tick)
        {
            const auto view = viewTicksOf (app);
            return lane.getX() + juce::roundToInt ((double) lane.getWidth() * (tick - view.getStart()) / view.getLength());
        };
        const auto at = [] (int x, int y) { return "mousemove " + juce::String (x) + " " + juce::String (y); };

        // The note dragged by its middle 2880 ticks later; the drag snaps to the grid,
        // which shows bars at this zoom (one every 1920 ticks).
        const int y = lane.getY() + lane.getHeight() * 2 / 3;
        // Without a window manager the first click only gives the window the focus.
        ASSERT_TRUE (xdotool (at (xOfTick (7000), y) + " click 1"));
        settleApp (app);
        ASSERT_TRUE (xdotool (at (xOfTick (1200) - 2, y)));
        ASSERT_TRUE (xdotool (at (xOfTick (1200), y)));
        settleApp (app);
        ASSERT_TRUE (xdotool ("mousedown 1"));
        ASSERT_TRUE (xdotool (at (xOfTick (1800), y)));
        ASSERT_TRUE (xdotool (at (xOfTick (2600), y)));
        ASSERT_TRUE (xdotool (at (xOfTick (3500), y)));
        ASSERT_TRUE (xdotool (at (xOfTick (4080), y)));
        settleApp (app);
        ASSERT_TRUE (xdotool ("mouseup 1"));
        testing_support::runMessageLoopUntil ([&] { return notesOf (app.dump()) == std::vector<int> { 3840 }; }, 10000);
        ASSERT_EQ (notesOf (app.dump()), (std::vector<int> { 3840 })) << "the note moved onto bar 3";
        ASSERT_EQ (app.send ("selection"), "ok 1") << "the dragged note is selected";

        // The pointer leaves the note, and its hover view goes with the keyboard focus
        // it took at the press: the keys go on reaching the timeline.
        ASSERT_TRUE (xdotool (at (xOfTick (7000), y)));
        settleApp (app);

        // Ctrl+3 held (pressed again while down, as the auto-repeat does a few tens of
        // milliseconds later: both presses in one call, so that a loaded machine does
        // not space them further apart than a held key's repeats ever are), then
        // pressed anew: one note for the held key and one for the new press, both at
        // the playhead (tick 0, stopped).
        ASSERT_TRUE (xdotool ("keydown ctrl+3 keydown ctrl+3"));
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return notesOf (app.dump()).size() == 2u; }, 10000))
            << "the press plays a note";
        settleApp (app);
        ASSERT_TRUE (xdotool ("keyup ctrl+3"));
        settleApp (app);
        ASSERT_EQ (notesOf (app.dump()).size(), 2u) << "a held key plays once";
        ASSERT_TRUE (xdotool ("key ctrl+3"));
        testing_support::runMessageLoopUntil ([&] { return notesOf (app.dump()).size() == 3u; }, 10000);
        ASSERT_EQ (notesOf (app.dump()).size(), 3u) << "a new press plays again";

        ASSERT_TRUE (xdotool ("key Escape"));
        testing_support::runMessageLoopUntil ([&] { return app.send ("selection") == "ok 0"; }, 10000);
        EXPECT_EQ (app.send ("selection"), "ok 0") << "Escape empties the selection";

        ASSERT_EQ (app.send ("save"), "ok");
        ASSERT_TRUE (app.quit());
    }

    // Reopened: the edits are there and the marked clip is not asked about again.
    home.getChildFile ("dialogs.log").deleteFile();
    AppProcess reopened (home, {}, file.getFullPathName(), onDisplay);
    ASSERT_TRUE (reopened.waitForProject());
    // The question about missing media would come a second after the timeline was
    // built, before the start-up step (whose one-second delay starts later) has run.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return reopened.send ("started") == "ok 1"; }, 20000));
    settleApp (reopened);
    const auto project = reopened.dump();
    const auto starts = notesOf (project);
    ASSERT_EQ (starts.size(), 3u);
    EXPECT_EQ (starts.back(), 3840);
    EXPECT_TRUE ((bool) clipOf (project)[IDs::knownInvalid]);
    EXPECT_FALSE (reopened.dialogLog().contains ("could not be opened")) << reopened.dialogLog();
}

//==============================================================================
namespace
{
/** The clip's sample k: exact in 16 bits, repeating only every 8191 samples. */
float clipValue (int k)
{
    return (float) ((k * 7) % 8191 - 4095) / 32768.0f;
}

/** The program's output ports ("Quelvo Director:Mono n"), in order. */
juce::StringArray programOutputPorts (const juce::String& serverName)
{
    juce::StringArray ports;

    for (const auto& port : jackPorts (serverName))
        if (port.startsWith ("Quelvo Director:Mono "))
            ports.add (port);

    return ports;
}

/** True once every one of `ports` is connected to a port of jack_rec (client "jackrec"). */
bool recorderIsConnected (const juce::String& serverName, const juce::StringArray& ports)
{
    juce::StringArray connected;

    for (const auto& connection : jackConnections (serverName))
        if (connection.fromFirstOccurrenceOf (">", false, false).startsWith ("jackrec:"))
            connected.addIfNotAlreadyThere (connection.upToFirstOccurrenceOf (">", false, false));

    for (const auto& port : ports)
        if (! connected.contains (port))
            return false;

    return true;
}

/** Waits until the program has the project open on the JACK server's "system" device
    and its outputs are open: they open with the start-up step, a second after the
    project was built. */
void waitForStartOnJack (AppProcess& app)
{
    ASSERT_TRUE (app.waitForProject());
    ASSERT_EQ (readPosition (app).device, "system");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("started") == "ok 1"; }, 20000));
}

/** The two channels jack_rec wrote to `file`; false when it holds no readable audio. */
bool readRecording (const juce::File& file, juce::AudioBuffer<float>& recorded)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return false;

    recorded.setSize (2, (int) reader->lengthInSamples);
    reader->read (&recorded, 0, recorded.getNumSamples(), 0, true, true);
    return true;
}
} // namespace

// The real binary on a synchronous JACK server of its own plays a project with a WAV
// clip on "Mono 1" and a click lane on "Mono 2"; jack_rec records both outputs. The
// clip's samples appear exactly (at 32-bit float) on the first, and the clicks one
// beat (0.5 s at 120 bpm) apart to within a sample on the second.
//
// The server runs every cycle through every client before the next, so jack_rec
// gets each cycle the program computed, once, and writes it as one piece from the
// cycle's start: a cycle of the clip missing from the recording or held twice is one
// the program dropped or repeated. The check follows the recording cycle by cycle:
// every cycle while the clip plays must be the whole, exact cycle of the clip after
// the one before.
TEST_F (EndToEndOnSynchronousJack, AClipAndClicksReachTheRecordedOutputs)
{
    if (! juce::File ("/usr/bin/jack_rec").existsAsFile())
        FAIL() << "jack_rec is not installed (jackd2, scripts/install-deps.sh)";

    const auto file = projectFolder ("Sound").getChildFile ("Sound.qvp");

    {
        AppProcess app (home, { projectFolder ("Sound").getFullPathName() }, {}, environment());
        ASSERT_EQ (app.send ("new"), "ok");
        ASSERT_TRUE (app.waitForProject());
        ASSERT_TRUE (app.quit());
    }

    // A 6-second mono clip of distinct 16-bit values from 0 s (longer than the
    // recording, so that every click lies inside it), and a click lane.
    constexpr int clipLength = 6 * 48000;
    const auto wav = home.getChildFile ("clip.wav");
    {
        juce::WavAudioFormat format;
        auto stream = wav.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        juce::AudioBuffer<float> samples (1, clipLength);

        for (int i = 0; i < samples.getNumSamples(); ++i)
            samples.setSample (0, i, clipValue (i));

        writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    }

    auto project = MainWindow::readProjectFile (file);
    ASSERT_TRUE (project.isValid());
    auto regular = project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode);
    ASSERT_TRUE (regular.isValid());

    juce::ValueTree audio (IDs::audioTrackNode, { { IDs::name, "Clip" }, { IDs::audioOutput, "Mono 1" } });
    juce::ValueTree sets (IDs::contentSets);
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
    set.appendChild (juce::ValueTree (IDs::audioFileNode, { { IDs::startTicks, 0 }, { IDs::filePath, wav.getFullPathName() } }), nullptr);
    sets.appendChild (set, nullptr);
    audio.appendChild (sets, nullptr);
    regular.appendChild (audio, nullptr);
    regular.appendChild (juce::ValueTree (IDs::clickTrackNode, { { IDs::name, "Click" }, { IDs::audioOutput, "Mono 2" } }), nullptr);
    project.setProperty (IDs::mainClickEnabled, true, nullptr);
    ASSERT_TRUE (ProjectFile::write (project, file).wasOk());

    AppProcess app (home, {}, file.getFullPathName(), environment());
    ASSERT_NO_FATAL_FAILURE (waitForStartOnJack (app));

    const auto ports = programOutputPorts (server->name);
    ASSERT_GE (ports.size(), 2) << ports.joinIntoString (" ");

    constexpr int cycle = 512;

    // From 0.25 s (away from 0 and taken by the callback before the transport starts,
    // so that no late locate lands while the recording runs), recorded for 4 s.
    ASSERT_EQ (app.send ("stop"), "ok");
    ASSERT_EQ (app.send ("locate 0.25"), "ok");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (app).seconds == 0.25; }, 5000)) << "no locate";

    const auto recording = home.getChildFile ("recorded.wav");
    juce::ChildProcess recorder;
    // The port names hold spaces: the recorder gets its arguments as a list.
    ASSERT_TRUE (recorder.start (juce::StringArray { "env", "JACK_DEFAULT_SERVER=" + server->name, "jack_rec", "-f",
                                                     recording.getFullPathName(), "-d", "4", "-b", "32", "-B", "1048576",
                                                     ports[0], ports[1] }));

    // The transport starts once the recorder's ports take the program's outputs.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return recorderIsConnected (server->name, ports); }, 10000))
        << "the recorder did not connect";

    ASSERT_EQ (app.send ("play"), "ok");
    // jack_rec ends after 4 s of the server's frames; a synchronous server waits each
    // cycle for every client, which on a crowded two-core machine took over 15 s.
    ASSERT_TRUE (recorder.waitForProcessToFinish (60000)) << "jack_rec did not end after its 4 s";
    ASSERT_EQ (app.send ("stop"), "ok");

    juce::AudioBuffer<float> recorded;
    ASSERT_TRUE (readRecording (recording, recorded)) << "no recording";
    const int length = recorded.getNumSamples();

    // The clip: its sample 12000 is due first; the cycle that moves its player there
    // (and any while the read-ahead refills) is silent, so it is heard from the start
    // of a later cycle, a whole number of cycles on, and then cycle for cycle.
    const auto* clip = recorded.getReadPointer (0);
    int start = -1;

    for (int i = 0; i < length && start < 0; ++i)
        if (clip[i] != 0.0f)
            start = i;

    ASSERT_GE (start, 0) << "the clip was not heard";
    ASSERT_EQ (start % cycle, 0) << "the clip was first heard inside a cycle, at recorded sample " << start;

    int offset = -1;

    for (int k = 12000; k < 12000 + 4096 && offset < 0; ++k)
        if (clipValue (k) == clip[start])
            offset = k;

    ASSERT_TRUE (offset >= 0 && (offset - 12000) % cycle == 0) << "the clip started at sample " << offset;

    // The clip sample each recorded cycle begins with (-1: none), for the message.
    const auto clipSampleAt = [&] (int at)
    {
        for (int k = 0; k < clipLength; ++k)
            if (clipValue (k) == clip[at] && at + 1 < length && clipValue ((k + 1) % clipLength) == clip[at + 1])
                return k;

        return -1;
    };

    int cycles = 0;

    for (int at = start, expected = offset; at + cycle <= length && expected + cycle <= clipLength; at += cycle, expected += cycle, ++cycles)
        for (int j = 0; j < cycle; ++j)
            ASSERT_EQ (clip[at + j], clipValue (expected + j))
                << "the recorded cycle at sample " << at << " is not the clip's cycle from its sample " << expected
                << " (it begins with clip sample " << clipSampleAt (at) << ": a cycle missing, repeated or shifted)";

    ASSERT_GE (cycles, 48000 / cycle) << "cycles of the clip heard";

    // The clicks: onsets (silence, then sound) on the second channel, while the clip
    // plays, each one beat after the one before.
    const auto* clicks = recorded.getReadPointer (1);
    std::vector<int> onsets;

    for (int i = std::max (1, start); i < start + cycles * cycle; ++i)
    {
        if (clicks[i] == 0.0f || (! onsets.empty() && i - onsets.back() <= 12000))
            continue;

        bool silentBefore = true;

        for (int j = std::max (0, i - 200); j < i; ++j)
            silentBefore = silentBefore && clicks[j] == 0.0f;

        if (silentBefore)
            onsets.push_back (i);
    }

    juce::String all;

    for (auto onset : onsets)
        all << onset << " ";

    ASSERT_GE (onsets.size(), 3u) << "clicks: " << all;

    for (size_t i = 1; i < onsets.size(); ++i)
        EXPECT_LE (std::abs (onsets[i] - onsets[i - 1] - 24000), 1) << "clicks not one beat apart: " << all;

    ASSERT_TRUE (app.quit());
}

// "locate 9.9, play" on the real binary on JACK: a long clip under way from 0 s on
// "Mono 2" is heard from its sample at 9.9 s, and a clip starting at 10 s on "Mono 1"
// from its first sample 0.1 s (4800 samples, to within a block) later; both then sample
// for sample, with no silent block while the readers refill.
TEST_F (EndToEndOnJack, AfterALocateTheClipsAreHeardFromTheirDueSamplesWithoutAGap)
{
    const auto file = projectFolder ("Cue").getChildFile ("Cue.qvp");

    {
        AppProcess app (home, { projectFolder ("Cue").getFullPathName() }, {}, environment());
        ASSERT_EQ (app.send ("new"), "ok");
        ASSERT_TRUE (app.waitForProject());
        ASSERT_TRUE (app.quit());
    }

    const auto writeClip = [&] (const juce::String& name, int length)
    {
        const auto wav = home.getChildFile (name);
        juce::WavAudioFormat format;
        auto stream = wav.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, 1, 16, {}, 0));

        if (writer == nullptr)
            return juce::File();

        stream.release();
        juce::AudioBuffer<float> samples (1, length);

        for (int i = 0; i < length; ++i)
            samples.setSample (0, i, clipValue (i));

        writer->writeFromAudioSampleBuffer (samples, 0, length);
        return wav;
    };

    const auto bed = writeClip ("bed.wav", 12 * 48000);
    const auto cue = writeClip ("cue.wav", 2 * 48000);
    ASSERT_TRUE (bed.existsAsFile() && cue.existsAsFile());

    auto project = MainWindow::readProjectFile (file);
    ASSERT_TRUE (project.isValid());
    auto regular = project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode);
    ASSERT_TRUE (regular.isValid());

    // 120 bpm: 960 ticks a second.
    for (const auto& [name, output, clip, startTicks] : { std::tuple { "Cue", "Mono 1", cue, 9600 }, std::tuple { "Bed", "Mono 2", bed, 0 } })
    {
        juce::ValueTree audio (IDs::audioTrackNode, { { IDs::name, name }, { IDs::audioOutput, output } });
        juce::ValueTree sets (IDs::contentSets);
        juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
        set.appendChild (juce::ValueTree (IDs::audioFileNode, { { IDs::startTicks, startTicks }, { IDs::filePath, clip.getFullPathName() } }), nullptr);
        sets.appendChild (set, nullptr);
        audio.appendChild (sets, nullptr);
        regular.appendChild (audio, nullptr);
    }

    ASSERT_TRUE (ProjectFile::write (project, file).wasOk());

    AppProcess app (home, {}, file.getFullPathName(), environment());
    ASSERT_NO_FATAL_FAILURE (waitForStartOnJack (app));

    const auto ports = programOutputPorts (server->name);
    ASSERT_GE (ports.size(), 2) << ports.joinIntoString (" ");

    // One take, recorded again (up to five times) when the dummy server dropped a cycle.
    const auto take = [&] (int attempt) -> juce::String
    {
        if (app.send ("stop") != "ok" || app.send ("locate 0") != "ok")
            return "no stop";

        const auto recording = home.getChildFile ("cue" + juce::String (attempt) + ".wav");
        juce::ChildProcess recorder;

        if (! recorder.start (juce::StringArray { "env", "JACK_DEFAULT_SERVER=" + server->name, "jack_rec", "-f",
                                                 recording.getFullPathName(), "-d", "3", "-b", "32", "-B", "1048576",
                                                 ports[0], ports[1] }))
            return "no recorder";

        if (! testing_support::runMessageLoopUntil ([&] { return recorderIsConnected (server->name, ports); }, 10000))
            return "the recorder did not connect";

        if (app.send ("locate 9.9") != "ok"
            || ! testing_support::runMessageLoopUntil ([&] { return readPosition (app).seconds == 9.9; }, 5000)
            || app.send ("play") != "ok")
            return "no locate";

        recorder.waitForProcessToFinish (15000);
        app.send ("stop");

        juce::AudioBuffer<float> recorded;

        if (! readRecording (recording, recorded))
            return "no recording";

        const auto firstHeard = [&] (int channel)
        {
            const auto* samples = recorded.getReadPointer (channel);

            for (int i = 0; i < recorded.getNumSamples(); ++i)
                if (samples[i] != 0.0f)
                    return i;

            return -1;
        };

        const auto heardFrom = [&] (int channel, int from, int index, int count) -> juce::String
        {
            const auto* samples = recorded.getReadPointer (channel);

            for (int i = 0; i < count; ++i)
                if (from + i >= recorded.getNumSamples() || samples[from + i] != clipValue (index + i))
                    return "channel " + juce::String (channel) + " differs at " + juce::String (i);

            return {};
        };

        const auto bedStart = firstHeard (1);
        const auto cueStart = firstHeard (0);

        if (bedStart < 0 || cueStart < 0)
            return "not heard";

        if (const auto wrong = heardFrom (1, bedStart, (int) (9.9 * 48000), 24000); wrong.isNotEmpty())
            return "the bed: " + wrong;

        if (std::abs (cueStart - bedStart - 4800) > 512)
            return "the cue started " + juce::String (cueStart - bedStart) + " samples after the bed";

        return heardFrom (0, cueStart, 0, 48000);
    };

    juce::String problem = "not recorded";

    for (int attempt = 0; attempt < 5 && problem.isNotEmpty(); ++attempt)
        problem = take (attempt);

    EXPECT_EQ (problem, juce::String());
    ASSERT_TRUE (app.quit());
}

//==============================================================================
namespace
{
/** Runs a program and waits for it; true when it ran and exited with 0. */
bool runProgram (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    return process.start (arguments, 0) && process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
}
} // namespace

TEST_F (EndToEnd, OscFromOtherProgramsDrivesTheTransportAndIsLoggedWithItsSender)
{
    if (! juce::File ("/usr/bin/oscsend").existsAsFile())
        FAIL() << "oscsend is not installed (liblo-tools, scripts/install-deps.sh)";

    AppProcess app (home, { projectFolder ("Remote").getFullPathName() });
    ASSERT_EQ (app.send ("new"), "ok");
    ASSERT_TRUE (app.waitForProject());

    const int port = testing_support::reserveUdpPort();
    const auto state = [&app] { return juce::StringArray::fromTokens (app.send ("osc").substring (3), "|", {}); };
    const auto logLines = [&app]
    {
        const auto text = app.send ("osc-log");
        return text == "ok" ? juce::StringArray() : juce::StringArray::fromTokens (text.substring (3), "|", {});
    };
    const auto waitForLogSize = [&] (int size)
    {
        return testing_support::runMessageLoopUntil ([&] { return logLines().size() >= size; }, 10000);
    };
    const auto oscsend = [port] (const juce::StringArray& words)
    {
        juce::StringArray arguments { "oscsend", "127.0.0.1", juce::String (port) };
        arguments.addArray (words);
        return runProgram (arguments);
    };

    // Off until switched on. A new project gets the input prefix "/quelvo" from the
    // OSC preferences page; these messages carry none.
    ASSERT_EQ (app.send ("set-osc oscIp 127.0.0.1\nset-osc oscPort " + juce::String (port) + "\nset-osc oscPrefix "),
               "ok\nok\nok");
    // "osc" runs behind the input's update that the settings set off.
    EXPECT_EQ (state()[0], "-1");
    ASSERT_EQ (app.send ("set-osc oscEnabled 1"), "ok");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return state()[0] == juce::String (port); }, 10000));

    ASSERT_TRUE (oscsend ({ "/play" }));
    ASSERT_TRUE (waitForLogSize (1));
    EXPECT_EQ (state()[1], "0");

    ASSERT_TRUE (oscsend ({ "/PAUSE" }));
    ASSERT_TRUE (oscsend ({ "/rewind", "i", "100000" }));
    ASSERT_TRUE (oscsend ({ "/forward", "f", "2.5" }));
    ASSERT_TRUE (waitForLogSize (4));
    EXPECT_EQ (state()[1], "1");
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return state()[2] == "2.500000"; }, 10000)) << state()[2];

    // One set and no regions: nothing to go to, the played and viewed set stay.
    ASSERT_TRUE (oscsend ({ "/region/next/play" }));
    ASSERT_TRUE (oscsend ({ "/set/next" }));
    ASSERT_TRUE (waitForLogSize (6));
    EXPECT_EQ (state()[1], "1");
    EXPECT_EQ (state()[3], "0");
    EXPECT_EQ (state()[4], "0");

    // With a prefix only prefixed addresses act.
    ASSERT_EQ (app.send ("set-osc oscPrefix show"), "ok");
    ASSERT_TRUE (oscsend ({ "/show/play" }));
    ASSERT_TRUE (oscsend ({ "/stop" }));
    ASSERT_TRUE (waitForLogSize (8));
    EXPECT_EQ (state()[1], "0");

    // A bundle, a truncated datagram and bad type tags change nothing and are not logged.
    const juce::String python =
        "import socket, struct\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "stop = b'/show/stop\\0\\0\\0' + b',\\0\\0\\0'\n"
        "s.sendto(b'#bundle\\0' + struct.pack('>Q', 1) + struct.pack('>i', len(stop)) + stop, ('127.0.0.1', " + juce::String (port) + "))\n"
        "s.sendto(b'/show/deck\\0\\0' + b',i\\0\\0', ('127.0.0.1', " + juce::String (port) + "))\n"
        "s.sendto(b'/show/stop\\0\\0\\0' + b',q\\0\\0', ('127.0.0.1', " + juce::String (port) + "))\n";
    ASSERT_TRUE (runProgram ({ "python3", "-c", python }));
    ASSERT_TRUE (oscsend ({ "/show/back" }));
    // "/show/back" went last to the one socket the input reads in order: logged, it
    // shows that everything sent before it was read too.
    ASSERT_TRUE (waitForLogSize (9));
    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 9) << lines.joinIntoString ("\n");
    EXPECT_EQ (state()[1], "0") << "the bundled stop was ignored";

    const char* expected[] = { "/play 1", "/PAUSE 1", "/rewind 1", "/forward 1", "/region/next/play 0", "/set/next 0",
                               "/show/play 1", "/stop 0", "/show/back 1" };
    for (int n = 0; n < 9; ++n)
    {
        const auto fields = juce::StringArray::fromTokens (lines[n], " ", {});
        ASSERT_EQ (fields.size(), 4) << lines[n];
        EXPECT_EQ (fields[0] + " " + fields[1], juce::String (expected[n]));
        EXPECT_EQ (fields[2], "127.0.0.1");
        EXPECT_GT (fields[3].getIntValue(), 0);
    }

    // A port another program holds is reported, and input stays unbound.
    juce::DatagramSocket holder;
    ASSERT_TRUE (holder.bindToPort (0, "127.0.0.1"));
    ASSERT_EQ (app.send ("set-osc oscPort " + juce::String (holder.getBoundPort())), "ok");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.dialogLog().contains ("OSC input could not listen"); }, 10000));
    EXPECT_TRUE (app.dialogLog().contains ("127.0.0.1, port " + juce::String (holder.getBoundPort())));
    EXPECT_EQ (state()[0], "-1");
}

TEST_F (EndToEnd, TheUpdateCheckAnsweredDontCheckAsksNobodyAtTheNextStart)
{
    LocalUpdateServer server (home.getChildFile ("update-server"));
    ASSERT_TRUE (server.isRunning()) << server.whyNotRunning();
    server.setReply ("1.6.0\n");

    const auto preferences = home.getChildFile (".config/Quelvo/Prefs.zors");
    ASSERT_TRUE (preferences.getParentDirectory().createDirectory());
    juce::XmlElement settings ("Settings");
    settings.setAttribute ("updateCheckUrl", server.address());
    ASSERT_TRUE (preferences.replaceWithText (settings.toString()));

    {
        AppProcess app (home, { "Don't check for updates anymore" });
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return preferences.loadFileAsString().contains ("checkVersion=\"0\""); }, 20000))
            << app.dialogLog();
        EXPECT_TRUE (app.dialogLog().contains ("New version available\tVersion 1.6.0 is available now at quelvo.example."));
        ASSERT_EQ (server.requests().size(), 1u);
        EXPECT_EQ (server.requests()[0].body.toString(), "version_check=1.5.1");
        ASSERT_TRUE (app.quit());
    }

    AppProcess app (home, {});
    juce::String shown;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { shown = app.send ("selector", 5000); return shown.startsWith ("ok") || shown == "error nothing selected"; }, 20000))
        << shown;
    // The start screen decides about the check as it is built; once the program has
    // ended, no request can come any more.
    ASSERT_TRUE (app.quit());
    EXPECT_EQ (server.requests().size(), 1u);
    EXPECT_EQ (app.dialogLog().indexOf ("New version available"), app.dialogLog().lastIndexOf ("New version available"))
        << "the log of both runs holds the first run's dialog only";
}

TEST_F (EndToEnd, AnUpdateEndpointThatNeverAnswersHoldsNeitherTheStartScreenNorTheQuit)
{
    LocalUpdateServer server (home.getChildFile ("update-server"));
    ASSERT_TRUE (server.isRunning()) << server.whyNotRunning();
    server.setReply ("<silent>");

    const auto preferences = home.getChildFile (".config/Quelvo/Prefs.zors");
    ASSERT_TRUE (preferences.getParentDirectory().createDirectory());
    juce::XmlElement settings ("Settings");
    settings.setAttribute ("updateCheckUrl", server.address());
    ASSERT_TRUE (preferences.replaceWithText (settings.toString()));

    AppProcess app (home, {});
    ASSERT_TRUE (server.waitForRequests (1, 20000));
    const auto shown = app.send ("selector", 5000);
    EXPECT_TRUE (shown.startsWith ("ok") || shown == "error nothing selected") << shown;

    const auto quitting = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (app.quit());
    EXPECT_LT (juce::Time::getMillisecondCounter() - quitting, 5000u);
}
