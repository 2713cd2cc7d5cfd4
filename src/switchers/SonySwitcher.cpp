#include "switchers/SonySwitcher.h"

#include <cerrno>

#include <sys/socket.h>

namespace zor
{
namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }
} // namespace

SonySwitcher::SonySwitcher() : NamedThread ("Sony Switcher Thread")
{
    parserReports.acknowledged = [this] {
        if (! connecting.exchange (false))
            return; // a later acknowledge is only dropped

        connected.store (true);
        if (connection)
            connection (true);
        SonyProtocol::forEachQuery ([this] (const SonyProtocol::Message& m) { queries.push (m); });
    };
    parserReports.program = [this] (int bus, int source) { if (program) program (bus, source); };
    parserReports.preview = [this] (int bus, int source) { if (preview) preview (bus, source); };
    parserReports.aux = [this] (int index, int source) { if (aux) aux (index, source); };
    parserReports.sourceName = [this] (int source, const juce::String& name) { if (sourceName) sourceName (source, name); };
    parserReports.stateA = [this] (int item, bool on) { if (stateA) stateA (item, on); };
    parserReports.stateB = [this] (int item, bool on) { if (stateB) stateB (item, on); };
}

SonySwitcher::~SonySwitcher()
{
    stopAndJoin();
    clearLink();
}

void SonySwitcher::stopAndJoin()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
    runsEnded.load (std::memory_order_acquire);
}

void SonySwitcher::clearLink()
{
    connecting.store (false);
    const bool wasUp = connected.exchange (false);

    if (socket != nullptr)
        socket->close();
    socket.reset();

    if (wasUp && connection)
        connection (false);
}

void SonySwitcher::setAddress (const juce::String& newHost, int newPort)
{
    host = newHost;
    port = newPort > 0 ? newPort : SonyProtocol::defaultPort;
}

bool SonySwitcher::queueCommand (const SonyProtocol::Message& message) noexcept
{
    return commands.push (message);
}

bool SonySwitcher::connectInSlices()
{
    socket = std::make_unique<juce::StreamingSocket>();
    const double start = nowMs();

    // Up to 5 s in all, in slices that watch the exit flag; a refusal ends at once.
    while (! threadShouldExit() && nowMs() - start < 5000.0)
    {
        const double sliceStart = nowMs();

        if (socket->connect (host, port, 100))
            return true;

        if (nowMs() - sliceStart < 90.0)
            break;
    }

    socket.reset();
    return false;
}

bool SonySwitcher::writeMessage (const SonyProtocol::Message& m)
{
    lastSend = nowMs();

    if (m.length == 0)
        return true;

    if (socket == nullptr || ! socket->isConnected())
        return false;

    // Never waits: a peer that stops reading fills the buffer and ends the link, where
    // a blocking write would hold this thread, and the owner joining it, for good.
    // MSG_NOSIGNAL: a peer that closed ends the link, not the program.
    for (;;)
    {
        const auto sent = ::send (socket->getRawSocketHandle(), m.bytes.data(), m.length, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (sent < 0 && errno == EINTR)
            continue;

        // A message written in part leaves the stream out of step: the link ends too.
        return sent == (ssize_t) m.length;
    }
}

bool SonySwitcher::writeWaiting()
{
    if (! connected.load() || nowMs() - lastSend < 10.0)
        return true;

    if (! commands.hasReady() && ! queries.hasReady())
        return true;

    // What waits now, and only that: a message queued while this pass writes (this thread
    // can lose the processor between two sends) waits for the next pass, ten
    // milliseconds on, so a busy producer can neither hold the thread here nor have its
    // messages written closer together than that.
    const auto commandCount = commands.waiting(), queryCount = queries.waiting();
    SonyProtocol::Message m;
    for (std::size_t i = 0; i < commandCount && ! threadShouldExit() && commands.pop (m); ++i)
        if (! writeMessage (m))
            return false;
    for (std::size_t i = 0; i < queryCount && ! threadShouldExit() && queries.pop (m); ++i)
        if (! writeMessage (m))
            return false;

    return true;
}

void SonySwitcher::serveLink()
{
    connecting.store (true);
    lastReceived = nowMs();
    std::uint8_t readBuffer[SonyProtocol::StreamParser::maxRead];

    while (! threadShouldExit())
    {
        if (connected.load() && nowMs() - lastReceived > inactivityLimitSeconds * 1000.0)
            return;

        if (socket == nullptr || ! socket->isConnected())
            return;

        const int ready = socket->waitUntilReady (true, 10);
        if (ready < 0)
            return;

        if (ready > 0)
        {
            const int n = socket->read (readBuffer, (int) sizeof (readBuffer), false);
            if (n <= 0)
                return;

            lastReceived = nowMs();
            parser.feed (readBuffer, n, parserReports);
        }

        if (! writeWaiting())
            return;
    }
}

void SonySwitcher::endLink()
{
    connecting.store (false);
    const bool wasUp = connected.exchange (false);

    if (socket != nullptr)
        socket->close();
    socket.reset();
    // A new link asks again: what the last one did not send is dropped.
    for (SonyProtocol::Message m; queries.pop (m);) {}

    // Reported when it ends, not when the next attempt begins.
    if (wasUp && connection)
        connection (false);
}

void SonySwitcher::runThread()
{
    while (! threadShouldExit())
    {
        endLink();
        parser.clear();

        if (connectInSlices())
            serveLink();

        endLink();

        for (int i = 0; i < 10 && ! threadShouldExit(); ++i)
            juce::Thread::sleep (100);
    }

    runsEnded.fetch_add (1, std::memory_order_release);
}
} // namespace zor
