/*
 * Opens, accepts and closes the link's TCP sockets, wakes a waiting poll() through an eventfd, and
 * moves bytes between one socket and its LinkChannel. A poll loop waits for what pollEvents()
 * asks, then service() reads into the channel first and writes the channel's queue second. Three
 * flags carry the end of a connection: peerClosed stops the traffic, endNoticed starts the linger
 * clock, and sendingShut marks that our sending side is shut. isFinished() combines them with the
 * channel's state.
 */
#include "link/LinkConnection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
/** How long a connection that ended keeps reading so that its refusal arrives. */
constexpr juce::uint32 linkLingerMs = 1000;

/** The end of a connection the peer closed, or reset (closed with our bytes unread). */
const char* const closedText = "Link lost: the peer closed the connection";

bool makeLinkSocketNonBlocking (int fd)
{
    // The current flags are read first so that O_NONBLOCK is added to them and replaces none.
    const auto flags = ::fcntl (fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl (fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void tuneLinkSocket (int fd)
{
    // Heartbeats and transport commands are small and must not wait for more bytes.
    int one = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
}

juce::String describeLinkAddress (const sockaddr* address)
{
    // The zeroed buffer makes the result an empty text for a family other than IPv4 and IPv6.
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        ::inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in*> (address)->sin_addr, text, sizeof (text));
    else if (address->sa_family == AF_INET6)
        ::inet_ntop (AF_INET6, &reinterpret_cast<const sockaddr_in6*> (address)->sin6_addr, text, sizeof (text));
    return text;
}

juce::uint32 linkElapsedMs (juce::uint32 since)
{
    // For example, from 0xFFFFFFF0 to 0x00000010 the difference is 32 ms, although the counter
    // restarted in between.
    return juce::Time::getMillisecondCounter() - since;   // unsigned: wrap-safe
}
} // namespace

//==============================================================================
namespace LinkSockets
{
int listenTcp (const juce::String& bindAddress, int port, juce::String& error)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE turns a null host into the wildcard address, and AI_NUMERICHOST rules out a name
    // lookup, so a host name fails here.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const auto service = juce::String (port);
    const auto result = ::getaddrinfo (bindAddress.isEmpty() ? nullptr : bindAddress.toRawUTF8(), service.toRawUTF8(), &hints, &found);
    if (result != 0 || found == nullptr)
    {
        error = "The link cannot listen on " + bindAddress + ": not a numeric address";
        return -1;
    }

    int fd = -1;
    for (auto* candidate = found; candidate != nullptr && fd < 0; candidate = candidate->ai_next)
    {
        fd = ::socket (candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (fd < 0)
            continue;
        // Without SO_REUSEADDR, connections of an earlier run still in TIME_WAIT could keep the
        // port from being bound again.
        int one = 1;
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
        if (candidate->ai_family == AF_INET6)
        {
            int zero = 0;   // an IPv6 listener on every address takes IPv4 peers too
            ::setsockopt (fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof (zero));
        }
        // The tests stop at the first step that fails, so errno below belongs to that step.
        if (::bind (fd, candidate->ai_addr, candidate->ai_addrlen) != 0 || ::listen (fd, 16) != 0 || ! makeLinkSocketNonBlocking (fd))
        {
            // The text is built before close(), which may change errno.
            error = "The link cannot listen on port " + juce::String (port) + ": " + juce::String (std::strerror (errno));
            ::close (fd);
            // Back to -1, so that the loop goes on to the next candidate and a total failure
            // returns -1.
            fd = -1;
        }
    }
    ::freeaddrinfo (found);
    return fd;
}

int localPort (int fd)
{
    // sockaddr_storage is large enough for either family; the family filled in then selects the
    // cast. A failure or another family gives 0.
    sockaddr_storage address {};
    socklen_t size = sizeof (address);
    if (::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &size) != 0)
        return 0;
    if (address.ss_family == AF_INET)
        return ntohs (reinterpret_cast<sockaddr_in*> (&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs (reinterpret_cast<sockaddr_in6*> (&address)->sin6_port);
    return 0;
}

int acceptTcp (int listenFd, juce::String& peerAddress)
{
    sockaddr_storage address {};
    socklen_t size = sizeof (address);
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so both flags are
    // asked for here.
    const auto fd = ::accept4 (listenFd, reinterpret_cast<sockaddr*> (&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return -1;
    tuneLinkSocket (fd);
    peerAddress = describeLinkAddress (reinterpret_cast<sockaddr*> (&address));
    return fd;
}

int connectTcp (const juce::String& host, int port, int timeoutMs, const std::function<bool()>& shouldStop, juce::String& error)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const auto service = juce::String (port);
    if (::getaddrinfo (host.toRawUTF8(), service.toRawUTF8(), &hints, &found) != 0 || found == nullptr)
    {
        error = "the main " + host + " cannot be found";
        return -1;
    }

    int connected = -1;
    // Set before the first attempt, and failed candidates append their cause. The text is there
    // after a success too, so the return value is what tells.
    error = "the main " + host + ":" + juce::String (port) + " cannot be reached";
    for (auto* candidate = found; candidate != nullptr && connected < 0; candidate = candidate->ai_next)
    {
        const auto fd = ::socket (candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, candidate->ai_protocol);
        if (fd < 0)
            continue;

        // A non-blocking connect normally reports EINPROGRESS, which means that the attempt is
        // under way.
        if (::connect (fd, candidate->ai_addr, candidate->ai_addrlen) != 0 && errno != EINPROGRESS)
        {
            error += ": " + juce::String (std::strerror (errno));
            ::close (fd);
            continue;
        }

        const auto started = juce::Time::getMillisecondCounter();
        bool ready = false;
        while (! ready && ! shouldStop() && linkElapsedMs (started) < static_cast<juce::uint32> (timeoutMs))
        {
            // Waiting in slices of 20 ms lets shouldStop be asked between them.
            pollfd p { fd, POLLOUT, 0 };
            ready = ::poll (&p, 1, 20) > 0;
        }

        // A writable socket only says that the attempt is over; SO_ERROR says how it ended. The
        // initial value is what a wait without an answer reports.
        int socketError = ETIMEDOUT;
        socklen_t size = sizeof (socketError);
        if (ready)
            ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &socketError, &size);

        if (! ready || socketError != 0)
        {
            error += ": " + juce::String (std::strerror (socketError));
            ::close (fd);
            continue;
        }

        tuneLinkSocket (fd);
        connected = fd;
    }
    ::freeaddrinfo (found);
    return connected;
}

void closeSocket (int fd)
{
    // A negative descriptor is ignored, so the -1 of a failed call may be passed.
    if (fd >= 0)
        ::close (fd);
}

// The counter starts at zero, so the descriptor is not readable until the first raise().
// EFD_NONBLOCK keeps raise() and drain() from waiting.
Wake::Wake() : handle (::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
Wake::~Wake() { closeSocket (handle); }

void Wake::raise()
{
    // Adds one to the counter. If it were full the write would fail, but the descriptor is then
    // readable already and the poll() wakes all the same.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write (handle, &one, sizeof (one));
}

void Wake::drain()
{
    // One read takes the whole count and resets it: after three raises it yields 3 and the
    // descriptor is quiet again.
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read (handle, &count, sizeof (count));
}
} // namespace LinkSockets

//==============================================================================
LinkConnection::LinkConnection (int socket, const juce::String& address, std::unique_ptr<LinkChannel> c)
    : fd (socket), peerAddress (address), channel (std::move (c)), startMs (juce::Time::getMillisecondCounter())
{
}

LinkConnection::~LinkConnection()
{
    // The connection owns the socket passed to its constructor, so nobody else may close it.
    LinkSockets::closeSocket (fd);
}

short LinkConnection::pollEvents() const
{
    // After the peer closed, the end of the stream stays readable and would make poll() return at
    // once each time.
    short events = peerClosed ? 0 : POLLIN;
    // A socket with room is writable nearly all the time, so POLLOUT is asked for only while
    // output waits.
    if (channel->getOutputSize() > 0 && ! sendingShut)
        events |= POLLOUT;
    return events;
}

void LinkConnection::lose (const juce::String& text)
{
    // Only the channel ends here; the socket stays open until a later writeAll() sends what is
    // queued and starts the linger time.
    channel->end (text);
}

bool LinkConnection::isFinished() const
{
    if (channel->getState() != LinkChannel::State::ended)
        return false;
    // endedMs means nothing until writeAll() has set endNoticed. With the end noticed at 5000 ms
    // and a peer that stays open, this turns true at 6000 ms.
    return peerClosed || (endNoticed && linkElapsedMs (endedMs) >= linkLingerMs);
}

void LinkConnection::service (short returnedEvents, std::vector<LinkMessage>& received)
{
    // POLLHUP and POLLERR also lead to a read, because recv() is what reveals the cause.
    if ((returnedEvents & (POLLIN | POLLHUP | POLLERR)) != 0)
        readAll (received);
    // Runs without POLLOUT too: the read may have queued output or ended the channel, and
    // writeAll() handles both.
    writeAll();
}

void LinkConnection::flush()
{
    writeAll();
}

void LinkConnection::readAll (std::vector<LinkMessage>& received)
{
    std::uint8_t buffer[65536];
    // At most 64 reads of 64 KiB, 4 MiB in all, so one busy peer cannot hold the thread; poll()
    // reports what is left.
    for (int reads = 0; reads < 64 && ! peerClosed; ++reads)
    {
        const auto got = ::recv (fd, buffer, sizeof (buffer), 0);
        if (got > 0)
        {
            // Once the channel ended, the peer's bytes are only drained.
            if (channel->getState() != LinkChannel::State::ended)
                channel->receive (buffer, static_cast<size_t> (got), received);
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;

        // A peer that closes while a backup's probe is on its way resets the
        // connection: closed all the same.
        peerClosed = true;
        // got is tested first because recv() does not set errno when it returns 0.
        if (got == 0 || errno == ECONNRESET)
            channel->end (closedText);
        else
            channel->end ("Link lost: " + juce::String (std::strerror (errno)));
    }
}

void LinkConnection::writeAll()
{
    while (channel->getOutputSize() > 0 && ! sendingShut && ! peerClosed)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; a SIGPIPE would by default
        // end the process.
        const auto sent = ::send (fd, channel->getOutput(), channel->getOutputSize(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
        {
            // The kernel may take fewer bytes than offered; only those leave the queue, and the
            // next send continues after them.
            channel->consumeOutput (static_cast<size_t> (sent));
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        peerClosed = true;
        channel->end (errno == ECONNRESET || errno == EPIPE ? closedText : "Link lost: " + juce::String (std::strerror (errno)));
    }

    if (channel->getState() == LinkChannel::State::ended)
    {
        // The time is taken once; renewing it on each call would push the end of the linger time
        // away forever.
        if (! endNoticed)
        {
            endNoticed = true;
            endedMs = juce::Time::getMillisecondCounter();
        }
        // Shut only when the queue is empty, so the end of the stream follows the last queued
        // byte. Reading stays possible.
        if (! sendingShut && channel->getOutputSize() == 0)
        {
            ::shutdown (fd, SHUT_WR);
            sendingShut = true;
        }
    }
}
