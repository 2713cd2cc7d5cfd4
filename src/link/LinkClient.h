#pragma once

#include "link/LinkConnection.h"
#include "link/LinkKeyFile.h"
#include "link/LinkMessages.h"
#include "process/NamedThread.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <mutex>
#include <vector>

//==============================================================================
/**
    A backup's end of the link: connects to the main, proves the key, and hands what
    the main sends to its listener, on its own network thread ("link client").

    After a loss or a refusal it connects again by itself, first after
    `firstRetryMs`, then twice as long each time up to `maxRetryMs` (a refused link
    waits the longest). Each hello tells the main the last project change held (the
    snapshot's and changes' marks as they were handed on, or what setHeld() set), so
    the main sends only what was missed when it still has it.

    While linked it sends its main something at least every linkProbeMs (a
    LinkProbe when nothing else goes), and after each turn of its loop reads what the
    main's machine acknowledged at the TCP level (Linux's TCP_INFO): a frozen or
    stuck program's kernel still acknowledges, a cut link or a machine without power
    does not (getLastAckMs()), and a link that lost segments shows it by
    retransmissions and holes (getLastTroubleMs()), also when it is back before
    what was lost was sent again.

    Listener calls come on the network thread and must not block.
*/
class LinkClient : private NamedThread
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void linkConnected (const juce::String& mainName, std::uint64_t generation) = 0;
        /** The main refused this machine, or this machine refused the main (said once
            while the attempts that follow end the same way). */
        virtual void linkRefused (const juce::String& text) = 0;
        /** The link went down, or the main could not be reached (said once until it changes). */
        virtual void linkLost (const juce::String& text) = 0;
        virtual void messageFromMain (const LinkMessage&) = 0;
    };

    struct Settings
    {
        juce::String host;
        int port = defaultLinkPort;
        juce::String machineName;
        LinkRole claimedRole = LinkRole::backup;
        LinkChangeMark held;
        int firstRetryMs = 100;
        int maxRetryMs = 2000;
        int connectTimeoutMs = 2000;
        int handshakeTimeoutMs = 5000;
    };

    LinkClient (const LinkKeyFile& key, Settings, Listener&);
    ~LinkClient() override;

    void start();

    /** Closes the link; the listener hears nothing more. */
    void stop();

    /** Sends a message (media report, takeover) when linked; false when not linked. What
        the link loses before sending it is dropped, never sent on a later connection. */
    bool sendToMain (LinkMessage);

    bool isLinked() const { return linked.load(); }

    /** When the main's machine last acknowledged what this machine sent, on the
        high-resolution millisecond counter (0: never on this connection). Any thread. */
    double getLastAckMs() const { return lastAckMs.load(); }

    /** When this machine last saw its sends to the main lost on the way (a
        retransmission, or segments the main's machine holds past a hole), on the
        high-resolution millisecond counter (0: never on this connection). Any thread. */
    double getLastTroubleMs() const { return lastTroubleMs.load(); }

    /** The last project change held, told to the main at the next connection. */
    LinkChangeMark getHeld() const;
    void setHeld (LinkChangeMark);

private:
    void runThread() override;
    void followMain();
    bool serveConnection (LinkConnection&);
    void noteReceived (const LinkMessage&);
    void waitForRetry (int ms);
    /** Sends a probe when nothing went to the main for linkProbeMs; the ms until the next. */
    int probeMain (LinkConnection&);
    /** Reads the socket's TCP_INFO into lastAckMs and lastTroubleMs. */
    void readAcknowledgements (int socket);

    std::vector<std::uint8_t> key;
    Settings settings;
    Listener& listener;
    LinkSockets::Wake wake;
    // Set as the thread ends, read once it was stopped: JUCE's wait for the thread is
    // not seen by the thread sanitizer, this release and acquire is.
    std::atomic<bool> threadFinished { false };
    std::atomic<bool> linked { false };
    std::atomic<double> lastAckMs { 0.0 }, lastTroubleMs { 0.0 };
    double lastSentMs = 0.0;            // network thread
    std::uint32_t retransmitted = 0;    // network thread: TCP_INFO's count at the last reading
    juce::String lastLossText;

    mutable std::mutex lock;   // guards what follows
    LinkChangeMark held;
    std::deque<LinkMessage> outgoing;

    JUCE_DECLARE_NON_COPYABLE (LinkClient)
};
