// TEST-ONLY: the test control channel's commands on the project and the program's
// state (see TestControlCommands.h).
#include "app/TestControlCommands.h"

#include "app/MachineLink.h"
#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "app/NoAudioDeviceLine.h"
#include "app/ProjectSelectorWizard.h"
#include "engine/PlayedSet.h"
#include "model/AtomicFileWrite.h"
#include "model/Identifiers.h"
#include "process/OutputHold.h"
#include "process/ProcessWideState.h"
#include "session/ClientMessagePanel.h"
#include "session/SynchronizerClass.h"
#include "sync/ExternalSyncComponent.h"
#include "sync/TcNetSidebar.h"
#include "sync/TransportComponent.h"
#include "timeline/MainTimeline.h"
#include "timeline/TriggerLog.h"
#include "triggers/OscReceiver.h"

#include <cstdio>
#include <functional>

juce::String TestControlCommand::boundsReply (juce::Rectangle<int> r)
{
    return "ok " + juce::String (r.getX()) + " " + juce::String (r.getY()) + " " + juce::String (r.getWidth()) + " "
         + juce::String (r.getHeight());
}

MainTimeline* TestControlCommand::openMainTimeline()
{
    if (globalMainComponent == nullptr || globalMainComponent->mainTimeline == nullptr)
        return nullptr;

    return globalMainComponent->mainTimeline->getMainTimeline();
}

juce::String TestControlCommand::newProject()
{
    window.createNewProject();
    return "ok";
}

juce::String TestControlCommand::openProject()
{
    window.anotherInstanceOpened (rest);
    return "ok";
}

juce::String TestControlCommand::selectedProject()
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

// "link-cut MS": the main's link stands still as a cut network leaves it.
juce::String TestControlCommand::linkCut()
{
    if (machineLink == nullptr || machineLink->getSettings().role != MachineRole::main)
        return "error no main";
    const auto ms = rest.containsOnly ("0123456789") && rest.length() <= 5 ? rest.getIntValue() : 0;
    if (ms <= 0 || ms > 60000)
        return "error a cut lasts 1 to 60000 ms";
    machineLink->cutLinkFor (ms);
    return "ok";
}

juce::String TestControlCommand::link()
{
    if (machineLink == nullptr)
        return "error no link";

    const auto mark = machineLink->getAppliedMark();
    return "ok " + getMachineRoleName (machineLink->getSettings().role) + "|" + (machineLink->isLinkedToMain() ? "1" : "0")
         + "|" + juce::String (machineLink->getNumBackups()) + "|" + juce::String (machineLink->getListeningPort())
         + "|" + juce::String ((juce::int64) mark.epoch) + ":" + juce::String ((juce::int64) mark.change)
         + "|" + (machineLink->isMainSilent() ? "1" : "0") + "|" + (OutputHold::isHeld (OutputHold::Kind::osc) ? "1" : "0");
}

juce::String TestControlCommand::setProperty()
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
juce::String TestControlCommand::setNode()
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
juce::String TestControlCommand::switchSet()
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
juce::String TestControlCommand::tree()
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
juce::String TestControlCommand::setOsc()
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

juce::String TestControlCommand::osc()
{
    auto* receiver = project->getOscReceiver();
    char position[64];
    std::snprintf (position, sizeof (position), "%.6f",
                   openMainTimeline() != nullptr ? openMainTimeline()->positionSeconds.load() : 0.0);
    return "ok " + juce::String (receiver != nullptr ? receiver->getBoundPort() : -1) + "|"
         + juce::String (transportState.load()) + "|" + juce::String (position) + "|"
         + juce::String ((int) playedSetIndex.load()) + "|" + juce::String ((int) viewedSetIndex.load());
}

juce::String TestControlCommand::oscLog()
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
juce::String TestControlCommand::audioDevice()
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
juce::String TestControlCommand::deviceStatus()
{
    auto* line = project->noDeviceLine.get();
    const bool shown = line != nullptr && line->isVisible();
    return "ok " + (shown ? line->getText() : juce::String()) + "|"
         + (shown ? line->findColour (juce::Label::textColourId).toString() : juce::String()) + "|"
         + (project->transportBar != nullptr ? project->transportBar->getDeviceNote() : juce::String());
}

// The trigger log's entries without a target (the program's own notes), oldest
// first: "ok <ms since 1970> <text>|...".
juce::String TestControlCommand::logNotes()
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

juce::String TestControlCommand::save()
{
    return project->saveProject() ? "ok" : "error save failed";
}

juce::String TestControlCommand::saveLoop()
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

juce::String TestControlCommand::dump()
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
juce::String TestControlCommand::clientMessage()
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

juce::String TestControlCommand::playOrStop()
{
    // Play runs on the own clock; stop leaves the followed source as it is.
    project->setTransportState (command == "play" ? 0 : 1, command == "play");
    return "ok";
}

juce::String TestControlCommand::locate()
{
    const auto text = rest.trim();
    if (! text.containsAnyOf ("0123456789") || ! text.containsOnly ("0123456789.eE+-") || text.getDoubleValue() < 0.0)
        return "error bad position";

    if (openMainTimeline() == nullptr)
        return "error no timeline";

    openMainTimeline()->setPlayHeadPositionS (text.getDoubleValue(), true);
    return "ok";
}

juce::String TestControlCommand::playPosition()
{
    auto* device = project->deviceManager.getCurrentAudioDevice();
    char position[64];
    std::snprintf (position, sizeof (position), "%.17g", project->engine.playPositionSeconds.load());

    return "ok " + juce::String (position) + "|" + juce::String (project->engine.framesPlayedSinceSeek.load())
         + "|" + juce::String (device != nullptr ? device->getCurrentSampleRate() : 0.0)
         + "|" + (device != nullptr ? device->getName() : juce::String ("none"))
         + "|" + juce::String (project->engine.blockEndMs.load(), 3);
}

juce::String TestControlCommand::state()
{
    return "ok " + project->getProjectFile().getFullPathName() + "|" + (project->hasUnsavedChanges() ? "1" : "0")
         + "|" + window.getName();
}

// Whether the start-up step has run (it clears the undo history of the loading,
// one second after the project opened, and starts the 1 Hz timer): "ok 1" or "ok 0".
juce::String TestControlCommand::started()
{
    return juce::String ("ok ") + (project->hasFinishedStartUp() ? "1" : "0");
}

// External timecode: "set-sync <property> <value>" writes the `externalSync` node
// (the sync panel's settings) without undo, as the panel's controls would; "sync"
// answers "ok <sync state> <followed> <Art-Net port>": the state as the sync button
// shows it, the record the audio callback follows ("own", "artnet", "mtc", "ltc",
// "deck1".."deck4", "other") and the Art-Net input's bound port (-1 unbound).
juce::String TestControlCommand::setSync()
{
    const auto property = rest.upToFirstOccurrenceOf (" ", false, false);
    auto sync = project->project.getChildWithName (IDs::externalSync);

    if (property.isEmpty() || ! juce::Identifier::isValidIdentifier (property) || ! sync.isValid())
        return "error bad property";

    sync.setProperty (property, rest.fromFirstOccurrenceOf (" ", false, false), nullptr);
    return "ok";
}

juce::String TestControlCommand::syncState()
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
juce::String TestControlCommand::chase()
{
    auto* external = project->getExternalSyncComponent();

    if (external == nullptr)
        return "error no external sync";

    const auto& status = external->getChaseStatus();
    return "ok " + juce::String (external->getReceiver().artNet.status.ownFramesIgnored.load()) + "|"
         + status.getSourceText() + "|" + status.getNoticeText();
}
