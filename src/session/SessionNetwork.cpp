// The only translation unit that includes Boost.Beast (its headers are heavy).
#include "session/SessionNetwork.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>

#include <chrono>
#include <deque>
#include <iostream>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace
{
    constexpr auto tickPeriod = std::chrono::milliseconds (10);
    constexpr auto idleTimeout = std::chrono::seconds (8);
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
    explicit Impl (SessionNetworkHandlers& h) : handlers (h) {}

    struct Connection
    {
        virtual ~Connection() = default;
        virtual void closeNow() = 0;
    };

    class WsSession;
    class HttpSession;

    SessionNetworkHandlers& handlers;
    asio::io_context ioc { 1 };
    tcp::acceptor acceptor { ioc };
    asio::steady_timer tick { ioc };
    bool stopped = false;

    std::vector<std::shared_ptr<WsSession>> openSessions;   // subscribed, in order of opening
    std::vector<std::weak_ptr<Connection>> connections;      // every live connection

    void track (const std::shared_ptr<Connection>& c)
    {
        connections.erase (std::remove_if (connections.begin(), connections.end(),
                                           [] (auto& w) { return w.expired(); }),
                           connections.end());
        connections.push_back (c);
    }

    void accept();
    void scheduleTick (std::chrono::steady_clock::time_point due);
    void closeEverything();
};

//==============================================================================
class SessionNetwork::Impl::WsSession : public SessionSocket,
                                        public Connection,
                                        public std::enable_shared_from_this<WsSession>
{
public:
    WsSession (Impl* n, tcp::socket&& socket)
        : network (n), ws (std::move (socket)), deadline (network->ioc) {}

    void start (http::request<http::string_body> request)
    {
        data.clientId = decodeClientId (std::string_view (request.target().data(), request.target().size()));
        peer = addressText (beast::get_lowest_layer (ws).socket());

        beast::get_lowest_layer (ws).expires_never();

        websocket::stream_base::timeout timeouts;
        timeouts.handshake_timeout = handshakeTimeout;
        timeouts.idle_timeout = idleTimeout;
        timeouts.keep_alive_pings = true;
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
            if (kind == websocket::frame_type::ping)
                if (auto self = weak.lock())
                    asio::post (self->ws.get_executor(), [self] { self->pingBack(); });
        });

        ws.async_accept (request, [self = shared_from_this()] (beast::error_code ec)
        {
            if (ec || self->network->stopped)
                return self->closeNow();
            self->opened = true;
            self->network->openSessions.push_back (self);
            self->network->handlers.onOpen (*self);
            self->read();
        });
    }

    void send (const SessionFrame& frame) override
    {
        if (! opened || closing || frame == nullptr)
            return;
        if (queuedBytes + frame->size() > maxQueuedBytesPerClient)
            return;
        queue.push_back (frame);
        queuedBytes += frame->size();
        if (! writing)
            write();
    }

    void end() override
    {
        if (closing)
            return;
        closing = true;

        // Frames not yet started are dropped; the one being written finishes first.
        while (queue.size() > (writing ? 1u : 0u))
        {
            queuedBytes -= queue.back()->size();
            queue.pop_back();
        }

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

            if (self->ws.got_text())
            {
                const auto bytes = self->buffer.cdata();
                self->network->handlers.onClientText (*self, std::string_view (static_cast<const char*> (bytes.data()), bytes.size()));
            }
            self->buffer.consume (self->buffer.size());
            self->read();
        });
    }

    void write()
    {
        writing = true;
        ws.binary (true);
        ws.compress (false);
        ws.async_write (asio::buffer (*queue.front()), [self = shared_from_this()] (beast::error_code ec, std::size_t)
        {
            self->writing = false;
            self->queuedBytes -= self->queue.front()->size();
            self->queue.pop_front();

            if (ec)
                return self->closeNow();
            if (self->closing)
                return self->sendClose();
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
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    asio::steady_timer deadline;
    std::deque<SessionFrame> queue;
    std::size_t queuedBytes = 0;
    std::string peer;
    bool opened = false, writing = false, closing = false, closeSent = false, pinging = false;
};

//==============================================================================
class SessionNetwork::Impl::HttpSession : public Connection,
                                          public std::enable_shared_from_this<HttpSession>
{
public:
    HttpSession (Impl* n, tcp::socket&& socket)
        : network (n), stream (std::move (socket)) {}

    void read()
    {
        parser.emplace();
        parser->body_limit (maxClientMessageBytes);
        stream.expires_after (httpTimeout);
        http::async_read (stream, buffer, *parser, [self = shared_from_this()] (beast::error_code ec, std::size_t)
        {
            if (ec)
                return self->closeNow();
            self->handle (parser_release (*self->parser));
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
        if (websocket::is_upgrade (request))
        {
            // A page from another origin may not read the show; browsers always send
            // Origin, other clients may leave it out.
            const auto origin = request.find (http::field::origin);
            if (origin != request.end()
                && origin->value() != "http://" + std::string (request[http::field::host]))
                return answer (request, http::status::forbidden, {}, "Forbidden", false);

            auto session = std::make_shared<WsSession> (network, stream.release_socket());
            network->track (session);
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
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    bool reportAbort = false;
};

//==============================================================================
void SessionNetwork::Impl::accept()
{
    acceptor.async_accept ([self = this] (beast::error_code ec, tcp::socket socket)
    {
        if (self->stopped || ! self->acceptor.is_open())
            return;
        if (! ec)
        {
            closeOnExec (socket);
            // Frames are small and go out one by one: none may wait for the peer's
            // delayed acknowledgement of the one before (up to 40 ms).
            beast::error_code ignored;
            socket.set_option (tcp::no_delay (true), ignored);
            auto session = std::make_shared<HttpSession> (self, std::move (socket));
            self->track (session);
            session->read();
        }
        self->accept();
    });
}

void SessionNetwork::Impl::scheduleTick (std::chrono::steady_clock::time_point due)
{
    tick.expires_at (due);
    tick.async_wait ([self = this, due] (beast::error_code ec)
    {
        if (ec || self->stopped)
            return;
        self->handlers.onTick();
        if (! self->stopped)
            self->scheduleTick (std::max (due + tickPeriod, std::chrono::steady_clock::now()));
    });
}

void SessionNetwork::Impl::closeEverything()
{
    if (stopped)
        return;
    stopped = true;

    tick.cancel();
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
SessionNetwork::SessionNetwork (SessionNetworkHandlers& handlers)
    : impl (std::make_unique<Impl> (handlers)) {}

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
    tcp::endpoint endpoint;

    if (address.empty())
    {
        endpoint = tcp::endpoint (asio::ip::address_v6::any(), static_cast<unsigned short> (port));
    }
    else
    {
        const auto v4 = asio::ip::make_address_v4 (address, ec);
        if (ec)
        {
            error = "not an IPv4 address";
            return false;
        }
        endpoint = tcp::endpoint (v4, static_cast<unsigned short> (port));
    }

    auto& acceptor = impl->acceptor;
    acceptor.open (endpoint.protocol(), ec);
    if (! ec)
        closeOnExec (acceptor);
    if (! ec && address.empty())
        acceptor.set_option (asio::ip::v6_only (false), ec);
    if (! ec)
        acceptor.set_option (asio::socket_base::reuse_address (true), ec);
    if (! ec)
        acceptor.bind (endpoint, ec);
    if (! ec)
        acceptor.listen (asio::socket_base::max_listen_connections, ec);

    if (ec)
    {
        error = ec.message();
        beast::error_code ignored;
        acceptor.close (ignored);
        return false;
    }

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
