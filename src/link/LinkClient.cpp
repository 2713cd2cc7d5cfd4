/*
 * Keeps a backup linked to its main from one network thread. followMain() connects, runs a new
 * LinkChannel over the socket in serveConnection(), and after a loss waits and tries again until
 * the thread is told to exit. Other threads hand it messages and marks under `lock`, and `wake`
 * cuts its polls short so that it notices. `lastLossText` outlives the attempts, so a failure that
 * repeats with the same text is reported once.
 */
#include "link/LinkClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

LinkClient::LinkClient (const LinkKeyFile& keyFile, Settings s, Listener& l)
    : NamedThread ("link client"), key (keyFile.getKey()), settings (std::move (s)), listener (l), held (settings.held)
{
}

LinkClient::~LinkClient()
{
    // The thread copies `key` into each new channel, so it must have finished before the key is
    // wiped.
    stop();
    LinkCrypto::wipe (key);
}

void LinkClient::start()
{
    startThread();
}

void LinkClient::stop()
{
    // The exit flag is set before the wake, so a poll that the wake cuts short finds the flag
    // already up. The -1 waits for the thread without a time limit.
    signalThreadShouldExit();
    wake.raise();
    stopThread (-1);
    [[maybe_unused]] const bool finished = threadFinished.load (std::memory_order_acquire);
    linked = false;
}

bool LinkClient::sendToMain (LinkMessage message)
{
    if (! linked)
        return false;
    const std::lock_guard<std::mutex> guard (lock);
    outgoing.push_back (std::move (message));
    wake.raise();
    return true;
}

LinkChangeMark LinkClient::getHeld() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return held;
}

void LinkClient::setHeld (LinkChangeMark mark)
{
    const std::lock_guard<std::mutex> guard (lock);
    held = mark;
}

void LinkClient::noteReceived (const LinkMessage& message)
{
    const std::lock_guard<std::mutex> guard (lock);
    // A snapshot replaces the mark outright; a change moves it only when it is the very next one
    // of the same epoch. Holding change 7, change 8 is noted but 9 is not, so the next hello still
    // says 7 and the main can tell what was missed.
    if (const auto* snapshot = std::get_if<LinkProjectSnapshot> (&message))
        held = snapshot->mark;
    else if (const auto* change = std::get_if<LinkTreeChange> (&message))
        if (change->mark.epoch == held.epoch && change->mark.change == held.change + 1)
            held = change->mark;
}

//==============================================================================
void LinkClient::runThread()
{
    followMain();
    threadFinished.store (true, std::memory_order_release);
}

void LinkClient::followMain()
{
    auto retryMs = settings.firstRetryMs;

    while (! threadShouldExit())
    {
        juce::String error;
        const auto fd = LinkSockets::connectTcp (settings.host, settings.port, settings.connectTimeoutMs,
                                                 [this] { return threadShouldExit(); }, error);
        if (threadShouldExit())
        {
            LinkSockets::closeSocket (fd);
            break;
        }

        if (fd < 0)
        {
            error = "Link down: " + error;
            if (error != lastLossText)
                listener.linkLost (error);
            lastLossText = error;
        }
        else
        {
            // A fresh channel for each attempt gives a new nonce and sequence numbers from 0. The
            // hello reads the held mark now, so it includes changes received on the previous
            // connection.
            auto channel = std::make_unique<LinkChannel> (LinkRole::backup, key, settings.machineName);
            channel->startHandshake (getHeld(), settings.claimedRole);
            LinkConnection connection (fd, settings.host, std::move (channel));
            const bool wasLinked = serveConnection (connection);
            if (threadShouldExit())
                break;
            if (connection.getChannel().endedByRefusal())
                retryMs = settings.maxRetryMs;
            else if (wasLinked)
                retryMs = settings.firstRetryMs;
        }

        waitForRetry (retryMs);
        // Doubled after the wait, so the first retry uses the value as set above. With the default
        // settings a main that stays unreachable is retried after 100, 200, 400, 800, 1600 and
        // then 2000 ms each time.
        retryMs = std::min (retryMs * 2, settings.maxRetryMs);
    }
}

bool LinkClient::serveConnection (LinkConnection& connection)
{
    auto& channel = connection.getChannel();
    bool wasLinked = false, endReported = false;
    int waitMs = 100;
    connection.flush();
    lastAckMs = 0.0;
    lastTroubleMs = 0.0;
    retransmitted = 0;

    while (! threadShouldExit() && ! connection.isFinished())
    {
        pollfd polled[] { { wake.fd(), POLLIN, 0 }, { connection.socket(), connection.pollEvents(), 0 } };
        // A handshake's time-out and a linger's end need a clock; an established link
        // its probes.
        if (::poll (polled, 2, waitMs) < 0 && errno != EINTR)
            break;
        if ((polled[0].revents & POLLIN) != 0)
            wake.drain();

        std::vector<LinkMessage> received;
        connection.service (polled[1].revents, received);

        // Tested before the messages are handed on: one read can bring the Accept and the first
        // messages together, and the listener should hear of the link first.
        if (! wasLinked && channel.isEstablished())
        {
            wasLinked = true;
            linked = true;
            lastLossText = {};
            listener.linkConnected (channel.getPeerName(), channel.getAcceptedGeneration());
        }

        for (const auto& message : received)
        {
            noteReceived (message);
            listener.messageFromMain (message);
        }

        if (channel.getState() == LinkChannel::State::handshaking
            && juce::Time::getMillisecondCounter() - connection.getStartMs() > static_cast<juce::uint32> (settings.handshakeTimeoutMs))
            connection.lose ("Link refused: the main did not complete the handshake in time");

        std::deque<LinkMessage> toSend;
        {
            // The queue is swapped out so that encoding and sending run without the lock, and
            // callers of sendToMain() are held up only briefly.
            const std::lock_guard<std::mutex> guard (lock);
            toSend.swap (outgoing);
        }
        for (const auto& message : toSend)
            channel.send (message);
        if (! toSend.empty())
            lastSentMs = juce::Time::getMillisecondCounterHiRes();

        // Comes before flush(), so a probe queued here leaves in this same turn, and after the
        // queued messages, which make a probe unnecessary.
        waitMs = channel.isEstablished() ? probeMain (connection) : 100;
        connection.flush();
        if (channel.isEstablished())
            readAcknowledgements (connection.socket());

        if (channel.getState() == LinkChannel::State::ended && ! endReported)
        {
            // Reported as soon as it ends; the socket may linger a little to deliver a refusal.
            // The same end again on the next attempt (a wrong key) is not said again.
            endReported = true;
            linked = false;
            if (channel.getEndText() != lastLossText)
            {
                if (channel.endedByRefusal())
                    listener.linkRefused (channel.getEndText());
                else
                    listener.linkLost (channel.getEndText());
            }
            lastLossText = channel.getEndText();
        }
    }

    linked = false;

    // What was queued for this connection is not sent on the next one, long after.
    const std::lock_guard<std::mutex> guard (lock);
    outgoing.clear();
    return wasLinked;
}

int LinkClient::probeMain (LinkConnection& connection)
{
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    if (nowMs - lastSentMs >= linkProbeMs)
    {
        connection.getChannel().send (LinkProbe {});
        lastSentMs = nowMs;
    }

    // Rounded up so that poll does not wake a fraction early and find nothing due: 30.4 ms after
    // the last send, this gives linkProbeMs - 30. The lower bound of 1 keeps the loop from polling
    // without any wait.
    return juce::jlimit (1, linkProbeMs, (int) std::ceil (lastSentMs + linkProbeMs - nowMs));
}

void LinkClient::readAcknowledgements (int socket)
{
   #if defined (__linux__)
    tcp_info info {};
    socklen_t size = sizeof (info);
    if (::getsockopt (socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return;

    // The main's machine acknowledged `tcpi_last_ack_recv` ms ago (its kernel, whatever
    // its program does). A duplicate acknowledgement counts too: after a cut, segments
    // sent once the link is back are acknowledged past the hole the cut left, so the
    // hole (segments sacked or taken as lost) and every retransmission are trouble.
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    // The kernel gives an age, turned here into a time on this machine's counter: 40 ms ago at
    // 5000 is 4960.
    lastAckMs = nowMs - (double) info.tcpi_last_ack_recv;

    // The total only grows on one socket, so a difference means a retransmission since the last
    // reading: going from 3 to 5 is trouble once, and staying at 5 is not. serveConnection()
    // resets the stored count for each new socket.
    if (info.tcpi_total_retrans != retransmitted || info.tcpi_retransmits > 0 || info.tcpi_sacked > 0 || info.tcpi_lost > 0)
        lastTroubleMs = nowMs;
    retransmitted = info.tcpi_total_retrans;
   #else
    // No reading of the peer's acknowledgements: taken as heard now, as a silent main
    // was before this reading existed.
    juce::ignoreUnused (socket);
    lastAckMs = juce::Time::getMillisecondCounterHiRes();
   #endif
}

void LinkClient::waitForRetry (int ms)
{
    const auto started = juce::Time::getMillisecondCounter();
    // A wake may end the poll early without a stop, so the remaining time is worked out anew:
    // woken 150 ms into a wait of 400, it polls for 250 more. The unsigned difference stays right
    // when the millisecond counter wraps.
    while (! threadShouldExit())
    {
        const auto elapsed = static_cast<int> (juce::Time::getMillisecondCounter() - started);
        if (elapsed >= ms)
            return;
        pollfd polled { wake.fd(), POLLIN, 0 };
        if (::poll (&polled, 1, ms - elapsed) > 0)
            wake.drain();
    }
}
