// Listening, accepting, the admission counts and the tick of the session server; its
// connections are in SessionNetworkConnections.cpp.
#include "session/SessionNetworkImpl.h"

#include <dirent.h>
#include <ifaddrs.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

asio::ip::address plainAddress (const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4 (asio::ip::v4_mapped, address.to_v6());
    return address;
}

// The key under which connections are counted together: an IPv4 address stands for itself, an IPv6
// address loses its last 8 of 16 bytes, so 2001:db8:1:2::a and 2001:db8:1:2::b both become
// 2001:db8:1:2::.
asio::ip::address peerGroup (const asio::ip::address& address)
{
    const auto plain = plainAddress (address);
    if (plain.is_v4())
        return plain;
    auto bytes = plain.to_v6().to_bytes();
    std::fill (bytes.begin() + 8, bytes.end(), std::uint8_t (0));
    return asio::ip::address_v6 (bytes);
}

namespace
{
    /** File handles left below the process's limit (open ones counted in /proc). */
    int freeFileHandles()
    {
        rlimit limit {};
        // An unknown or absent limit counts as plenty, so that accepting is not held up by it.
        if (::getrlimit (RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return INT_MAX;

        auto* folder = ::opendir ("/proc/self/fd");
        // Opening the folder takes a handle itself: failing for lack of one means none are free.
        // Other failures, such as a system without /proc, say nothing about handles and do not
        // stop accepting.
        if (folder == nullptr)
            return errno == EMFILE || errno == ENFILE ? 0 : INT_MAX;
        long open = -1;   // the folder's own handle
        while (const auto* entry = ::readdir (folder))
            if (entry->d_name[0] != '.')
                ++open;
        ::closedir (folder);

        const auto free = static_cast<long long> (limit.rlim_cur) - open;
        return static_cast<int> (std::clamp<long long> (free, 0, INT_MAX));
    }

    /** Whether `address` is one of this machine's interface addresses. */
    bool isInterfaceAddress (const asio::ip::address& address)
    {
        ifaddrs* list = nullptr;
        if (::getifaddrs (&list) != 0)
            return false;
        bool found = false;
        for (auto* entry = list; entry != nullptr && ! found; entry = entry->ifa_next)
        {
            if (entry->ifa_addr == nullptr)
                continue;
            if (entry->ifa_addr->sa_family == AF_INET)
            {
                const auto& in = reinterpret_cast<const sockaddr_in*> (entry->ifa_addr)->sin_addr;
                // sin_addr is in network byte order, while address_v4 takes its number in host
                // order.
                found = address == asio::ip::address (asio::ip::address_v4 (ntohl (in.s_addr)));
            }
            else if (entry->ifa_addr->sa_family == AF_INET6)
            {
                asio::ip::address_v6::bytes_type bytes;
                std::memcpy (bytes.data(), reinterpret_cast<const sockaddr_in6*> (entry->ifa_addr)->sin6_addr.s6_addr, 16);
                found = address == plainAddress (asio::ip::address_v6 (bytes));
            }
        }
        ::freeifaddrs (list);
        return found;
    }

    std::string lowerCase (std::string text)
    {
        // tolower() is undefined for negative values, which a plain char can hold for bytes above
        // 127; hence the cast.
        for (auto& c : text)
            c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
        return text;
    }
}

//==============================================================================
void SessionNetwork::Impl::accept()
{
    if (stopped || ! acceptor.is_open())
        return;

    // The rest of the program must always be able to open a file or a socket.
    const bool lacking = freeFileHandles() < limits.reservedFileHandles;
    // Set on each attempt, so refusal() stops reporting the shortage once an attempt finds enough
    // handles again.
    shortOfFileHandles = lacking;
    if (lacking)
        return pauseAccepting();

    acceptor.async_accept ([self = this] (beast::error_code ec, tcp::socket socket)
    {
        if (self->stopped || ! self->acceptor.is_open())
            return;
        if (ec)
        {
            self->shortOfFileHandles = ec == asio::error::no_descriptors || ec.value() == ENFILE;
            return self->pauseAccepting();   // out of handles, or memory: accepting at once would spin
        }
        self->admit (std::move (socket));
        // One accept is pending at a time; going back through accept() repeats the handle check
        // before the next socket is taken.
        self->accept();
    });
}

void SessionNetwork::Impl::pauseAccepting()
{
    acceptPause.expires_after (limits.acceptPause);
    // Cancelling the timer, as closeEverything() does, completes the wait with an error, and
    // accepting does not resume.
    acceptPause.async_wait ([self = this] (beast::error_code ec)
    {
        if (! ec)
            self->accept();
    });
}

bool SessionNetwork::Impl::makeRoomFor (const asio::ip::address& address, const asio::ip::address& group)
{
    // The address (an IPv6 address: its /64) that holds the most gives up a place,
    // when the newcomer's then still holds fewer: places are never traded back and forth.
    const auto heaviest = std::max_element (groupCounts.begin(), groupCounts.end(),
                                            [] (auto& a, auto& b) { return a.second < b.second; });
    // If the heaviest group holds 10, a newcomer whose group holds 8 gets a place (10 > 9) and
    // both end at 9; one whose group holds 9 is turned away (10 <= 10).
    if (heaviest == groupCounts.end() || heaviest->second <= countOf (groupCounts, group) + 1)
        return false;

    // Within a /64, the address that holds the most there; its newest connection goes.
    const auto giving = heaviest->first;
    const asio::ip::address* victim = nullptr;
    int most = 0;
    for (const auto& [holder, count] : addressCounts)
        if (count > most && peerGroup (holder) == giving)
        {
            victim = &holder;
            most = count;
        }
    if (victim == nullptr)
        return false;

    // Walking backwards meets the newest connection first; this relies on `holders` being in order
    // of admission.
    for (auto h = holders.rbegin(); h != holders.rend(); ++h)
    {
        if (h->second.address != *victim)
            continue;
        const auto connection = h->second.connection.lock();
        // Copied before release(), because `victim` points into addressCounts and the note below
        // still needs the address.
        const auto evictedAddress = *victim;
        // The place is given back now, not when the evicted object dies: its pending handlers can
        // keep it alive for a while, and the newcomer is counted right after this returns.
        release (h->first);
        note (evictedAddress, "evicted: its newest connection made room for " + address.to_string()
                                  + " (it held " + std::to_string (most) + ")", true);
        if (connection != nullptr)
            connection->evict();
        return true;
    }
    return false;
}

// Decides whether a request's Host header means this server; HttpSession::handle() answers 403
// when it does not. Accepted are localhost, the machine's name, the address the connection came in
// on and, when listening everywhere, the machine's other interface addresses.
bool SessionNetwork::Impl::namesThisServer (std::string_view host, const tcp::socket& socket) const
{
    // The name, and the port after it when there is one: "name", "name:port",
    // "[v6 address]" or "[v6 address]:port".
    std::string_view name = host, port;
    if (! host.empty() && host.front() == '[')
    {
        const auto close = host.find (']');
        if (close == std::string_view::npos)
            return false;
        name = host.substr (1, close - 1);
        const auto rest = host.substr (close + 1);
        if (! rest.empty())
        {
            if (rest.front() != ':')
                return false;
            port = rest.substr (1);
        }
    }
    else if (const auto colon = host.find (':'); colon != std::string_view::npos)
    {
        // An IPv6 address without brackets is split at its first colon and fails below: "::1" has
        // an empty name, and "2001:db8::1" gives the port "db8::1".
        name = host.substr (0, colon);
        port = host.substr (colon + 1);
    }

    if (name.empty())
        return false;
    if (host.find (':') != std::string_view::npos && port.empty() && host.back() != ']')
        return false;   // "name:" names no port
    // A Host without a port passes whatever port is listened on; a port that is given must match
    // as text, so "08080" does not match 8080.
    if (! port.empty() && port != std::to_string (listenPort))
        return false;

    const auto lowerName = lowerCase (std::string (name));
    if (lowerName == "localhost")
        return true;

    // The machine's name, also as a tablet finds it by multicast DNS.
    char machine[256] = {};
    // The last byte of the zeroed buffer is held back, because gethostname() need not terminate a
    // name it cut short.
    if (::gethostname (machine, sizeof machine - 1) == 0 && machine[0] != 0
        && (lowerName == lowerCase (machine) || lowerName == lowerCase (machine) + ".local"))
        return true;

    beast::error_code ec;
    const auto address = asio::ip::make_address (std::string (name), ec);
    if (ec)
        return false;
    const auto named = plainAddress (address);

    const auto local = socket.local_endpoint (ec);
    if (! ec && named == plainAddress (local.address()))
        return true;
    // A server bound to one address answers to that one alone; the interfaces are walked only when
    // it listens on all of them.
    return listenAddress.empty() && isInterfaceAddress (named);
}

// Each tick is timed from the one before it, not from when its work ended, so the period does not
// drift: due at 1000 ms and done at 1003, the next is due at 1010. Done only at 1025, the next is
// due at once, and the ticks missed are not made up.
void SessionNetwork::Impl::scheduleTick (std::chrono::steady_clock::time_point due)
{
    tick.expires_at (due);
    tick.async_wait ([self = this, due] (beast::error_code ec)
    {
        if (ec || self->stopped)
            return;
        self->handlers.onTick();
        self->checkClients();
        // Asked again because onTick() may have closed everything, and a new wait would keep the
        // loop from returning.
        if (! self->stopped)
            self->scheduleTick (std::max (due + (self->connectionCount.load() > 0 ? tickPeriod : idleTickPeriod),
                                          std::chrono::steady_clock::now()));
    });
}

//==============================================================================
SessionNetwork::SessionNetwork (SessionNetworkHandlers& handlers, SessionNetworkLimits limits)
    : impl (std::make_unique<Impl> (handlers, limits)) {}

SessionNetwork::~SessionNetwork()
{
    // Handlers still pending (after forceStop) go with the io_context, last of all.
    impl->stopped = true;
    impl->openSessions.clear();
    impl->connections.clear();
}

bool SessionNetwork::listen (const std::string& address, int port, std::string& error)
{
    beast::error_code ec;
    const auto portNumber = static_cast<unsigned short> (port);
    auto& acceptor = impl->acceptor;

    // Leaves its result in `ec`. Each step runs only if those before it succeeded, and a failure
    // closes the acceptor so that the next try can open it again.
    const auto openOn = [&] (const tcp::endpoint& endpoint, bool bothFamilies)
    {
        ec = {};
        acceptor.open (endpoint.protocol(), ec);
        if (! ec)
            closeOnExec (acceptor);
        // Must come before bind(): some systems default to IPv6 only, and the choice is fixed once
        // the socket is bound.
        if (! ec && bothFamilies)
            acceptor.set_option (asio::ip::v6_only (false), ec);
        if (! ec)
            acceptor.set_option (asio::socket_base::reuse_address (true), ec);
        if (! ec)
            acceptor.bind (endpoint, ec);
        if (! ec)
            acceptor.listen (asio::socket_base::max_listen_connections, ec);
        if (ec)
        {
            beast::error_code ignored;
            acceptor.close (ignored);
        }
    };

    if (address.empty())
    {
        // Every address of both families through one IPv6 socket; a machine without
        // IPv6 has IPv4 alone.
        openOn (tcp::endpoint (asio::ip::address_v6::any(), portNumber), true);
        // Any failure leads here, a port already in use included; the error reported is then that
        // of this second try.
        if (ec)
            openOn (tcp::endpoint (asio::ip::address_v4::any(), portNumber), false);
    }
    else
    {
        const auto v4 = asio::ip::make_address_v4 (address, ec);
        if (ec)
        {
            error = "not an IPv4 address";
            return false;
        }
        openOn (tcp::endpoint (v4, portNumber), false);
    }

    if (ec)
    {
        error = ec.message();
        return false;
    }

    impl->listenAddress = address;
    // Read back from the socket, since port 0 lets the system choose; namesThisServer() compares
    // the Host's port with this one.
    impl->listenPort = acceptor.local_endpoint (ec).port();
    // Only queues the first accept or pause; nothing is admitted until run() drives the loop.
    impl->accept();
    return true;
}

void SessionNetwork::run()
{
    // The pending tick also keeps the loop supplied with work: io_context::run() returns once none
    // is left, which is how closeEverything() ends it.
    impl->scheduleTick (std::chrono::steady_clock::now() + Impl::tickPeriod);
    impl->ioc.run();
}

void SessionNetwork::closeEverything()  { impl->closeEverything(); }

void SessionNetwork::postStop()
{
    asio::post (impl->ioc, [i = impl.get()] { i->closeEverything(); });
}

void SessionNetwork::postPublish (SessionFrame frame)
{
    // openSessions belongs to the loop's thread, so the sending happens there. The handler owns
    // its frame handle, and frames posted from one thread go out in the order of the calls.
    asio::post (impl->ioc, [this, f = std::move (frame)] { publish (f); });
}

// Handlers not yet run stay in the io_context and are destroyed with it, without being called.
void SessionNetwork::forceStop()        { impl->ioc.stop(); }

int SessionNetwork::openClientCount() const { return static_cast<int> (impl->openSessions.size()); }

int SessionNetwork::openConnectionCount() const noexcept { return impl->connectionCount.load(); }

std::uint64_t SessionNetwork::turnedAwayCount() const noexcept { return impl->turnedAway.load(); }

SessionAdmissionLog SessionNetwork::admissionLog() const
{
    // The log is copied under the lock, so the caller can read its copy at leisure while the loop
    // goes on.
    std::lock_guard<std::mutex> lock (impl->logMutex);
    return impl->log;
}

SessionRefusal SessionNetwork::refusal() const noexcept
{
    if (impl->shortOfFileHandles.load())
        return SessionRefusal::fileHandles;
    // A full server may still admit a newcomer through makeRoomFor(), so this value does not mean
    // that every new connection is turned away.
    if (impl->connectionCount.load() >= impl->limits.maxConnections)
        return SessionRefusal::connections;
    return SessionRefusal::none;
}
