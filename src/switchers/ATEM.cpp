/*
 * Runs the UDP link to the switcher on one thread. The owner opens the socket and starts the
 * thread, and stops it again before clearing the link or closing the socket, because the link
 * state and callbacks have no lock. Each pass of run() sends queued commands while connected,
 * restarts a silent session, reads what has arrived and keeps the link alive. Commands may also be
 * sent from other threads, so the session, packet counter and socket state are atomics.
 */
#include "switchers/ATEM.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace zor
{
ATEM::ATEM() : juce::Thread ("ATEM Thread") {}

ATEM::~ATEM()
{
    stopAndJoin();
    clearLink (true);
    closeSocket();
}

void ATEM::stopAndJoin()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
    runsEnded.load (std::memory_order_acquire);
}

void ATEM::clearLink (bool always)
{
    // The exchange takes the flag down and tells whether it was up, so clearLink (false) reports a
    // lost link once and stays silent on repeats.
    const bool wasConnected = connected.exchange (false);

    if ((always || wasConnected) && connection)
        connection (false);

    link = {};
    helloAnswered = helloAnsweredToo = false;
}

bool ATEM::openSocket (const juce::String& newHost)
{
    closeSocket();
    host = newHost;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) AtemProtocol::switcherPort);

    if (::inet_pton (AF_INET, host.toRawUTF8(), &address.sin_addr) != 1)
        return false;

    socket = std::make_unique<juce::DatagramSocket> (false);
    const int handle = socket->getRawSocketHandle();

    if (handle < 0)
        return false;

    // Before binding, as the kernel asks: other programs may listen on this port too.
    const int on = 1;
    ::setsockopt (handle, SOL_SOCKET, SO_REUSEPORT, &on, sizeof (on));

    if (! socket->bindToPort (AtemProtocol::localPort))
    {
        socket.reset();
        return false;
    }

    // The address is written before socketOpen is raised, so a sender that sees the flag up also
    // sees the finished address and handle.
    switcherAddress = address;
    socketHandle.store (handle);
    socketOpen.store (true);
    return true;
}

void ATEM::closeSocket()
{
    // The flag goes down before the wait: a sender counts itself in first and checks the flag
    // second, so it is either waited for or finds the socket shut. Closing the handle earlier
    // could let a sendto hit a descriptor already reused.
    socketOpen.store (false);

    // A sender on another thread that saw the socket open finishes its one sendto.
    while (sendersInside.load() != 0)
        std::this_thread::yield();

    socketHandle.store (-1);
    socket.reset();
}

bool ATEM::pushCommand (const AtemProtocol::Command& command) noexcept
{
    return ring.push (command);
}

void ATEM::sendDatagram (const void* data, int size) noexcept
{
    sendersInside.fetch_add (1);

    if (socketOpen.load())
        ::sendto (socketHandle.load(), data, (size_t) size, MSG_DONTWAIT,
                  reinterpret_cast<const sockaddr*> (&switcherAddress), sizeof (switcherAddress));

    sendersInside.fetch_sub (1);
}

void ATEM::sendCommand (const char name[4], const void* data, int n) noexcept
{
    std::uint8_t packet[24];
    // fetch_add gives concurrent senders different numbers; the mask keeps 16 bits, so 65535 is
    // followed by 0.
    const int number = packetCounter.fetch_add (1) & 0xFFFF;
    const int length = AtemProtocol::writeCommand (packet, session.load(), number, name, data, n);
    sendDatagram (packet, length);
}

int ATEM::readFromSwitcher (int& budget) noexcept
{
    const int handle = socketHandle.load();

    if (handle < 0)
        return -1;

    while (budget > 0)
    {
        --budget;
        sockaddr_in from {};
        socklen_t fromLength = sizeof (from);
        const auto n = ::recvfrom (handle, receiveBuffer.data(), receiveBuffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*> (&from), &fromLength);

        if (n < 0)
            return -1;

        if (from.sin_family == AF_INET && from.sin_addr.s_addr == switcherAddress.sin_addr.s_addr
            && from.sin_port == switcherAddress.sin_port)
            return (int) n;
    }

    return -1;
}

void ATEM::sendWaitingCommands()
{
    // What waits now, copied out before sending (at most a ring's worth).
    int count = 0;
    while (count < ringSize && ring.pop (drain[(size_t) count]))
        ++count;

    for (int i = 0; i < count; ++i)
        sendCommand (drain[(size_t) i].name, drain[(size_t) i].data, 4);
}

void ATEM::restartSession (double nowMs)
{
    // Stamped before the attempt, so an unanswered hello is retried after the silence timeout and
    // not on the next pass.
    lastHeard = nowMs;
    clearLink (false);
    session.store (0);
    packetCounter.store (1);

    const auto helloPacket = AtemProtocol::hello();
    sendDatagram (helloPacket.data(), (int) helloPacket.size());

    // Polls for about half a second at 10 ms steps; a stop request cuts it short.
    for (int attempt = 0; attempt < 50 && ! threadShouldExit(); ++attempt)
    {
        int budget = datagramsPerPass;
        int n;

        while ((n = readFromSwitcher (budget)) >= 0)
        {
            const int assigned = AtemProtocol::sessionFromHelloAnswer (receiveBuffer.data(), n);

            if (assigned < 0)
                continue;

            // The session is stored twice: the atomic for senders on any thread, the link's copy
            // for the client thread's checks and acknowledgements. The link does not count as up
            // yet; receive() decides that from a later packet.
            session.store ((std::uint8_t) assigned);
            link.session = (std::uint8_t) assigned;
            helloAnswered = helloAnsweredToo = true;
            lastHeard = now();
            const auto answer = AtemProtocol::helloAnswer();
            sendDatagram (answer.data(), (int) answer.size());
            return;
        }

        juce::Thread::sleep (10);
    }
}

void ATEM::receivePending (double nowMs)
{
    int budget = datagramsPerPass;
    int n;

    // An empty datagram (0) ends the pass just as -1 does; what still waits is read on the next
    // one.
    while (! threadShouldExit() && (n = readFromSwitcher (budget)) > 0)
    {
        const auto result = AtemProtocol::receive (link, receiveBuffer.data(), n, reports);

        if (result.dropped)
            continue;

        if (result.heard)
            lastHeard = nowMs;

        if (result.becameConnected)
        {
            connected.store (true);

            if (connection)
                connection (true);
        }

        if (result.acknowledge)
        {
            const auto ack = AtemProtocol::acknowledgement (link.session, result.remotePacketNumber);
            sendDatagram (ack.data(), (int) ack.size());
        }
    }
}

void ATEM::run()
{
    // 0.0 stands for never heard, which makes the first pass open a session at once.
    lastHeard = 0.0;
    lastKeepAlive = 0.0;

    while (! threadShouldExit())
    {
        if (connected.load())
            sendWaitingCommands();

        const double nowMs = now();

        if (lastHeard == 0.0 || nowMs - lastHeard > silenceTimeoutSeconds * 1000.0)
            restartSession (nowMs);

        // The clock is read afresh because restartSession() may have taken half a second, and
        // lastHeard would be stamped too early.
        receivePending (now());

        if (connected.load() && now() - lastKeepAlive > 2000.0)
        {
            const auto packet = AtemProtocol::keepAlive (link.session);
            sendDatagram (packet.data(), (int) packet.size());
            lastKeepAlive = now();
        }

        juce::Thread::sleep (1);
    }

    runsEnded.fetch_add (1, std::memory_order_release);
}
} // namespace zor
