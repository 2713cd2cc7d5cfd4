// A main and a backup as two real programs on one machine, each on a JACK dummy server
// of its own and with a home and control folder of its own, linked over TCP on
// 127.0.0.1 (the main's port one the system picks); the cue lists they play and a
// receiver that stamps what reaches it. Shared by the end-to-end cases and the
// benchmarks of the link.

#pragma once

#include "EndToEndSupport.h"
#include "app/MainWindow.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "support/OscTestReceiver.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e
{
/** The "osc" answer's fields: bound port, transport state, play-head, played set, viewed set. */
inline juce::StringArray transportOf (AppProcess& app)
{
    return juce::StringArray::fromTokens (app.send ("osc").fromFirstOccurrenceOf ("ok ", false, false), "|", {});
}

/** The "link" answer's fields: role, linked to the main, backups, listening port,
    applied mark, main silent, OSC held. */
inline juce::StringArray linkOf (AppProcess& app)
{
    return juce::StringArray::fromTokens (app.send ("link").fromFirstOccurrenceOf ("ok ", false, false), "|", {});
}

/** The link's lines in the program's trigger log, oldest first: the link logs them as
    input without a sender, which "osc-log" answers as "<line> 1 0.0.0.0 0". */
inline juce::StringArray linkLogOf (AppProcess& app)
{
    juce::StringArray lines;
    for (const auto& entry : juce::StringArray::fromTokens (app.send ("osc-log").fromFirstOccurrenceOf ("ok ", false, false), "|", {}))
        if (entry.endsWith (" 0.0.0.0 0"))
            lines.add (entry.dropLastCharacters (10).upToLastOccurrenceOf (" ", false, false));
    return lines;
}

/** Makes the project's one OSC output send to `oscPort` on `host`. */
inline void setOnlyOscOutput (juce::ValueTree& project, int oscPort, const juce::String& host = "127.0.0.1")
{
    auto outputs = project.getOrCreateChildWithName (IDs::settingsNode, nullptr)
                       .getOrCreateChildWithName (IDs::oscSettings, nullptr)
                       .getOrCreateChildWithName (IDs::oscOutputs, nullptr);
    outputs.removeAllChildren (nullptr);
    outputs.appendChild (juce::ValueTree (IDs::oscOutput, { { IDs::oscOutputIndex, 3 }, { IDs::oscIp, host },
                                                            { IDs::oscPort, oscPort }, { IDs::oscPrefix, "" },
                                                            { IDs::oscOutputId, 31 }, { IDs::oscOutputBlocked, 0 } }),
                         nullptr);
}

/** A cue list: `count` cues "/cue/1".."/cue/N", `intervalSeconds` apart from
    `firstSeconds`, with a pause of `pauseSeconds` more before cue `pauseBefore` (0: none). */
struct CueList
{
    int count = 40;
    double firstSeconds = 1.0;
    double intervalSeconds = 0.25;
    int pauseBefore = 0;
    double pauseSeconds = 0.0;

    double startOf (int cue) const
    {
        return firstSeconds + (cue - 1) * intervalSeconds + (pauseBefore > 0 && cue >= pauseBefore ? pauseSeconds : 0.0);
    }

    juce::StringArray addresses() const
    {
        juce::StringArray all;
        for (int cue = 1; cue <= count; ++cue)
            all.add ("/cue/" + juce::String (cue));
        return all;
    }
};

/** Writes the saved project `file` with one OSC output to `oscPort` on `oscHost` and a
    note lane playing `cues`, each note sending its "/cue/N" at its start. */
inline bool writeCueFixture (const juce::File& file, int oscPort, const CueList& cues = {}, const juce::String& oscHost = "127.0.0.1")
{
    auto project = MainWindow::readProjectFile (file);
    if (! project.isValid())
        return false;

    setOnlyOscOutput (project, oscPort, oscHost);

    juce::ValueTree lane (IDs::noteTrackNode, { { IDs::name, "Cues" } });
    juce::ValueTree sets (IDs::contentSets);
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });

    // At 120 bpm: 960 ticks a second.
    for (int cue = 1; cue <= cues.count; ++cue)
    {
        const auto start = (int) std::lround (cues.startOf (cue) * 960.0);
        juce::ValueTree item (IDs::noteNode, { { IDs::startTicks, start }, { IDs::durationTick, 48 } });
        juce::ValueTree triggers (IDs::triggersNode);
        triggers.appendChild (juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, 2 }, { IDs::triggerMoment, 1 },
                                                                     { IDs::oscMessage, "/cue/" + juce::String (cue) },
                                                                     { IDs::oscOutputIndex, 3 }, { IDs::oscOutputId, 31 } }),
                              nullptr);
        item.appendChild (triggers, nullptr);
        set.appendChild (item, nullptr);
    }

    sets.appendChild (set, nullptr);
    lane.appendChild (sets, nullptr);
    project.getChildWithName (IDs::timelineNode).getOrCreateChildWithName (IDs::regularTracksNode, nullptr).appendChild (lane, nullptr);
    return ProjectFile::write (project, file).wasOk();
}

/** Every OSC message that reaches a port on 127.0.0.1 (or `address`), with its
    arrival on the high-resolution counter (the monotonic clock), read on a thread of
    its own. */
class StampedOscReceiver
{
public:
    explicit StampedOscReceiver (const juce::String& address = "127.0.0.1")
        : socket (address),
          reader ([this]
          {
              while (! stop.load())
                  if (auto message = socket.receive (50))
                  {
                      const auto arrivalMs = juce::Time::getMillisecondCounterHiRes();
                      const std::lock_guard<std::mutex> guard (lock);
                      arrivals.push_back ({ message->address, arrivalMs });
                  }
          })
    {
    }

    ~StampedOscReceiver()
    {
        stop.store (true);
        reader.join();
    }

    int getPort() const { return socket.getPort(); }

    struct Arrival
    {
        juce::String address;
        double ms = 0.0;
    };

    std::vector<Arrival> snapshot() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return arrivals;
    }

    juce::StringArray addresses() const
    {
        juce::StringArray all;
        for (const auto& a : snapshot())
            all.add (a.address);
        return all;
    }

    bool hasReceived (const juce::String& address) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return std::any_of (arrivals.begin(), arrivals.end(), [&] (const auto& a) { return a.address == address; });
    }

private:
    OscTestReceiver socket;
    std::atomic<bool> stop { false };
    mutable std::mutex lock;
    std::vector<Arrival> arrivals;
    std::thread reader;
};

/** Two network namespaces of the test's own, the main's side and the backup's, joined
    by two veth pairs: "qlink" (10.9.1.1 on the main's side, 10.9.1.2 on the backup's)
    carries the main/backup link, "qcues" (10.9.2.1 / 10.9.2.2) the OSC cues. Taking
    the link's pair down cuts the link as a pulled cable does: neither machine's kernel
    hears the other's, while the cues go on. A side lives while this object or a
    program started in it does; nothing is left behind. Making them needs root, as
    the tests run in CI. */
class TwoNetworkPaths
{
public:
    static constexpr const char* mainLinkAddress = "10.9.1.1";
    static constexpr const char* cueAddress = "10.9.2.2";   // on the backup's side

    TwoNetworkPaths() = default;
    ~TwoNetworkPaths()
    {
        for (int fd : { mainSide, backupSide, ownSide })
            if (fd >= 0)
                ::close (fd);
    }

    ::testing::AssertionResult setUp()
    {
        ownSide = ::open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        mainSide = makeNamespace();
        backupSide = makeNamespace();
        if (ownSide < 0 || mainSide < 0 || backupSide < 0)
            return ::testing::AssertionFailure() << "no network namespace could be made (the case needs root): " << std::strerror (errno);

        const auto backupPath = "/proc/" + std::to_string (::getpid()) + "/fd/" + std::to_string (backupSide);
        if (! run (mainSide, "ip link set lo up && ip link add name qlink type veth peer name qlink netns " + backupPath
                                 + " && ip link add name qcues type veth peer name qcues netns " + backupPath
                                 + " && ip addr add 10.9.1.1/24 dev qlink && ip addr add 10.9.2.1/24 dev qcues"
                                   " && ip link set qlink up && ip link set qcues up")
            || ! run (backupSide, "ip link set lo up && ip addr add 10.9.1.2/24 dev qlink && ip addr add 10.9.2.2/24 dev qcues"
                                  " && ip link set qlink up && ip link set qcues up"))
            return ::testing::AssertionFailure() << "the two network paths could not be laid (iproute2's ip)";

        return ::testing::AssertionSuccess();
    }

    /** Takes the link's pair down (on the main's side) or up again. */
    bool cutLink (bool cut) const { return run (mainSide, std::string ("ip link set qlink ") + (cut ? "down" : "up")); }

    /** While it lives, the sockets this thread opens and the programs it starts are on `side`. */
    class Inside
    {
    public:
        Inside (const TwoNetworkPaths& paths, bool mainsSide)
            : own (paths.ownSide), entered (::setns (mainsSide ? paths.mainSide : paths.backupSide, CLONE_NEWNET) == 0)
        {
            EXPECT_TRUE (entered) << std::strerror (errno);
        }
        ~Inside() { ::setns (own, CLONE_NEWNET); }

        const int own;
        const bool entered;
    };

private:
    int makeNamespace() const
    {
        if (ownSide < 0 || ::unshare (CLONE_NEWNET) != 0)
            return -1;
        const int fd = ::open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ::setns (ownSide, CLONE_NEWNET);
        return fd;
    }

    bool run (int side, const std::string& command) const
    {
        const Inside inside (*this, side == mainSide);
        return inside.entered && std::system (command.c_str()) == 0;
    }

    int ownSide = -1, mainSide = -1, backupSide = -1;

    JUCE_DECLARE_NON_COPYABLE (TwoNetworkPaths)
};

/** An X server of the case's own, on a display number no running server holds, reached
    through its path socket (/tmp/.X11-unix/X<n>). Programs in network namespaces of
    their own reach a display only through its path socket, and the shared display's
    may not be its own: an X server started in another network namespace sees the
    abstract name of its number free and replaces the path socket with its own. */
class PathDisplay
{
public:
    PathDisplay()
    {
        // Numbers far above the ones servers choose for themselves; a number whose lock
        // file names a running server makes Xvfb end at once, and the next is tried.
        for (int attempt = 0; attempt < 20 && number < 0; ++attempt)
            tryStart (600 + (int) ((::getpid() + attempt * 53) % 3000));
    }

    ~PathDisplay()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    bool isRunning() const { return number >= 0; }
    /** The program's DISPLAY variable, "NAME=value". */
    juce::String variable() const { return "DISPLAY=:" + juce::String (number); }

private:
    void tryStart (int candidate)
    {
        int ready[2];
        if (::pipe2 (ready, O_CLOEXEC) != 0)
            return;

        const auto display = ":" + std::to_string (candidate);
        const char* arguments[] { "Xvfb", display.c_str(), "-displayfd", "3", "-nolisten", "tcp",
                                  "-screen", "0", "1280x800x24", nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, ready[1], 3);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        const auto spawned = posix_spawnp (&pid, "Xvfb", &actions, nullptr, const_cast<char* const*> (arguments), environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (ready[1]);

        // Ready once it writes its number; an end of the pipe is a server that ended.
        char text[16] {};
        pollfd polled { ready[0], POLLIN, 0 };
        const bool answered = spawned == 0 && ::poll (&polled, 1, 60000) == 1 && ::read (ready[0], text, sizeof (text) - 1) > 0;
        ::close (ready[0]);

        if (answered && std::atoi (text) == candidate && acceptsAClient (candidate))
        {
            number = candidate;
            return;
        }

        if (spawned == 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
        pid = -1;
    }

    /** Waits until a client opens display `candidate` as the programs will (a loaded
        machine's Xvfb has refused the first client after telling its number). */
    bool acceptsAClient (int candidate) const
    {
        auto* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr)
            return false;

        using OpenDisplay = void* (*) (const char*);
        using CloseDisplay = int (*) (void*);
        auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (library, "XOpenDisplay"));
        auto closeDisplay = reinterpret_cast<CloseDisplay> (::dlsym (library, "XCloseDisplay"));
        const auto name = ":" + std::to_string (candidate);
        bool opened = false;

        for (const auto start = juce::Time::getMillisecondCounter();
             ! opened && openDisplay != nullptr && closeDisplay != nullptr && juce::Time::getMillisecondCounter() - start < 30000;)
        {
            if (auto* connection = openDisplay (name.c_str()))
            {
                closeDisplay (connection);
                opened = true;
            }
            else if (::waitpid (pid, nullptr, WNOHANG) == pid)
            {
                break;   // the server ended
            }
            else
            {
                juce::Thread::sleep (20);
            }
        }

        ::dlclose (library);
        return opened;
    }

    pid_t pid = -1;
    int number = -1;

    JUCE_DECLARE_NON_COPYABLE (PathDisplay)
};

/** Two program homes under `home` ("main" and "backup"), each with a JACK dummy server
    of its own, and the link's key file. */
class MachineLinkRig
{
public:
    ::testing::AssertionResult setUp (const juce::File& home)
    {
        mainHome = home.getChildFile ("main");
        backupHome = home.getChildFile ("backup");
        if (! mainHome.createDirectory() || ! backupHome.createDirectory())
            return ::testing::AssertionFailure() << "the program homes could not be made under " << home.getFullPathName();

        if (auto started = EndToEndOnJack::startJackServer (mainHome, mainServer); ! started)
            return started;
        if (auto started = EndToEndOnJack::startJackServer (backupHome, backupServer); ! started)
            return started;

        keyFile = home.getChildFile ("show.key");
        if (! keyFile.replaceWithText ("the-key-of-the-test-tour-2027\n"))
            return ::testing::AssertionFailure() << "the key file could not be written";
        ::chmod (keyFile.getFullPathName().toRawUTF8(), 0600);
        return ::testing::AssertionSuccess();
    }

    juce::StringArray mainEnvironment() const
    {
        auto variables = programEnvironment;
        variables.addArray ({ "JACK_DEFAULT_SERVER=" + mainServer->name, "QUELVO_TEST_LINK_PORT=0" });
        return variables;
    }

    juce::StringArray backupEnvironment() const
    {
        auto variables = programEnvironment;
        variables.add ("JACK_DEFAULT_SERVER=" + backupServer->name);
        return variables;
    }

    /** More variables for both programs (a display of the case's own, say). */
    juce::StringArray programEnvironment;

    /** A new project the main's program made and saved as `name`; its file, or none. */
    juce::File savedProjectOnMain (const juce::String& name)
    {
        const auto folder = mainHome.getChildFile ("Documents/Quelvo/Projects").getChildFile (name);
        AppProcess maker (mainHome, { folder.getFullPathName() }, {}, mainEnvironment());
        const bool saved = maker.send ("new") == "ok" && maker.waitForProject() && maker.send ("save") == "ok";
        return maker.quit() && saved ? folder.getChildFile (name + ".qvp") : juce::File();
    }

    /** The main, playing nothing yet, with `file` open and the answer "No" to a
        question about unsaved edits at its quit. */
    std::unique_ptr<AppProcess> startMain (const juce::File& file) const
    {
        return std::make_unique<AppProcess> (mainHome, juce::StringArray { "No" }, juce::String(), mainEnvironment(),
                                             juce::StringArray { "--main", "--link-key-file", keyFile.getFullPathName(),
                                                                 file.getFullPathName() });
    }

    /** The port the main listens on once its project is open; 0 when it does not. */
    static int listeningPortOf (AppProcess& main)
    {
        if (! main.waitForProject())
            return 0;
        const auto link = linkOf (main);
        return link.size() == 7 && link[0] == "main" ? link[3].getIntValue() : 0;
    }

    std::unique_ptr<AppProcess> startBackup (int mainPort, const juce::String& mainHost = "127.0.0.1") const
    {
        return std::make_unique<AppProcess> (backupHome, juce::StringArray(), juce::String(), backupEnvironment(),
                                             juce::StringArray { "--backup-of", mainHost + ":" + juce::String (mainPort),
                                                                 "--link-key-file", keyFile.getFullPathName() });
    }

    /** Waits until the backup holds the main's project `name` as its working copy and
        is linked to the main. */
    ::testing::AssertionResult waitUntilFollowing (AppProcess& backup, const juce::String& name) const
    {
        const auto copy = backupHome.getChildFile (".config/Quelvo/Backup copies").getChildFile (name).getChildFile (name + ".qvp");
        if (! testing_support::runMessageLoopUntil ([&]
            {
                return backup.send ("state", 5000).startsWith ("ok " + copy.getFullPathName() + "|");
            }, 60000))
            return ::testing::AssertionFailure() << "no working copy: " << backup.send ("state") << "\n" << backup.send ("link");

        if (! testing_support::runMessageLoopUntil ([&] { return backup.send ("link").startsWith ("ok backup|1|"); }, 20000))
            return ::testing::AssertionFailure() << "not linked: " << backup.send ("link");

        return ::testing::AssertionSuccess();
    }

    /** Writes the machine preferences of the program run in `programHome` with
        `attributes` of their "Settings" ('linkAlwaysOutputs="osc"': a backup sends OSC
        while the main lives too). */
    static bool writePreferences (const juce::File& programHome, const juce::String& attributes)
    {
        const auto file = programHome.getChildFile (".config/Quelvo/Prefs.zors");
        return file.getParentDirectory().createDirectory()
            && file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings " + attributes + "/>\n");
    }

    juce::File mainHome, backupHome, keyFile;
    std::unique_ptr<testing_support::JackTestServer> mainServer, backupServer;
};
} // namespace e2e
