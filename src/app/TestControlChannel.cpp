/*
 * Lets a test drive the running program through files in one folder. Nothing starts unless the
 * environment names a folder that usableFolder accepts; the constructor then sends MIDI outputs to
 * files and watches the folder by inotify or, failing that, by a 50 ms timer. Either wake leads to
 * lookForCommands, which keeps at most one run posted. runCommandFiles takes the command files in
 * name order, passes each line to run and writes the answers beside them. run finds the line's
 * first word in a table and calls the handler it names on a fresh TestControlCommand.
 */
#include "app/TestControlChannel.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "app/TestControlCommands.h"
#include "jack/JackMidiOutput.h"
#include "model/AtomicFileWrite.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** A MIDI output that writes what is sent on it to a file, one line per message. */
class FileMidiOutputPort final : public MidiOutputPort
{
public:
    FileMidiOutputPort (juce::String id, juce::File file) : identifier (std::move (id)), log (std::move (file)) {}

    juce::String getName() const override { return identifier; }
    juce::String getIdentifier() const override { return identifier; }

    // The output's sender thread only.
    void sendMessageNow (const juce::MidiMessage& message) override
    {
        // Each byte becomes two hex digits: a note-on of 144, 60, 100 is logged as "90 3c 64".
        juce::StringArray bytes;

        for (int i = 0; i < message.getRawDataSize(); ++i)
            bytes.add (juce::String::toHexString ((int) message.getRawData()[i]).paddedLeft ('0', 2));

        log.appendText (bytes.joinIntoString (" ") + "\n");
    }

private:
    const juce::String identifier;
    const juce::File log;
};
} // namespace

std::unique_ptr<TestControlChannel> TestControlChannel::create (MainWindow& window)
{
    const auto folder = usableFolder (juce::SystemStats::getEnvironmentVariable ("QUELVO_TEST_CONTROL", {}));

    if (folder == juce::File())
        return nullptr;

    return std::unique_ptr<TestControlChannel> (new TestControlChannel (window, folder));
}

juce::File TestControlChannel::usableFolder (const juce::String& path)
{
    // An unset variable is the normal case, so it turns the channel off without a message.
    if (path.isEmpty())
        return {};

    // The empty File returned here makes create() return null, so a refused folder costs one line
    // on stderr and no channel is made.
    const auto refuse = [&path] (const juce::String& reason)
    {
        std::fprintf (stderr, "Quelvo Director: the test control folder %s is refused: %s\n", path.toRawUTF8(), reason.toRawUTF8());
        return juce::File();
    };

    if (! path.startsWithChar ('/'))
        return refuse ("it is not a full path");

    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    // A plain file, or a symbolic link as the last part of the path, fails with one of these two
    // codes because of O_DIRECTORY and O_NOFOLLOW. Other failures, such as a missing folder, are
    // reported in the system's words.
    if (fd < 0)
        return refuse (errno == ELOOP || errno == ENOTDIR ? juce::String ("it is not a folder") : juce::String (std::strerror (errno)));

    struct stat info {};
    const bool known = ::fstat (fd, &info) == 0;
    ::close (fd);

    if (! known || ! S_ISDIR (info.st_mode))
        return refuse ("it is not a folder");

    if (info.st_uid != ::geteuid())
        return refuse ("it belongs to another user");

    // The mask keeps the setuid, setgid and sticky bits as well, so 01700 is refused just like
    // 0755; only exactly 0700 passes.
    if ((info.st_mode & 07777) != 0700)
    {
        char mode[8] {};
        std::snprintf (mode, sizeof (mode), "%04o", (unsigned int) (info.st_mode & 07777));
        return refuse ("its mode is " + juce::String (mode) + ", not 0700");
    }

    std::fprintf (stderr, "Quelvo Director: the TEST-ONLY control channel is active on %s\n", path.toRawUTF8());
    return juce::File (path);
}

TestControlChannel::TestControlChannel (MainWindow& w, const juce::File& f)
    : window (w), folder (f)
{
    // Every MIDI output writes to a file in the folder, the program's own JACK MIDI
    // port too unless QUELVO_TEST_JACK_MIDI is "real": then that one stays a real port
    // on the run's JACK server, for a JACK client of the run's own to read.
    const bool realJackMidi = juce::SystemStats::getEnvironmentVariable ("QUELVO_TEST_JACK_MIDI", {}) == "real";

    midiPorts = std::make_unique<MidiOutputPortFactory::ScopedOpener> ([dir = folder, realJackMidi] (const juce::String& identifier)
    {
        if (realJackMidi && identifier == JackMidi::outputIdentifier)
            return std::unique_ptr<MidiOutputPort> (std::make_unique<JackMidi::OutputPort>());

        // An identifier may hold characters that a file name cannot; they are stripped, so "out/1"
        // logs to "midi-out1.txt" directly in the folder.
        const auto file = dir.getChildFile (juce::File::createLegalFileName ("midi-" + identifier + ".txt"));
        return std::unique_ptr<MidiOutputPort> (std::make_unique<FileMidiOutputPort> (identifier, file));
    });

    // The folder wakes the message loop when a file is written or moved into it; an
    // idle program does not look at it otherwise. Without inotify it is polled.
    folderWatch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);

    // IN_CLOSE_WRITE comes when a writer closes the file, not when it creates it, so the wake
    // follows the content. IN_MOVED_TO covers files written elsewhere and renamed into the folder.
    if (folderWatch >= 0 && ::inotify_add_watch (folderWatch, folder.getFullPathName().toRawUTF8(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
    {
        ::close (folderWatch);
        // The value -1 selects the timer below and tells the destructor that there is no
        // descriptor to unregister or close.
        folderWatch = -1;
    }

    if (folderWatch >= 0)
    {
        juce::LinuxEventLoop::registerFdCallback (folderWatch, [this] (int)
        {
            alignas (inotify_event) char events[4096];

            // The events are read only to empty the queue, since the folder is listed afresh
            // anyway. Left unread, they would keep the descriptor readable and the callback
            // firing.
            while (::read (folderWatch, events, sizeof (events)) > 0)
            {
            }

            lookForCommands();
        });
        // Files that were in the folder before the watch was added raise no event, so the first
        // look is made by hand.
        lookForCommands();
    }
    else
    {
        startTimer (50);
    }
}

TestControlChannel::~TestControlChannel()
{
    stopTimer();

    if (folderWatch >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback (folderWatch);
        ::close (folderWatch);
    }
}

void TestControlChannel::timerCallback()
{
    lookForCommands();
}

void TestControlChannel::lookForCommands()
{
    // Wakes during a posted run do nothing, so no second run is queued. The program's own MIDI
    // logs and answer files wake the watch too; they do not match the pattern and end here.
    if (commandsPosted || folder.findChildFiles (juce::File::findFiles, false, "*.cmd").isEmpty())
        return;

    // The commands run from a message of their own, behind everything already posted:
    // JUCE may call a due timer or descriptor callback again before the queue moves
    // on, and a command must see what the previous one set off (lanes' deferred
    // updates) as a user would. Files written meanwhile are found by the look after.
    commandsPosted = true;
    juce::MessageManager::callAsync ([weak = juce::WeakReference<TestControlChannel> (this)]
    {
        // The channel may be destroyed before this message is delivered, hence the weak reference.
        if (weak != nullptr)
        {
            weak->runCommandFiles();
        }

        // Checked again because a command just run may have led to the channel's destruction.
        if (weak != nullptr)
        {
            // Cleared before the look, which would otherwise return at its first test and leave
            // files that arrived during the run waiting for another wake.
            weak->commandsPosted = false;
            weak->lookForCommands();
        }
    });
}

void TestControlChannel::runCommandFiles()
{
    auto commandFiles = folder.findChildFiles (juce::File::findFiles, false, "*.cmd");
    // The directory listing has no dependable order. Names compare as text, so "10.cmd" runs
    // before "2.cmd"; numbered files need leading zeros.
    std::sort (commandFiles.begin(), commandFiles.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getFileName() < b.getFileName();
    });

    for (const auto& commandFile : commandFiles)
    {
        juce::StringArray lines;
        lines.addLines (commandFile.loadFileAsString());
        // Deleted once read and before its lines run, so that a later look does not find the same
        // file and run it twice.
        commandFile.deleteFile();

        juce::String results;
        for (const auto& line : lines)
            if (line.trim().isNotEmpty())
                results << run (line.trim()) << "\n";

        // Written after the file's last line has run, so its appearance tells the test that the
        // commands were carried out. "a.cmd" is answered in "a.cmd.done", which does not match
        // "*.cmd" and is not taken for commands itself.
        replaceFileAtomically (folder.getChildFile (commandFile.getFileName() + ".done"), [&results] (juce::OutputStream& out)
        {
            // The flags mean no UTF-16, no byte order mark and line endings left as they are:
            // plain UTF-8.
            return out.writeText (results, false, false, nullptr);
        });
    }
}

namespace
{
/** A command of the channel and its handler. */
struct TestControlEntry
{
    const char* name;
    bool needsProject;   // answered "error no project" while no project is open
    // Names may share a handler, as "play" and "stop" do; the word that was typed travels along in
    // the command object.
    juce::String (TestControlCommand::* handler)();
};

// The lookup compares whole words, so the order of entries does not matter: "link" cannot catch
// "link-cut".
const TestControlEntry testControlCommands[] = {
    { "new", false, &TestControlCommand::newProject },
    { "open", false, &TestControlCommand::openProject },
    { "selector", false, &TestControlCommand::selectedProject },
    { "selector-bounds", false, &TestControlCommand::selectorBounds },
    { "link-cut", false, &TestControlCommand::linkCut },
    { "link", false, &TestControlCommand::link },
    { "set", true, &TestControlCommand::setProperty },
    { "set-settings", true, &TestControlCommand::setProperty },
    { "set-node", true, &TestControlCommand::setNode },
    { "switch-set", true, &TestControlCommand::switchSet },
    { "tree", true, &TestControlCommand::tree },
    { "set-osc", true, &TestControlCommand::setOsc },
    { "osc", true, &TestControlCommand::osc },
    { "osc-log", true, &TestControlCommand::oscLog },
    { "device", true, &TestControlCommand::audioDevice },
    { "device-status", true, &TestControlCommand::deviceStatus },
    { "log-notes", true, &TestControlCommand::logNotes },
    { "save", true, &TestControlCommand::save },
    { "save-loop", true, &TestControlCommand::saveLoop },
    { "dump", true, &TestControlCommand::dump },
    { "client-message", true, &TestControlCommand::clientMessage },
    { "client-message-clear", true, &TestControlCommand::clientMessage },
    { "play", true, &TestControlCommand::playOrStop },
    { "stop", true, &TestControlCommand::playOrStop },
    { "locate", true, &TestControlCommand::locate },
    { "position", true, &TestControlCommand::playPosition },
    { "state", true, &TestControlCommand::state },
    { "started", true, &TestControlCommand::started },
    { "bounds", true, &TestControlCommand::bounds },
    { "menu-bounds", true, &TestControlCommand::menuBounds },
    { "session-bounds", true, &TestControlCommand::sessionBounds },
    { "selection", true, &TestControlCommand::selection },
    { "deferred-sets", true, &TestControlCommand::deferredSets },
    { "view", true, &TestControlCommand::view },
    { "table-rows", true, &TestControlCommand::tableRows },
    { "item-bounds", true, &TestControlCommand::itemBounds },
    { "preview", true, &TestControlCommand::preview },
    { "transport", true, &TestControlCommand::transport },
    { "pixels", true, &TestControlCommand::pixels },
    { "transport-bounds", true, &TestControlCommand::transportBounds },
    { "tempo-editor", true, &TestControlCommand::tempoEditor },
    { "tempo-editor-bounds", true, &TestControlCommand::tempoEditorBounds },
    { "view-settings", true, &TestControlCommand::viewSettings },
    { "set-sync", true, &TestControlCommand::setSync },
    { "sync", true, &TestControlCommand::syncState },
    { "chase", true, &TestControlCommand::chase },
};
} // namespace

juce::String TestControlChannel::run (const juce::String& line)
{
    // "locate 12" splits into the command "locate" and the rest "12"; a line without a space is
    // all command, with an empty rest. The cast gives null when the window's main component is no
    // MainComponent.
    TestControlCommand call { window, machineLink, dynamic_cast<MainComponent*> (window.getMainComponent()),
                              line.upToFirstOccurrenceOf (" ", false, false), line.fromFirstOccurrenceOf (" ", false, false) };
    const auto* entry = std::find_if (std::begin (testControlCommands), std::end (testControlCommands),
                                      [&call] (const TestControlEntry& e) { return call.command == e.name; });
    const bool known = entry != std::end (testControlCommands);

    // Comes before the project test, so these handlers may run with a null project pointer and
    // must allow for it.
    if (known && ! entry->needsProject)
        return (call.*entry->handler)();

    // An unknown command too is answered so while no project is open.
    if (call.project == nullptr || ! call.project->isInitialised())
        return "error no project";

    // The entry is dereferenced only when known; otherwise it points past the table's end.
    return known ? (call.*entry->handler)() : juce::String ("error unknown command");
}
