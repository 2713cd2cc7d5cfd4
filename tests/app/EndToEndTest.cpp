// Drives the real program: a private HOME, a dialog script and the test-only
// control folder (QUELVO_TEST_CONTROL), under the current DISPLAY.

#include "JackTestServer.h"
#include "app/MainWindow.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
class AppProcess
{
public:
    /** `environment`: more variables for the program, "NAME=value" each. */
    AppProcess (const juce::File& homeToUse, const juce::StringArray& dialogAnswers, const juce::String& document = {},
                const juce::StringArray& environment = {})
        : home (homeToUse), control (home.getChildFile ("control"))
    {
        control.deleteRecursively(); // results of an earlier run would answer this one's commands
        control.createDirectory();
        const auto script = home.getChildFile ("dialogs.txt");
        script.replaceWithText (dialogAnswers.joinIntoString ("\n") + "\n");

        const std::string binary = QUELVO_APP_BINARY;
        const std::string argument = document.toStdString();
        const std::string homePath = home.getFullPathName().toStdString();
        const std::string controlPath = control.getFullPathName().toStdString();
        const std::string scriptPath = script.getFullPathName().toStdString();
        const std::string logPath = home.getChildFile ("dialogs.log").getFullPathName().toStdString();
        std::vector<std::string> extraVariables;
        for (const auto& variable : environment)
            extraVariables.push_back (variable.toStdString());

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
            for (const auto& variable : extraVariables)
                ::putenv (const_cast<char*> (variable.c_str()));

            if (argument.empty())
                ::execl (binary.c_str(), binary.c_str(), (char*) nullptr);
            else
                ::execl (binary.c_str(), binary.c_str(), argument.c_str(), (char*) nullptr);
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

    /** Polls "state" until a project is open and initialised. */
    bool waitForProject (int timeoutMs = 20000)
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
            GTEST_SKIP() << "needs a DISPLAY";
        home = testing_support::freshFolder ("e2e");
    }

    juce::File projectFolder (const juce::String& name) const
    {
        return home.getChildFile ("Documents/Quelvo/Projects").getChildFile (name);
    }

    juce::File home;
};

/** Ignores what a load legitimately changes: nothing, today; kept as one place to say so. */
bool sameProject (const juce::ValueTree& a, const juce::ValueTree& b)
{
    return a.isValid() && a.isEquivalentTo (b);
}
} // namespace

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

        app.post ("save-loop 100000");
        juce::Thread::sleep (300 + random.nextInt (900));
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
namespace
{
/** The fields of a "position" answer. */
struct Position
{
    double seconds = -1.0;
    juce::int64 frames = -1;
    double sampleRate = 0.0;
    juce::String device;
};

Position readPosition (AppProcess& app)
{
    const auto answer = app.send ("position");
    const auto fields = juce::StringArray::fromTokens (answer.fromFirstOccurrenceOf ("ok ", false, false), "|", {});
    if (! answer.startsWith ("ok ") || fields.size() != 4)
    {
        ADD_FAILURE() << "position: " << answer;
        return {};
    }
    return { fields[0].getDoubleValue(), fields[1].getLargeIntValue(), fields[2].getDoubleValue(), fields[3] };
}

class EndToEndOnJack : public EndToEnd
{
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        if (IsSkipped())
            return;
        if (! testing_support::JackTestServer::findJackd().existsAsFile())
            GTEST_SKIP() << "jackd is not installed";

        server = std::make_unique<testing_support::JackTestServer>();
        ASSERT_TRUE (server->start()) << server->error;

        // The saved device set-up names the server's own ports.
        const auto deviceFile = home.getChildFile (".config/Quelvo/audioConfig.zorc");
        ASSERT_TRUE (deviceFile.getParentDirectory().createDirectory());
        ASSERT_TRUE (deviceFile.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                 "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                                                 "audioInputDeviceName=\"system\" audioDeviceRate=\"48000.0\" "
                                                 "audioDeviceBufferSize=\"512\"/>\n"));
    }

    juce::StringArray environment() const { return { "JACK_DEFAULT_SERVER=" + server->name }; }

    std::unique_ptr<testing_support::JackTestServer> server;
};
} // namespace

TEST_F (EndToEndOnJack, ThePositionMovesByTheFramesPlayedFromALocateAndStaysWhenStopped)
{
    AppProcess app (home, { projectFolder ("Tour").getFullPathName() }, {}, environment());
    ASSERT_EQ (app.send ("new"), "ok");
    ASSERT_TRUE (app.waitForProject());

    const auto opened = readPosition (app);
    ASSERT_EQ (opened.device, "system") << "the saved JACK set-up opened";
    ASSERT_EQ (opened.sampleRate, 48000.0);

    EXPECT_EQ (app.send ("locate -1\nlocate soon"), "error bad position\nerror bad position");
    ASSERT_EQ (app.send ("locate 12.5"), "ok");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (app).seconds == 12.5; }, 5000))
        << "a stopped transport takes the locate with its next block";
    EXPECT_EQ (readPosition (app).frames, 0);

    ASSERT_EQ (app.send ("play"), "ok");
    juce::Thread::sleep (600);
    ASSERT_EQ (app.send ("stop"), "ok");
    juce::Thread::sleep (100); // the block running at the stop ends

    const auto stopped = readPosition (app);
    EXPECT_GE (stopped.frames, 512 * 10) << "about 28800 frames in 600 ms";
    EXPECT_EQ (stopped.frames % 512, 0) << "whole blocks of the server";
    EXPECT_NEAR (stopped.seconds, 12.5 + (double) stopped.frames / 48000.0, 0.5 / 48000.0) << "to the sample";

    juce::Thread::sleep (300);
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
        AppProcess app (home, { projectFolder ("Halted").getFullPathName() }, {}, environment());
        ASSERT_EQ (app.send ("state"), "error no project") << "the program is up and answering";
        const auto start = juce::Time::getMillisecondCounter();
        ASSERT_EQ (app.send ("new"), "ok");
        ASSERT_TRUE (app.waitForProject());
        const auto elapsed = juce::Time::getMillisecondCounter() - start;

        EXPECT_LT (elapsed, (juce::uint32) (JackServerProbe::defaultTimeoutMs + 5000))
            << "the probe gives up at its limit; without it the device scan waits for ever";
        EXPECT_EQ (readPosition (app).device, "none") << "JACK left out: no device open";
        ASSERT_TRUE (app.quit()) << "with no JACK client there is nothing to wait for at quit";
    }

    server->resume();

    AppProcess app (home, {}, file.getFullPathName(), environment());
    ASSERT_TRUE (app.waitForProject());
    EXPECT_EQ (readPosition (app).device, "system") << "the resumed server is offered and its device opens";
    ASSERT_TRUE (app.quit());
}

//==============================================================================
namespace
{
/** The clip's sample k: exact in 16 bits, repeating only every 8191 samples. */
float clipValue (int k)
{
    return (float) ((k * 7) % 8191 - 4095) / 32768.0f;
}

/** The ports of the program's JACK client whose names hold "out", in order. */
juce::StringArray programOutputPorts (const juce::String& serverName)
{
    juce::ChildProcess lsp;
    const auto command = "env JACK_DEFAULT_SERVER=" + serverName + " jack_lsp";
    juce::StringArray ports;

    if (! lsp.start (command))
        return ports;

    for (const auto& port : juce::StringArray::fromLines (lsp.readAllProcessOutput()))
        if (! port.startsWith ("system:") && port.containsIgnoreCase ("out"))
            ports.add (port.trim());

    return ports;
}
} // namespace

// The real binary on a JACK server of its own plays a project with a WAV clip on
// "Mono 1" and a click lane on "Mono 2"; jack_rec records both outputs. The clip's
// samples appear exactly (at 32-bit float) on the first, and the clicks one beat
// (0.5 s at 120 bpm) apart to within a sample on the second.
TEST_F (EndToEndOnJack, AClipAndClicksReachTheRecordedOutputs)
{
    if (! juce::File ("/usr/bin/jack_rec").existsAsFile())
        GTEST_SKIP() << "jack_rec is not installed";

    const auto file = projectFolder ("Sound").getChildFile ("Sound.qvp");

    {
        AppProcess app (home, { projectFolder ("Sound").getFullPathName() }, {}, environment());
        ASSERT_EQ (app.send ("new"), "ok");
        ASSERT_TRUE (app.waitForProject());
        ASSERT_TRUE (app.quit());
    }

    // A 3-second mono clip of distinct 16-bit values from 0 s, and a click lane.
    const auto wav = home.getChildFile ("clip.wav");
    {
        juce::WavAudioFormat format;
        auto stream = wav.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        juce::AudioBuffer<float> samples (1, 3 * 48000);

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
    ASSERT_TRUE (app.waitForProject());
    ASSERT_EQ (readPosition (app).device, "system");
    juce::Thread::sleep (1500); // the clip loads and the outputs open a second after start-up

    const auto ports = programOutputPorts (server->name);
    ASSERT_GE (ports.size(), 2) << ports.joinIntoString (" ");

    // One take: from 0.25 s (away from 0 and taken by the callback before the transport
    // starts, so that no late locate lands while the recording runs), recorded for 4 s.
    // Returns what was wrong, empty when everything held. The dummy server without
    // real-time scheduling drops a cycle now and then on a loaded machine, which the
    // recording shows as a gap: such a take is recorded again, up to three times.
    const auto take = [&] (int attempt) -> juce::String
    {
        if (app.send ("stop") != "ok" || app.send ("locate 0.25") != "ok"
            || ! testing_support::runMessageLoopUntil ([&] { return readPosition (app).seconds == 0.25; }, 5000))
            return "no locate";

        const auto recording = home.getChildFile ("recorded" + juce::String (attempt) + ".wav");
        juce::ChildProcess recorder;

        if (! recorder.start ("env JACK_DEFAULT_SERVER=" + server->name + " jack_rec -f " + recording.getFullPathName()
                              + " -d 4 -b 32 -B 1048576 " + ports[0] + " " + ports[1]))
            return "no recorder";

        juce::Thread::sleep (500);
        app.send ("play");
        recorder.waitForProcessToFinish (15000);
        app.send ("stop");

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (recording));

        if (reader == nullptr)
            return "no recording";

        juce::AudioBuffer<float> recorded (2, (int) reader->lengthInSamples);
        reader->read (&recorded, 0, recorded.getNumSamples(), 0, true, true);

        // The clip: its sample 12000 is due first; the block that moves its player there
        // (and any while the read-ahead refills) is silent, so it is heard from a whole
        // number of blocks later, and then sample for sample.
        const auto* clip = recorded.getReadPointer (0);
        int start = -1;

        for (int i = 0; i < recorded.getNumSamples() && start < 0; ++i)
            if (clip[i] != 0.0f)
                start = i;

        if (start < 0)
            return "the clip was not heard";

        int offset = -1;

        for (int k = 12000; k < 12000 + 4096 && offset < 0; ++k)
            if (clipValue (k) == clip[start])
                offset = k;

        if (offset < 0 || (offset - 12000) % 512 != 0)
            return "the clip started at sample " + juce::String (offset);

        for (int i = 0; i < 48000 && start + i < recorded.getNumSamples(); ++i)
            if (clip[start + i] != clipValue (offset + i))
                return "clip sample " + juce::String (i) + " differs";

        // The clicks: onsets (silence, then sound) on the second channel, one beat apart.
        const auto* clicks = recorded.getReadPointer (1);
        std::vector<int> onsets;

        for (int i = 1; i < recorded.getNumSamples(); ++i)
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

        if (onsets.size() < 3)
            return "clicks: " + all;

        for (size_t i = 1; i < onsets.size(); ++i)
            if (std::abs (onsets[i] - onsets[i - 1] - 24000) > 1)
                return "clicks not one beat apart: " + all;

        return {};
    };

    juce::String problem = "not recorded";

    for (int attempt = 0; attempt < 3 && problem.isNotEmpty(); ++attempt)
        problem = take (attempt);

    EXPECT_EQ (problem, juce::String());
    ASSERT_TRUE (app.quit());
}
