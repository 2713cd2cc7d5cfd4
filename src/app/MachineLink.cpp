#include "app/MachineLink.h"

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

    // Stopped before the object goes: no listener call comes after this.
    server = nullptr;
    client = nullptr;
    *alive = nullptr;
    publisher = nullptr;

    if (show != nullptr && followedObject != nullptr)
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

        // The worst of the backups' recent reports (a backup reports once a second).
        const auto nowMs = juce::Time::getMillisecondCounterHiRes();
        for (const auto& [id, report] : backupSyncErrors)
            if (nowMs - report.second <= 3 * syncReportMs)
                state.syncErrorMs = std::max (state.syncErrorMs.value_or (0.0), report.first);
        // A main sends everything from its start; handing over comes with the takeover.
        state.active = true;
        state.activeSince = startedAt;
    }
    else if (settings.role == MachineRole::backup)
    {
        state.linkedToMain = isLinkedToMain() && ! mainSilent; // a silent main counts as lost though its connection stays open
        state.mainName = mainName.isNotEmpty() ? mainName : settings.mainHost;
        state.outputsHeld = true;
        state.mediaReport = media->getReport();
    }

    return state;
}

void MachineLink::backupConnected (int backupId, const juce::String& machineName, const juce::String& address)
{
    post ("Link: backup " + juce::String (backupId) + " (" + machineName + ", " + address + ") connected",
          [] (MachineLink& link)
          {
              link.lostSince.reset();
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
          [lostAt = juce::Time::getCurrentTime(), backupId] (MachineLink& link)
          {
              link.lostSince = lostAt;
              link.backupSyncErrors.erase (backupId);
          });
}

void MachineLink::messageFromBackup (int backupId, const LinkMessage& message)
{
    if (const auto* media = std::get_if<LinkMediaReport> (&message))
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
          [mainName] (MachineLink& self)
          {
              self.mainName = mainName;
              self.mainClock.reset();
              self.lostSince.reset();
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
            if (self.show != nullptr)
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
    if (server == nullptr || show == nullptr)
        return;

    publishOpenProject();

    LinkTransportReading now;
    if (! show->readTransport (now))
        return;

    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    const std::lock_guard<std::mutex> guard (sentLock);
    bool changed = ! hasSent || now.state != lastSent.state || now.playedSet != lastSent.playedSet;

    // A position off where the last heartbeat has it now is a locate.
    if (! changed)
    {
        const auto speed = lastSent.state == 0 ? 1.0 : 0.0;
        const auto expected = lastSent.positionSeconds + (now.clockMs - lastSent.clockMs) * 0.001 * speed;
        changed = std::abs (now.positionSeconds - expected) > 0.002;
    }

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

void MachineLink::sendHeartbeat (const LinkTransportReading& now)
{
    LinkHeartbeat beat;
    beat.playState = static_cast<std::uint8_t> (juce::jlimit (0, 255, now.state));
    beat.playedSet = now.playedSet;
    beat.positionSeconds = now.positionSeconds;
    beat.mainClockMicros = static_cast<std::int64_t> (now.clockMs * 1000.0);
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

    // The transport as last read, carried on: only the message thread changes it.
    auto carried = lastSent;
    carried.positionSeconds += lastSent.state == 0 ? (nowMs - lastSent.clockMs) * 0.001 : 0.0;
    carried.clockMs = nowMs;
    sendHeartbeat (carried);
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
    lastHeartbeat = beat;
    hasHeartbeat = true;
    followMainTransport();
}

void MachineLink::noteSyncError (const LinkHeartbeat& beat)
{
    LinkTransportReading own;

    // Only while both stand in one set and both play or both stand: a change under way
    // is no error of the follow.
    if (! transportFollowed || mainSilent || show == nullptr || ! show->readTransport (own)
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
    if (! hasHeartbeat || followedObject == nullptr || mainSilent)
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
        log ("Link down: nothing heard from the main for " + juce::String (settings.takeoverMs)
             + " ms; running on the own clock with outputs held");
        show->releaseSource (linkTransportSource());
    }
    else if (mainSilent && silentMs <= settings.takeoverMs)
    {
        mainSilent = false;
        mainStateFollowed = -1;
        log ("Link: the main is heard again; following it");
        followMainTransport();
    }
}

void MachineLink::holdOutputs (bool holdBackupOutputs)
{
    using Kind = OutputHold::Kind;
    const std::pair<Kind, LinkOutputKind> kinds[] {
        { Kind::osc, LinkOutputKind::osc },
        { Kind::midi, LinkOutputKind::midi },
        { Kind::midiTimecode, LinkOutputKind::midiTimecode },
        { Kind::artNetTimecode, LinkOutputKind::artNetTimecode },
        { Kind::tcNet, LinkOutputKind::tcNet },
        { Kind::switcherCuts, LinkOutputKind::switcherCuts },
    };

    for (const auto& [hold, linkKind] : kinds)
        OutputHold::setHeld (hold, holdBackupOutputs && ! settings.sendsAlwaysOnBackup (linkKind));
}
