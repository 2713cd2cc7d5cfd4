// The only translation unit that includes Boost.Beast (its headers are heavy).
#include "session/SessionNetwork.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace
{
    constexpr auto tickPeriod = std::chrono::milliseconds (10);
    // With no connection the tick has only the refusals and the turned-away count to
    // look at: it runs ten times a second instead, and a new connection brings the
    // short period back at once.
    constexpr auto idleTickPeriod = std::chrono::milliseconds (100);
    // A client heard of neither message nor control frame within this time is closed,
    // unless it is still taking what was sent to it; it is pinged at half the time.
    constexpr auto idleTimeout = std::chrono::seconds (8);
    // Frames go out in pieces of this size (fragments of one message), so that what a
    // client takes can be seen while a large document is written, and a ping need
    // not wait behind a whole document.
    constexpr std::size_t writePieceBytes = 64 * 1024;
    // Bound of an opening or closing handshake; a client that does not answer a close
    // within it has its TCP connection closed.
    constexpr auto handshakeTimeout = std::chrono::seconds (2);
    constexpr auto httpTimeout = std::chrono::seconds (30);

    /** Child processes the program starts must not inherit the server's sockets (they
        would keep the port, or a client's connection, open after the server closed it). */
    template <typename Socket>
    void closeOnExec (Socket& socket)
    {
        ::fcntl (socket.native_handle(), F_SETFD, FD_CLOEXEC);
    }

    /** An IPv4-mapped IPv6 address as its IPv4 address; any other as it is. */
    asio::ip::address plainAddress (const asio::ip::address& address)
    {
        if (address.is_v6() && address.to_v6().is_v4_mapped())
            return asio::ip::make_address_v4 (asio::ip::v4_mapped, address.to_v6());
        return address;
    }

    /** The group an address counts in beside its own count: an IPv4 address is its
        own group, an IPv6 address its /64 (a network is handed a whole prefix, and a
        host may pick addresses from it at will, while every host of a LAN shares it). */
    asio::ip::address peerGroup (const asio::ip::address& address)
    {
        const auto plain = plainAddress (address);
        if (plain.is_v4())
            return plain;
        auto bytes = plain.to_v6().to_bytes();
        std::fill (bytes.begin() + 8, bytes.end(), std::uint8_t (0));
        return asio::ip::address_v6 (bytes);
    }

    /** File handles left below the process's limit (open ones counted in /proc). */
    int freeFileHandles()
    {
        rlimit limit {};
        if (::getrlimit (RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return INT_MAX;

        auto* folder = ::opendir ("/proc/self/fd");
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
        for (auto& c : text)
            c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
        return text;
    }

    std::string addressText (const tcp::socket& socket)
    {
        beast::error_code ec;
        const auto endpoint = socket.remote_endpoint (ec);
        if (ec)
            return {};
        const auto address = endpoint.address();
        if (address.is_v4())
            return address.to_v4().to_string();
        const auto bytes = address.to_v6().to_bytes();
        std::array<std::uint8_t, 16> raw {};
        std::copy (bytes.begin(), bytes.end(), raw.begin());
        return expandedIpv6Text (raw);
    }
}

//==============================================================================
struct SessionNetwork::Impl
{
    Impl (SessionNetworkHandlers& h, SessionNetworkLimits l) : handlers (h), limits (l) {}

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

//==============================================================================
class SessionNetwork::Impl::WsSession : public SessionSocket,
                                        public Connection,
                                        public std::enable_shared_from_this<WsSession>
{
public:
    WsSession (Impl* n, tcp::socket&& socket, Admission&& a)
        : network (n), admission (std::move (a)), ws (std::move (socket)), deadline (network->ioc) {}

    void start (http::request<http::string_body> request)
    {
        data.clientId = decodeClientId (std::string_view (request.target().data(), request.target().size()));
        data.itemRows = requestsItemRows (std::string_view (request.target().data(), request.target().size()));
        peer = addressText (beast::get_lowest_layer (ws).socket());

        beast::get_lowest_layer (ws).expires_never();

        // The idle time-out and its pings are the tick's (checkAlive): a client that
        // reads a large document slowly is heard of late, but it is taking data.
        websocket::stream_base::timeout timeouts;
        timeouts.handshake_timeout = handshakeTimeout;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws.set_option (timeouts);

        websocket::permessage_deflate deflate;
        deflate.server_enable = true;
        deflate.server_max_window_bits = 9;
        deflate.client_max_window_bits = 15;
        deflate.memLevel = 2;
        ws.set_option (deflate);

        ws.read_message_max (maxClientMessageBytes);
        ws.auto_fragment (false);

        std::weak_ptr<WsSession> weak = shared_from_this();
        ws.control_callback ([weak] (websocket::frame_type kind, beast::string_view)
        {
            if (auto self = weak.lock())
            {
                self->heardAt = std::chrono::steady_clock::now();
                if (kind == websocket::frame_type::ping)
                    asio::post (self->ws.get_executor(), [self] { self->pingBack(); });
            }
        });

        ws.async_accept (request, [self = shared_from_this()] (beast::error_code ec)
        {
            if (ec || self->network->stopped)
                return self->closeNow();
            self->opened = true;
            self->heardAt = self->takenAt = std::chrono::steady_clock::now();
            self->network->openSessions.push_back (self);
            // What the handler sends now is the client's opening picture.
            self->sendingOpening = true;
            self->network->handlers.onOpen (*self);
            self->sendingOpening = false;
            self->read();
        });
    }

    void send (const SessionFrame& frame) override
    {
        // What the handler sends as the client opens is its opening picture: documents.
        enqueue (frame, sendingOpening, false);
    }

    void sendDocument (const SessionFrame& frame) override
    {
        if (! opened || closing || frame == nullptr || frame->empty())
            return;
        // A document of the same type sent before, not yet begun, gives its place to
        // this one (the opening picture stays whole: one of each type at most waits).
        const auto firstWaiting = queue.begin() + (writing || frontWritten > 0 ? 1 : 0);
        for (auto waiting = firstWaiting; waiting < queue.end(); ++waiting)
        {
            if (waiting->replaceable && waiting->frame->front() == frame->front())
            {
                queuedBytes = queuedBytes - waiting->frame->size() + frame->size();
                documentBytes = documentBytes - waiting->frame->size() + frame->size();
                waiting->frame = frame;
                return;
            }
        }
        enqueue (frame, true, true);
    }

    void sendOpeningDocument (const SessionFrame& frame) override
    {
        enqueue (frame, true, false);
    }

    bool hasSentEverything() const override { return queue.empty(); }

    void enqueue (const SessionFrame& frame, bool document, bool replaceable)
    {
        if (! opened || closing || frame == nullptr)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (queue.empty())
            takenAt = now;   // the time it has to take something runs from here
        queue.push_back ({ frame, document, replaceable });
        queuedBytes += frame->size();
        if (document)
            documentBytes += frame->size();
        if (! writing)
            return write();
        // The loop may have been busy for a while (encoding a large document): what the
        // client took meanwhile counts before it is judged.
        lookAtKernelQueue (now);
        if (isStuck (now))
            drop();
    }

    /** Bytes waiting for the client beside its documents. The documents are frames
        encoded once per change and shared by every client, at most one of a type
        waiting, so a client holding them costs no memory of its own; the rest is its
        own. */
    std::size_t waitingOtherBytes() const noexcept
    {
        const auto frontOther = ! queue.empty() && ! queue.front().document ? frontWritten : 0;
        return queuedBytes - documentBytes - frontOther;
    }

    /** Whether this client stopped reading: it left what waits for it untouched too
        long, or lets more pile up than any show sends at once. */
    bool isStuck (std::chrono::steady_clock::time_point now) const
    {
        if (queue.empty() || closing)
            return false;
        return waitingOtherBytes() > network->limits.maxQueuedBytes || now - takenAt > network->limits.maxStall;
    }

    /** Whether the client took bytes off the kernel's queue since the last look (the
        count of bytes written but not yet acknowledged fell), or took all of it. A
        client reading in bursts (a tablet's radio waking from power save) takes a
        little now and then, while the kernel tells the loop that the socket is
        writable again only once about half of its send buffer is free: writes alone
        can go quiet for many seconds. And a client that took all it was given is not
        the one to blame when more waits in our queue: the loop was busy (encoding a
        large document) and wrote nothing meanwhile. (With nothing waiting, an empty
        kernel queue says nothing: a client that answers no ping is still closed.) */
    void lookAtKernelQueue (std::chrono::steady_clock::time_point now)
    {
        int unacknowledged = 0;
        if (::ioctl (beast::get_lowest_layer (ws).socket().native_handle(), SIOCOUTQ, &unacknowledged) != 0)
            return;
        if (unacknowledged < kernelQueued || (unacknowledged == 0 && ! queue.empty()))
            takenAt = now;
        kernelQueued = unacknowledged;
    }

    /** The tick's look at this client: drops it when it stopped reading; pings it when
        it was quiet half the idle time; closes it when it stayed quiet the whole time
        and takes nothing either. */
    void checkAlive (std::chrono::steady_clock::time_point now)
    {
        if (! opened || closing)
            return;
        if (! queue.empty() || kernelQueued > 0)
            lookAtKernelQueue (now);
        if (isStuck (now))
            return drop();

        const auto quiet = now - heardAt;
        if (quiet < idleTimeout / 2)
        {
            keepAlivePinged = false;
            return;
        }
        if (! keepAlivePinged && ! pinging)
        {
            keepAlivePinged = pinging = true;
            ws.async_ping ({}, [self = shared_from_this()] (beast::error_code) { self->pinging = false; });
        }
        // A client still reading what was written before is alive (its answer to the
        // ping waits behind that): lookAtKernelQueue() keeps `takenAt` for it.
        if (kernelQueued == 0)
            lookAtKernelQueue (now);
        if (quiet >= idleTimeout && now - takenAt >= idleTimeout / 2)
            abort();
    }

    /** Closes the connection outright (the frame being written ends with an error). */
    void drop()
    {
        std::cerr << "Session server: dropping the client at " << peerDisplayText (peer) << ", which does not keep up" << std::endl;
        abort();
    }

    /** Resets the connection: what the client left unread in the kernel goes at once,
        instead of trickling out to it after the socket is closed. */
    void abort()
    {
        closing = true;
        beast::error_code ec;
        beast::get_lowest_layer (ws).socket().set_option (asio::socket_base::linger (true, 0), ec);
        closeNow();
    }

    void evict() override { abort(); }

    void end() override
    {
        if (closing)
            return;
        closing = true;

        // Frames not yet started are dropped; the one being written finishes first.
        while (queue.size() > (writing || frontWritten > 0 ? 1u : 0u))
            forgetLast();

        deadline.expires_after (handshakeTimeout);
        deadline.async_wait ([weak = std::weak_ptr<WsSession> (shared_from_this())] (beast::error_code ec)
        {
            if (! ec)
                if (auto self = weak.lock())
                    self->closeNow();
        });

        if (! writing)
            sendClose();
    }

    std::string peerAddressText() const override { return peer; }

    void closeNow() override
    {
        beast::error_code ec;
        beast::get_lowest_layer (ws).socket().shutdown (tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer (ws).socket().close (ec);
        deadline.cancel();
    }

private:
    void read()
    {
        ws.async_read (buffer, [self = shared_from_this()] (beast::error_code ec, std::size_t)
        {
            if (ec)
                return self->closed();

            self->heardAt = std::chrono::steady_clock::now();
            if (self->ws.got_text())
            {
                const auto bytes = self->buffer.cdata();
                self->network->handlers.onClientText (*self, std::string_view (static_cast<const char*> (bytes.data()), bytes.size()));
            }
            self->buffer.consume (self->buffer.size());
            self->read();
        });
    }

    void forgetLast()
    {
        const auto& last = queue.back();
        queuedBytes -= last.frame->size();
        if (last.document)
            documentBytes -= last.frame->size();
        queue.pop_back();
    }

    /** Writes the next piece of the first queued frame. */
    void write()
    {
        writing = true;
        const auto& frame = *queue.front().frame;
        const auto piece = std::min (writePieceBytes, frame.size() - frontWritten);
        const bool last = frontWritten + piece == frame.size();
        ws.binary (true);
        ws.compress (false);
        ws.async_write_some (last, asio::buffer (frame.data() + frontWritten, piece),
                             [self = shared_from_this(), piece, last] (beast::error_code ec, std::size_t)
        {
            self->writing = false;
            if (ec)
                return self->closeNow();

            self->takenAt = std::chrono::steady_clock::now();
            self->frontWritten += piece;
            if (last)
            {
                self->queuedBytes -= self->frontWritten;
                if (self->queue.front().document)
                    self->documentBytes -= self->frontWritten;
                self->frontWritten = 0;
                self->queue.pop_front();
                if (self->closing)
                    return self->sendClose();
            }
            if (! self->queue.empty())
                self->write();
        });
    }

    void sendClose()
    {
        if (closeSent)
            return;
        closeSent = true;
        ws.async_close (websocket::close_reason(), [self = shared_from_this()] (beast::error_code)
        {
            self->closeNow();
        });
    }

    void pingBack()
    {
        if (pinging || closing || ! opened)
            return;
        pinging = true;
        ws.async_ping ({}, [self = shared_from_this()] (beast::error_code) { self->pinging = false; });
    }

    void closed()
    {
        closeNow();
        if (! opened)
            return;
        opened = false;
        auto& list = network->openSessions;
        const auto found = std::find (list.begin(), list.end(), shared_from_this());
        if (found != list.end())
            list.erase (found);
        network->handlers.onClose (*this);
    }

    Impl* network;
    Admission admission;
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    asio::steady_timer deadline;
    struct QueuedFrame
    {
        SessionFrame frame;
        bool document;      ///< part of the opening picture, or a whole document
        bool replaceable;   ///< a whole document a later one of its type replaces
    };
    std::deque<QueuedFrame> queue;
    /** Bytes of the queued frames, of those the documents, and of the first frame
        those already written. */
    std::size_t queuedBytes = 0, documentBytes = 0, frontWritten = 0;
    /** When the client was last heard of, and when it last took something off its
        queue (or its queue last started to fill). */
    std::chrono::steady_clock::time_point heardAt, takenAt;
    int kernelQueued = 0;
    std::string peer;
    bool sendingOpening = false;
    bool opened = false, writing = false, closing = false, closeSent = false, pinging = false,
         keepAlivePinged = false;
};

//==============================================================================
class SessionNetwork::Impl::HttpSession : public Connection,
                                          public std::enable_shared_from_this<HttpSession>
{
public:
    HttpSession (Impl* n, tcp::socket&& socket, Admission&& a)
        : network (n), admission (std::move (a)), stream (std::move (socket)) {}

    void read()
    {
        parser.emplace();
        parser->body_limit (maxClientMessageBytes);
        // The header is awaited a short while only, from the connection or the answer
        // before on: an idle or trickling connection gives its place back soon.
        stream.expires_after (network->limits.headerTimeout);
        http::async_read_header (stream, buffer, *parser, [self = shared_from_this()] (beast::error_code ec, std::size_t)
        {
            if (ec)
                return self->closeNow();
            if (self->parser->is_done())
                return self->handle (parser_release (*self->parser));

            self->stream.expires_after (httpTimeout);
            http::async_read (self->stream, self->buffer, *self->parser, [self] (beast::error_code readError, std::size_t)
            {
                if (readError)
                    return self->closeNow();
                self->handle (parser_release (*self->parser));
            });
        });
    }

    void closeNow() override
    {
        beast::error_code ec;
        stream.socket().shutdown (tcp::socket::shutdown_both, ec);
        stream.socket().close (ec);
    }

private:
    static http::request<http::string_body> parser_release (http::request_parser<http::string_body>& p) { return p.release(); }

    void handle (http::request<http::string_body> request)
    {
        // A page from another origin may not read the show, nor its name or logo;
        // browsers always send Origin with such a request, other clients may leave it
        // out. The Host must name this server: a page whose own name was pointed at it
        // (DNS rebinding) names another, and is then same-origin to the browser.
        const std::string host (request[http::field::host]);
        const auto origin = request.find (http::field::origin);
        if (! network->namesThisServer (host, stream.socket())
            || (origin != request.end() && origin->value() != "http://" + host))
            return answer (request, http::status::forbidden, {}, "Forbidden", false);

        if (websocket::is_upgrade (request))
        {
            const auto number = admission.number();
            auto session = std::make_shared<WsSession> (network, stream.release_socket(), std::move (admission));
            network->track (session, number);
            session->start (std::move (request));
            return;
        }

        if (request.method() != http::verb::get)
            return answer (request, http::status::not_found, {}, "404 Not Found", request.keep_alive());

        const auto target = request.target();
        const std::string_view path (target.data(), target.size());
        const auto result = network->handlers.onHttpGet (path);
        // Every route but the media one tells of a client that left before its answer.
        reportAbort = path.substr (0, 14) != "/static/media/";
        answer (request, result.status == 200 ? http::status::ok : http::status::not_found,
                result.contentType, result.body, request.keep_alive());
    }

    void answer (const http::request<http::string_body>& request, http::status status,
                 const std::string& contentType, std::string body, bool keepAlive)
    {
        auto response = std::make_shared<http::response<http::string_body>> (status, request.version());
        if (! contentType.empty())
            response->set (http::field::content_type, contentType);
        response->body() = std::move (body);
        response->keep_alive (keepAlive);
        response->prepare_payload();

        stream.expires_after (httpTimeout);
        http::async_write (stream, *response, [self = shared_from_this(), response, keepAlive] (beast::error_code ec, std::size_t)
        {
            if (ec && self->reportAbort)
                std::cout << "Request aborted before completion!" << std::endl;
            if (ec || ! keepAlive || self->network->stopped)
                return self->closeNow();
            self->read();
        });
    }

    Impl* network;
    Admission admission;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    bool reportAbort = false;
};

//==============================================================================
void SessionNetwork::Impl::accept()
{
    if (stopped || ! acceptor.is_open())
        return;

    // The rest of the program must always be able to open a file or a socket.
    const bool lacking = freeFileHandles() < limits.reservedFileHandles;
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
        self->accept();
    });
}

void SessionNetwork::Impl::pauseAccepting()
{
    acceptPause.expires_after (limits.acceptPause);
    acceptPause.async_wait ([self = this] (beast::error_code ec)
    {
        if (! ec)
            self->accept();
    });
}

void SessionNetwork::Impl::admit (tcp::socket socket)
{
    beast::error_code ec;
    const auto endpoint = socket.remote_endpoint (ec);
    if (ec)
        return;
    const auto address = plainAddress (endpoint.address());
    const auto group = peerGroup (address);

    // The caps of an address come first; a full server then makes room for a
    // newcomer that holds fewer than the address that holds the most.
    std::string refused;
    if (const auto held = countOf (addressCounts, address); held >= limits.maxConnectionsPerPeer)
        refused = "refused: the address holds " + std::to_string (held) + " connections";
    else if (address.is_v6() && countOf (groupCounts, group) >= limits.maxConnectionsPerPrefix)
        refused = "refused: its /64 holds " + std::to_string (countOf (groupCounts, group)) + " connections";
    else if (connectionCount.load() >= limits.maxConnections && ! makeRoomFor (address, group))
        refused = "refused: all " + std::to_string (limits.maxConnections)
                + " connections are in use, and it already holds " + std::to_string (countOf (groupCounts, group))
                + ", about as many as any other";
    if (! refused.empty())
    {
        note (address, std::move (refused), false);
        socket.close (ec);
        return;
    }

    closeOnExec (socket);
    // Frames are small and go out one by one: none may wait for the peer's
    // delayed acknowledgement of the one before (up to 40 ms).
    socket.set_option (tcp::no_delay (true), ec);
    Admission admission (this, address);
    const auto number = admission.number();
    auto session = std::make_shared<HttpSession> (this, std::move (socket), std::move (admission));
    track (session, number);
    session->read();
}

bool SessionNetwork::Impl::makeRoomFor (const asio::ip::address& address, const asio::ip::address& group)
{
    // The address (an IPv6 address: its /64) that holds the most gives up a place,
    // when the newcomer's then still holds fewer: places are never traded back and forth.
    const auto heaviest = std::max_element (groupCounts.begin(), groupCounts.end(),
                                            [] (auto& a, auto& b) { return a.second < b.second; });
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

    for (auto h = holders.rbegin(); h != holders.rend(); ++h)
    {
        if (h->second.address != *victim)
            continue;
        const auto connection = h->second.connection.lock();
        const auto evictedAddress = *victim;
        release (h->first);
        note (evictedAddress, "evicted: its newest connection made room for " + address.to_string()
                                  + " (it held " + std::to_string (most) + ")", true);
        if (connection != nullptr)
            connection->evict();
        return true;
    }
    return false;
}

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
        name = host.substr (0, colon);
        port = host.substr (colon + 1);
    }

    if (name.empty())
        return false;
    if (host.find (':') != std::string_view::npos && port.empty() && host.back() != ']')
        return false;   // "name:" names no port
    if (! port.empty() && port != std::to_string (listenPort))
        return false;

    const auto lowerName = lowerCase (std::string (name));
    if (lowerName == "localhost")
        return true;

    // The machine's name, also as a tablet finds it by multicast DNS.
    char machine[256] = {};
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
    return listenAddress.empty() && isInterfaceAddress (named);
}

void SessionNetwork::Impl::checkClients()
{
    const auto now = std::chrono::steady_clock::now();
    auto open = openSessions;
    for (auto& session : open)
        session->checkAlive (now);
}

void SessionNetwork::Impl::scheduleTick (std::chrono::steady_clock::time_point due)
{
    tick.expires_at (due);
    tick.async_wait ([self = this, due] (beast::error_code ec)
    {
        if (ec || self->stopped)
            return;
        self->handlers.onTick();
        self->checkClients();
        if (! self->stopped)
            self->scheduleTick (std::max (due + (self->connectionCount.load() > 0 ? tickPeriod : idleTickPeriod),
                                          std::chrono::steady_clock::now()));
    });
}

void SessionNetwork::Impl::closeEverything()
{
    if (stopped)
        return;
    stopped = true;

    tick.cancel();
    acceptPause.cancel();
    beast::error_code ec;
    acceptor.close (ec);

    auto open = openSessions;
    for (auto& session : open)
        session->end();

    // Connections not (yet) upgraded have nothing to finish.
    for (auto& weak : connections)
        if (auto c = weak.lock())
            if (std::find_if (open.begin(), open.end(), [&] (auto& s) { return static_cast<Connection*> (s.get()) == c.get(); }) == open.end())
                c->closeNow();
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

    const auto openOn = [&] (const tcp::endpoint& endpoint, bool bothFamilies)
    {
        ec = {};
        acceptor.open (endpoint.protocol(), ec);
        if (! ec)
            closeOnExec (acceptor);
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
    impl->listenPort = acceptor.local_endpoint (ec).port();
    impl->accept();
    return true;
}

void SessionNetwork::run()
{
    impl->scheduleTick (std::chrono::steady_clock::now() + tickPeriod);
    impl->ioc.run();
}

void SessionNetwork::publish (const SessionFrame& frame)
{
    for (auto& session : impl->openSessions)
        session->send (frame);
}

void SessionNetwork::publishDocument (const SessionFrame& frame)
{
    for (auto& session : impl->openSessions)
        session->sendDocument (frame);
}

void SessionNetwork::closeEverything()  { impl->closeEverything(); }

void SessionNetwork::postStop()
{
    asio::post (impl->ioc, [i = impl.get()] { i->closeEverything(); });
}

void SessionNetwork::postPublish (SessionFrame frame)
{
    asio::post (impl->ioc, [this, f = std::move (frame)] { publish (f); });
}

void SessionNetwork::forceStop()        { impl->ioc.stop(); }

int SessionNetwork::openClientCount() const { return static_cast<int> (impl->openSessions.size()); }

int SessionNetwork::openConnectionCount() const noexcept { return impl->connectionCount.load(); }

std::uint64_t SessionNetwork::turnedAwayCount() const noexcept { return impl->turnedAway.load(); }

SessionAdmissionLog SessionNetwork::admissionLog() const
{
    std::lock_guard<std::mutex> lock (impl->logMutex);
    return impl->log;
}

SessionRefusal SessionNetwork::refusal() const noexcept
{
    if (impl->shortOfFileHandles.load())
        return SessionRefusal::fileHandles;
    if (impl->connectionCount.load() >= impl->limits.maxConnections)
        return SessionRefusal::connections;
    return SessionRefusal::none;
}
