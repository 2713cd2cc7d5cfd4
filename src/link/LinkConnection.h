#pragma once

#include "link/LinkChannel.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

//==============================================================================
/** The link's plain TCP sockets (non-blocking, IPv4 and IPv6) and the wake-up of a
    network thread waiting in poll(). */
namespace LinkSockets
{
/** A listening socket on `bindAddress` (empty: every local address) and `port` (0: one
    the system picks), or -1 with `error` set. */
int listenTcp (const juce::String& bindAddress, int port, juce::String& error);

/** The local port a socket is bound to. */
int localPort (int fd);

/** An accepted connection (non-blocking), or -1 when none is waiting. */
int acceptTcp (int listenFd, juce::String& peerAddress);

/** A connected socket (non-blocking) to `host`:`port`, or -1 with `error` set (a phrase
    that follows "Link down: "). Gives up after `timeoutMs`, or as soon as `shouldStop`
    says so (asked every few milliseconds). */
int connectTcp (const juce::String& host, int port, int timeoutMs, const std::function<bool()>& shouldStop, juce::String& error);

void closeSocket (int fd);

/** An eventfd that another thread raises to wake a poll(). */
class Wake
{
public:
    Wake();
    ~Wake();
    void raise();
    void drain();
    int fd() const { return handle; }

private:
    int handle = -1;
    JUCE_DECLARE_NON_COPYABLE (Wake)
};
} // namespace LinkSockets

//==============================================================================
/**
    A link connection: a non-blocking socket and its LinkChannel, serviced by a
    network thread's poll() loop. It never blocks: what the peer does not take stays
    queued (the owner drops a peer whose queue grows past its limit).

    When the channel ends (a refusal, a bad frame), what is queued (the refusal) is
    still sent, the sending side is shut, and the connection drains the peer's bytes
    for up to a second so the refusal is not lost to a reset; then it is finished.
*/
class LinkConnection
{
public:
    LinkConnection (int socket, const juce::String& peerAddress, std::unique_ptr<LinkChannel>);
    ~LinkConnection();

    /** The events to wait for in poll(). */
    short pollEvents() const;

    /** Reads and writes what the socket allows; messages of the established link are
        appended to `received`. */
    void service (short returnedEvents, std::vector<LinkMessage>& received);

    /** Sends what can be sent now, without waiting (after queuing messages). */
    void flush();

    /** Ends the link with `text` (a loss seen by the owner, a time-out). */
    void lose (const juce::String& text);

    /** True once the socket should be closed and the connection forgotten. */
    bool isFinished() const;

    int socket() const { return fd; }
    LinkChannel& getChannel() { return *channel; }
    const juce::String& getPeerAddress() const { return peerAddress; }
    juce::uint32 getStartMs() const { return startMs; }

private:
    void readAll (std::vector<LinkMessage>& received);
    void writeAll();

    int fd;
    const juce::String peerAddress;
    std::unique_ptr<LinkChannel> channel;
    const juce::uint32 startMs;
    juce::uint32 endedMs = 0;
    bool endNoticed = false, sendingShut = false, peerClosed = false;

    JUCE_DECLARE_NON_COPYABLE (LinkConnection)
};
