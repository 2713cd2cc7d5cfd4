#pragma once

#include "session/SessionHttpRoutes.h"
#include "session/SessionProtocol.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

//==============================================================================
/** What the server keeps inside each client's socket. Server thread only. */
struct PerSocketData
{
    std::string displayName;
    std::string role;
    std::string connectionKey;
    std::string presetName;
    /** The preset guid last announced to this client (frame 33). */
    std::string sentPresetGuid;
    /** The decoded "id" of the upgrade request. */
    std::string clientId;
    /** Whether the upgrade asked for the items as rows (frame 37 in place of 5). */
    bool itemRows = false;
};

/** One open WebSocket connection, as the server's handlers see it. Server thread only. */
class SessionSocket
{
public:
    virtual ~SessionSocket() = default;

    /** Queues a binary frame, written uncompressed after the frames queued before it.
        A client that cannot keep up is dropped (see SessionNetworkLimits). */
    virtual void send (const SessionFrame& frame) = 0;

    /** Queues a whole document (a frame whose first byte is its type) as send() does,
        but in the place of a document of the same type sent this way and still waiting
        for this client, if there is one: a client that reads slowly gets the latest,
        never a backlog. */
    virtual void sendDocument (const SessionFrame& frame) = 0;

    /** Queues a document of the client's opening picture sent after onOpen() (a large
        one, encoded once the rest of the opening went out): a document as those sent
        in onOpen() are, never replaced by a later one of its type. */
    virtual void sendOpeningDocument (const SessionFrame& frame) = 0;

    /** Whether every frame queued for this client so far was handed to the kernel. */
    virtual bool hasSentEverything() const = 0;

    /** Starts the closing handshake (a close frame without a code); the connection is
        closed outright when the handshake does not finish within a short bound. */
    virtual void end() = 0;

    /** The peer's address: dotted IPv4, or the IPv6 address with every group written
        out (IPv4-mapped included); empty when it cannot be read. */
    virtual std::string peerAddressText() const = 0;

    PerSocketData data;
};

/** The server's side of the event loop; everything is called on the loop's thread. */
class SessionNetworkHandlers
{
public:
    virtual ~SessionNetworkHandlers() = default;
    virtual void onOpen (SessionSocket&) = 0;
    virtual void onClientText (SessionSocket&, std::string_view text) = 0;
    virtual void onClose (SessionSocket&) = 0;
    /** Every 10 ms while a connection is open, every 100 ms while none is. */
    virtual void onTick() = 0;
    virtual SessionHttpAnswer onHttpGet (std::string_view target) = 0;
};

/** Why the server takes no new connections now, if it does not. */
enum class SessionRefusal
{
    none,
    fileHandles,   ///< fewer than the reserve of file handles remain
    connections    ///< as many connections as it takes in all are open
};

/** A connection the server turned away, or closed to make room for another. */
struct SessionTurnedAway
{
    std::string address;   ///< the peer's address (IPv4 dotted, IPv6 in its short form)
    std::string reason;    ///< for the operator: "refused: …" or "evicted: …"
};

/** The refusals and evictions since the server started: counted, the latest kept. */
struct SessionAdmissionLog
{
    static constexpr std::size_t keptEntries = 8;
    std::uint64_t refused = 0, evicted = 0;
    std::vector<SessionTurnedAway> latest;   ///< oldest first, at most keptEntries
};

//==============================================================================
/** What the server lets its clients hold. */
struct SessionNetworkLimits
{
    /** Connections (HTTP and WebSocket) open at once: in all, from one address, and
        from one IPv6 /64 (the hosts of one LAN share it, and one host may pick
        addresses from it at will). Beyond the caps of its address a new connection is
        closed at once. When all are in use, a newcomer from an address (or /64) that
        holds fewer than the one that holds the most takes the place of that one's
        newest connection; otherwise it is closed. */
    int maxConnections = 256, maxConnectionsPerPeer = 32, maxConnectionsPerPrefix = 128;
    /** A request's header must have arrived within this time of the connection or of
        the answer before. */
    std::chrono::milliseconds headerTimeout { 5000 };
    /** Accepting waits this long after the process ran out of file handles, and
        while fewer than `reservedFileHandles` remain below its limit (saving, media
        and the other sockets keep those). */
    std::chrono::milliseconds acceptPause { 100 };
    int reservedFileHandles = 256;
    /** A client is judged by whether it reads, not by how much a show sends it: it is
        dropped when it takes nothing off its queue (ours or the kernel's) for
        `maxStall` while something waits, or when more than `maxQueuedBytes` of other
        frames wait beside its documents. The documents (its opening picture, what the
        handlers send in onOpen or with sendOpeningDocument(), and the whole documents
        sent with sendDocument()) are
        frames shared by every client, at most one of each type waiting: a large show's
        run to a hundred megabytes and more, and a client holds them no longer than
        the stall rule lets it. */
    std::size_t maxQueuedBytes = 64 * 1024 * 1024;
    std::chrono::milliseconds maxStall { 5000 };
};

//==============================================================================
/**
    The HTTP and WebSocket event loop of the session server: one acceptor for both,
    per-message deflate offered (frames themselves go out uncompressed), an 8 s idle
    time-out with keep-alive pings, a 10 ms tick. Large frames go out as fragments.

    Built, run and destroyed on one thread (the server thread); only postStop() and
    forceStop() may be called from others.
*/
class SessionNetwork
{
public:
    explicit SessionNetwork (SessionNetworkHandlers&, SessionNetworkLimits = {});
    ~SessionNetwork();

    /** Listens on `address` (every address of both families when empty, of IPv4
        alone on a machine without IPv6) at `port`; false with the reason in `error`
        when it cannot. */
    bool listen (const std::string& address, int port, std::string& error);

    /** Runs the loop and the 10 ms tick until closeEverything() or forceStop(). */
    void run();

    /** Sends a frame to every open client (each into its own queue, so order holds). */
    void publish (const SessionFrame& frame);

    /** Sends a whole document to every open client (see SessionSocket::sendDocument). */
    void publishDocument (const SessionFrame& frame);

    /** Ends every connection, closes the listening socket and the tick: the loop then
        returns once the closing handshakes are done or cut short. Loop thread. */
    void closeEverything();

    /** Any thread: closeEverything() on the loop. */
    void postStop();

    /** Any thread: publish() on the loop. */
    void postPublish (SessionFrame frame);

    /** Any thread: ends the loop at once, whatever is pending. */
    void forceStop();

    /** The number of open clients. Loop thread. */
    int openClientCount() const;

    /** The number of open connections, HTTP and WebSocket. Any thread. */
    int openConnectionCount() const noexcept;

    /** Why new connections are refused now, if they are. Any thread. */
    SessionRefusal refusal() const noexcept;

    /** How many connections were refused or evicted so far. Any thread. */
    std::uint64_t turnedAwayCount() const noexcept;

    /** The refusals and evictions so far. Any thread. */
    SessionAdmissionLog admissionLog() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
