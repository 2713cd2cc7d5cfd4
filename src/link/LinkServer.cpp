/*
 * Runs one poll loop over a wake handle, the listening socket and every backup's socket.
 * Publishing calls only change the state under `lock`, queue a message and raise the wake; the
 * network thread does the encoding and the socket work. Each pass accepts peers, services the
 * backups that were polled, hands out the queues and removes finished connections, in that order.
 * A peer that completes its handshake first gets what it missed, and its `caughtUp` mark then
 * filters the queue so that project messages follow on without repeats.
 */
#include "link/LinkServer.h"

#include <cmath>
#include <poll.h>

namespace
{
// Only for the two message types that carry a mark: std::get throws for any other, so callers
// check the type or read from `changes`.
const LinkChangeMark& linkMarkOf (const LinkMessage& message)
{
    if (const auto* change = std::get_if<LinkTreeChange> (&message))
        return change->mark;
    return std::get<LinkProjectSnapshot> (message).mark;
}
} // namespace

LinkServer::LinkServer (const LinkKeyFile& keyFile, Settings s, Listener& l)
    : NamedThread ("link server"), key (keyFile.getKey()), settings (std::move (s)), listener (l),
      generation (settings.generation)
{
}

LinkServer::~LinkServer()
{
    // The network thread hands the key to each new channel, so it must have ended before the key
    // is wiped.
    stop();
    LinkCrypto::wipe (key);
}

bool LinkServer::start (juce::String& error)
{
    if (key.empty())
    {
        error = "The link cannot start without a link key";
        return false;
    }
    listenFd = LinkSockets::listenTcp (settings.bindAddress, settings.port, error);
    if (listenFd < 0)
        return false;
    // Read back from the socket because settings.port may be 0, and stored before the thread
    // starts.
    port = LinkSockets::localPort (listenFd);
    startThread();
    return true;
}

void LinkServer::stop()
{
    // The exit flag comes before the wake: the loop may be waiting in poll() without a time-out,
    // and once woken it must find the flag set. Only after the thread has ended may this thread
    // touch `backups`, which has no lock.
    signalThreadShouldExit();
    wake.raise();
    stopThread (-1);
    [[maybe_unused]] const bool finished = threadFinished.load (std::memory_order_acquire);
    backups.clear();
    linkedBackups = 0;
    LinkSockets::closeSocket (listenFd);
    listenFd = -1;
}

void LinkServer::publishSnapshot (std::uint64_t epoch, juce::MemoryBlock project)
{
    const std::lock_guard<std::mutex> guard (lock);
    // The snapshot is stamped with the last number given out, so `project` must already contain
    // every change published so far under this epoch. A change missing from it would be skipped
    // for a backup that starts from this snapshot.
    const bool newEpoch = epoch != lastMark.epoch;
    if (newEpoch)
    {
        lastMark = { epoch, 0 };
        changes.clear();
    }
    snapshotMark = lastMark;
    // Shared and immutable, so a catch-up can go on encoding the old snapshot without the lock
    // while a newer one replaces it here.
    snapshot = std::make_shared<const LinkMessage> (LinkProjectSnapshot { snapshotMark, std::move (project) });

    // Changes before the snapshot are kept only for backups that resume.
    while (changes.size() > settings.keptChanges && linkMarkOf (*changes.front()).change <= snapshotMark.change)
        changes.pop_front();

    // A refresh under the same epoch is not queued: linked backups get the same state through the
    // changes, and the fresh snapshot serves later catch-ups.
    if (newEpoch)
    {
        outgoing.push_back (snapshot);
        wake.raise();
    }
}

LinkChangeMark LinkServer::publishChange (juce::MemoryBlock change)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Numbering and queueing under one lock keeps the queue in number order. The first change of
    // an epoch is 1, as 0 stands for the bare snapshot.
    ++lastMark.change;
    auto message = std::make_shared<const LinkMessage> (LinkTreeChange { lastMark, std::move (change) });
    changes.push_back (message);
    // Changes after the snapshot are never dropped, however many there are, because a backup
    // starting from it needs them all. With keptChanges 4096 and a snapshot at 5000, changes 1 to
    // 5000 shrink to 905 to 5000.
    while (changes.size() > settings.keptChanges && linkMarkOf (*changes.front()).change <= snapshotMark.change)
        changes.pop_front();
    outgoing.push_back (std::move (message));
    wake.raise();
    return lastMark;
}

void LinkServer::sendToBackups (LinkMessage message)
{
    const std::lock_guard<std::mutex> guard (lock);
    outgoing.push_back (std::make_shared<const LinkMessage> (std::move (message)));
    wake.raise();
}

void LinkServer::sendToBackup (int backupId, LinkMessage message)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Goes out after all broadcasts handled in the same pass, even one queued after this call.
    addressed.emplace_back (backupId, std::move (message));
    wake.raise();
}

void LinkServer::setGeneration (std::uint64_t g)
{
    const std::lock_guard<std::mutex> guard (lock);
    generation = g;
}

void LinkServer::cutFor (int ms)
{
    // Replaces the end of a running cut, so cutFor (0) ends it at once. The wake makes the loop
    // read the new end.
    cutUntilMs.store (juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, ms));
    wake.raise();
}

int LinkServer::getNumBackups() const
{
    return linkedBackups.load();
}

size_t LinkServer::getChangesSinceSnapshot() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return static_cast<size_t> (lastMark.change - snapshotMark.change);
}

//==============================================================================
void LinkServer::runThread()
{
    serveBackups();
    threadFinished.store (true, std::memory_order_release);
}

void LinkServer::serveBackups()
{
    std::vector<pollfd> polled;

    while (! threadShouldExit())
    {
        // A cut: nothing moves until it ends (or the thread is asked to stop).
        if (const auto cutLeftMs = cutUntilMs.load() - juce::Time::getMillisecondCounterHiRes(); cutLeftMs > 0.0)
        {
            pollfd wakeOnly { wake.fd(), POLLIN, 0 };
            // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the cut ends. A
            // wake only leads to another look at the exit flag and the cut's end.
            if (::poll (&wakeOnly, 1, (int) std::ceil (cutLeftMs)) > 0)
                wake.drain();
            continue;
        }

        polled.clear();
        polled.push_back ({ wake.fd(), POLLIN, 0 });
        polled.push_back ({ listenFd, POLLIN, 0 });
        bool watchingTime = false;
        for (auto& backup : backups)
        {
            polled.push_back ({ backup.connection->socket(), backup.connection->pollEvents(), 0 });
            watchingTime = watchingTime || ! backup.connection->getChannel().isEstablished();
        }

        // A handshake's time-out and a linger's end need a clock; linked backups do not.
        if (::poll (polled.data(), polled.size(), watchingTime ? 100 : -1) < 0 && errno != EINTR)
            break;

        if ((polled[0].revents & POLLIN) != 0)
            wake.drain();
        if ((polled[1].revents & POLLIN) != 0)
            acceptNewPeers();

        // Backups accepted in this pass were not polled: they are serviced next pass.
        for (size_t i = 0; i + 2 < polled.size(); ++i)
            serviceBackup (backups[i], polled[i + 2].revents);

        // Comes after servicing, so a backup linked in this pass has its id and catch-up before
        // the queue is handed out.
        sendQueued();
        removeFinished();
    }
}

void LinkServer::acceptNewPeers()
{
    for (;;)
    {
        juce::String address;
        const auto fd = LinkSockets::acceptTcp (listenFd, address);
        if (fd < 0)
            return;

        // Peers that never finish their handshake must not take every file handle.
        if (backups.size() >= settings.maxConnections)
        {
            LinkSockets::closeSocket (fd);
            // Reported once per run of refusals; the next peer that is let in arms the report
            // again.
            if (! refusingForNumber)
                listener.backupRefused (address, "Link refused: the main already holds " + juce::String ((int) backups.size()) + " connections");
            refusingForNumber = true;
            continue;
        }
        refusingForNumber = false;

        auto channel = std::make_unique<LinkChannel> (LinkRole::main, key, settings.machineName);
        {
            const std::lock_guard<std::mutex> guard (lock);
            channel->setGeneration (generation);
        }
        // Id 0 marks a peer that has not been linked yet.
        backups.push_back ({ std::make_unique<LinkConnection> (fd, address, std::move (channel)), 0, {}, false });
    }
}

void LinkServer::serviceBackup (Backup& backup, short returnedEvents)
{
    auto& connection = *backup.connection;
    auto& channel = connection.getChannel();
    std::vector<LinkMessage> received;
    connection.service (returnedEvents, received);

    // Catching up right here puts the missed project state ahead of anything sendQueued() adds,
    // and the listener hears of the backup before its first message.
    if (backup.id == 0 && channel.isEstablished())
    {
        backup.id = nextBackupId++;
        ++linkedBackups;
        catchUp (backup);
        listener.backupConnected (backup.id, channel.getPeerName(), connection.getPeerAddress());
    }

    // Checked at least about every 100 ms, the poll time-out while a handshake is open, unless a
    // cut holds the loop.
    if (channel.getState() == LinkChannel::State::handshaking
        && juce::Time::getMillisecondCounter() - connection.getStartMs() > static_cast<juce::uint32> (settings.handshakeTimeoutMs))
        connection.lose ("Link refused: the peer did not complete the handshake in time");

    // A probe has done its work once this machine's kernel acknowledged it.
    for (const auto& message : received)
        if (! std::holds_alternative<LinkProbe> (message))
            listener.messageFromBackup (backup.id, message);
}

void LinkServer::catchUp (Backup& backup)
{
    auto& channel = backup.connection->getChannel();
    const auto held = channel.getPeerHello().held;
    std::vector<std::shared_ptr<const LinkMessage>> missed;

    {
        // Only the list is taken under the lock: encoding a large snapshot would hold
        // up the publishing thread.
        const std::lock_guard<std::mutex> guard (lock);
        // Taken under the same lock as the list below, so each change is either in that list or
        // numbered above this mark. Changes still waiting in `outgoing` are covered too, and
        // sendQueued() skips them.
        backup.caughtUp = lastMark;

        if (snapshot == nullptr)
            return;

        // Resumable when the backup holds a change of this epoch that is kept, or the last one.
        const auto firstKept = changes.empty() ? lastMark.change + 1 : linkMarkOf (*changes.front()).change;
        // With changes 5 to 9 kept, a backup holding 4 resumes and gets 5 to 9, while one holding
        // 3 lacks change 4 and starts from the snapshot. With none kept and the last change 9,
        // only a backup holding 9 resumes, and nothing is sent.
        const bool resumable = held.epoch == lastMark.epoch && held.change <= lastMark.change && held.change + 1 >= firstKept;
        const auto from = resumable ? held.change : snapshotMark.change;

        if (! resumable)
            missed.push_back (snapshot);

        for (const auto& change : changes)
            if (linkMarkOf (*change).change > from)
                missed.push_back (change);
    }

    // What is published from now on has a higher number and is sent by sendQueued().
    for (const auto& message : missed)
        channel.send (*message);
}

void LinkServer::sendQueued()
{
    std::deque<std::shared_ptr<const LinkMessage>> messages;
    std::deque<std::pair<int, LinkMessage>> toOne;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Swapping empties the queues in one short step, so publishers do not wait while messages
        // are encoded.
        messages.swap (outgoing);
        toOne.swap (addressed);
    }

    for (auto& backup : backups)
    {
        auto& channel = backup.connection->getChannel();
        // Peers still in their handshake miss these messages for good, except project state, which
        // their catch-up brings.
        if (backup.id == 0 || ! channel.isEstablished())
            continue;

        for (const auto& message : messages)
        {
            const bool projectMessage = std::holds_alternative<LinkTreeChange> (*message)
                                        || std::holds_alternative<LinkProjectSnapshot> (*message);
            if (projectMessage)
            {
                // What the catch-up already sent is not sent again, and a change goes only
                // on top of its own project (a new one always starts with its snapshot).
                const auto& mark = linkMarkOf (*message);
                const bool isChange = std::holds_alternative<LinkTreeChange> (*message);
                if ((mark.epoch == backup.caughtUp.epoch && mark.change <= backup.caughtUp.change)
                    || (isChange && mark.epoch != backup.caughtUp.epoch))
                    continue;
                // Moves on with each message, so a new epoch's snapshot lets the changes queued
                // behind it pass.
                backup.caughtUp = mark;
            }
            channel.send (*message);
        }

        for (const auto& [id, message] : toOne)
            if (id == backup.id)
                channel.send (message);

        backup.connection->flush();
        // Measured after the flush, so it counts what is still waiting for the socket.
        if (channel.getOutputSize() > settings.maxBacklogBytes)
            backup.connection->lose ("Link dropped: the backup does not keep up with the main");
    }
}

void LinkServer::reportEnd (Backup& backup)
{
    const auto& channel = backup.connection->getChannel();
    // Called for every backup on each pass; the flag keeps a lingering connection from being
    // reported or counted down twice.
    if (backup.endReported || channel.getState() != LinkChannel::State::ended)
        return;

    // Reported as soon as it ends; the socket may linger a little to deliver a refusal.
    backup.endReported = true;
    if (backup.id != 0)
    {
        --linkedBackups;
        listener.backupLost (backup.id, channel.getEndText());
    }
    else
    {
        listener.backupRefused (backup.connection->getPeerAddress(), channel.getEndText());
    }
}

void LinkServer::removeFinished()
{
    // Reporting comes first, because an erased entry could no longer tell the listener how it
    // ended.
    for (auto& backup : backups)
        reportEnd (backup);

    backups.erase (std::remove_if (backups.begin(), backups.end(), [] (const Backup& b) { return b.connection->isFinished(); }),
                   backups.end());
}
