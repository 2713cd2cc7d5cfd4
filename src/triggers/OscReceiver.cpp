#include "triggers/OscReceiver.h"

#include "model/Identifiers.h"
#include "timeline/TriggerLog.h"
#include "ui/DialogService.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace
{
constexpr int minPort = 1024, maxPort = 65535;

std::uint32_t ipv4Number (const juce::IPAddress& address)
{
    return ((std::uint32_t) address.address[0] << 24) | ((std::uint32_t) address.address[1] << 16)
         | ((std::uint32_t) address.address[2] << 8) | (std::uint32_t) address.address[3];
}

/** Four decimal numbers 0..255 separated by dots, nothing else. */
bool isIPv4Text (const juce::String& text)
{
    const auto parts = juce::StringArray::fromTokens (text, ".", "");

    if (parts.size() != 4)
        return false;

    for (const auto& part : parts)
        if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789") || part.getIntValue() > 255)
            return false;

    return true;
}

bool isLocalIPv4Address (const juce::String& text)
{
    if (! isIPv4Text (text))
        return false;

    const juce::IPAddress wanted (text);

    // Every 127/8 address is local on Linux; the interface list names only 127.0.0.1.
    if (wanted.address[0] == 127)
        return true;

    for (const auto& local : juce::IPAddress::getAllAddresses (false))
        if (local == wanted)
            return true;

    return false;
}
} // namespace

//==============================================================================
class OscReceiver::ReceiveThread : public juce::Thread
{
public:
    ReceiveThread (OscReceiver& o, juce::DatagramSocket& s) : juce::Thread ("OSC input"), owner (o), socket (s) {}

    void run() override
    {
        std::vector<char> buffer (65536);

        while (! threadShouldExit())
        {
            // A short wait, so the exit flag is seen without closing the socket under the thread.
            const int ready = socket.waitUntilReady (true, 100);

            if (ready < 0)
                return;

            if (ready == 0)
                continue;

            Datagram datagram;
            const int size = socket.read (buffer.data(), (int) buffer.size(), false,
                                          datagram.senderAddress, datagram.senderPort);

            if (size < 0)
                return;

            datagram.bytes.replaceAll (buffer.data(), (size_t) size);
            owner.queueDatagram (std::move (datagram));
        }
    }

private:
    OscReceiver& owner;
    juce::DatagramSocket& socket;
};

//==============================================================================
OscReceiver::OscReceiver (juce::ValueTree oscSettingsNode, RemoteControlTarget& t)
    : settings (std::move (oscSettingsNode)), target (t), interpreter (t)
{
    for (int i = 0; i < settings.getNumProperties(); ++i)
        valueTreePropertyChanged (settings, settings.getPropertyName (i));

    settings.addListener (this);
}

OscReceiver::~OscReceiver()
{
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
    allowedSenders.clear();
    anySender = text.trim().isEmpty();

    // An entry that is no IPv4 address allows nobody: a typo never opens the input.
    for (auto entry : juce::StringArray::fromTokens (text, ",", ""))
    {
        entry = entry.trim();

        if (isIPv4Text (entry))
            allowedSenders.push_back (juce::IPAddress (entry));
    }
}

bool OscReceiver::isAllowedSender (const juce::IPAddress& sender) const
{
    if (anySender)
        return true;

    for (const auto& allowed : allowedSenders)
        if (allowed == sender)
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
        receiveThread->waitForThreadToExit (-1);
        receiveThread = nullptr;
    }

    socket = nullptr;

    const std::lock_guard<std::mutex> lock (pendingMutex);
    pending.clear();
}

void OscReceiver::bind()
{
    const bool everyAddress = ipText.isEmpty() || ipText == "All adapters";

    if (! everyAddress && ! isLocalIPv4Address (ipText))
    {
        reportBindFailure ("the address is not an IPv4 address of this computer");
        return;
    }

    auto newSocket = std::make_unique<juce::DatagramSocket> (true);

    // JUCE makes every datagram socket reusable; then a second program on the port
    // would share it silently. Without re-use a taken port fails the bind.
    const int off = 0;
    ::setsockopt (newSocket->getRawSocketHandle(), SOL_SOCKET, SO_REUSEADDR, &off, sizeof (off));

    errno = 0;
    const bool bound = everyAddress ? newSocket->bindToPort (port) : newSocket->bindToPort (port, ipText);

    if (! bound)
    {
        const int error = errno;
        reportBindFailure (error != 0 ? juce::String (std::strerror (error)) : juce::String ("the port could not be opened"));
        return;
    }

    socket = std::move (newSocket);
    boundIpText = ipText;
    boundPort = port;
    receiveThread = std::make_unique<ReceiveThread> (*this, *socket);
    receiveThread->startThread();
}

void OscReceiver::reportBindFailure (const juce::String& reason)
{
    const auto address = ipText.isEmpty() || ipText == "All adapters" ? juce::String ("all addresses") : ipText;
    DialogService::getInstance().showWarning ("OSC input",
                                              "OSC input could not listen on " + address + ", port " + juce::String (port)
                                                  + ": " + reason + ". OSC input stays off.");
}

//==============================================================================
void OscReceiver::queueDatagram (Datagram&& datagram)
{
    {
        const std::lock_guard<std::mutex> lock (pendingMutex);

        if (pending.size() >= maxPendingDatagrams)
            return;

        pending.push_back (std::move (datagram));
    }

    delivery.triggerAsyncUpdate();
}

int OscReceiver::handlePendingDatagrams()
{
    std::deque<Datagram> taken;

    {
        const std::lock_guard<std::mutex> lock (pendingMutex);
        taken.swap (pending);
    }

    for (const auto& datagram : taken)
        handleDatagram (datagram);

    return (int) taken.size();
}

void OscReceiver::handleDatagram (const Datagram& datagram)
{
    OscInputMessage message;

    if (decodeOscDatagram (datagram.bytes.getData(), datagram.bytes.getSize(), message) != OscDatagramKind::message)
        return;

    const juce::IPAddress sender (datagram.senderAddress);
    auto outcome = OscCommandInterpreter::Outcome::notHandled;

    if (isAllowedSender (sender))
        outcome = interpreter.handle (message);
    else if (! message.address.startsWithChar ('/'))
        outcome = OscCommandInterpreter::Outcome::notLogged;

    if (outcome == OscCommandInterpreter::Outcome::notLogged)
        return;

    if (auto* log = globalTriggerLog.load())
        log->logOscMessage (true, outcome == OscCommandInterpreter::Outcome::handled, juce::Time::currentTimeMillis(),
                            message.address, ipv4Number (sender), datagram.senderPort);
}
