#pragma once

#include "process/NamedThread.h"
#include "switchers/BoundedMessageQueue.h"
#include "switchers/SonyProtocol.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace zor
{
//==============================================================================
/**
    The Sony switcher client: the thread "Sony Switcher Thread" connects to
    host:port over TCP, takes the switcher's first acknowledge as the link coming
    up, asks for the crosspoints and aux routes, reports what the switcher reports
    and writes the queued messages in batches at most every 10 ms (a batch is what
    was queued when it began; a message queued while it is written waits for the
    next). A lost link is
    reported at once; the next attempt follows a second later.

    Two fixed rings of records feed the socket: the owner's commands (pushed by
    the event thread, and by any other thread that cuts, without locks) and the
    thread's own queries. The commands are drained first, so commands given
    before the link came up precede the queries. Writes never wait: a switcher
    that stops reading until the socket's buffer is full loses the link.

    Thread rules: host, port and callbacks change only while the thread is
    stopped; the thread is always joined, and its connect runs in slices that
    watch the exit flag.
*/
class SonySwitcher : public NamedThread
{
public:
    SonySwitcher();
    ~SonySwitcher() override;

    /** Callbacks, run on the client thread (connection (false) also on the owner's). */
    std::function<void (int, int)> program, preview, aux;
    std::function<void (int, float)> transitionPosition; // never called: the protocol reports none
    std::function<void (bool)> connection;
    std::function<void (int, const juce::String&)> sourceName;
    std::function<void (int, bool)> stateA, stateB;

    //==============================================================================
    // Owner, thread stopped
    void stopAndJoin();
    /** Clears the link flags; reports a lost link when one was up. */
    void clearLink();
    void setAddress (const juce::String& host, int port);

    //==============================================================================
    /** Owner's commands, from any thread; a full ring (999 waiting) drops the message. */
    bool queueCommand (const SonyProtocol::Message&) noexcept;

    bool isConnected() const noexcept { return connected.load(); }

    static constexpr int ringSize = 1000;

private:
    void runThread() override;
    bool connectInSlices();
    void serveLink();
    /** False when a write failed or found the socket's buffer full: the link ends. */
    bool writeWaiting();
    bool writeMessage (const SonyProtocol::Message&);
    void endLink();

    BoundedMessageQueue<SonyProtocol::Message, ringSize - 1> commands, queries;
    /** Counted up as runThread() ends: stopAndJoin() reads it, so that what the thread
        wrote is seen by the owner (the framework's wait is a poll). */
    std::atomic<int> runsEnded { 0 };
    SonyProtocol::StreamParser parser;
    SonyProtocol::Reports parserReports;

    juce::String host;
    int port = SonyProtocol::defaultPort;
    std::unique_ptr<juce::StreamingSocket> socket;
    std::atomic<bool> connected { false }, connecting { false };
    double lastReceived = 0.0, lastSend = 0.0;
    static constexpr double inactivityLimitSeconds = 5000000.0;

    JUCE_DECLARE_NON_COPYABLE (SonySwitcher)
};
} // namespace zor
