#include "app/TakeoverControl.h"

#include "app/BackupFollower.h"
#include "app/MainPublisher.h"
#include "engine/WakeWord.h"
#include "process/OutputHold.h"

namespace
{
using HoldKind = OutputHold::Kind;
constexpr std::pair<HoldKind, LinkOutputKind> heldOutputKinds[] {
    { HoldKind::osc, LinkOutputKind::osc },
    { HoldKind::midi, LinkOutputKind::midi },
    { HoldKind::midiTimecode, LinkOutputKind::midiTimecode },
    { HoldKind::artNetTimecode, LinkOutputKind::artNetTimecode },
    { HoldKind::tcNet, LinkOutputKind::tcNet },
    { HoldKind::switcherCuts, LinkOutputKind::switcherCuts },
};

juce::String describeSetPosition (const OutputHold::SetPosition& p)
{
    return juce::String (p.seconds, 3) + " s into set " + juce::String (p.set + 1);
}
} // namespace

TakeoverControl::TakeoverControl (MachineLinkWiring wiring, SendingState& s, MainPublisher& p, BackupFollower& f)
    : link (wiring), sending (s), publisher (p), follower (f)
{
}

void TakeoverControl::startAsMain (juce::Time since)
{
    sending.active = true;
    activeSince = since;
}

std::optional<LinkSentMark> TakeoverControl::getMainSentMark (LinkOutputKind kind) const
{
    for (const auto& mark : mainSent)
        if (mark.kind == kind)
            return mark;
    return std::nullopt;
}

void TakeoverControl::noteMainSent (const std::vector<LinkSentMark>& marks)
{
    if (! marks.empty())
        mainSent = marks;
}

void TakeoverControl::backupLinked (int backupId, const juce::String& machineName)
{
    linkedBackups.emplace_back (backupId, machineName);
}

void TakeoverControl::backupGone (int backupId)
{
    auto& ids = linkedBackups;
    ids.erase (std::remove_if (ids.begin(), ids.end(), [backupId] (const auto& b) { return b.first == backupId; }), ids.end());
}

void TakeoverControl::holdOutputs (bool holdBackupOutputs)
{
    // A takeover not yet carried out by the event thread would release them again.
    OutputHold::cancelTakeover();

    for (const auto& [hold, linkKind] : heldOutputKinds)
        OutputHold::setHeld (hold, holdBackupOutputs && ! link.settings.sendsAlwaysOnBackup (linkKind));
}

bool TakeoverControl::takeOver (const juce::String& reason)
{
    if (link.settings.role == MachineRole::standAlone || (link.server == nullptr && link.client == nullptr))
    {
        link.log ("Take over refused: this machine is no main or backup");
        return false;
    }

    if (sending.active)
    {
        link.log ("Take over refused: this machine sends already");
        return false;
    }

    takeOverWithGeneration (sending.generation.load() + 1, reason);
    return true;
}

void TakeoverControl::takeHandOver (const LinkHandOver& handOver)
{
    // The heartbeat before it brought the main's new generation already.
    if (handOver.generation >= sending.generation.load() && ! sending.active)
        takeOverWithGeneration (handOver.generation, "the main " + handOver.machineName.quoted() + " handed over");
}

void TakeoverControl::takeOverWithGeneration (std::uint64_t newGeneration, const juce::String& reason)
{
    sending.generation.store (newGeneration);
    if (link.server != nullptr)
        link.server->setGeneration (newGeneration);

    sending.active = true;
    activeSince = juce::Time::getCurrentTime();
    activePeer = {};
    handOverTo = 0;

    // The own clock runs on from where the transport stands.
    if (link.show != nullptr)
        link.show->releaseSource (BackupFollower::transportSource());

    std::uint32_t held = 0;
    for (const auto& [hold, linkKind] : heldOutputKinds)
        if (OutputHold::isHeld (hold))
            held |= 1u << static_cast<int> (hold);

    // A backup goes on from the main's last mark; a main taking back has none.
    std::optional<OutputHold::SetPosition> from;
    if (link.client != nullptr)
        if (const auto mark = getMainSentMark (LinkOutputKind::osc))
            from = OutputHold::SetPosition::unpack (mark->sentUpTo);

    OutputHold::takeOverFrom (held, from);
    wakeEventThreads();

    link.log ("Took over at " + activeSince.formatted ("%H:%M:%S") + ": " + reason + " (generation "
              + juce::String ((juce::int64) newGeneration) + "); sending "
              + (from.has_value() ? "what falls after " + describeSetPosition (*from) + ", where the main's sends ended"
                                  : juce::String ("from where the transport stands")));

    if (link.client != nullptr)
        tellMainOfTakeover();
    else if (link.server != nullptr)
        sendPendingHandOver();   // a main taking back: its heartbeat tells the backups at once
}

void TakeoverControl::tellMainOfTakeover()
{
    if (link.client != nullptr && link.client->isLinked())
        link.client->sendToMain (LinkTakeover { sending.generation.load(), juce::SystemStats::getComputerName() });
}

bool TakeoverControl::handOver()
{
    if (link.server == nullptr || ! sending.active)
    {
        link.log ("Hand over refused: this machine is no main that sends");
        return false;
    }

    if (linkedBackups.empty())
    {
        link.log ("Hand over refused: no backup is linked");
        return false;
    }

    const auto [backupId, backupName] = linkedBackups.front();
    sending.generation.store (sending.generation.load() + 1);
    link.server->setGeneration (sending.generation.load());
    sending.active = false;
    activePeer = backupName;
    holdOutputs (true);

    // Told at the pulse after the next one: a pass of the event thread under way when
    // the outputs were held has written its mark by then.
    handOverTo = backupId;
    handOverPulses = 0;
    link.log ("Handed over at " + juce::Time::getCurrentTime().formatted ("%H:%M:%S") + " to the backup " + backupName.quoted()
              + " (generation " + juce::String ((juce::int64) sending.generation.load()) + "); outputs held");
    return true;
}

void TakeoverControl::pulseMain()
{
    if (handOverTo != 0 && ++handOverPulses >= 2)
        sendPendingHandOver();

    keepFence();
}

void TakeoverControl::sendPendingHandOver()
{
    publisher.sendCarriedHeartbeat();

    if (handOverTo != 0)
        link.server->sendToBackup (handOverTo, LinkHandOver { sending.generation.load(), juce::SystemStats::getComputerName() });

    handOverTo = 0;
}

std::uint32_t TakeoverControl::getHeldKindMask() const
{
    std::uint32_t mask = 0;
    for (const auto& [hold, linkKind] : heldOutputKinds)
        if (! link.settings.sendsAlwaysOnBackup (linkKind))
            mask |= 1u << static_cast<int> (hold);
    return mask;
}

int TakeoverControl::fenceThresholdMs (int takeoverMs)
{
    // The margin covers a main that passes the check just inside the threshold and
    // sends: its heartbeat thread, woken by the send, must have told the backups before
    // their silence reaches the takeover time (a thread's wake and a message's way on a
    // loaded machine, tens of ms), and the backup hears it on its network thread.
    const auto marginMs = std::max (50, takeoverMs / 3);
    return std::max (takeoverMs - marginMs, machineLinkTiming::heartbeatMs + marginMs);
}

void TakeoverControl::keepFence()
{
    // Only a main that sends while a backup follows it can find itself overtaken.
    const auto numBackups = link.server != nullptr ? link.server->getNumBackups() : 0;
    OutputHold::setFence (sending.active && numBackups > 0 ? getHeldKindMask() : 0u, fenceThresholdMs (link.settings.takeoverMs));

    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    OutputHold::RaisedFence raised;

    if (OutputHold::takeRaisedFence (raised) && sending.active)
    {
        // Every linked backup is asked at once; a new raise asks afresh, and answers
        // to an earlier question no longer count.
        fencedSinceMs = nowMs;
        ++fenceQuery;
        fenceAwaiting.clear();

        for (const auto& [backupId, name] : linkedBackups)
        {
            fenceAwaiting.push_back (backupId);
            link.server->sendToBackup (backupId, LinkTakeoverQuery { fenceQuery });
        }

        link.log ("Outputs held at " + juce::Time::getCurrentTime().formatted ("%H:%M:%S") + ": this machine stood still for "
                  + juce::String (juce::roundToInt (raised.stillMs)) + " ms (its heartbeats for "
                  + juce::String (juce::roundToInt (raised.heartbeatGapMs))
                  + " ms) while playing, and a backup may have taken over; asking the backups");
    }

    // No backup answered, nor said it sends: this machine goes on, from where it stands.
    if (fencedSinceMs > 0.0 && nowMs - fencedSinceMs > fenceGraceMs)
        liftFence ("no backup took over while this machine stood still");
}

void TakeoverControl::liftFence (const juce::String& why)
{
    fencedSinceMs = 0.0;
    fenceAwaiting.clear();

    if (! sending.active)
        return;

    // What the held passes passed goes out now, once, from where the sends ended.
    OutputHold::liftFence();
    wakeEventThreads();
    link.log ("Outputs sent again: " + why);
}

void TakeoverControl::answerTakeoverQuery (const LinkTakeoverQuery& query)
{
    if (link.client == nullptr || ! link.client->isLinked())
        return;

    // Asked where the takeovers are decided: a backup that follows heard its main now,
    // so its silence starts afresh and it does not take over after saying it follows.
    if (! sending.active)
        follower.heard (juce::Time::getMillisecondCounterHiRes());

    link.client->sendToMain (LinkTakeoverAnswer { query.query, sending.active, sending.generation.load() });
}

void TakeoverControl::noteTakeoverAnswer (int backupId, const LinkTakeoverAnswer& answer)
{
    juce::String name = "backup " + juce::String (backupId);
    for (const auto& [id, machineName] : linkedBackups)
        if (id == backupId)
            name = machineName + " (" + name + ")";

    // A backup that sends with a higher generation: this machine stands down.
    noteGeneration (answer.generation, "the backup", name);

    if (fencedSinceMs <= 0.0 || answer.query != fenceQuery || answer.active)
        return;

    auto& waiting = fenceAwaiting;
    waiting.erase (std::remove (waiting.begin(), waiting.end(), backupId), waiting.end());

    if (waiting.empty())
        liftFence ("every backup follows; none took over while this machine stood still");
}

void TakeoverControl::noteGeneration (std::uint64_t peerGeneration, const juce::String& peerRole, const juce::String& peerName)
{
    if (peerGeneration <= sending.generation.load())
        return;

    if (sending.active)
    {
        standDown (peerGeneration, peerRole, peerName);
        return;
    }

    sending.generation.store (peerGeneration);
    if (link.server != nullptr)
        link.server->setGeneration (peerGeneration);
}

void TakeoverControl::sendActiveHeartbeat()
{
    LinkTransportReading now;

    if (link.client == nullptr || ! link.client->isLinked() || link.show == nullptr || ! link.show->readTransport (now))
        return;

    const auto nowMs = juce::Time::getMillisecondCounterHiRes();

    if (hasActiveSent && ! MainPublisher::transportMoved (now, activeSent) && nowMs - activeSentMs < machineLinkTiming::heartbeatMs)
        return;

    link.client->sendToMain (MainPublisher::heartbeatOf (now, sending.generation.load()));
    activeSent = now;
    activeSentMs = nowMs;
    hasActiveSent = true;
}

void TakeoverControl::standDown (std::uint64_t peerGeneration, const juce::String& peerRole, const juce::String& peerName)
{
    sending.generation.store (peerGeneration);
    if (link.server != nullptr)
        link.server->setGeneration (peerGeneration);

    sending.active = false;
    activePeer = peerName;
    handOverTo = 0;
    fencedSinceMs = 0.0;
    hasActiveSent = false;
    holdOutputs (true);

    link.log ("Stood down at " + juce::Time::getCurrentTime().formatted ("%H:%M:%S") + ": " + peerRole + " " + peerName.quoted()
              + " sends with generation "
              + juce::String ((juce::int64) peerGeneration) + "; outputs held");

    follower.followAfterStandingDown();
}
