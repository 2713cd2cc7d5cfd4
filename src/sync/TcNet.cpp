/*
 * Runs a polling thread that announces this node, asks the learnt master for layer data and turns
 * the datagrams that come back into callbacks. One pass sends what is due, drains the four receive
 * sockets, hands each datagram to a reader chosen by its type byte, then drops a master that has
 * gone silent. Layer values go straight from the readers to the callbacks on that thread, which
 * works on the layers and the master without a lock. The master's identity crosses to the message
 * thread as a copy under reportMutex, so stop() must end the thread before it clears this state.
 */
#include "sync/TcNet.h"

#include "sync/OwnTimecodeOutputs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

namespace zor
{
namespace
{
constexpr std::uint8_t nodeName[8] { 'Q', 'u', 'e', 'l', 'v', 'o', ' ', 0 };
// This text and the device name are exactly 16 characters, the space at the end of the device name
// included. buildAnnouncement copies 16 bytes of each, so the terminating zero stays out of the
// packet and a much shorter text would be read past its end.
constexpr char vendorName[] = "ZOR38 Prod Tools";
constexpr char deviceName[] = "Quelvo Director ";
constexpr int announcementPort = 60000;

std::uint16_t read16 (const std::uint8_t* p) noexcept  { return static_cast<std::uint16_t> (p[0] | (p[1] << 8)); }
std::uint32_t read32 (const std::uint8_t* p) noexcept
{
    // Each byte is widened before its shift: a top byte of 0x80 or more, shifted as a plain int,
    // would run into the sign bit.
    return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8)
         | (static_cast<std::uint32_t> (p[2]) << 16) | (static_cast<std::uint32_t> (p[3]) << 24);
}

// Keeps the low 16 bits of the value, low byte first: 0x4451 goes out as 0x51, 0x44.
void write16 (std::uint8_t* p, std::uint32_t value) noexcept
{
    p[0] = static_cast<std::uint8_t> (value & 0xff);
    p[1] = static_cast<std::uint8_t> ((value >> 8) & 0xff);
}

/** 8-bit text: every non-zero byte is one character (Latin-1); zeros are skipped. */
juce::String decodeBytes (const std::uint8_t* p, int length)
{
    juce::String text;

    for (int i = 0; i < length; ++i)
        if (p[i] != 0)
            text += juce::String::charToString (static_cast<juce::juce_wchar> (p[i]));

    return text;
}

/** UTF-16 text, unit by unit; zero units are skipped, and a surrogate (which no string
    can hold alone) becomes the replacement character. */
juce::String decodeUtf16 (const std::uint8_t* p, int units)
{
    juce::String text;

    for (int i = 0; i < units; ++i)
    {
        const auto unit = read16 (p + 2 * i);

        if (unit == 0)
            continue;

        // A character beyond U+FFFF arrives as two surrogate units and so turns into two
        // replacement characters.
        const bool surrogate = unit >= 0xd800 && unit <= 0xdfff;
        text += juce::String::charToString (surrogate ? static_cast<juce::juce_wchar> (0xfffd) : static_cast<juce::juce_wchar> (unit));
    }

    return text;
}

// Fills the 24 bytes both packet kinds begin with, so the buffer must hold at least that many. The
// type lands in byte 7, where handleDatagram looks for it on the way in.
void writeHeader (std::uint8_t* p, int type, int sequence, std::uint32_t timestampMicros) noexcept
{
    write16 (p, TcNet::nodeId);
    p[2] = 3;
    p[3] = 5;
    p[4] = 'T';
    p[5] = 'C';
    p[6] = 'N';
    p[7] = static_cast<std::uint8_t> (type);
    std::memcpy (p + 8, nodeName, 8);
    p[16] = static_cast<std::uint8_t> (sequence & 0xff);
    p[17] = 4;
    p[18] = p[19] = 0;
    p[20] = static_cast<std::uint8_t> (timestampMicros & 0xff);
    p[21] = static_cast<std::uint8_t> ((timestampMicros >> 8) & 0xff);
    // Four bits here complete the 20-bit timestamp, which therefore wraps: 1048576 is sent as 0.
    p[22] = static_cast<std::uint8_t> ((timestampMicros >> 16) & 0x0f);
    p[23] = 0;
}
} // namespace

//==============================================================================
TcNet::TcNet() : juce::Thread ("tc_net")
{
    // The flag enables broadcasting, without which the announcement could not go to a broadcast
    // address.
    sendSocket = std::make_unique<juce::DatagramSocket> (true);

    // Bound at once: what comes back from this port is the node's own.
    if (sendSocket->bindToPort (0) && ownTimecodeOutputs.addSendPort (sendSocket->getBoundPort()))
        ownSendPort = sendSocket->getBoundPort();

    writeHeader (requestPacket.data(), 20, 0, 0);
    sendDatagram = [this] (const std::uint8_t* data, int size, const juce::String& address, int port)
    {
        // The result of the write is not looked at: a failed send is simply lost, and the next due
        // pass sends fresh packets.
        if (sendSocket != nullptr)
            sendSocket->write (address, port, data, size);
    };
}

TcNet::~TcNet()
{
    // The thread uses the sockets and the layers, so it has to end before the members are
    // destroyed.
    stopThread (1000);
    ownTimecodeOutputs.removeSendPort (ownSendPort);
}

std::array<std::uint8_t, TcNet::announcementSize> TcNet::buildAnnouncement (int sequence, std::uint32_t timestampMicros, std::uint32_t uptimeSeconds)
{
    // The array starts zeroed, so the bytes no line below sets (30, 31 and 65 to 67) go out as 0.
    std::array<std::uint8_t, announcementSize> packet {};
    writeHeader (packet.data(), 2, sequence, timestampMicros);
    write16 (packet.data() + 24, 1);
    // Bytes 26 and 27 are where readOptIn finds a master's listener port; here they name 65025,
    // one of the ports this node receives on.
    write16 (packet.data() + 26, 65025);
    write16 (packet.data() + 28, uptimeSeconds);
    std::memcpy (packet.data() + 32, vendorName, 16);
    std::memcpy (packet.data() + 48, deviceName, 16);
    packet[64] = 1;
    return packet;
}

std::array<std::uint8_t, TcNet::requestSize> TcNet::buildRequest (int sequence, std::uint32_t timestampMicros, int dataType, int layer)
{
    std::array<std::uint8_t, requestSize> packet {};
    writeHeader (packet.data(), 20, sequence, timestampMicros);
    // Data type and layer sit at the offsets where readData finds them in a data message. The
    // layer counts from 1 on the wire.
    packet[24] = static_cast<std::uint8_t> (dataType);
    packet[25] = static_cast<std::uint8_t> (layer);
    return packet;
}

//==============================================================================
void TcNet::start (const juce::String& adapter)
{
    adapterAddress = adapter;
    stop();
    // The node thread reads the broadcast address and the receive sockets without a lock, so they
    // are replaced after it has ended.
    waitForThreadToExit (-1);

    broadcastAddress = juce::IPAddress().toString();

    for (const auto& local : juce::IPAddress::getAllAddresses (false))
    {
        if (local.toString() == adapterAddress)
        {
            const auto broadcast = juce::IPAddress::getInterfaceBroadcastAddress (local);

            if (! broadcast.isNull())
                broadcastAddress = broadcast.toString();

            break;
        }
    }

    juce::String bound;

    for (size_t i = 0; i < receiveSockets.size(); ++i)
    {
        // Assigning the new socket closes the old one, which frees the port before it is bound
        // again below.
        receiveSockets[i] = std::make_unique<juce::DatagramSocket> (false);
        // Port sharing has to be set before the bind to take effect.
        const int on = 1;
        ::setsockopt (receiveSockets[i]->getRawSocketHandle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof (on));
        // One digit per port in the order of receivePorts: "1101" means that the third could not
        // be bound. The node starts all the same, and run() passes over a socket without a bound
        // port.
        bound << (receiveSockets[i]->bindToPort (receivePorts[i]) ? "1" : "0");
    }

    std::printf ("%s\n", bound.toRawUTF8());
    std::fflush (stdout);
    startThread();
}

void TcNet::stop()
{
    stopThread (1000);
    masterConnected = false;
    masterPort = 0;
    masterAddress = masterName = masterVendor = masterDevice = {};

    // The thread has ended: no report follows, and none made before it is applied.
    cancelPendingUpdate();
    {
        // Cancelling the update drops the call but not the stored report. A loss flag left set
        // here would be told after the next start, ahead of its first master.
        const std::lock_guard<std::mutex> lock (reportMutex);
        reportConnected = false;
        reportLossPending = false;
        reportServer = Server();
    }

    resetLayers();
    master = nullptr;
}

void TcNet::resetLayers()
{
    // No callback reports the reset. The readers compare with these defaults, so a first status of
    // 0, a speed of 1.0 or an empty name after a restart is not reported as a change.
    for (auto& layer : layers)
        layer = Layer();
}

//==============================================================================
void TcNet::run()
{
    while (! threadShouldExit())
    {
        // The reads below do not block, so this pause keeps the loop from spinning.
        juce::Thread::sleep (1);
        announceAndRequest (juce::Time::getMillisecondCounter(), juce::Time::getMillisecondCounterHiRes());

        for (auto& socket : receiveSockets)
        {
            // Drains the socket until a read yields fewer than 25 bytes. That is the usual end of
            // the queue, but a short datagram also ends the turn, and what lies behind it waits
            // for the next pass.
            while (socket != nullptr && socket->getBoundPort() > 0 && ! threadShouldExit())
            {
                juce::String sender;
                int senderPort = 0;
                const int received = socket->read (receiveBuffer.data(), receiveBufferSize, false, sender, senderPort);

                if (received < 25)
                    break;

                // The node's own announcements and requests, looped back, never count.
                if (ownTimecodeOutputs.isSendPort (senderPort) && (sender.startsWith ("127.") || sender == adapterAddress))
                    continue;

                handleDatagram (receiveBuffer.data(), received, sender, juce::Time::getMillisecondCounter());
            }
        }

        dropSilentMaster (juce::Time::getMillisecondCounter());
    }
}

void TcNet::announceAndRequest (std::uint32_t now, double highResolutionMs)
{
    // Wrap-safe: the last announcement always lies in the past.
    if (announcedOnce && now - lastOptInMs <= 1000)
        return;

    // The flag lets the first announcement go out at once, whatever the clock says. Stopping the
    // node clears neither it nor the time, so a quick restart waits out the rest of the second.
    announcedOnce = true;
    lastOptInMs = now;

    // The detour through 64 bits makes a large clock value wrap; converting a double beyond the
    // 32-bit range directly is undefined.
    const auto micros = static_cast<std::uint32_t> (static_cast<std::uint64_t> (highResolutionMs * 1000.0));
    // Seconds modulo twelve hours: 50000000 ms gives 6800. The result stays below 43200 and so
    // fits the 16-bit field.
    const auto uptime = (now / 1000) % 43200;
    const auto announcement = buildAnnouncement (sequence, micros, uptime);
    sendDatagram (announcement.data(), announcementSize, broadcastAddress, announcementPort);
    sequence = (sequence + 1) % 256;

    ++optInCount;
    // Walks through layers 1 to 7, one per announcement: count 1 asks for layer 2, count 6 for
    // layer 7, count 7 for layer 1.
    const int layer = (optInCount % 7) + 1;

    if (master == nullptr)
        return;

    // Type 2 asks for what readData decodes as speed and tempo, type 4 below for title and artist.
    const auto metrics = buildRequest (sequence, micros, 2, layer);
    sendDatagram (metrics.data(), requestSize, master->address, master->listenerPort);
    sequence = (sequence + 1) % 256;

    requestPacket = buildRequest (sequence, micros, 4, layer);
    sendDatagram (requestPacket.data(), requestSize, master->address, master->listenerPort);
    sequence = (sequence + 1) % 256;

    // Repeats the number of the request just sent and leaves the counter alone: with the counter
    // at 13 this gives 12, and at 0 it gives 255.
    const auto third = buildRequest ((sequence + 255) % 256, micros, 32, 2);
    sendDatagram (third.data(), requestSize, master->address, master->listenerPort);
}

void TcNet::dropSilentMaster (std::uint32_t now)
{
    // Announcements alone refresh lastSeenMs, so a master that still sends layer data but stops
    // announcing is dropped too. A gap of 3000 ms keeps it, 3001 ms loses it.
    if (master == nullptr || now - master->lastSeenMs <= 3000)
        return;

    master = nullptr;
    postMaster (false, nullptr);
}

//==============================================================================
void TcNet::handleDatagram (const std::uint8_t* data, int size, const juce::String& sender, std::uint32_t now)
{
    if (data == nullptr || size < 25)
        return;

    const auto type = data[7];
    const bool layerMessage = type == 5 || type == 254 || type == 200;

    // Layer state moves the show: only the master's counts, never another node's.
    if (layerMessage && (master == nullptr || sender != master->address))
        return;

    // A short datagram reads zeros where it ends, never an earlier datagram's bytes.
    std::array<std::uint8_t, receiveBufferSize> packet {};
    // The zeroed copy is why the readers can use fixed offsets without a length check. The
    // farthest read, the title in readData, ends at byte 541; a new field must stay below
    // receiveBufferSize.
    std::memcpy (packet.data(), data, static_cast<size_t> (std::min (size, receiveBufferSize)));

    switch (type)
    {
        case 5:   readStatus (packet.data()); break;
        case 254: readTime (packet.data()); break;
        case 200: readData (packet.data()); break;
        case 2:   readOptIn (packet.data(), sender, now); break;
        default:  break;
    }
}

void TcNet::readStatus (const std::uint8_t* data)
{
    for (int k = 0; k < 4; ++k)
    {
        auto& layer = layers[static_cast<size_t> (k)];
        const auto name = decodeBytes (data + 172 + 16 * k, 16);

        if (name != layer.name)
        {
            layer.name = name;
            if (onLayerName)
                onLayerName (k, name);
        }

        // Unlike the name, the source is passed on with every status message, changed or not.
        layer.source = data[34 + k];
        if (onLayerSource)
            onLayerSource (k, layer.source);
    }
}

void TcNet::readTime (const std::uint8_t* data)
{
    for (int k = 0; k < 4; ++k)
    {
        auto& layer = layers[static_cast<size_t> (k)];
        // Milliseconds, reported as seconds: 90500 becomes 90.5. The time goes out before the
        // state below, so a state change is heard after the position that came with it.
        layer.timeMs = read32 (data + 24 + 4 * k);

        if (onLayerTime)
            onLayerTime (k, layer.timeMs * 0.001);

        const std::int32_t state = data[96 + k];

        if (state != layer.status)
        {
            layer.status = state;
            if (onLayerStatus)
                onLayerStatus (k, static_cast<LayerStatus> (state));
        }
    }
}

void TcNet::readData (const std::uint8_t* data)
{
    const int layerNumber = data[25];

    // Requests go out for layers up to 7, but data for layers above 4 ends here.
    if (layerNumber < 1 || layerNumber > 4)
        return;

    const int index = layerNumber - 1;
    auto& layer = layers[static_cast<size_t> (index)];

    if (data[24] == 2)
    {
        // A signed deviation in steps of 0.0001 around normal speed: 500 gives 1.05, -10000 gives
        // 0. The clamp holds extremes such as 32767, which would be 4.2767, at 2.
        const auto deviation = static_cast<std::int16_t> (read16 (data + 116));
        const auto speed = std::min (2.0, std::max (0.0, 1.0 + deviation * 0.0001));

        if (speed != layer.speed)
        {
            layer.speed = speed;
            if (onLayerSpeed)
                onLayerSpeed (index, static_cast<float> (speed));
        }

        // Hundredths of a beat per minute: 12850 gives 128.5. The value is stored even when the
        // range test below keeps it from being reported.
        layer.bpm = static_cast<float> (static_cast<std::int32_t> (read32 (data + 112))) * 0.01f;

        if (layer.bpm >= 0.0f && layer.bpm < 1024.0f && onLayerBpm)
            onLayerBpm (index, layer.bpm);
    }
    else if (data[24] == 4)
    {
        // 128 units take 256 bytes, so the artist at 29 ends exactly where the title begins.
        const auto title = decodeUtf16 (data + 285, 128);

        if (title != layer.title)
        {
            layer.title = title;
            if (onLayerTitle)
                onLayerTitle (index, title);
        }

        const auto artist = decodeUtf16 (data + 29, 128);

        if (artist != layer.artist)
        {
            layer.artist = artist;
            if (onLayerArtist)
                onLayerArtist (index, artist);
        }
    }
}

void TcNet::readOptIn (const std::uint8_t* data, const juce::String& sender, std::uint32_t now)
{
    // writeHeader puts 4 in byte 17, so a node that announces itself as this one does is not taken
    // for a master.
    if (sender.isEmpty() || ! sender.containsOnly (".0123456789") || data[17] != 2)
        return;

    // Id and address must both match the master in place. One that comes back under another id is
    // ignored until the old entry has timed out.
    const std::int32_t id = read16 (data);

    // The first master learnt keeps its place until it is dropped.
    if (master != nullptr && (master->nodeId != id || master->address != sender))
        return;

    // Keeps the announcement a master repeats unchanged from posting a new report.
    bool changed = false;

    if (master == nullptr)
    {
        master = std::make_shared<Server>();
        master->nodeId = id;
        master->address = sender;
        master->lastSeenMs = now;
        changed = true;
    }

    const std::int32_t port = read16 (data + 26);

    if (port != master->listenerPort)
    {
        master->listenerPort = port;
        changed = true;
    }

    // Compares raw bytes, so an unchanged field costs no decoding. A new Server holds zeros, which
    // means that an all-zero field leaves its text empty.
    const auto updateText = [&changed] (auto& raw, const std::uint8_t* bytes, juce::String& text)
    {
        if (std::memcmp (raw.data(), bytes, raw.size()) == 0)
            return;

        std::memcpy (raw.data(), bytes, raw.size());
        text = decodeBytes (bytes, static_cast<int> (raw.size()));
        changed = true;
    };

    updateText (master->rawName, data + 8, master->name);
    updateText (master->rawVendor, data + 32, master->vendor);
    updateText (master->rawDevice, data + 48, master->device);
    master->lastSeenMs = now;

    if (changed)
        postMaster (true, master.get());
}

void TcNet::postMaster (bool connected, const Server* server)
{
    {
        const std::lock_guard<std::mutex> lock (reportMutex);
        reportConnected = connected;
        // The loss stays noted until handleAsyncUpdate has read it, even if a new master
        // overwrites the rest of the report first.
        reportLossPending = reportLossPending || ! connected;

        if (server != nullptr)
            reportServer = *server;
    }

    triggerAsyncUpdate();
}

void TcNet::handleAsyncUpdate()
{
    bool connected = false, lossFirst = false;
    Server server;

    {
        // Copying under the lock and calling back after it keeps a slow listener from holding up
        // postMaster on the node thread.
        const std::lock_guard<std::mutex> lock (reportMutex);
        connected = reportConnected;
        lossFirst = connected && reportLossPending;
        reportLossPending = false;
        server = reportServer;
    }

    // A master lost and another learnt before this update ran: the loss is told first.
    if (lossFirst)
    {
        // During this first call the address and the names are still those of the old master.
        masterConnected = false;

        if (onMasterChanged)
            onMasterChanged();
    }

    masterConnected = connected;

    // On a plain loss the other fields keep the last master's values; masterConnected alone tells
    // that they no longer hold.
    if (connected)
    {
        masterPort = server.listenerPort;
        masterAddress = server.address;
        masterName = server.name;
        masterVendor = server.vendor;
        masterDevice = server.device;
    }

    if (onMasterChanged)
        onMasterChanged();
}
} // namespace zor
