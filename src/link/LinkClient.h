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

    /** The last project change held, told to the main at the next connection. */
    LinkChangeMark getHeld() const;
    void setHeld (LinkChangeMark);

private:
    void runThread() override;
    void followMain();
    bool serveConnection (LinkConnection&);
    void noteReceived (const LinkMessage&);
    void waitForRetry (int ms);

    std::vector<std::uint8_t> key;
    Settings settings;
    Listener& listener;
    LinkSockets::Wake wake;
    // Set as the thread ends, read once it was stopped: JUCE's wait for the thread is
    // not seen by the thread sanitizer, this release and acquire is.
    std::atomic<bool> threadFinished { false };
    std::atomic<bool> linked { false };
    juce::String lastLossText;

    mutable std::mutex lock;   // guards what follows
    LinkChangeMark held;
    std::deque<LinkMessage> outgoing;

    JUCE_DECLARE_NON_COPYABLE (LinkClient)
};
