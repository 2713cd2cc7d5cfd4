#include "app/AudioDeviceFile.h"
#include "jack/JackMessages.h"
#include "jack/JackServerProbe.h"
#include "model/UserFolders.h"
#include "jack/JackTestServer.h"
#include "preferences/AudioSetup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
void writeDeviceFile (const juce::String& text)
{
    UserFolders::createAll();
    ASSERT_TRUE (AudioDeviceFile::getFile().replaceWithText (text));
}
/** strace attached to this whole process, holding every new thread's accept() for 3 s:
    a JACK client's thread then answers the server's first notification later than
    the server waits (2 s), so the server turns the client away, as it does a client
    whose thread a busy machine does not run in time. */
class AcceptHeldBack
{
public:
    ~AcceptHeldBack() { detach(); }

    /** True once the calling thread is traced. */
    bool attach()
    {
        // Where Yama limits tracing to a process's own descendants, this process lets
        // any of its user trace it: strace attaches from a child.
        ::prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        const auto self = std::to_string (::getpid());
        const char* arguments[] = { "strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=accept,accept4:delay_enter=3000000",
                                    "-p", self.c_str(), nullptr };
        if (posix_spawnp (&pid, "strace", nullptr, nullptr, const_cast<char* const*> (arguments), environ) != 0)
        {
            pid = -1;
            return false;
        }

        const auto status = juce::File ("/proc/self/task/" + juce::String ((int) ::syscall (SYS_gettid)) + "/status");
        const auto begin = juce::Time::getMillisecondCounter();
        while (juce::Time::getMillisecondCounter() - begin < 30000)
        {
            const auto tracer = status.loadFileAsString().fromFirstOccurrenceOf ("TracerPid:", false, false).trim().getIntValue();
            if (tracer == pid)
                return true;
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
                break;
            juce::Thread::sleep (10);
        }
        return false;
    }

    /** Ends strace, which first lets every thread go. */
    void detach()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        ::waitpid (pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
};

/** Keeps what is logged; on the line that says the server is asked again, runs `onRetry`. */
struct RetryWatchingLogger : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        lines.add (message);
        if (message.contains ("so it is asked again") && onRetry)
            onRetry();
    }

    juce::StringArray lines;
    std::function<void()> onRetry;
};
} // namespace

TEST (AudioDeviceFile, LivesBesideThePreferences)
{
    EXPECT_EQ (AudioDeviceFile::getFile(), UserFolders::applicationData().getChildFile ("audioConfig.zorc"));
}

TEST (AudioDeviceFile, WithoutExplicitSettingsTheFileIsNeverWritten)
{
    const char* contents[] = { nullptr, "", "not xml <<", "<OTHERSETUP deviceType=\"ALSA\"/>" };

    for (const auto* content : contents)
    {
        SCOPED_TRACE (content == nullptr ? "no file" : content);
        AudioDeviceFile::getFile().deleteFile();
        if (content != nullptr)
            writeDeviceFile (content);

        const auto before = AudioDeviceFile::getFile().existsAsFile() ? AudioDeviceFile::getFile().loadFileAsString() : juce::String();

        {
            juce::AudioDeviceManager manager;
            AudioDeviceFile::setUpAudioDevice (manager, true); // no device here: must just return
            EXPECT_EQ (manager.createStateXml(), nullptr);
            EXPECT_TRUE (AudioDeviceFile::write (manager));
            manager.closeAudioDevice();
        }

        if (content == nullptr)
            EXPECT_FALSE (AudioDeviceFile::getFile().exists());
        else
            EXPECT_EQ (AudioDeviceFile::getFile().loadFileAsString(), before);
    }
}

TEST (AudioDeviceFile, ASavedSetUpIsWrittenBackAsADeviceSetupElement)
{
    writeDeviceFile ("<?xml version=\"1.0\"?>\n<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Gone device\" "
                     "audioDeviceRate=\"48000.0\"/>");

    juce::AudioDeviceManager manager;
    AudioDeviceFile::setUpAudioDevice (manager, true);
    ASSERT_NE (manager.createStateXml(), nullptr) << "a set-up read from the file counts as explicit";

    AudioDeviceFile::getFile().deleteFile();
    EXPECT_TRUE (AudioDeviceFile::write (manager));
    manager.closeAudioDevice();

    const auto written = juce::parseXML (AudioDeviceFile::getFile());
    ASSERT_NE (written, nullptr);
    EXPECT_TRUE (written->hasTagName ("DEVICESETUP"));
    EXPECT_TRUE (AudioDeviceFile::getFile().loadFileAsString().startsWith ("<?xml"));
}

TEST (AudioDeviceFileOnJack, AClientTheServerTurnsAwayIsAskedAgainAndAfterThreeRefusalsTheLineSaysWhy)
{
    if (! testing_support::JackTestServer::findJackd().existsAsFile())
        FAIL() << "jackd is not installed (jackd2, scripts/install-deps.sh)";

    testing_support::JackTestServer server;
    ASSERT_TRUE (server.start()) << server.error;
    const auto previousServer = juce::SystemStats::getEnvironmentVariable ("JACK_DEFAULT_SERVER", {});
    ::setenv ("JACK_DEFAULT_SERVER", server.name.toRawUTF8(), 1);
    writeDeviceFile ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                     "audioInputDeviceName=\"system\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"512\"/>\n");

    JackMessages::routeToLog();
    RetryWatchingLogger logger;
    juce::Logger::setCurrentLogger (&logger);
    const auto countOf = [&logger] (const juce::String& part)
    {
        int count = 0;
        for (const auto& line : logger.lines)
            count += line.contains (part) ? 1 : 0;
        return count;
    };

    {
        // Every client turned away: three attempts, then no device and the line says why.
        AcceptHeldBack heldBack;
        ASSERT_TRUE (heldBack.attach()) << "strace is needed (scripts/install-deps.sh)";
        const auto refusedBefore = JackServerProbe::refusedClients();
        juce::AudioDeviceManager manager;
        JackServerProbe::addDeviceTypes (manager, true);
        AudioDeviceFile::setUpAudioDevice (manager, true);

        EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (JackServerProbe::refusedClients() - refusedBefore, 3);
        EXPECT_EQ (countOf ("JACK: Cannot open Quelvo Director scan client"), 3);
        EXPECT_EQ (countOf ("so it is asked again"), 2) << logger.lines.joinIntoString ("\n");
        EXPECT_EQ (countOf (JackMessages::noServerMessage), 0) << "the server runs: it turned the client away";

        // The page, opened while the server still turns the program away.
        AudioSetup page (manager);
        page.setSize (500, 400);
        heldBack.detach();
        EXPECT_TRUE (page.noDeviceLine.getText().contains ("the JACK server turned the program's client away")) << page.noDeviceLine.getText();
        EXPECT_FALSE (page.noDeviceLine.getText().contains ("no JACK server is running")) << page.noDeviceLine.getText();
    }

    {
        // One client turned away, then the server takes the next: the saved device opens.
        AcceptHeldBack heldBack;
        ASSERT_TRUE (heldBack.attach());
        logger.onRetry = [&heldBack] { heldBack.detach(); };
        const auto refusedBefore = JackServerProbe::refusedClients();
        juce::AudioDeviceManager manager;
        JackServerProbe::addDeviceTypes (manager, true);
        AudioDeviceFile::setUpAudioDevice (manager, true);
        logger.onRetry = nullptr;

        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (manager.getCurrentAudioDevice()->getTypeName(), "JACK");
        EXPECT_EQ (manager.getCurrentAudioDevice()->getName(), "system");
        EXPECT_GE (JackServerProbe::refusedClients() - refusedBefore, 1);
        manager.closeAudioDevice();
    }

    juce::Logger::setCurrentLogger (nullptr);
    ::setenv ("JACK_DEFAULT_SERVER", previousServer.toRawUTF8(), 1);
    AudioDeviceFile::getFile().deleteFile();
}
