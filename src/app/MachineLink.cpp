/*
 * Runs one machine's end of a main/backup link: start() opens a server or a client according to
 * the role, and a repeating pulse then drives the publishing or the following. Network callbacks
 * copy what they need and queue it through postCall(), so the shared state changes on the message
 * thread; the note of when the main was last heard is taken directly on arrival. Messages are
 * handed on to the publisher, follower, takeover and media parts, which reach this object's
 * members through wiring(). A backup also judges here why its main fell silent, and either takes
 * over or holds its outputs. Teardown runs in a fixed order, timers and threads before the parts
 * they use.
 */
#include "app/MachineLink.h"

#include "process/OutputHold.h"
#include "timeline/TriggerLog.h"

namespace
{
// Counts on the same clock as getMillisecondCounterHiRes(), so an arrival time can be turned back
// into milliseconds and compared with the other readings here. A counter of 1234.5678 ms gives
// 1234567; the fraction of a microsecond is dropped.
std::int64_t linkClockMicros()
{
    return static_cast<std::int64_t> (juce::Time::getMillisecondCounterHiRes() * 1000.0);
}
} // namespace

// A log function passed in replaces write() altogether: such lines reach neither the program's log
// nor the trigger log. The members are made in the order the header declares them, so sending
// exists before the three parts, while media is filled in the body.
MachineLink::MachineLink (const LinkSettings& s, LogLine l)
    : settings (s),
      log (l ? std::move (l) : LogLine ([this] (const juce::String& line) { write (line); })),
      alive (std::make_shared<MachineLink*> (this)),
      publisher (wiring()),
      follower (wiring()),
      takeover (wiring(), sending, publisher, follower)
{
    // Both ends are tested at each send, not captured, because they do not exist until start() and
    // at most one of them is made.
    media = std::make_unique<MachineMedia> (MachineMedia::Sends {
        [this] (const LinkMediaManifest& m) { if (server != nullptr) server->sendToBackups (m); },
        [this] (const LinkMediaReport& r) { if (client != nullptr) client->sendToMain (r); } });

    // The end that exists decides the role's work. After a failed start neither exists, and the
    // timer was not started either.
    pulse.onTick = [this]
    {
        if (server != nullptr)
            pulseMain();
        else if (client != nullptr)
            pulseBackup();
    };
}

// Stops the sources of new work first: a tick or a heartbeat that came later would reach parts
// already let go. The fence is kept outside this object, so it has to be put back by hand.
MachineLink::~MachineLink()
{
    pulse.stopTimer();
    publisher.stopHeartbeats();
    media = nullptr;
    OutputHold::setFence (0, 0);

    // Stopped before the object goes: no listener call comes after this.
    server = nullptr;
    // Calls queued before this point may still be waiting in the message queue. Clearing the
    // pointer behind alive, next, turns them into no-ops.
    client = nullptr;
    *alive = nullptr;
    publisher.forgetProject();

    // A backup's working copy, or a main that stood down, may follow the link's record.
    if (show != nullptr)
        show->releaseSource (BackupFollower::transportSource());

    // Comes after the show has released the link's transport source, so the show no longer follows
    // the record when the follower drops its copy.
    follower.forgetWorkingCopy();

    // A backup has held its outputs since start(); without this the hold would outlast the link.
    takeover.holdOutputs (false);
}

MachineLinkWiring MachineLink::wiring() const
{
    // First called from the constructor's initialiser list, when server, client and show are still
    // null and media is not yet made. The parts may keep what they get here but must not use those
    // four in their own constructors.
    return { settings, log, server, client, show, media, sending };
}

// Both records are dropped whatever the role, so that neither part goes on with marks or a copy
// that belonged to the earlier show.
void MachineLink::attachShow (LinkedShow* newShow)
{
    show = newShow;
    publisher.forgetProject();
    follower.forgetWorkingCopy();
}

void MachineLink::write (const juce::String& line)
{
    juce::Logger::writeToLog (line);
    // The time is taken now, so a line that waits for a trigger log still shows when it happened
    // and not when it was delivered.
    waitingLines.emplace_back (juce::Time::currentTimeMillis(), line);
    // Called directly to try delivery at once; the timer is needed just when that fails.
    timerCallback();
}

// Delivers the waiting lines in the order written, or tries again every 500 ms while there is no
// trigger log. For example, a line written at 0 ms with a log appearing at 1200 ms is delivered by
// the try at 1500 ms, still stamped 0 ms, unless a newer line brings delivery forward.
void MachineLink::timerCallback()
{
    auto* triggerLog = globalTriggerLog.load();
    if (triggerLog == nullptr)
    {
        // Starting a running timer again would restart its countdown, and lines that came quickly
        // would keep putting the retry off.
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
    // Stand-alone counts as success: there is nothing to open and no line to write.
    if (settings.role == MachineRole::standAlone)
        return true;

    startedAt = juce::Time::getCurrentTime();

    if (settings.keyFile.isEmpty())
    {
        log ("Link not started: no link key file is set");
        return false;
    }

    // Read before either end is made, so an unusable key leaves server and client null and no
    // timer running.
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
        // The cast is needed here because the listener base is private: make_unique could not do
        // the conversion itself.
        server = std::make_unique<LinkServer> (key, serverSettings, static_cast<LinkServer::Listener&> (*this));
        juce::String error;
        if (! server->start (error))
        {
            // With the server gone, getNumBackups() and getListeningPort() answer 0 instead of
            // asking one that does not listen.
            server = nullptr;
            log ("Link not started: " + error);
            return false;
        }
        // Reached once the port is had, so a main that could not listen does not start the
        // takeover part, the pulse or the heartbeats.
        takeover.startAsMain (startedAt);
        log ("Link: main, listening for backups on port " + juce::String (server->getPort()));
        pulse.startTimer (pulseMs);
        publisher.startHeartbeats();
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
    // No result is checked: true means that the client was started, not that the main was reached.
    // That is told later by linkConnected(), linkRefused() or linkLost().
    client->start();
    log ("Link: backup of " + settings.mainHost + ":" + juce::String (settings.mainPort) + ", connecting");
    // What the client posts from its network thread waits until this method returns to the message
    // loop, so the hold is in place before a posted message can change who sends.
    takeover.holdOutputs (true);
    pulse.startTimer (pulseMs);
    return true;
}

void MachineLink::post (const juce::String& line, std::function<void (MachineLink&)> noteState)
{
    postCall ([line, noteState = std::move (noteState)] (MachineLink& self)
    {
        // The state changes before the line is written, so whoever reads the state on seeing the
        // line finds it up to date. A line that noteState itself writes comes first in the log.
        if (noteState != nullptr)
            noteState (self);
        self.log (line);
    });
}

// Can be called from the network thread: alive is not reassigned after construction, and the call
// receives the object instead of capturing this.
void MachineLink::postCall (std::function<void (MachineLink&)> call)
{
    juce::MessageManager::callAsync ([weak = std::weak_ptr<MachineLink*> (alive), call = std::move (call)]
    {
        // Two tests, for two moments: lock() fails once the members are destroyed, and the inner
        // pointer is null from the destructor on.
        if (const auto target = weak.lock(); target != nullptr && *target != nullptr)
            call (**target);
    });
}

// Gathers a fresh copy from the parts at each call. A stand-alone machine fills in just the role
// and lostSince.
MachineState MachineLink::getState() const
{
    MachineState state;
    state.role = settings.role;
    state.lostSince = lostSince;

    if (settings.role == MachineRole::main)
    {
        state.numBackups = getNumBackups();
        state.active = takeover.isActive();
        state.activeSince = takeover.getActiveSince();
        // A main can be active and still hold its outputs while it is fenced, so active alone does
        // not say that it sends.
        state.outputsHeld = ! takeover.isActive() || takeover.isFenced();
        state.activePeer = takeover.getActivePeer();

        // The worst of the backups' recent reports (a backup reports once a second).
        const auto nowMs = juce::Time::getMillisecondCounterHiRes();
        // A report older than three report periods is passed over, so a backup that stopped
        // reporting does not pin the figure. With fresh errors of 4.0 and 12.5 ms the result is
        // 12.5; once the second is too old it is 4.0. With no recent report the value stays empty,
        // which differs from an error of 0.
        for (const auto& [id, report] : backupSyncErrors)
            if (nowMs - report.second <= 3 * syncReportMs)
                state.syncErrorMs = std::max (state.syncErrorMs.value_or (0.0), report.first);
    }
    else if (settings.role == MachineRole::backup)
    {
        state.linkedToMain = isLinkedToMain() && ! follower.isMainSilent(); // a silent main counts as lost though its connection stays open
        // The configured address stands in until the main has told its name at the first
        // connection.
        state.mainName = mainName.isNotEmpty() ? mainName : settings.mainHost;
        state.active = takeover.isActive();
        if (takeover.isActive())
            state.activeSince = takeover.getActiveSince();
        state.outputsHeld = ! takeover.isActive();
        // A takeover by hand does not clear mainUnreachable, so the warning is suppressed here
        // while this machine sends.
        state.mainUnreachable = mainUnreachable && ! takeover.isActive();
        state.activePeer = takeover.getActivePeer();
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
              link.takeover.backupLinked (backupId, machineName);
              link.media->backupLinked();
          });
}

void MachineLink::backupRefused (const juce::String& address, const juce::String& text)
{
    post (text + " (" + address + ")");
}

void MachineLink::backupLost (int backupId, const juce::String& text)
{
    // The time of loss is captured on the calling thread, so a busy message thread does not make
    // it later. The backup's sync error goes at once instead of counting until it is too old.
    post (text + " (backup " + juce::String (backupId) + ")",
          [backupId, lostAt = juce::Time::getCurrentTime()] (MachineLink& link)
          {
              link.lostSince = lostAt;
              link.backupSyncErrors.erase (backupId);
              link.takeover.backupGone (backupId);
          });
}

// The message is lent for the length of this call, so each branch copies what it needs before
// posting. A kind with no branch here is ignored.
void MachineLink::messageFromBackup (int backupId, const LinkMessage& message)
{
    if (const auto* beat = std::get_if<LinkHeartbeat> (&message))
    {
        // The arrival time is read while the capture is built, before queueing, so the wait for
        // the message thread does not enter the position worked out from it.
        postCall ([beat = *beat, arrival = linkClockMicros()] (MachineLink& self) { self.follower.followActiveBackup (beat, arrival); });
    }
    else if (const auto* told = std::get_if<LinkTakeover> (&message))
    {
        postCall ([told = *told, backupId] (MachineLink& self)
        {
            self.takeover.noteGeneration (told.generation, "the backup", told.machineName + " (backup " + juce::String (backupId) + ")");
        });
    }
    else if (const auto* answer = std::get_if<LinkTakeoverAnswer> (&message))
    {
        postCall ([answer = *answer, backupId] (MachineLink& self) { self.takeover.noteTakeoverAnswer (backupId, answer); });
    }
    else if (const auto* report = std::get_if<LinkMediaReport> (&message))
        post (describeMediaReport (backupId, *report));
    else if (const auto* sync = std::get_if<LinkSyncReport> (&message))
        postCall ([backupId, errorMs = sync->errorMs] (MachineLink& self)
        {
            // Just the latest report of each backup is kept, with the time getState() uses to
            // judge its age.
            self.backupSyncErrors[backupId] = { errorMs, juce::Time::getMillisecondCounterHiRes() };
        });
}

juce::String MachineLink::describeMediaReport (int backupId, const LinkMediaReport& report)
{
    const auto prefix = "Link: backup " + juce::String (backupId);
    int missing = 0, different = 0;

    // Whatever is not missing counts as different. Entries missing, different, missing give "lacks
    // 2 and holds another form of 1 media files", and the first entry is named as the example.
    for (const auto& entry : report.entries)
        ++(entry.state == LinkMediaState::missing ? missing : different);

    if (missing + different == 0)
        return prefix + " holds every media file of the project";

    // There is at least one entry here, since an empty report returned above.
    const auto& first = report.entries.front();
    return prefix + " lacks " + juce::String (missing) + " and holds another form of " + juce::String (different)
         + " media file" + (missing + different == 1 ? "" : "s") + " (first: " + first.relativePath + ", "
         + (first.state == LinkMediaState::missing ? "missing" : "different") + ")";
}

void MachineLink::linkConnected (const juce::String& mainName, std::uint64_t generation)
{
    // Noted at once and not posted: a connection counts as a sign of life even while the message
    // thread is busy.
    follower.heard (juce::Time::getMillisecondCounterHiRes());
    post ("Link: connected to the main (" + mainName + ", generation " + juce::String ((juce::int64) generation) + ")",
          [mainName, generation] (MachineLink& self)
          {
              self.mainName = mainName;
              self.follower.connected();
              self.lostSince.reset();
              // Comes before the isActive() test below, so that test sees whatever the main's
              // generation has changed.
              self.takeover.noteGeneration (generation, "the main", mainName);
              // A backup that took over tells the main again at every connection: a main
              // that comes back learns that it is no longer the one that sends.
              if (self.takeover.isActive())
                  self.takeover.tellMainOfTakeover();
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
        // The time of the first loss is kept until a connection clears it, so later losses do not
        // make the outage look shorter.
        if (link.mainName.isNotEmpty() && ! link.lostSince.has_value())
            link.lostSince = lostAt;
    });
}

void MachineLink::messageFromMain (const LinkMessage& message)
{
    // One reading serves both the silence watch and the heartbeat. It is noted for each message,
    // whatever its kind, and on the network thread, so a blocked message thread does not make the
    // main look silent.
    const auto arrival = linkClockMicros();
    follower.heard (arrival * 0.001);

    if (const auto* beat = std::get_if<LinkHeartbeat> (&message))
    {
        postCall ([beat = *beat, arrival] (MachineLink& self) { self.takeHeartbeat (beat, arrival); });
    }
    else if (std::holds_alternative<LinkProjectSnapshot> (message))
    {
        // Shared, so that copying the posted function does not copy a whole project.
        auto snapshot = std::make_shared<LinkProjectSnapshot> (std::get<LinkProjectSnapshot> (message));
        postCall ([snapshot] (MachineLink& self)
        {
            // An active backup keeps the show it runs: a main that comes back with
            // another project does not replace it under the running show.
            if (self.takeover.isActive())
                self.log ("Link: the main's project is not opened while this machine sends; it runs its own copy");
            else if (self.show != nullptr)
                self.follower.takeSnapshot (*snapshot);
            else if (self.client != nullptr)
                self.client->setHeld ({});   // nothing to open it in: asked for again
        });
    }
    else if (const auto* change = std::get_if<LinkTreeChange> (&message))
    {
        postCall ([change = *change] (MachineLink& self) { self.follower.takeChange (change); });
    }
    else if (const auto* manifest = std::get_if<LinkMediaManifest> (&message))
    {
        postCall ([manifest = *manifest] (MachineLink& self) { self.media->compareWith (manifest); });
    }
    else if (const auto* handOver = std::get_if<LinkHandOver> (&message))
    {
        postCall ([handOver = *handOver] (MachineLink& self) { self.takeover.takeHandOver (handOver); });
    }
    else if (const auto* query = std::get_if<LinkTakeoverQuery> (&message))
    {
        postCall ([query = *query] (MachineLink& self) { self.takeover.answerTakeoverQuery (query); });
    }
}

void MachineLink::takeHeartbeat (const LinkHeartbeat& beat, std::int64_t arrivalMicros)
{
    // The heartbeat's timing, generation and sent mark are taken in first; the transport is
    // followed last, with those already up to date.
    follower.noteHeartbeat (beat, arrivalMicros);
    takeover.noteGeneration (beat.generation, "the main", mainName);
    takeover.noteMainSent (beat.sent);
    follower.followHeartbeat (beat);
}

void MachineLink::pulseMain()
{
    if (server == nullptr)
        return;

    takeover.pulseMain();

    // Who sends has to be looked after even with no project open; publishing needs a show.
    if (show == nullptr)
        return;

    publisher.pulse();
}

void MachineLink::pulseBackup()
{
    // Without a show neither the silence nor the takeover is judged, so the calls below can use
    // show and client unchecked.
    if (client == nullptr || show == nullptr)
        return;

    // follower.pulse() reports a change once, for the steps that belong to the moment itself. The
    // lasting state is tested again after the switch, at each tick.
    switch (follower.pulse())
    {
        case BackupFollower::MainHeard::wentSilent:
            // A backup set to take over by itself does nothing here: the test after the switch
            // judges the same silence in this same tick.
            if (! settings.autoTakeover && ! takeover.isActive())
            {
                log ("Link down: nothing heard from the main for " + juce::String (settings.takeoverMs)
                     + " ms; running on the own clock with outputs held");
                show->releaseSource (BackupFollower::transportSource());
            }
            break;

        case BackupFollower::MainHeard::heardAgain:
            // Also lets a later silence be judged afresh, since the flag blocks the automatic
            // takeover.
            mainUnreachable = false;
            if (takeover.isActive())
            {
                log ("Link: the main is heard again; this machine goes on sending until the main stands down");
            }
            else
            {
                log ("Link: the main is heard again; following it");
                follower.followMainTransport();
            }
            break;

        case BackupFollower::MainHeard::asBefore:
            break;
    }

    // Asked again at each tick while the main is silent, which lets an undecided judgement settle
    // later. A takeover or mainUnreachable ends the asking.
    if (settings.autoTakeover && follower.isMainSilent() && ! takeover.isActive() && ! mainUnreachable)
        actOnSilentMain();

    // A backup that sends tells its main where it stands: a main that stood down follows it.
    if (takeover.isActive())
        takeover.sendActiveHeartbeat();
}

// The order of the tests matters: lost segments outweigh a closed connection, and that outweighs
// acknowledgements. Needs a client. Take a takeover time of 1000 ms, a margin of 500 ms and a main
// last heard at 10000. An acknowledgement at 10600 means the machine answers. One at 10300 may
// still belong to earlier traffic, so at 11000 nothing is known, and at 11300, after 1000 ms
// without another, the machine is unreachable.
MachineLink::MainSilence MachineLink::judgeMainSilence() const
{
    const auto heardMs = follower.getLastHeardMs();
    const auto troubleMs = client->getLastTroubleMs();

    // Segments lost on the way since the main was last heard: the network failed, what
    // the main's machine does is not known. A closed connection or acknowledgements
    // after that may be a link that came back to a main that sent on all along.
    if (troubleMs > 0.0 && troubleMs >= heardMs)
        return MainSilence::machineUnreachable;

    if (! client->isLinked())
        return MainSilence::connectionClosed;

    const auto ackMs = client->getLastAckMs();
    if (ackMs > heardMs + answeredAfterSilenceMs (settings.takeoverMs))
        return MainSilence::machineAnswers;

    if (juce::Time::getMillisecondCounterHiRes() - ackMs >= settings.takeoverMs)
        return MainSilence::machineUnreachable;

    return MainSilence::notYetKnown;
}

void MachineLink::actOnSilentMain()
{
    const auto silence = "nothing heard from the main for " + juce::String (settings.takeoverMs) + " ms";

    switch (judgeMainSilence())
    {
        case MainSilence::notYetKnown:
            // Leaves everything as it is; the next pulse asks again with newer readings.
            break;

        case MainSilence::connectionClosed:
            takeover.takeOver (silence + " and its connection closed");
            break;

        case MainSilence::machineAnswers:
            takeover.takeOver (silence + " while its machine still answers");
            break;

        case MainSilence::machineUnreachable:
            if (settings.takeOverUnreachable)
            {
                takeover.takeOver ("nothing heard from the main nor its machine for " + juce::String (settings.takeoverMs) + " ms");
                break;
            }

            // Held until the main is heard again: acknowledgements or a closed connection
            // that come later may be a link that came back before the main's own messages.
            mainUnreachable = true;
            // Lets go of the main's transport, so the show runs on by its own clock while the
            // outputs stay held.
            show->releaseSource (BackupFollower::transportSource());
            log ("Link lost at " + juce::Time::getCurrentTime().formatted ("%H:%M:%S") + ": nothing heard from the main nor its machine for "
                 + juce::String (settings.takeoverMs) + " ms (a split link, or the main's machine without power); outputs held, "
                 "running on the own clock; take over by hand if the main is down");
            break;
    }
}
