#include "app/TestControlChannel.h"

#include "app/MainComponent.h"
#include "app/MachineLink.h"
#include "app/MainWindow.h"
#include "process/OutputHold.h"
#include "engine/PlayedSet.h"
#include "session/SessionConfiguration.h"
#include "process/ProcessWideState.h"
#include "app/ProjectSelectorWizard.h"
#include "ui/ZorDocumentWindow.h"
#include "jack/JackMidiOutput.h"
#include "timeline/MainTimeline.h"
#include "media/VideoTrack.h"
#include "sync/ExternalSyncComponent.h"
#include "sync/TcNetSidebar.h"
#include "sync/TransportComponent.h"
#include "timeline/MarkerTableContainer.h"
#include "model/AtomicFileWrite.h"
#include "model/Identifiers.h"
#include "tempo/TempoEditor.h"
#include "timeline/ToolbarComponent.h"
#include "timeline/TimelineView.h"
#include "timeline/RegionsView.h"
#include "session/ClientMessagePanel.h"
#include "session/SynchronizerClass.h"
#include "app/NoAudioDeviceLine.h"
#include "timeline/TriggerLog.h"
#include "timeline/TriggerLogComponentVp.h"
#include "triggers/OscReceiver.h"
#include "tracks/ContentComponent.h"
#include "tracks/TimelineTrack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
        juce::StringArray bytes;

        for (int i = 0; i < message.getRawDataSize(); ++i)
            bytes.add (juce::String::toHexString ((int) message.getRawData()[i]).paddedLeft ('0', 2));

        log.appendText (bytes.joinIntoString (" ") + "\n");
    }

private:
    const juce::String identifier;
    const juce::File log;
};

/** A rectangle on the screen as the bounds verbs answer it: "ok <x> <y> <width> <height>". */
juce::String boundsReply (juce::Rectangle<int> r)
{
    return "ok " + juce::String (r.getX()) + " " + juce::String (r.getY()) + " " + juce::String (r.getWidth()) + " "
         + juce::String (r.getHeight());
}

/** The open project's main timeline while it is whole; null while none is open. */
MainTimeline* openMainTimeline()
{
    if (globalMainComponent == nullptr || globalMainComponent->mainTimeline == nullptr)
        return nullptr;

    return globalMainComponent->mainTimeline->getMainTimeline();
}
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
    if (path.isEmpty())
        return {};

    const auto refuse = [&path] (const juce::String& reason)
    {
        std::fprintf (stderr, "Quelvo Director: the test control folder %s is refused: %s\n", path.toRawUTF8(), reason.toRawUTF8());
        return juce::File();
    };

    if (! path.startsWithChar ('/'))
        return refuse ("it is not a full path");

    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return refuse (errno == ELOOP || errno == ENOTDIR ? juce::String ("it is not a folder") : juce::String (std::strerror (errno)));

    struct stat info {};
    const bool known = ::fstat (fd, &info) == 0;
    ::close (fd);

    if (! known || ! S_ISDIR (info.st_mode))
        return refuse ("it is not a folder");

    if (info.st_uid != ::geteuid())
        return refuse ("it belongs to another user");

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

        const auto file = dir.getChildFile (juce::File::createLegalFileName ("midi-" + identifier + ".txt"));
        return std::unique_ptr<MidiOutputPort> (std::make_unique<FileMidiOutputPort> (identifier, file));
    });

    // The folder wakes the message loop when a file is written or moved into it; an
    // idle program does not look at it otherwise. Without inotify it is polled.
    folderWatch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);

    if (folderWatch >= 0 && ::inotify_add_watch (folderWatch, folder.getFullPathName().toRawUTF8(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
    {
        ::close (folderWatch);
        folderWatch = -1;
    }

    if (folderWatch >= 0)
    {
        juce::LinuxEventLoop::registerFdCallback (folderWatch, [this] (int)
        {
            alignas (inotify_event) char events[4096];

            while (::read (folderWatch, events, sizeof (events)) > 0)
            {
            }

            lookForCommands();
        });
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
    if (commandsPosted || folder.findChildFiles (juce::File::findFiles, false, "*.cmd").isEmpty())
        return;

    // The commands run from a message of their own, behind everything already posted:
    // JUCE may call a due timer or descriptor callback again before the queue moves
    // on, and a command must see what the previous one set off (lanes' deferred
    // updates) as a user would. Files written meanwhile are found by the look after.
    commandsPosted = true;
    juce::MessageManager::callAsync ([weak = juce::WeakReference<TestControlChannel> (this)]
    {
        if (weak != nullptr)
        {
            weak->runCommandFiles();
        }

        if (weak != nullptr)
        {
            weak->commandsPosted = false;
            weak->lookForCommands();
        }
    });
}

void TestControlChannel::runCommandFiles()
{
    auto commandFiles = folder.findChildFiles (juce::File::findFiles, false, "*.cmd");
    std::sort (commandFiles.begin(), commandFiles.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getFileName() < b.getFileName();
    });

    for (const auto& commandFile : commandFiles)
    {
        juce::StringArray lines;
        lines.addLines (commandFile.loadFileAsString());
        commandFile.deleteFile();

        juce::String results;
        for (const auto& line : lines)
            if (line.trim().isNotEmpty())
                results << run (line.trim()) << "\n";

        replaceFileAtomically (folder.getChildFile (commandFile.getFileName() + ".done"), [&results] (juce::OutputStream& out)
        {
            return out.writeText (results, false, false, nullptr);
        });
    }
}

juce::String TestControlChannel::run (const juce::String& line)
{
    const auto command = line.upToFirstOccurrenceOf (" ", false, false);
    const auto rest = line.fromFirstOccurrenceOf (" ", false, false);
    auto* project = dynamic_cast<MainComponent*> (window.getMainComponent());

    if (command == "new")
    {
        window.createNewProject();
        return "ok";
    }

    if (command == "open")
    {
        window.anotherInstanceOpened (rest);
        return "ok";
    }

    if (command == "selector")
    {
        auto* selector = window.getProjectSelector();
        if (selector == nullptr || window.getContentComponent() != selector)
            return "error no selector";

        const auto file = selector->getSelectedFile();
        if (file == juce::File())
            return "error nothing selected";

        const auto snapshot = juce::ImageFileFormat::loadFrom (file.getSiblingFile ("Metadata").getChildFile ("snapshot.png"));
        return "ok " + file.getFullPathName() + "|" + juce::String (ProjectSelectorWizard::projectCreationTime (file).toMilliseconds())
             + "|" + juce::String (snapshot.getWidth()) + "x" + juce::String (snapshot.getHeight());
    }

    // Where the start screen's parts are on the screen, for real pointer input:
    // "selector-bounds open" (the "Open" button) or "selector-bounds entry <index>" (a
    // recent project). Placed before the project check: it answers while no project is open.
    if (command == "selector-bounds")
    {
        auto* selector = window.getProjectSelector();
        if (selector == nullptr || window.getContentComponent() != selector)
            return "error no selector";

        const auto what = rest.upToFirstOccurrenceOf (" ", false, false);
        juce::Component* target = nullptr;

        if (what == "open")
            target = &selector->openButton;
        else if (what == "entry")
            target = selector->recentButtons[rest.fromFirstOccurrenceOf (" ", false, false).getIntValue()];

        if (target == nullptr || ! target->isShowing())
            return "error not shown";

        const auto r = target->getScreenBounds();
        return boundsReply (r);
    }

    // "link-cut MS": the main's link stands still as a cut network leaves it.
    if (command == "link-cut")
    {
        if (machineLink == nullptr || machineLink->getSettings().role != MachineRole::main)
            return "error no main";
        const auto ms = rest.containsOnly ("0123456789") && rest.length() <= 5 ? rest.getIntValue() : 0;
        if (ms <= 0 || ms > 60000)
            return "error a cut lasts 1 to 60000 ms";
        machineLink->cutLinkFor (ms);
        return "ok";
    }

    if (command == "link")
    {
        if (machineLink == nullptr)
            return "error no link";

        const auto mark = machineLink->getAppliedMark();
        return "ok " + getMachineRoleName (machineLink->getSettings().role) + "|" + (machineLink->isLinkedToMain() ? "1" : "0")
             + "|" + juce::String (machineLink->getNumBackups()) + "|" + juce::String (machineLink->getListeningPort())
             + "|" + juce::String ((juce::int64) mark.epoch) + ":" + juce::String ((juce::int64) mark.change)
             + "|" + (machineLink->isMainSilent() ? "1" : "0") + "|" + (OutputHold::isHeld (OutputHold::Kind::osc) ? "1" : "0");
    }

    if (project == nullptr || ! project->isInitialised())
        return "error no project";

    if (command == "set" || command == "set-settings")
    {
        const auto property = rest.upToFirstOccurrenceOf (" ", false, false);
        const auto value = rest.fromFirstOccurrenceOf (" ", false, false);

        if (property.isEmpty() || ! juce::Identifier::isValidIdentifier (property))
            return "error bad property";

        auto target = command == "set" ? project->project : project->project.getChildWithName (IDs::projectSettings);
        target.setProperty (property, value, globalUndoManager);
        return "ok";
    }

    // "set-node <guid> <property> <value>": sets a property of the project node that
    // carries that guid (the first found, depth first).
    if (command == "set-node")
    {
        const auto guid = rest.upToFirstOccurrenceOf (" ", false, false);
        const auto property = rest.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
        const auto value = rest.fromFirstOccurrenceOf (" ", false, false).fromFirstOccurrenceOf (" ", false, false);

        if (project == nullptr)
            return "error no project";
        if (property.isEmpty() || ! juce::Identifier::isValidIdentifier (property))
            return "error bad property";

        std::function<juce::ValueTree (juce::ValueTree)> find = [&] (juce::ValueTree node) -> juce::ValueTree
        {
            if (node[IDs::guid].toString() == guid)
                return node;
            for (auto child : node)
                if (auto found = find (child); found.isValid())
                    return found;
            return {};
        };

        auto target = find (project->project);
        if (! target.isValid())
            return "error no node";
        target.setProperty (property, value, globalUndoManager);
        return "ok";
    }

    // "switch-set <index>": the played and the viewed set move there, as a remote switch does.
    if (command == "switch-set")
    {
        const auto index = rest.trim();
        if (openMainTimeline() == nullptr || ! index.containsOnly ("0123456789") || index.isEmpty() || index.getIntValue() > 255)
            return "error bad set";

        requestPlayedSet (index.getIntValue());
        openMainTimeline()->setViewedSet (index.getIntValue());
        return "ok";
    }

    // Edits of the project tree through the undo manager, a node named by its path of
    // child indices from the root ("2.0.1"; "-" is the root itself):
    // "tree set <path> <property> <value>", "tree move <path> <from> <to>" (children of
    // the node) and "tree add <path> <type> <name>" (a child of that type and name, last).
    if (command == "tree")
    {
        const auto words = juce::StringArray::fromTokens (rest, " ", {});
        if (words.size() < 3)
            return "error bad edit";

        auto node = project->project;
        if (words[1] != "-")
            for (const auto& step : juce::StringArray::fromTokens (words[1], ".", {}))
                node = step.containsOnly ("0123456789") && step.isNotEmpty() ? node.getChild (step.getIntValue()) : juce::ValueTree();

        if (! node.isValid())
            return "error no node";

        if (words[0] == "set" && words.size() >= 4 && juce::Identifier::isValidIdentifier (words[2]))
            node.setProperty (words[2], rest.fromFirstOccurrenceOf (words[2] + " ", false, false), globalUndoManager);
        else if (words[0] == "move" && words.size() == 4
                 && juce::isPositiveAndBelow (words[2].getIntValue(), node.getNumChildren())
                 && juce::isPositiveAndBelow (words[3].getIntValue(), node.getNumChildren()))
            node.moveChild (words[2].getIntValue(), words[3].getIntValue(), globalUndoManager);
        else if (words[0] == "add" && words.size() >= 4 && juce::Identifier::isValidIdentifier (words[2]))
            node.appendChild (juce::ValueTree (words[2], { { IDs::name, rest.fromFirstOccurrenceOf (words[2] + " ", false, false) } }),
                              globalUndoManager);
        else
            return "error bad edit";

        return "ok";
    }

    // OSC input: "set-osc <property> <value>" writes `oscSettings` (created when missing,
    // without undo); "osc" gives the bound port (-1 unbound), the transport state, the
    // playhead, the played and viewed set; "osc-log" the received OSC entries of the
    // trigger log, oldest first: "address handled a.b.c.d port" separated by "|".
    if (command == "set-osc")
    {
        const auto property = rest.upToFirstOccurrenceOf (" ", false, false);
        const auto value = rest.fromFirstOccurrenceOf (" ", false, false);

        if (property.isEmpty() || ! juce::Identifier::isValidIdentifier (property))
            return "error bad property";

        project->project.getOrCreateChildWithName (IDs::settingsNode, nullptr)
            .getOrCreateChildWithName (IDs::oscSettings, nullptr)
            .setProperty (property, value, nullptr);
        return "ok";
    }

    if (command == "osc")
    {
        auto* receiver = project->getOscReceiver();
        char position[64];
        std::snprintf (position, sizeof (position), "%.6f",
                       openMainTimeline() != nullptr ? openMainTimeline()->positionSeconds.load() : 0.0);
        return "ok " + juce::String (receiver != nullptr ? receiver->getBoundPort() : -1) + "|"
             + juce::String (transportState.load()) + "|" + juce::String (position) + "|"
             + juce::String ((int) playedSetIndex.load()) + "|" + juce::String ((int) viewedSetIndex.load());
    }

    if (command == "osc-log")
    {
        auto* log = globalTriggerLog.load();

        if (log == nullptr)
            return "error no log";

        juce::StringArray lines;

        for (const auto& entry : log->copyEntries())
            if (entry.kind == TriggerLog::Kind::osc && entry.isInput)
                lines.add (entry.oscAddress + " " + (entry.handled ? "1" : "0") + " "
                           + juce::String ((entry.ipv4 >> 24) & 255) + "." + juce::String ((entry.ipv4 >> 16) & 255) + "."
                           + juce::String ((entry.ipv4 >> 8) & 255) + "." + juce::String (entry.ipv4 & 255) + " "
                           + juce::String ((int) entry.port));

        return "ok " + lines.joinIntoString ("|");
    }

    // The open audio device: "ok <name>|<type>|<rate>|<buffer size in frames>", or
    // "ok none" without one.
    if (command == "device")
    {
        auto* device = project->deviceManager.getCurrentAudioDevice();
        if (device == nullptr)
            return "ok none";
        return "ok " + device->getName() + "|" + device->getTypeName() + "|" + juce::String (device->getCurrentSampleRate())
             + "|" + juce::String (device->getCurrentBufferSizeSamples());
    }

    // The audio device's line at the window's foot and its note in the transport bar:
    // "ok <foot text>|<foot colour, ARGB in hexadecimal>|<transport bar note>", an
    // empty text where nothing is shown.
    if (command == "device-status")
    {
        auto* line = project->noDeviceLine.get();
        const bool shown = line != nullptr && line->isVisible();
        return "ok " + (shown ? line->getText() : juce::String()) + "|"
             + (shown ? line->findColour (juce::Label::textColourId).toString() : juce::String()) + "|"
             + (project->transportBar != nullptr ? project->transportBar->getDeviceNote() : juce::String());
    }

    // The trigger log's entries without a target (the program's own notes), oldest
    // first: "ok <ms since 1970> <text>|...".
    if (command == "log-notes")
    {
        auto* log = globalTriggerLog.load();

        if (log == nullptr)
            return "error no log";

        juce::StringArray lines;
        for (const auto& entry : log->copyEntries())
            if (entry.kind == TriggerLog::Kind::osc && ! entry.isInput && entry.ipv4 == 0 && entry.port == 0)
                lines.add (juce::String (entry.timeMs) + " " + entry.oscAddress);

        return "ok " + lines.joinIntoString ("|");
    }

    if (command == "save")
        return project->saveProject() ? "ok" : "error save failed";

    if (command == "save-loop")
    {
        const auto count = rest.getIntValue();
        for (int i = 0; i < count; ++i)
        {
            project->project.setProperty ("saveCounter", i, nullptr);
            if (! project->saveProject())
                return "error save failed";
        }
        return "ok";
    }

    if (command == "dump")
    {
        if (! juce::File::isAbsolutePath (rest))
            return "error bad path";

        const auto xml = project->project.toXmlString();
        return replaceFileAtomically (juce::File (rest), [&xml] (juce::OutputStream& out)
        {
            return out.writeText (xml, false, false, nullptr);
        }).wasOk() ? "ok" : "error write failed";
    }

    // "client-message GUID|TEXT" sends TEXT to the clients of preset GUID (every client
    // for an empty one) through the "Message to clients" panel; "client-message-clear".
    if (command == "client-message" || command == "client-message-clear")
    {
        auto* server = project != nullptr ? project->getSynchronizer() : nullptr;
        if (server == nullptr)
            return "error no session server";
        ClientMessagePanel panel (*server, server->synchronizerSettings.getChildWithName (IDs::presets));
        if (command == "client-message-clear")
        {
            panel.clear();
        }
        else
        {
            panel.chooseTarget (rest.upToFirstOccurrenceOf ("|", false, false));
            panel.text.setText (rest.fromFirstOccurrenceOf ("|", false, false), false);
            panel.send();
        }
        return "ok " + server->clientMessageText();
    }

    if (command == "play" || command == "stop")
    {
        // Play runs on the own clock; stop leaves the followed source as it is.
        project->setTransportState (command == "play" ? 0 : 1, command == "play");
        return "ok";
    }

    if (command == "locate")
    {
        const auto text = rest.trim();
        if (! text.containsAnyOf ("0123456789") || ! text.containsOnly ("0123456789.eE+-") || text.getDoubleValue() < 0.0)
            return "error bad position";

        if (openMainTimeline() == nullptr)
            return "error no timeline";

        openMainTimeline()->setPlayHeadPositionS (text.getDoubleValue(), true);
        return "ok";
    }

    if (command == "position")
    {
        auto* device = project->deviceManager.getCurrentAudioDevice();
        char position[64];
        std::snprintf (position, sizeof (position), "%.17g", project->engine.playPositionSeconds.load());

        return "ok " + juce::String (position) + "|" + juce::String (project->engine.framesPlayedSinceSeek.load())
             + "|" + juce::String (device != nullptr ? device->getCurrentSampleRate() : 0.0)
             + "|" + (device != nullptr ? device->getName() : juce::String ("none"))
             + "|" + juce::String (project->engine.blockEndMs.load(), 3);
    }

    if (command == "state")
        return "ok " + project->getProjectFile().getFullPathName() + "|" + (project->hasUnsavedChanges() ? "1" : "0")
             + "|" + window.getName();

    // Whether the start-up step has run (it clears the undo history of the loading,
    // one second after the project opened, and starts the 1 Hz timer): "ok 1" or "ok 0".
    if (command == "started")
        return juce::String ("ok ") + (project->hasFinishedStartUp() ? "1" : "0");

    // Where the main timeline's parts are on the screen, so that real pointer input
    // can aim at them: "bounds ruler", "bounds strip", "bounds sets", "bounds set <index>",
    // "bounds headers" (the regular header column) and "bounds lane <index>" (a lane of
    // `tracks`); the last two only as far as the regular viewport shows them.
    if (command == "bounds")
    {
        auto* timeline = openMainTimeline();

        if (timeline == nullptr)
            return "error no timeline";

        const auto what = rest.upToFirstOccurrenceOf (" ", false, false);
        juce::Component* target = nullptr;
        bool inRegularViewport = false;

        if (what == "ruler")
            target = &timeline->getGrid();
        else if (what == "strip")
            target = &timeline->bottomGrid;
        else if (what == "sets")
            target = &timeline->getSetList();
        else if (what == "set")
            target = &timeline->getSetList()[juce::jlimit (0, 255, rest.fromFirstOccurrenceOf (" ", false, false).getIntValue())];
        else if (what == "headers")
        {
            target = timeline->regularHeaderColumn.get();
            inRegularViewport = true;
        }
        else if (what == "lane")
        {
            const auto index = rest.fromFirstOccurrenceOf (" ", false, false).getIntValue();

            if (index >= 0 && index < (int) timeline->tracks.size())
                target = timeline->tracks[(size_t) index].get();

            inRegularViewport = true;
        }

        if (target == nullptr || ! target->isShowing())
            return "error not shown";

        auto r = target->getScreenBounds();

        if (inRegularViewport)
            r = r.getIntersection (timeline->regularViewport.getScreenBounds());
        return boundsReply (r);
    }

    // Where menus and dialog windows are on the screen: "menu-bounds bar <name>" (an
    // item of the main window's menu bar), "menu-bounds popup <text>" (an item of an open
    // pop-up menu, followed by 1 when it is highlighted, else 0) and "menu-bounds
    // dialog-button <text>" (a button of the dialog window whose text starts with <text>).
    if (command == "menu-bounds")
    {
        const auto what = rest.upToFirstOccurrenceOf (" ", false, false);
        const auto text = rest.fromFirstOccurrenceOf (" ", false, false);
        juce::Component* target = nullptr;

        // Menu items are found by their accessible title: the menu bar's items keep
        // their names there, and a pop-up menu's items have no other.
        std::function<juce::Component* (juce::Component&)> findItem = [&] (juce::Component& c) -> juce::Component*
        {
            if (auto* handler = c.getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text
                && handler->getRole() == juce::AccessibilityRole::menuItem && c.isShowing())
                return &c;

            for (auto* child : c.getChildren())
                if (auto* found = findItem (*child))
                    return found;

            return nullptr;
        };

        if (what == "bar")
        {
            if (auto* bar = window.getMenuBarComponent())
                target = findItem (*bar);
        }
        else if (what == "popup")
        {
            auto& desktop = juce::Desktop::getInstance();

            for (int i = desktop.getNumComponents(); --i >= 0 && target == nullptr;)
                if (auto* top = desktop.getComponent (i); top != nullptr && top != &window && top->isShowing())
                    target = findItem (*top);
        }
        else if (what == "dialog-button" && project != nullptr && project->dialogWindow != nullptr)
        {
            std::function<juce::Component* (juce::Component&)> findButton = [&] (juce::Component& c) -> juce::Component*
            {
                if (auto* button = dynamic_cast<juce::Button*> (&c); button != nullptr && button->isShowing()
                    && button->getButtonText().startsWith (text))
                    return button;

                for (auto* child : c.getChildren())
                    if (auto* found = findButton (*child))
                        return found;

                return nullptr;
            };

            target = findButton (*project->dialogWindow);
        }

        if (target == nullptr || ! target->isShowing())
            return "error not shown";

        // A pop-up menu takes the click for the item it has highlighted (which then
        // holds the accessibility focus), not for the one under the pointer: a sixth
        // field tells whether this item is the highlighted one.
        if (what == "popup")
            return boundsReply (target->getScreenBounds()) + (target->getAccessibilityHandler()->hasFocus (false) ? " 1" : " 0");

        return boundsReply (target->getScreenBounds());
    }

    // Where a client's row of the session options is on the screen: "session-bounds
    // remember <key>" (its "S") and "session-bounds preset <key>" (its preset box).
    if (command == "session-bounds")
    {
        const auto what = rest.upToFirstOccurrenceOf (" ", false, false);
        const auto key = rest.fromFirstOccurrenceOf (" ", false, false);

        if (project == nullptr || project->sessionOptions == nullptr)
            return "error no session options";

        auto& rows = project->sessionOptions->sessionPage->connectionRows;
        const auto row = rows.find (key);
        if (row == rows.end())
            return "error no row";

        juce::Component* target = what == "remember" ? static_cast<juce::Component*> (&row->second->rememberButton)
                                : what == "preset"   ? static_cast<juce::Component*> (&row->second->presetBox) : nullptr;
        if (target == nullptr || ! target->isShowing())
            return "error not shown";
        return boundsReply (target->getScreenBounds());
    }

    // How many items the main timeline has selected.
    if (command == "selection")
        return openMainTimeline() == nullptr ? juce::String ("error no timeline")
                                             : "ok " + juce::String ((int) openMainTimeline()->selectedItems.size());

    // Whether lanes still have sets left for later since the open: "ok 1" or "ok 0".
    if (command == "deferred-sets")
        return openMainTimeline() == nullptr ? juce::String ("error no timeline")
                                             : juce::String ("ok ") + (openMainTimeline()->hasDeferredSets() ? "1" : "0");

    // The visible range: axis (1 seconds, 0 ticks), start and end ticks, start and end seconds.
    if (command == "view")
        return "ok " + juce::String (absoluteTimeMode) + " " + juce::String (viewStartTicks) + " "
             + juce::String (viewEndTicks) + " " + juce::String (viewStartSeconds, 6) + " "
             + juce::String (viewEndSeconds, 6);

    // The item table's shown rows in show order: "ok <count>", then per row "|" and its
    // Type, Name, Track, Status, Start and Duration cells separated by ";".
    if (command == "table-rows")
    {
        auto* table = project->markerTable.get();

        if (table == nullptr)
            return "error no table";

        table->sortEntries();
        juce::String rows;
        int count = 0;

        for (const auto& row : table->entries)
        {
            if (! row.shown)
                continue;

            ++count;
            juce::StringArray cells;
            // Type, Name, Track, Status, Start and Duration, as a row in view shows them.
            for (const int cell : { 1, 0, 2, 3, 4, 5 })
                cells.add (MarkerTableEntry::cellText (row.item, cell));

            rows << "|" << cells.joinIntoString (";");
        }

        return "ok " + juce::String (count) + rows;
    }

    // Where an item of the main timeline is on the screen, found by its `guid`:
    // "item-bounds <guid>", as far as the lanes' viewport shows it.
    if (command == "item-bounds")
    {
        auto* timeline = openMainTimeline();

        if (timeline == nullptr)
            return "error no timeline";

        for (auto* area : { &timeline->pinnedTrackArea, &timeline->regularTrackArea })
        {
            for (auto* child : area->getChildren())
            {
                auto* content = dynamic_cast<ContentComponent*> (child);

                if (content == nullptr || content->item[IDs::guid].toString() != rest.trim() || ! content->isShowing())
                    continue;

                const auto& viewport = area == &timeline->pinnedTrackArea ? timeline->pinnedViewport : timeline->regularViewport;
                const auto r = content->getScreenBounds().getIntersection (viewport.getScreenBounds());

                if (r.isEmpty())
                    return "error not shown";

                return boundsReply (r);
            }
        }

        return "error not shown";
    }

    // The picture of a visual media lane, by its place among the main timeline's visual
    // media lanes: "preview <index>" answers "ok <x> <y> <width> <height> <where> <counter>
    // <mode> <GL>": the picture's screen bounds, 1 while it is in the lane's player window
    // (else 0), the renderer's frame counter, its mode (0 black, 1 video, 2 still) and
    // the GL renderer's name (empty before a context was made).
    if (command == "preview")
    {
        const auto index = rest.trim().getIntValue();

        if (openMainTimeline() == nullptr || index < 0 || index >= (int) openMainTimeline()->visualMediaTracks.size())
            return "error no lane";

        auto* lane = dynamic_cast<VideoTrack*> (openMainTimeline()->visualMediaTracks[(size_t) index]);

        if (lane == nullptr || ! lane->renderer.isShowing())
            return "error not shown";

        return boundsReply (lane->renderer.getScreenBounds()) + (lane->videoInPlayerWindow ? " 1 " : " 0 ")
             + juce::String ((juce::int64) lane->renderer.impl->frameCounter.load()) + " "
             + juce::String (lane->renderer.impl->renderMode.load()) + " " + lane->renderer.impl->getRendererName();
    }

    // The transport bar: "transport" answers "ok <state> <play toggle> <sync state>
    // <playhead seconds>", 1 or 0 for the toggle; "transport-bounds <part>" where a part
    // is on the screen, then 1 while the program has the pointer over it, else 0:
    // "bar", "play", "stop", "return", "click", "online", "offline", "sync",
    // "sync-panel", "view-menu", "timecode" or "time"; or a switch of the external sync
    // panel while its call-out is open: "panel-ltc", "panel-mtc", "panel-mmc",
    // "panel-variable-speed" or "panel-infinite-roll".
    if (command == "transport")
    {
        auto* bar = project->transportBar.get();

        if (bar == nullptr || openMainTimeline() == nullptr)
            return "error no transport bar";

        return "ok " + juce::String (transportState.load()) + " " + (bar->playButton->getToggleState() ? "1" : "0") + " "
             + juce::String (bar->getSyncButtonState()) + " " + juce::String (openMainTimeline()->positionSeconds.load(), 6);
    }

    // "pixels <x> <y> ...": the colours at screen points of the main window as it paints
    // itself (a snapshot of the window), "ok <argb> ..." in hexadecimal.
    if (command == "pixels")
    {
        juce::StringArray numbers;
        numbers.addTokens (rest, " ", "");
        numbers.removeEmptyStrings();
        const auto snapshot = window.createComponentSnapshot (window.getLocalBounds());
        juce::String reply ("ok");

        for (int i = 0; i + 1 < numbers.size(); i += 2)
        {
            const auto p = window.getLocalPoint (nullptr, juce::Point<int> (numbers[i].getIntValue(), numbers[i + 1].getIntValue()));
            reply << " " << snapshot.getPixelAt (p.x, p.y).toDisplayString (true);
        }

        return reply;
    }

    if (command == "transport-bounds")
    {
        auto* bar = project->transportBar.get();

        if (bar == nullptr)
            return "error no transport bar";

        auto* panel = project->getExternalSyncComponent();
        const auto panelPart = [panel] (std::unique_ptr<ZorButtonSlider> ExternalSyncComponent::* member) -> juce::Component*
        {
            return panel != nullptr ? (panel->*member).get() : nullptr;
        };
        const std::pair<const char*, juce::Component*> parts[] = {
            { "bar", bar }, { "play", bar->playButton.get() }, { "stop", bar->stopButton.get() },
            { "return", bar->returnButton.get() }, { "click", bar->clickButton.get() },
            { "online", bar->onlineTriggerButton.get() }, { "offline", bar->offlineTriggerButton.get() },
            { "sync", bar->syncToggleButton.get() }, { "sync-panel", bar->syncPanelButton.get() },
            { "view-menu", bar->viewMenuButton.get() }, { "timecode", &bar->timecodeDisplay }, { "time", &bar->timeDisplay },
            { "panel-ltc", panelPart (&ExternalSyncComponent::ltcSwitch) }, { "panel-mtc", panelPart (&ExternalSyncComponent::mtcSwitch) },
            { "panel-mmc", panelPart (&ExternalSyncComponent::mmcSwitch) },
            { "panel-variable-speed", panelPart (&ExternalSyncComponent::variableSpeedSwitch) },
            { "panel-infinite-roll", panelPart (&ExternalSyncComponent::infiniteRollSwitch) },
        };

        for (auto& [name, part] : parts)
            if (rest == name)
                return part != nullptr && part->isShowing()
                           ? boundsReply (part->getScreenBounds()) + (part->isMouseOver (true) ? " 1" : " 0")
                           : juce::String ("error not shown");

        return "error unknown part";
    }

    // The tempo editor: "tempo-editor" answers "ok 1" while it is shown, "ok 0"
    // otherwise; "tempo-editor-bounds <what>" gives where a part of it is on the
    // screen: "editor", or "button <text>" (the main component's "Back" or a button of
    // the editor's tool strip, by its text).
    if (command == "tempo-editor")
        return project->tempoEditor != nullptr && project->tempoEditor->isShowing() ? "ok 1" : "ok 0";

    if (command == "tempo-editor-bounds")
    {
        auto* editor = project->tempoEditor.get();

        if (editor == nullptr || ! editor->isShowing())
            return "error no tempo editor";

        const auto what = rest.upToFirstOccurrenceOf (" ", false, false);
        juce::Rectangle<int> r;

        if (what == "editor")
            r = editor->getScreenBounds();
        else if (what == "button")
        {
            const auto text = rest.fromFirstOccurrenceOf (" ", false, false);
            juce::Array<juce::Component*> candidates { project->backButton.get() };

            if (project->toolbar != nullptr)
                candidates.addArray (project->toolbar->getChildren());

            for (auto* candidate : candidates)
                if (auto* button = dynamic_cast<juce::Button*> (candidate);
                    button != nullptr && button->getButtonText() == text && button->isShowing())
                    r = button->getScreenBounds();
        }

        if (r.isEmpty())
            return "error not shown";

        return boundsReply (r);
    }

    // The settings the trigger log and the regions view run on, as the program holds
    // them: "ok <osc> <midi> <in> <out>|<osc> <midi> <in> <out>|<all sets>", 1 or 0 each:
    // the log's filters, its toggle buttons, and the regions view's "All Sets" button.
    if (command == "view-settings")
    {
        auto* log = globalTriggerLog.load();
        auto* logView = project->triggerLogView.get();
        auto* regions = project->regionsView.get();

        if (log == nullptr || logView == nullptr || regions == nullptr)
            return "error no views";

        const auto bit = [] (bool on) { return juce::String (on ? "1" : "0"); };
        const auto& ring = log->ring;

        return "ok " + bit (ring.logOsc.load()) + " " + bit (ring.logMidi.load()) + " " + bit (ring.logInput.load()) + " "
             + bit (ring.logOutput.load()) + "|" + bit (logView->oscButton.getToggleState()) + " "
             + bit (logView->midiButton.getToggleState()) + " " + bit (logView->inButton.getToggleState()) + " "
             + bit (logView->outButton.getToggleState()) + "|" + bit (regions->allSetsButton.getToggleState());
    }

    // External timecode: "set-sync <property> <value>" writes the `externalSync` node
    // (the sync panel's settings) without undo, as the panel's controls would; "sync"
    // answers "ok <sync state> <followed> <Art-Net port>": the state as the sync button
    // shows it, the record the audio callback follows ("own", "artnet", "mtc", "ltc",
    // "deck1".."deck4", "other") and the Art-Net input's bound port (-1 unbound).
    if (command == "set-sync")
    {
        const auto property = rest.upToFirstOccurrenceOf (" ", false, false);
        auto sync = project->project.getChildWithName (IDs::externalSync);

        if (property.isEmpty() || ! juce::Identifier::isValidIdentifier (property) || ! sync.isValid())
            return "error bad property";

        sync.setProperty (property, rest.fromFirstOccurrenceOf (" ", false, false), nullptr);
        return "ok";
    }

    if (command == "sync")
    {
        auto* external = project->getExternalSyncComponent();

        if (external == nullptr)
            return "error no external sync";

        auto& receiver = external->getReceiver();
        const auto* followed = activeTransportSource.load();
        juce::String name = "other";

        if (followed == &project->engine.ownTransportSource)
            name = "own";
        else if (followed == &receiver.artNet.transport)
            name = "artnet";
        else if (followed == &receiver.mtc.transport)
            name = "mtc";
        else if (followed == &receiver.ltc.transport)
            name = "ltc";
        else if (auto* sidebar = openMainTimeline() != nullptr ? openMainTimeline()->tcNetSidebar.get() : nullptr)
            for (int k = 0; k < 4; ++k)
                if (followed == &sidebar->getDeck (k).transportSource)
                    name = "deck" + juce::String (k + 1);

        return "ok " + juce::String (project->getExternalSyncState()) + " " + name + " "
             + juce::String (receiver.getArtNetLocalPort());
    }

    // What the sync panel says of the chase: "ok <own Art-Net frames left out>|<source
    // line>|<notice line>".
    if (command == "chase")
    {
        auto* external = project->getExternalSyncComponent();

        if (external == nullptr)
            return "error no external sync";

        const auto& status = external->getChaseStatus();
        return "ok " + juce::String (external->getReceiver().artNet.status.ownFramesIgnored.load()) + "|"
             + status.getSourceText() + "|" + status.getNoticeText();
    }

    return "error unknown command";
}
