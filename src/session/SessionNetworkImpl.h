#pragma once

// The session server's inside, shared by SessionNetwork.cpp (listening, accepting,
// the admission counts and the tick) and SessionNetworkConnections.cpp (the HTTP and
// WebSocket connections). These two are the only translation units that include
// Boost.Beast (its headers are heavy): nothing else includes this header.
#include "session/SessionNetwork.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

/** Child processes the program starts must not inherit the server's sockets (they
    would keep the port, or a client's connection, open after the server closed it). */
template <typename Socket>
void closeOnExec (Socket& socket)
{
    ::fcntl (socket.native_handle(), F_SETFD, FD_CLOEXEC);
}

/** An IPv4-mapped IPv6 address as its IPv4 address; any other as it is. */
asio::ip::address plainAddress (const asio::ip::address& address);

/** The group an address counts in beside its own count: an IPv4 address is its
    own group, an IPv6 address its /64 (a network is handed a whole prefix, and a
    host may pick addresses from it at will, while every host of a LAN shares it). */
asio::ip::address peerGroup (const asio::ip::address& address);

//==============================================================================
struct SessionNetwork::Impl
{
    Impl (SessionNetworkHandlers& h, SessionNetworkLimits l) : handlers (h), limits (l) {}

    static constexpr auto tickPeriod = std::chrono::milliseconds (10);
    // With no connection the tick has only the refusals and the turned-away count to
    // look at: it runs ten times a second instead, and a new connection brings the
    // short period back at once.
    static constexpr auto idleTickPeriod = std::chrono::milliseconds (100);

    struct Connection
    {
        virtual ~Connection() = default;
        virtual void closeNow() = 0;
        /** Closes the connection to make room for another. */
        virtual void evict() { closeNow(); }
    };

    /** A connection's place in the counts, given back when the connection goes or
        when it is evicted, whichever comes first. */
    class Admission
    {
    public:
        Admission (Impl* n, const asio::ip::address& address) : network (n), id (n->hold (address)) {}
        Admission (Admission&& other) noexcept : network (std::exchange (other.network, nullptr)), id (other.id) {}
        Admission& operator= (Admission&&) = delete;
        ~Admission()
        {
            if (network != nullptr)
                network->release (id);
        }

        std::uint64_t number() const noexcept { return id; }

    private:
        Impl* network;
        std::uint64_t id;
    };

    class WsSession;
    class HttpSession;

    SessionNetworkHandlers& handlers;
    const SessionNetworkLimits limits;

    // Before the io_context: handlers it still holds give their admissions back here.
    struct Holder
    {
        asio::ip::address address, group;
        std::weak_ptr<Connection> connection;
    };
    std::map<std::uint64_t, Holder> holders;   // by admission number: the newest last
    std::map<asio::ip::address, int> addressCounts, groupCounts;
    std::uint64_t admissions = 0;
    std::atomic<int> connectionCount { 0 };

    mutable std::mutex logMutex;
    SessionAdmissionLog log;   // guarded by logMutex
    std::atomic<std::uint64_t> turnedAway { 0 };
    std::atomic<bool> shortOfFileHandles { false };
    std::string listenAddress;   // empty: every address
    unsigned short listenPort = 0;

    asio::io_context ioc { 1 };
    tcp::acceptor acceptor { ioc };
    asio::steady_timer tick { ioc }, acceptPause { ioc };
    bool stopped = false;

    std::vector<std::shared_ptr<WsSession>> openSessions;   // subscribed, in order of opening
    std::vector<std::weak_ptr<Connection>> connections;      // every live connection

    /** Keeps `c`, which holds the admission numbered `admission`. */
    void track (const std::shared_ptr<Connection>& c, std::uint64_t admission)
    {
        connections.erase (std::remove_if (connections.begin(), connections.end(),
                                           [] (auto& w) { return w.expired(); }),
                           connections.end());
        connections.push_back (c);
        if (const auto found = holders.find (admission); found != holders.end())
            found->second.connection = c;
    }

    static int countOf (const std::map<asio::ip::address, int>& counts, const asio::ip::address& key)
    {
        const auto found = counts.find (key);
        return found != counts.end() ? found->second : 0;
    }

    static void lessen (std::map<asio::ip::address, int>& counts, const asio::ip::address& key)
    {
        const auto found = counts.find (key);
        if (found != counts.end() && --found->second <= 0)
            counts.erase (found);
    }

    std::uint64_t hold (const asio::ip::address& address)
    {
        const auto id = ++admissions;
        const auto group = peerGroup (address);
        holders[id] = { address, group, {} };
        ++addressCounts[address];
        ++groupCounts[group];

        if (connectionCount++ == 0 && ! stopped)
            scheduleTick (std::chrono::steady_clock::now() + tickPeriod);

        return id;
    }

    void release (std::uint64_t id)
    {
        const auto found = holders.find (id);
        if (found == holders.end())
            return;
        lessen (addressCounts, found->second.address);
        lessen (groupCounts, found->second.group);
        --connectionCount;
        holders.erase (found);
    }

    void note (const asio::ip::address& address, std::string reason, bool evicted)
    {
        {
            std::lock_guard<std::mutex> lock (logMutex);
            ++(evicted ? log.evicted : log.refused);
            if (log.latest.size() == SessionAdmissionLog::keptEntries)
                log.latest.erase (log.latest.begin());
            log.latest.push_back ({ address.to_string(), std::move (reason) });
        }
        ++turnedAway;
    }

    bool makeRoomFor (const asio::ip::address& address, const asio::ip::address& group);
    void accept();
    void pauseAccepting();
    void admit (tcp::socket socket);
    bool namesThisServer (std::string_view host, const tcp::socket& socket) const;
    void checkClients();
    void scheduleTick (std::chrono::steady_clock::time_point due);
    void closeEverything();
};
