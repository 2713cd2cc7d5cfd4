// The session server's connections: an HTTP connection (HttpSession) that answers
// pages or is upgraded to a WebSocket client (WsSession), the admission of an accepted
// socket, the tick's look at the clients and what is published to them.
#include "session/SessionNetworkImpl.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <deque>
#include <iostream>
#include <optional>

namespace
{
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

void SessionNetwork::Impl::checkClients()
{
    const auto now = std::chrono::steady_clock::now();
    auto open = openSessions;
    for (auto& session : open)
        session->checkAlive (now);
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
