#include "app/MachineLink.h"

#include "engine/WakeWord.h"
#include "model/Identifiers.h"
#include "process/NamedThread.h"
#include "model/ProjectFile.h"
#include "model/ProjectTreeStream.h"
#include "model/VTreeSync.h"
#include "process/OutputHold.h"
#include "sync/TransportSource.h"
#include "timeline/TriggerLog.h"

namespace
{
/** The record a backup's transport follows: never freed, since the audio callback may
    still read the pointer to it while the link goes. */
TransportSource& linkTransportSource()
{
    static TransportSource source { TransportSource::setRelativeMode };
    return source;
}

std::int64_t linkClockMicros()
{
    return static_cast<std::int64_t> (juce::Time::getMillisecondCounterHiRes() * 1000.0);
}

/** A main publishes a fresh snapshot once this many changes piled up after the last. */
constexpr size_t changesBeforeSnapshotRefresh = 2000;

/** The outputs the event thread drives, each reported with its "sent up to" mark. */
constexpr LinkOutputKind eventThreadOutputs[] { LinkOutputKind::osc, LinkOutputKind::midi, LinkOutputKind::midiTimecode,
                                                LinkOutputKind::artNetTimecode, LinkOutputKind::switcherCuts };

using HoldKind = OutputHold::Kind;
constexpr std::pair<HoldKind, LinkOutputKind> heldOutputKinds[] {
    { HoldKind::osc, LinkOutputKind::osc },
    { HoldKind::midi, LinkOutputKind::midi },
    { HoldKind::midiTimecode, LinkOutputKind::midiTimecode },
    { HoldKind::artNetTimecode, LinkOutputKind::artNetTimecode },
    { HoldKind::tcNet, LinkOutputKind::tcNet },
    { HoldKind::switcherCuts, LinkOutputKind::switcherCuts },
};

/** Whether the transport now differs from what the last heartbeat told: another
    state or set, or a position off where that heartbeat has it now (a locate). */
bool transportMoved (const LinkTransportReading& now, const LinkTransportReading& told)
{
    if (now.state != told.state || now.playedSet != told.playedSet)
        return true;

    const auto speed = told.state == 0 ? 1.0 : 0.0;
    const auto expected = told.positionSeconds + (now.clockMs - told.clockMs) * 0.001 * speed;
    return std::abs (now.positionSeconds - expected) > 0.002;
}

juce::String describeSetPosition (const OutputHold::SetPosition& p)
{
    return juce::String (p.seconds, 3) + " s into set " + juce::String (p.set + 1);
}
} // namespace

MachineLink::MachineLink (const LinkSettings& s, LogLine l)
    : settings (s),
      log (l ? std::move (l) : LogLine ([this] (const juce::String& line) { write (line); })),
      alive (std::make_shared<MachineLink*> (this))
{
    media = std::make_unique<MachineMedia> (MachineMedia::Sends {
        [this] (const LinkMediaManifest& m) { if (server != nullptr) server->sendToBackups (m); },
        [this] (const LinkMediaReport& r) { if (client != nullptr) client->sendToMain (r); } });

    pulse.onTick = [this]
    {
        if (server != nullptr)
            pulseMain();
        else if (client != nullptr)
            pulseBackup();
    };
}

MachineLink::~MachineLink()
{
    pulse.stopTimer();
    heartbeatKeeper = nullptr;
    media = nullptr;
    OutputHold::setFence (0, 0);

    // Stopped before the object goes: no listener call comes after this.
    server = nullptr;
    client = nullptr;
    *alive = nullptr;
    publisher = nullptr;

    // A backup's working copy, or a main that stood down, may follow the link's record.
    if (show != nullptr)
        show->releaseSource (linkTransportSource());

    followTree ({});

    holdOutputs (false);
}

void MachineLink::write (const juce::String& line)
{
    juce::Logger::writeToLog (line);
    waitingLines.emplace_back (juce::Time::currentTimeMillis(), line);
    timerCallback();
}

void MachineLink::timerCallback()
{
    auto* triggerLog = globalTriggerLog.load();
    if (triggerLog == nullptr)
    {
        if (! waitingLines.empty() && ! isTimerRunning())
            startTimer (500);
        return;
    }

    for (const auto& [timeMs, line] : waitingLines)
        triggerLog->logOscMessage (true, true, timeMs, line, 0, 0);
    waitingLines.clear();
    stopTimer();
}

bool MachineLink::start()
{
    if (settings.role == MachineRole::standAlone)
        return true;

    startedAt = juce::Time::getCurrentTime();

    if (settings.keyFile.isEmpty())
    {
        log ("Link not started: no link key file is set");
        return false;
    }

    const auto key = LinkKeyFile::read (juce::File (settings.keyFile));
    if (! key.hasKey())
    {
        log ("Link not started: " + key.getError());
        return false;
    }

    const auto machineName = juce::SystemStats::getComputerName();

    if (settings.role == MachineRole::main)
    {
        LinkServer::Settings serverSettings;
        serverSettings.port = settings.port;
        serverSettings.machineName = machineName;
        server = std::make_unique<LinkServer> (key, serverSettings, static_cast<LinkServer::Listener&> (*this));
        juce::String error;
        if (! server->start (error))
        {
            server = nullptr;
            log ("Link not started: " + error);
            return false;
        }
        active = true;
        activeSince = startedAt;
        log ("Link: main, listening for backups on port " + juce::String (server->getPort()));
        pulse.startTimer (pulseMs);
        heartbeatKeeper = std::make_unique<HeartbeatKeeper> (*this);
        return true;
    }

    if (settings.mainHost.isEmpty())
    {
        log ("Link not started: the main's address is not set");
        return false;
    }

    LinkClient::Settings clientSettings;
    clientSettings.host = settings.mainHost;
    clientSettings.port = settings.mainPort;
    clientSettings.machineName = machineName;
    client = std::make_unique<LinkClient> (key, clientSettings, static_cast<LinkClient::Listener&> (*this));
    client->start();
    log ("Link: backup of " + settings.mainHost + ":" + juce::String (settings.mainPort) + ", connecting");
    holdOutputs (true);
    pulse.startTimer (pulseMs);
    return true;
}

void MachineLink::post (const juce::String& line, std::function<void (MachineLink&)> noteState)
{
    postCall ([line, noteState = std::move (noteState)] (MachineLink& self)
    {
        if (noteState != nullptr)
            noteState (self);
        self.log (line);
    });
}

void MachineLink::postCall (std::function<void (MachineLink&)> call)
{
    juce::MessageManager::callAsync ([weak = std::weak_ptr<MachineLink*> (alive), call = std::move (call)]
    {
        if (const auto target = weak.lock(); target != nullptr && *target != nullptr)
            call (**target);
    });
}

MachineState MachineLink::getState() const
{
    MachineState state;
    state.role = settings.role;
    state.lostSince = lostSince;

    if (settings.role == MachineRole::main)
    {
        state.numBackups = getNumBackups();
        state.active = active;
        state.activeSince = activeSince;
        state.outputsHeld = ! active || fencedSinceMs > 0.0;
        state.activePeer = activePeer;

        // The worst of the backups' recent reports (a backup reports once a second).
        const auto nowMs = juce::Time::getMillisecondCounterHiRes();
        for (const auto& [id, report] : backupSyncErrors)
            if (nowMs - report.second <= 3 * syncReportMs)
                state.syncErrorMs = std::max (state.syncErrorMs.value_or (0.0), report.first);
    }
    else if (settings.role == MachineRole::backup)
    {
        state.linkedToMain = isLinkedToMain() && ! mainSilent; // a silent main counts as lost though its connection stays open
        state.mainName = mainName.isNotEmpty() ? mainName : settings.mainHost;
        state.active = active;
        if (active)
            state.activeSince = activeSince;
        state.outputsHeld = ! active;
        state.activePeer = activePeer;
        state.mediaReport = media->getReport();
    }

    return state;
}

void MachineLink::backupConnected (int backupId, const juce::String& machineName, const juce::String& address)
{
    post ("Link: backup " + juce::String (backupId) + " (" + machineName + ", " + address + ") connected",
          [backupId, machineName] (MachineLink& link)
          {
              link.lostSince.reset();
              link.linkedBackups.emplace_back (backupId, machineName);
              link.media->backupLinked();
          });
}

void MachineLink::backupRefused (const juce::String& address, const juce::String& text)
{
    post (text + " (" + address + ")");
}

void MachineLink::backupLost (int backupId, const juce::String& text)
{
    post (text + " (backup " + juce::String (backupId) + ")",
          [backupId, lostAt = juce::Time::getCurrentTime()] (MachineLink& link)
          {
              link.lostSince = lostAt;
              link.backupSyncErrors.erase (backupId);
              auto& ids = link.linkedBackups;
              ids.erase (std::remove_if (ids.begin(), ids.end(), [backupId] (const auto& b) { return b.first == backupId; }), ids.end());
          });
}

void MachineLink::messageFromBackup (int backupId, const LinkMessage& message)
{
    if (const auto* beat = std::get_if<LinkHeartbeat> (&message))
    {
        postCall ([beat = *beat, arrival = linkClockMicros()] (MachineLink& self) { self.followActiveBackup (beat, arrival); });
    }
    else if (const auto* takeover = std::get_if<LinkTakeover> (&message))
    {
        postCall ([takeover = *takeover, backupId] (MachineLink& self)
        {
            self.noteGeneration (takeover.generation, "the backup", takeover.machineName + " (backup " + juce::String (backupId) + ")");
        });
    }
    else if (const auto* media = std::get_if<LinkMediaReport> (&message))
        post (describeMediaReport (backupId, *media));
    else if (const auto* sync = std::get_if<LinkSyncReport> (&message))
        postCall ([backupId, errorMs = sync->errorMs] (MachineLink& self)
        {
            self.backupSyncErrors[backupId] = { errorMs, juce::Time::getMillisecondCounterHiRes() };
        });
}

juce::String MachineLink::describeMediaReport (int backupId, const LinkMediaReport& report)
{
    const auto prefix = "Link: backup " + juce::String (backupId);
    int missing = 0, different = 0;

    for (const auto& entry : report.entries)
        ++(entry.state == LinkMediaState::missing ? missing : different);

    if (missing + different == 0)
        return prefix + " holds every media file of the project";

    const auto& first = report.entries.front();
    return prefix + " lacks " + juce::String (missing) + " and holds another form of " + juce::String (different)
         + " media file" + (missing + different == 1 ? "" : "s") + " (first: " + first.relativePath + ", "
         + (first.state == LinkMediaState::missing ? "missing" : "different") + ")";
}

void MachineLink::linkConnected (const juce::String& mainName, std::uint64_t generation)
{
    lastHeardMs.store (juce::Time::getMillisecondCounterHiRes());
    post ("Link: connected to the main (" + mainName + ", generation " + juce::String ((juce::int64) generation) + ")",
          [mainName, generation] (MachineLink& self)
          {
              self.mainName = mainName;
              self.mainClock.reset();
              self.lostSince.reset();
              self.noteGeneration (generation, "the main", mainName);
              // A backup that took over tells the main again at every connection: a main
              // that comes back learns that it is no longer the one that sends.
              if (self.active)
                  self.tellMainOfTakeover();
          });
}

void MachineLink::linkRefused (const juce::String& text)
{
    post (text);
}

void MachineLink::linkLost (const juce::String& text)
{
    // A main that was never reached is not lost: the banner says the link is down.
    post (text, [lostAt = juce::Time::getCurrentTime()] (MachineLink& link)
    {
        if (link.mainName.isNotEmpty() && ! link.lostSince.has_value())
            link.lostSince = lostAt;
    });
}

void MachineLink::messageFromMain (const LinkMessage& message)
{
    const auto arrival = linkClockMicros();
    lastHeardMs.store (arrival * 0.001);

    if (const auto* beat = std::get_if<LinkHeartbeat> (&message))
    {
        postCall ([beat = *beat, arrival] (MachineLink& self) { self.takeHeartbeat (beat, arrival); });
    }
    else if (std::holds_alternative<LinkProjectSnapshot> (message))
    {
        auto snapshot = std::make_shared<LinkProjectSnapshot> (std::get<LinkProjectSnapshot> (message));
        postCall ([snapshot] (MachineLink& self)
        {
            // An active backup keeps the show it runs: a main that comes back with
            // another project does not replace it under the running show.
            if (self.active)
                self.log ("Link: the main's project is not opened while this machine sends; it runs its own copy");
            else if (self.show != nullptr)
                self.takeSnapshot (*snapshot);
            else if (self.client != nullptr)
                self.client->setHeld ({});   // nothing to open it in: asked for again
        });
    }
    else if (const auto* change = std::get_if<LinkTreeChange> (&message))
    {
        postCall ([change = *change] (MachineLink& self) { self.takeChange (change); });
    }
    else if (const auto* manifest = std::get_if<LinkMediaManifest> (&message))
    {
        postCall ([manifest = *manifest] (MachineLink& self) { self.media->compareWith (manifest); });
    }
    else if (const auto* handOver = std::get_if<LinkHandOver> (&message))
    {
        postCall ([handOver = *handOver] (MachineLink& self)
        {
            // The heartbeat before it brought the main's new generation already.
            if (handOver.generation >= self.generation.load() && ! self.active)
                self.takeOverWithGeneration (handOver.generation, "the main " + handOver.machineName.quoted() + " handed over");
        });
    }
}

//==============================================================================
// The follow: main side

/** Hands every change of the open project's live tree to the link, leaving out the
    play position (a backup's own transport, following the heartbeats, moves it) and
    the project's folder (a backup's copy lives in its own, and its recovery copies
    name that one). */
class MachineLink::TreePublisher final : public juce::ValueTreeSynchroniser
{
public:
    TreePublisher (const juce::ValueTree& tree, std::function<void (const void*, size_t)> publish)
        : juce::ValueTreeSynchroniser (tree), publishChange (std::move (publish))
    {
    }

    void stateChanged (const void* encodedChange, size_t numBytes) override
    {
        const auto root = getRoot();

        if (! vtree::isEncodedWriteOf (root, encodedChange, numBytes, IDs::timelineNode, IDs::positionS)
            && ! vtree::isEncodedWriteOf (root, encodedChange, numBytes, IDs::masterNode, IDs::projectLocation))
            publishChange (encodedChange, numBytes);
    }

private:
    std::function<void (const void*, size_t)> publishChange;
};


/** Sends the main's heartbeat when the message thread has not for a while. */
class MachineLink::HeartbeatKeeper final : private NamedThread
{
public:
    explicit HeartbeatKeeper (MachineLink& o) : NamedThread ("link heartbeat"), owner (o) { startThread(); }

    ~HeartbeatKeeper() override
    {
        signalThreadShouldExit();
        notify();
        stopThread (-1);
    }

private:
    void runThread() override
    {
        while (! threadShouldExit())
        {
            owner.keepHeartbeatGoing();
            wait (heartbeatMs / 5);
        }
    }

    MachineLink& owner;
};

void MachineLink::attachShow (LinkedShow* newShow)
{
    show = newShow;
    publisher = nullptr;
    followTree ({});
}

void MachineLink::pulseMain()
{
    if (server == nullptr)
        return;

    if (handOverTo != 0 && ++handOverPulses >= 2)
        sendPendingHandOver();

    keepFence();

    if (show == nullptr)
        return;

    publishOpenProject();

    LinkTransportReading now;
    if (! show->readTransport (now))
        return;

    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    const std::lock_guard<std::mutex> guard (sentLock);
    // The event thread sent something: the backups hear of it at once, so that a main
    // lost right after a cue does not have that cue sent again by the one taking over.
    const bool changed = ! hasSent || transportMoved (now, lastSent)
                         || OutputHold::readSentMark().sendingPasses != reportedSendingPasses;

    if (changed || nowMs - lastSentMs >= heartbeatMs)
        sendHeartbeat (now);
}

void MachineLink::publishOpenProject()
{
    const auto tree = show->getOpenProject();

    if (! tree.isValid())
    {
        publisher = nullptr;
        media->watchProject ({}, {});
        return;
    }

    const bool sameTree = publisher != nullptr && publisher->getRoot() == tree;

    if (sameTree && server->getChangesSinceSnapshot() < changesBeforeSnapshotRefresh)
        return;

    if (! sameTree)
    {
        publisher = std::make_unique<TreePublisher> (tree, [this] (const void* data, size_t size) { publishChange (data, size); });
        publishedEpoch = 0;

        while (publishedEpoch == 0)
            publishedEpoch = static_cast<std::uint64_t> (juce::Random::getSystemRandom().nextInt64());
    }

    juce::MemoryOutputStream encoded;
    if (! ProjectTreeStream::writeTree (tree, encoded))
        return;

    server->publishSnapshot (publishedEpoch, encoded.getMemoryBlock());
    media->watchProject (tree, show->getOpenProjectFile().getParentDirectory());
}

void MachineLink::publishChange (const void* data, size_t numBytes)
{
    if (server != nullptr)
        server->publishChange (juce::MemoryBlock (data, numBytes));

    media->projectChanged();
}

LinkHeartbeat MachineLink::heartbeatOf (const LinkTransportReading& now) const
{
    LinkHeartbeat beat;
    beat.playState = static_cast<std::uint8_t> (juce::jlimit (0, 255, now.state));
    beat.playedSet = now.playedSet;
    beat.positionSeconds = now.positionSeconds;
    beat.mainClockMicros = static_cast<std::int64_t> (now.clockMs * 1000.0);
    beat.generation = generation.load();
    return beat;
}

void MachineLink::sendHeartbeat (const LinkTransportReading& now)
{
    auto beat = heartbeatOf (now);

    // Read after the transport: a mark never runs ahead of the position it comes with.
    const auto mark = OutputHold::readSentMark();
    reportedSendingPasses = mark.sendingPasses;

    if (mark.valid)
        for (auto kind : eventThreadOutputs)
            beat.sent.push_back ({ kind, mark.upTo.pack() });

    server->sendToBackups (std::move (beat));

    lastSent = now;
    lastSentMs = juce::Time::getMillisecondCounterHiRes();
    hasSent = true;
}

void MachineLink::keepHeartbeatGoing()
{
    const std::lock_guard<std::mutex> guard (sentLock);
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();

    if (server == nullptr || ! hasSent || nowMs - lastSentMs < heartbeatMs)
        return;

    sendHeartbeat (carryLastSent (nowMs));
}

LinkTransportReading MachineLink::carryLastSent (double nowMs) const
{
    // The transport as last read, carried on: only the message thread changes it.
    auto carried = lastSent;
    carried.positionSeconds += lastSent.state == 0 ? (nowMs - lastSent.clockMs) * 0.001 : 0.0;
    carried.clockMs = nowMs;
    return carried;
}

//==============================================================================
// The follow: backup side

juce::File MachineLink::getWorkingCopyFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quelvo").getChildFile ("Backup copies");
}

void MachineLink::takeSnapshot (const LinkProjectSnapshot& snapshot)
{
    const auto tree = ProjectTreeStream::readTree (snapshot.project.getData(), snapshot.project.getSize());

    // A snapshot that could not be taken is asked for again at the next connection.
    if (! tree.hasType (IDs::masterNode))
    {
        client->setHeld ({});
        log ("Link: the main's project could not be read; the working copy stays as it was");
        return;
    }

    auto name = juce::File::createLegalFileName (tree[IDs::projectName].toString().trim());
    if (name.isEmpty() || name.startsWithChar ('.'))
        name = "Main project";

    const auto folder = getWorkingCopyFolder().getChildFile (name);
    const auto file = folder.getChildFile (name + ProjectFile::extension);

    if (! folder.createDirectory() || ProjectFile::write (tree, file).failed())
    {
        client->setHeld ({});
        log ("Link: the working copy " + file.getFullPathName().quoted() + " could not be written");
        return;
    }

    applied = snapshot.mark;
    waitingChanges.clear();
    media->setWorkingCopyFolder (folder);
    followTree ({});

    // The working copy open now goes without a question: it is the link's own.
    const auto openFile = show->getOpenProjectFile();
    const bool replaceCopy = openFile.isAChildOf (getWorkingCopyFolder());
    treeBeforeOpen = show->getOpenProject();
    waitingFor = file;
    show->openProject (file, replaceCopy);
    log ("Link: following the main's project " + tree[IDs::projectName].toString().quoted() + " in the working copy "
         + file.getFullPathName().quoted());
}

void MachineLink::takeChange (const LinkTreeChange& change)
{
    // Only the next change of the copy held: anything else belongs to another copy.
    if (change.mark.epoch != applied.epoch || change.mark.change != applied.change + 1)
        return;

    applied = change.mark;
    waitingChanges.push_back (change.change);
    applyWaitingChanges();
}

void MachineLink::applyWaitingChanges()
{
    if (followedObject == nullptr)
        return;

    const auto madeHere = [this] (const juce::ValueTree& parent, int, const juce::ValueTree& child)
    {
        return ownChildren.madeHere (parent, child);
    };

    while (! waitingChanges.empty())
    {
        const auto& block = waitingChanges.front();
        ownChildren.applying = true;
        vtree::applyEncodedChange (*followedObject, block.getData(), block.getSize(), madeHere);
        ownChildren.applying = false;
        ownChildren.changeChild = {};
        waitingChanges.pop_front();
    }
}

void MachineLink::OwnChildren::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    if (! applying || child == changeChild)
        return;

    if (made.size() >= maxKept)
        made.erase (made.begin());

    made.push_back (child);
}

bool MachineLink::OwnChildren::madeHere (const juce::ValueTree& parent, const juce::ValueTree& child)
{
    // Children gone from the tree since are forgotten.
    made.erase (std::remove_if (made.begin(), made.end(), [] (const juce::ValueTree& c) { return ! c.getParent().isValid(); }),
                made.end());

    for (auto it = made.begin(); it != made.end(); ++it)
    {
        if (it->getParent() == parent && it->isEquivalentTo (child))
        {
            made.erase (it);
            return true;
        }
    }

    changeChild = child;
    return false;
}

void MachineLink::followTree (juce::ValueTree tree)
{
    if (followedTree.isValid())
        followedTree.removeListener (&ownChildren);

    ownChildren.made.clear();
    followedTree = tree;
    followedObject = tree.isValid() ? std::make_unique<vtree::Object> (IDs::masterNode.toString(), followedTree) : nullptr;

    if (followedTree.isValid())
        followedTree.addListener (&ownChildren);
}

void MachineLink::takeHeartbeat (const LinkHeartbeat& beat, std::int64_t arrivalMicros)
{
    mainClock.note (beat.mainClockMicros, arrivalMicros);
    noteSyncError (beat);
    noteGeneration (beat.generation, "the main", mainName);

    if (! beat.sent.empty())
        mainSent = beat.sent;

    lastHeartbeat = beat;
    hasHeartbeat = true;
    followMainTransport();
}

void MachineLink::noteSyncError (const LinkHeartbeat& beat)
{
    LinkTransportReading own;

    // Only while both stand in one set and both play or both stand: a change under way
    // is no error of the follow.
    if (! transportFollowed || mainSilent || active || show == nullptr || ! show->readTransport (own)
        || own.state != (int) beat.playState || own.playedSet != beat.playedSet || own.state != lastHeartbeat.playState)
        return;

    // Nor a locate on the main, which the follow has yet to take.
    const auto mainSpeed = beat.playState == 0 ? 1.0 : 0.0;
    const auto mainExpected = lastHeartbeat.positionSeconds
                            + static_cast<double> (beat.mainClockMicros - lastHeartbeat.mainClockMicros) * 1.0e-6 * mainSpeed;
    if (std::abs (beat.positionSeconds - mainExpected) > 0.002)
        return;

    // The own position carried to the moment the main stamped its own.
    const auto stampMs = static_cast<double> (mainClock.toLocalMicros (beat.mainClockMicros)) * 0.001;
    const auto ownAtStamp = own.positionSeconds + (own.state == 0 ? (stampMs - own.clockMs) * 0.001 : 0.0);
    const auto errorMs = std::abs (ownAtStamp - beat.positionSeconds) * 1000.0;
    syncErrorMs = std::max (syncErrorMs.value_or (0.0), errorMs);
}

void MachineLink::sendSyncReport()
{
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();

    if (nowMs - syncReportSentMs < syncReportMs)
        return;

    syncReportSentMs = nowMs;

    if (syncErrorMs.has_value() && client != nullptr)
        client->sendToMain (LinkSyncReport { *syncErrorMs });

    syncErrorMs.reset();
}

void MachineLink::followMainTransport()
{
    // A backup follows into its working copy; a main that stood down follows the
    // active backup in its own project.
    const bool hasProject = followedObject != nullptr || (server != nullptr && show != nullptr && show->getOpenProject().isValid());

    if (! hasHeartbeat || ! hasProject || mainSilent || active)
        return;

    const auto& beat = lastHeartbeat;
    const bool playing = beat.playState == 0;
    const auto set = juce::jlimit (0, 255, (int) beat.playedSet);
    const auto setStart = show->getSetStartSeconds (set);
    auto& source = linkTransportSource();

    // The anchor on a whole millisecond of the own counter, the main's position
    // carried to it.
    const auto stampMs = static_cast<double> (mainClock.toLocalMicros (beat.mainClockMicros)) * 0.001;
    const auto anchorMs = std::ceil (stampMs);
    const auto speed = playing ? 1.0 : 0.0;
    const auto position = beat.positionSeconds + (anchorMs - stampMs) * 0.001 * speed;

    TransportAnchor anchor;
    anchor.speed = static_cast<float> (speed);
    anchor.arrivalMs = static_cast<std::uint32_t> (static_cast<std::int64_t> (anchorMs));
    anchor.timecodeMs = static_cast<std::uint32_t> (std::llround (std::max (0.0, position - setStart) * 1000.0));

    {
        const std::lock_guard<std::mutex> guard (transportSourceMutex);
        source.setIndex.store (set);
        source.anchor.store (anchor);
        source.awaitingHandOver.store (0);
    }

    show->followSource (source, playing);

    // A stop, and a locate while stopped, move the play-head at once; while playing the
    // audio callback's chase keeps to the anchor.
    const bool moved = mainStateFollowed != beat.playState || std::abs (beat.positionSeconds - mainPositionFollowed) > 0.0005;

    if (! playing && moved)
        show->locate (beat.positionSeconds);

    mainStateFollowed = beat.playState;
    mainPositionFollowed = beat.positionSeconds;
    transportFollowed = true;
}

void MachineLink::pulseBackup()
{
    if (client == nullptr || show == nullptr)
        return;

    // The working copy asked for is open: its changes from now on go straight to it.
    if (waitingFor != juce::File())
    {
        const auto tree = show->getOpenProject();

        if (tree.isValid() && tree != treeBeforeOpen && show->getOpenProjectFile() == waitingFor)
        {
            waitingFor = juce::File();
            treeBeforeOpen = {};
            followTree (tree);
            mainStateFollowed = -1;
            applyWaitingChanges();
            followMainTransport();
        }
    }
    else if (followedObject != nullptr && show->getOpenProject() != followedTree)
    {
        // The operator opened something else: it is not followed.
        followTree ({});
        show->releaseSource (linkTransportSource());
    }

    sendSyncReport();

    const auto heardMs = lastHeardMs.load();
    const auto silentMs = juce::Time::getMillisecondCounterHiRes() - heardMs;

    if (heardMs > 0.0 && ! mainSilent && silentMs > settings.takeoverMs)
    {
        mainSilent = true;
        const auto silence = "nothing heard from the main for " + juce::String (settings.takeoverMs) + " ms";

        if (settings.autoTakeover && ! active)
        {
            takeOver (silence);
        }
        else if (! active)
        {
            log ("Link down: " + silence + "; running on the own clock with outputs held");
            show->releaseSource (linkTransportSource());
        }
    }
    else if (mainSilent && silentMs <= settings.takeoverMs)
    {
        mainSilent = false;
        mainStateFollowed = -1;

        if (active)
        {
            log ("Link: the main is heard again; this machine goes on sending until the main stands down");
        }
        else
        {
            log ("Link: the main is heard again; following it");
            followMainTransport();
        }
    }

    // A backup that sends tells its main where it stands: a main that stood down follows it.
    if (active)
        sendActiveHeartbeat();
}

void MachineLink::holdOutputs (bool holdBackupOutputs)
{
    // A takeover not yet carried out by the event thread would release them again.
    OutputHold::cancelTakeover();

    for (const auto& [hold, linkKind] : heldOutputKinds)
        OutputHold::setHeld (hold, holdBackupOutputs && ! settings.sendsAlwaysOnBackup (linkKind));
}

//==============================================================================
// Who sends

std::optional<LinkSentMark> MachineLink::getMainSentMark (LinkOutputKind kind) const
{
    for (const auto& mark : mainSent)
        if (mark.kind == kind)
            return mark;
    return std::nullopt;
}

bool MachineLink::takeOver (const juce::String& reason)
{
    if (settings.role == MachineRole::standAlone || (server == nullptr && client == nullptr))
    {
        log ("Take over refused: this machine is no main or backup");
        return false;
    }

    if (active)
    {
        log ("Take over refused: this machine sends already");
        return false;
    }

    takeOverWithGeneration (generation.load() + 1, reason);
    return true;
}

void MachineLink::takeOverWithGeneration (std::uint64_t newGeneration, const juce::String& reason)
{
    generation.store (newGeneration);
    if (server != nullptr)
        server->setGeneration (newGeneration);

    active = true;
    activeSince = juce::Time::getCurrentTime();
    activePeer = {};
    handOverTo = 0;

    // The own clock runs on from where the transport stands.
    if (show != nullptr)
        show->releaseSource (linkTransportSource());

    std::uint32_t held = 0;
    for (const auto& [hold, linkKind] : heldOutputKinds)
        if (OutputHold::isHeld (hold))
            held |= 1u << static_cast<int> (hold);

    // A backup goes on from the main's last mark; a main taking back has none.
    std::optional<OutputHold::SetPosition> from;
    if (client != nullptr)
        if (const auto mark = getMainSentMark (LinkOutputKind::osc))
            from = OutputHold::SetPosition::unpack (mark->sentUpTo);

    OutputHold::takeOverFrom (held, from);
    wakeEventThreads();

    log ("Took over at " + activeSince.formatted ("%H:%M:%S") + ": " + reason + " (generation "
         + juce::String ((juce::int64) newGeneration) + "); sending "
         + (from.has_value() ? "what falls after " + describeSetPosition (*from) + ", where the main's sends ended"
                             : juce::String ("from where the transport stands")));

    if (client != nullptr)
        tellMainOfTakeover();
    else if (server != nullptr)
        sendPendingHandOver();   // a main taking back: its heartbeat tells the backups at once
}

void MachineLink::tellMainOfTakeover()
{
    if (client != nullptr && client->isLinked())
        client->sendToMain (LinkTakeover { generation.load(), juce::SystemStats::getComputerName() });
}

bool MachineLink::handOver()
{
    if (server == nullptr || ! active)
    {
        log ("Hand over refused: this machine is no main that sends");
        return false;
    }

    if (linkedBackups.empty())
    {
        log ("Hand over refused: no backup is linked");
        return false;
    }

    const auto [backupId, backupName] = linkedBackups.front();
    generation.store (generation.load() + 1);
    server->setGeneration (generation.load());
    active = false;
    activePeer = backupName;
    holdOutputs (true);

    // Told at the pulse after the next one: a pass of the event thread under way when
    // the outputs were held has written its mark by then.
    handOverTo = backupId;
    handOverPulses = 0;
    log ("Handed over at " + juce::Time::getCurrentTime().formatted ("%H:%M:%S") + " to the backup " + backupName.quoted()
         + " (generation " + juce::String ((juce::int64) generation.load()) + "); outputs held");
    return true;
}

void MachineLink::sendPendingHandOver()
{
    {
        const std::lock_guard<std::mutex> guard (sentLock);
        if (hasSent)
            sendHeartbeat (carryLastSent (juce::Time::getMillisecondCounterHiRes()));
    }

    if (handOverTo != 0)
        server->sendToBackup (handOverTo, LinkHandOver { generation.load(), juce::SystemStats::getComputerName() });

    handOverTo = 0;
}

std::uint32_t MachineLink::getHeldKindMask() const
{
    std::uint32_t mask = 0;
    for (const auto& [hold, linkKind] : heldOutputKinds)
        if (! settings.sendsAlwaysOnBackup (linkKind))
            mask |= 1u << static_cast<int> (hold);
    return mask;
}

void MachineLink::keepFence()
{
    // Only a main that sends while a backup follows it can find itself overtaken.
    OutputHold::setFence (active && getNumBackups() > 0 ? getHeldKindMask() : 0u, settings.takeoverMs);

    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    double stillMs = 0.0;

    if (OutputHold::takeRaisedFence (stillMs) && active)
    {
        fencedSinceMs = nowMs;
        log ("Outputs held at " + juce::Time::getCurrentTime().formatted ("%H:%M:%S") + ": this machine stood still for "
             + juce::String (juce::roundToInt (stillMs)) + " ms while playing, and a backup may have taken over");
    }

    // No backup said it sends: this machine goes on, from where it stands.
    if (fencedSinceMs > 0.0 && nowMs - fencedSinceMs > fenceGraceMs)
    {
        fencedSinceMs = 0.0;

        if (active)
        {
            holdOutputs (false);
            log ("Outputs sent again: no backup took over while this machine stood still");
        }
    }
}

void MachineLink::noteGeneration (std::uint64_t peerGeneration, const juce::String& peerRole, const juce::String& peerName)
{
    if (peerGeneration <= generation.load())
        return;

    if (active)
    {
        standDown (peerGeneration, peerRole, peerName);
        return;
    }

    generation.store (peerGeneration);
    if (server != nullptr)
        server->setGeneration (peerGeneration);
}

void MachineLink::followActiveBackup (const LinkHeartbeat& beat, std::int64_t arrivalMicros)
{
    // Only the backup that sends now, with the generation this main stood down for.
    if (active || server == nullptr || beat.generation != generation.load())
        return;

    mainClock.note (beat.mainClockMicros, arrivalMicros);
    lastHeartbeat = beat;
    hasHeartbeat = true;
    followMainTransport();
}

void MachineLink::sendActiveHeartbeat()
{
    LinkTransportReading now;

    if (client == nullptr || ! client->isLinked() || show == nullptr || ! show->readTransport (now))
        return;

    const auto nowMs = juce::Time::getMillisecondCounterHiRes();

    if (hasActiveSent && ! transportMoved (now, activeSent) && nowMs - activeSentMs < heartbeatMs)
        return;

    client->sendToMain (heartbeatOf (now));
    activeSent = now;
    activeSentMs = nowMs;
    hasActiveSent = true;
}

void MachineLink::standDown (std::uint64_t peerGeneration, const juce::String& peerRole, const juce::String& peerName)
{
    generation.store (peerGeneration);
    if (server != nullptr)
        server->setGeneration (peerGeneration);

    active = false;
    activePeer = peerName;
    handOverTo = 0;
    fencedSinceMs = 0.0;
    hasActiveSent = false;
    holdOutputs (true);

    // A main follows the one that sends from its next heartbeat on.
    if (server != nullptr)
    {
        mainClock.reset();
        hasHeartbeat = false;
        mainStateFollowed = -1;
    }
    log ("Stood down at " + juce::Time::getCurrentTime().formatted ("%H:%M:%S") + ": " + peerRole + " " + peerName.quoted()
         + " sends with generation "
         + juce::String ((juce::int64) peerGeneration) + "; outputs held");

    if (client != nullptr)
    {
        mainStateFollowed = -1;
        followMainTransport();
    }
}
