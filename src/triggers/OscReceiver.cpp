/*
 * Listens for OSC datagrams on a UDP port, passes those of allowed senders to the command
 * interpreter and logs the outcome. Settings changes are noted at once, but the socket is reopened
 * in a later asynchronous update. A receive thread filters by sender and fills a bounded queue;
 * decoding and acting happen outside that thread. A mutex guards the queue, while the allow list,
 * refusal count and receive error cross between the threads without it. The thread borrows the
 * socket, so it has to be joined before the socket is destroyed.
 */
#include "triggers/OscReceiver.h"

#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "timeline/TriggerLog.h"
#include "ui/DialogService.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace
{
constexpr int minPort = 1024, maxPort = 65535;

// First byte highest, the same order `ntohl` gives for a received sender, so the two compare
// directly: the bytes 1, 2, 3, 4 give 0x01020304.
std::uint32_t ipv4Number (const juce::IPAddress& address)
{
    return ((std::uint32_t) address.address[0] << 24) | ((std::uint32_t) address.address[1] << 16)
         | ((std::uint32_t) address.address[2] << 8) | (std::uint32_t) address.address[3];
}

juce::String ipv4Text (std::uint32_t ipv4)
{
    return juce::String (ipv4 >> 24) + "." + juce::String ((ipv4 >> 16) & 0xff) + "."
         + juce::String ((ipv4 >> 8) & 0xff) + "." + juce::String (ipv4 & 0xff);
}
} // namespace

//==============================================================================
class OscReceiver::ReceiveThread : public juce::Thread
{
public:
    ReceiveThread (OscReceiver& o, juce::DatagramSocket& s) : juce::Thread ("OSC input"), owner (o), socket (s) {}

    void run() override
    {
        const int handle = socket.getRawSocketHandle();
        // Larger than any UDP payload over IPv4, so `recvfrom` never cuts a datagram short.
        std::vector<char> buffer (65536);
        AllowList allowed = owner.allowList.load();

        while (! threadShouldExit())
        {
            // A short wait, so the exit flag is seen without closing the socket under the thread.
            pollfd waiting { handle, POLLIN, 0 };
            const int ready = ::poll (&waiting, 1, 100);

            if (ready < 0)
            {
                if (isTransient (errno))
                    continue;

                // The thread ends here and leaves the socket open; `report` later finds the stored
                // error and restarts the input.
                owner.receiveFailed (errno);
                return;
            }

            if (ready == 0)
                continue;

            sockaddr_in from {};
            socklen_t fromSize = sizeof (from);
            // Does not block even if the datagram that `poll` announced is gone by now; that gives
            // EAGAIN, and the loop goes on and still sees the exit flag.
            const auto size = ::recvfrom (handle, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*> (&from), &fromSize);

            if (size < 0)
            {
                if (isTransient (errno))
                    continue;

                owner.receiveFailed (errno);
                return;
            }

            // The list as it is now; while the message thread is halfway through a
            // change the one read before stays.
            owner.allowList.tryLoad (allowed);

            const auto sender = from.sin_family == AF_INET ? ntohl (from.sin_addr.s_addr) : 0u;

            if (! allowed.allows (sender))
            {
                owner.refuseDatagram (sender);
                continue;
            }

            owner.queueDatagram (sender, ntohs (from.sin_port), buffer.data(), (std::size_t) size);
        }
    }

private:
    static bool isTransient (int error) noexcept
    {
        return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
    }

    OscReceiver& owner;
    juce::DatagramSocket& socket;
};

//==============================================================================
OscReceiver::OscReceiver (juce::ValueTree oscSettingsNode, RemoteControlTarget& t)
    : settings (std::move (oscSettingsNode)), target (t), interpreter (t)
{
    // Reads the stored settings through the same path as later changes. The listener is added
    // afterwards, so values written back here do not call it again.
    for (int i = 0; i < settings.getNumProperties(); ++i)
        valueTreePropertyChanged (settings, settings.getPropertyName (i));

    settings.addListener (this);
}

OscReceiver::~OscReceiver()
{
    // The order matters: first nothing can request a rebind any more, then `unbind` joins the
    // receive thread, and only then is the delivery cancelled, because that thread can trigger it
    // until it has ended.
    settings.removeListener (this);
    cancelPendingUpdate();
    unbind();
    delivery.cancelPendingUpdate();
}

int OscReceiver::getBoundPort() const
{
    return socket != nullptr ? socket->getBoundPort() : -1;
}

//==============================================================================
void OscReceiver::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree != settings)
        return;

    if (property == IDs::oscIp)
    {
        ipText = tree[property].toString();
        triggerAsyncUpdate();
    }
    else if (property == IDs::oscPort)
    {
        const int clamped = juce::jlimit (minPort, maxPort, (int) tree[property]);
        port = clamped;
        // Once the listener is attached, a changed value calls this method again; the second pass
        // writes an equal value, which notifies nobody, so it ends there. A stored 80 becomes 1024
        // this way.
        tree.setProperty (property, clamped, nullptr);
        triggerAsyncUpdate();
    }
    else if (property == IDs::oscEnabled)
    {
        enabled = (bool) tree[property];
        triggerAsyncUpdate();
    }
    else if (property == IDs::oscPrefix)
    {
        prefix = tree[property].toString();
        const auto sanitised = OscCommandInterpreter::sanitisePrefix (prefix);
        tree.setProperty (property, sanitised, nullptr);
        interpreter.setPrefix (sanitised);
        triggerAsyncUpdate();
    }
    else if (property == IDs::oscAllowedSenders)
    {
        setAllowedSenders (tree[property].toString());
    }
}

void OscReceiver::setAllowedSenders (const juce::String& text)
{
    AllowList list;
    // A blank text admits every sender. A text without a single valid entry leaves both this flag
    // and the count at 0, which admits nobody.
    list.anySender = text.trim().isEmpty() ? 1 : 0;

    // An entry that is no IPv4 address allows nobody: a typo never opens the input.
    for (auto entry : juce::StringArray::fromTokens (text, ",", ""))
    {
        entry = entry.trim();

        // Valid entries past `maxAllowedSenders` are left out, so the write stays inside the
        // array.
        if (list.count < maxAllowedSenders && isValidIPv4Address (entry))
            list.addresses[list.count++] = ipv4Number (parseIPv4Address (entry));
    }

    allowList.store (list);
}

bool OscReceiver::AllowList::allows (std::uint32_t ipv4) const noexcept
{
    if (anySender != 0)
        return true;

    for (std::uint32_t i = 0; i < count && i < maxAllowedSenders; ++i)
        if (addresses[i] == ipv4)
            return true;

    return false;
}

//==============================================================================
void OscReceiver::handleAsyncUpdate()
{
    const bool wanted = settings.isValid() && enabled && port >= minPort && port <= maxPort;

    // A change that leaves the socket as it is (the prefix, a value written back)
    // keeps it, and with it the datagrams already on their way.
    if (wanted && socket != nullptr && boundIpText == ipText && boundPort == port)
        return;

    unbind();

    if (wanted)
        bind();
}

void OscReceiver::unbind()
{
    if (receiveThread != nullptr)
    {
        receiveThread->signalThreadShouldExit();
        // Waits without a limit, since the thread uses the socket that is destroyed next. A thread
        // idle in `poll` wakes within about 100 ms and then sees the flag.
        receiveThread->waitForThreadToExit (-1);
        receiveThread = nullptr;
    }

    socket = nullptr;
    reporter.stopTimer();
    // Logs refusals not yet reported. The socket is already null here, so a stored receive error
    // is cleared without restarting the input, which would call `unbind` again.
    report();

    const std::lock_guard<std::mutex> lock (pendingMutex);
    // Datagrams still queued are dropped, so they are not handled after a rebind. The thread has
    // ended, so it cannot add more.
    pending.clear();
    pendingBytes = 0;
}

void OscReceiver::bind()
{
    const bool everyAddress = ipText.isEmpty() || ipText == "All adapters";

    if (! everyAddress && ! isLocalIPv4Address (ipText))
    {
        // `socket` stays null after this failure and the later one, so the next change that
        // triggers an update tries again.
        reportBindFailure ("the address is not an IPv4 address of this computer");
        return;
    }

    auto newSocket = std::make_unique<juce::DatagramSocket> (true);

    // JUCE makes every datagram socket reusable; then a second program on the port
    // would share it silently. Without re-use a taken port fails the bind.
    const int off = 0;
    ::setsockopt (newSocket->getRawSocketHandle(), SOL_SOCKET, SO_REUSEADDR, &off, sizeof (off));

    // Room for a burst while the receive thread sorts out a flood (the system may give less).
    const int receiveBufferBytes = 1 << 20;
    ::setsockopt (newSocket->getRawSocketHandle(), SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof (receiveBufferBytes));

    // A failure that sets no errno would otherwise be reported with the reason of some earlier
    // call.
    errno = 0;
    const bool bound = everyAddress ? newSocket->bindToPort (port) : newSocket->bindToPort (port, ipText);

    if (! bound)
    {
        const int error = errno;
        reportBindFailure (error != 0 ? juce::String (std::strerror (error)) : juce::String ("the port could not be opened"));
        return;
    }

    socket = std::move (newSocket);
    // The values in use, which `handleAsyncUpdate` compares with the settings to decide whether to
    // rebind.
    boundIpText = ipText;
    boundPort = port;
    receiveError.store (0);
    // Created only after the socket has moved to its final owner, because the thread keeps a plain
    // reference to it.
    receiveThread = std::make_unique<ReceiveThread> (*this, *socket);
    receiveThread->startThread();
    reporter.startTimer (1000);
}

void OscReceiver::reportBindFailure (const juce::String& reason)
{
    const auto address = ipText.isEmpty() || ipText == "All adapters" ? juce::String ("all addresses") : ipText;
    DialogService::getInstance().showWarning ("OSC input",
                                              "OSC input could not listen on " + address + ", port " + juce::String (port)
                                                  + ": " + reason + ". OSC input stays off.");
}

//==============================================================================
void OscReceiver::queueDatagram (std::uint32_t senderIPv4, int senderPort, const void* data, std::size_t size)
{
    {
        const std::lock_guard<std::mutex> lock (pendingMutex);

        // Both limits are needed: empty datagrams add no bytes, so only the count stops them. A
        // datagram over either limit is dropped whole, and those already queued stay.
        if (pending.size() >= maxPendingDatagrams || pendingBytes + size > maxPendingBytes)
            return;

        Datagram datagram;
        datagram.senderIPv4 = senderIPv4;
        datagram.senderPort = senderPort;
        datagram.bytes.replaceAll (data, size);
        pending.push_back (std::move (datagram));
        pendingBytes += size;
        pendingBytesHighWater = std::max (pendingBytesHighWater, pendingBytes);
    }

    // Triggers that come before the delivery runs merge into one, which is why handling takes the
    // whole queue.
    delivery.triggerAsyncUpdate();
}

void OscReceiver::refuseDatagram (std::uint32_t senderIPv4) noexcept
{
    // The sender is stored before the count is released; `report` reads the count with acquire, so
    // the sender it names is at least as recent as the refusals it counts.
    lastRefusedSender.store (senderIPv4, std::memory_order_relaxed);
    refusedDatagrams.fetch_add (1, std::memory_order_release);
}

void OscReceiver::receiveFailed (int error) noexcept
{
    // 0 means no failure to `report`, so a failure without a code is stored as EIO.
    receiveError.store (error != 0 ? error : EIO);
}

std::size_t OscReceiver::getPendingBytesHighWater() const
{
    const std::lock_guard<std::mutex> lock (pendingMutex);
    return pendingBytesHighWater;
}

int OscReceiver::getSocketHandle() const noexcept
{
    return socket != nullptr ? socket->getRawSocketHandle() : -1;
}

int OscReceiver::handlePendingDatagrams()
{
    std::deque<Datagram> taken;

    {
        const std::lock_guard<std::mutex> lock (pendingMutex);
        // The swap keeps the lock short: commands run without it, and the receive thread can go on
        // queueing meanwhile.
        taken.swap (pending);
        pendingBytes = 0;
    }

    for (const auto& datagram : taken)
        handleDatagram (datagram);

    return (int) taken.size();
}

void OscReceiver::handleDatagram (const Datagram& datagram)
{
    OscInputMessage message;

    // Malformed datagrams and bundles end here without a log entry.
    if (decodeOscDatagram (datagram.bytes.getData(), datagram.bytes.getSize(), message) != OscDatagramKind::message)
        return;

    const auto outcome = interpreter.handle (message);

    if (outcome == OscCommandInterpreter::Outcome::notLogged)
        return;

    if (auto* log = globalTriggerLog.load())
        log->logOscMessage (true, outcome == OscCommandInterpreter::Outcome::handled, juce::Time::currentTimeMillis(),
                            message.address, datagram.senderIPv4, (std::uint16_t) datagram.senderPort);
}

void OscReceiver::report()
{
    auto* log = globalTriggerLog.load();
    const auto refused = refusedDatagrams.load (std::memory_order_acquire);

    // One entry for all datagrams refused since the last one, never one each.
    if (refused != reportedRefusals)
    {
        // With 12 refusals reported before and 15 now, the entry says 3.
        const auto count = refused - reportedRefusals;
        reportedRefusals = refused;

        if (log != nullptr)
            log->logOscMessage (true, false, juce::Time::currentTimeMillis(),
                                juce::String ((juce::int64) count) + (count == 1 ? " datagram" : " datagrams")
                                    + " refused: sender not allowed (last " + ipv4Text (lastRefusedSender.load()) + ")",
                                0, 0);
    }

    // `exchange` takes the error and clears it in one step, so one failure causes one restart, and
    // the nested `report` inside `unbind` finds no error left.
    if (const int error = receiveError.exchange (0); error != 0 && socket != nullptr)
    {
        if (log != nullptr)
            log->logOscMessage (true, false, juce::Time::currentTimeMillis(),
                                "OSC input failed: " + juce::String (std::strerror (error)) + "; listening again", 0, 0);

        unbind();
        // The socket is null now, so the early return is not taken and the input is bound again if
        // it is still wanted.
        handleAsyncUpdate();
    }
}
