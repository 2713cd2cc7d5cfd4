#pragma once

#include "switchers/AtemProtocol.h"
#include "switchers/BoundedMessageQueue.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

#include <netinet/in.h>

namespace zor
{
//==============================================================================
/**
    The ATEM switcher client: the thread "ATEM Thread" opens a session with the
    switcher at host:9910 from local port 7695, acknowledges its packets, keeps the
    session alive, restarts it after 5 s of silence, sends the queued switching
    commands and reports what the switcher reports.

    Thread rules: the owner (ATEMSwitcherWrapper) opens and closes the socket,
    sets the host and the callbacks only while the thread is stopped; the event
    thread is the one producer of the command ring; sendCommand() may run on any
    thread at the same time as the client thread. Datagrams are taken only from
    the configured host's port 9910.
*/
class ATEM : public juce::Thread
{
public:
    ATEM();
    ~ATEM() override;

    //==============================================================================
    /** Callbacks, run on the client thread (and connection(false) on the owner's). */
    AtemProtocol::Reports reports;
    std::function<void (bool)> connection;

    /** The monotonic millisecond clock of the silence watch (tests inject one);
        set only while the thread is stopped. */
    std::function<double()> clock;

    //==============================================================================
    // Owner, thread stopped

    /** Stops the thread and waits for it, however long its pass takes. */
    void stopAndJoin();
    /** Reports a lost link when one was up (when `always`, whatever the state)
        and clears the link flags. */
    void clearLink (bool always);
    /** Opens the UDP socket on local port 7695 (SO_REUSEPORT) towards host:9910.
        False when the host is no numeric IPv4 address or the bind fails. */
    bool openSocket (const juce::String& host);
    void closeSocket();

    //==============================================================================
    // Any thread

    /** Queues one command for the client thread (single producer; a full ring
        drops it). Never blocks. */
    bool pushCommand (const AtemProtocol::Command&) noexcept;
    /** Sends a command packet of 20 + n bytes from the calling thread, numbered
        from the shared packet counter; nothing without a socket. */
    void sendCommand (const char name[4], const void* data, int n) noexcept;

    bool isConnected() const noexcept { return connected.load(); }
    std::uint8_t getSession() const noexcept { return session.load(); }

    static constexpr int ringSize = 1000;

private:
    void run() override;
    void sendWaitingCommands();
    void restartSession (double now);
    void receivePending (double now);
    void sendDatagram (const void* data, int size) noexcept;
    /** A non-blocking read of one datagram from host:9910; -1 when none waits or
        the pass's budget is spent. Datagrams of other senders are dropped unread,
        each taking one from the budget. */
    int readFromSwitcher (int& budget) noexcept;
    double now() const { return clock ? clock() : juce::Time::getMillisecondCounterHiRes(); }

    // 999 entries wait at most (a ring of 1000 that keeps one slot free).
    BoundedMessageQueue<AtemProtocol::Command, ringSize - 1> ring;
    std::array<AtemProtocol::Command, ringSize> drain {};
    /** Counted up as run() ends: stopAndJoin() reads it, so that what the thread
        wrote is seen by the owner (the framework's wait is a poll). */
    std::atomic<int> runsEnded { 0 };
    std::array<std::uint8_t, AtemProtocol::maxDatagram> receiveBuffer {};

    juce::String host;
    std::unique_ptr<juce::DatagramSocket> socket;
    sockaddr_in switcherAddress {};
    std::atomic<int> socketHandle { -1 };
    std::atomic<bool> socketOpen { false };
    std::atomic<int> sendersInside { 0 };

    std::atomic<std::uint8_t> session { 0 };
    std::atomic<int> packetCounter { 1 };
    double lastKeepAlive = 0.0;
    bool helloAnswered = false, helloAnsweredToo = false;
    std::atomic<bool> connected { false };
    AtemProtocol::LinkState link;
    double lastHeard = 0.0;
    static constexpr int silenceTimeoutSeconds = 5;
    /** Datagrams read per pass, whoever sent them: a flood at the local port
        leaves the thread its turn at the queued commands. */
    static constexpr int datagramsPerPass = 64;

    JUCE_DECLARE_NON_COPYABLE (ATEM)
};
} // namespace zor
