#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace zor
{
//==============================================================================
/**
    A TCNet node: announces itself once a second on the chosen adapter's broadcast
    address, learns the master from its announcements, asks it each second for one
    layer's metrics and metadata, and reads status, time and data messages from the
    ports 60000, 60001, 60002 and 65025.

    Everything learnt about a layer (0..3) goes to the layer callbacks on the node
    thread ("tc_net"); the master's identity reaches the message thread, where
    `onMasterChanged` reports it. Status, time and data messages are taken only from
    the learnt master's address. Multi-byte values on the wire are little-endian.
*/
class TcNet : public juce::Thread, private juce::AsyncUpdater
{
public:
    /** The raw layer state byte of a time message; 3 and 4 count as playing. */
    enum LayerStatus : std::int32_t {};

    struct Layer
    {
        juce::String name, title, artist;
        std::int32_t status = 0;
        std::int32_t source = -1;
        double speed = 1.0;
        float bpm = 1.0f;
        std::uint32_t timeMs = 0;
    };

    /** The master node as learnt from its announcements (node thread). */
    struct Server
    {
        std::int32_t nodeId = 0;
        std::int32_t listenerPort = 0;
        juce::String address, name, vendor, device;
        std::array<std::uint8_t, 8> rawName {};
        std::array<std::uint8_t, 16> rawVendor {}, rawDevice {};
        std::uint32_t lastSeenMs = 0;
    };

    static constexpr int announcementSize = 68, requestSize = 26, receiveBufferSize = 1000;
    static constexpr int receivePorts[4] { 60000, 60001, 60002, 65025 };
    /** Our node id on the wire ("QD"), in announcements and requests alike. */
    static constexpr std::uint16_t nodeId = 0x4451;

    TcNet();
    ~TcNet() override;

    //==============================================================================
    std::function<void (int, float)> onLayerBpm;
    std::function<void (int, float)> onLayerSpeed;
    std::function<void (int, juce::String)> onLayerTitle;
    std::function<void (int, juce::String)> onLayerArtist;
    std::function<void (int, double)> onLayerTime;
    std::function<void (int, LayerStatus)> onLayerStatus;
    std::function<void (int, juce::String)> onLayerName;
    std::function<void (int, int)> onLayerSource;
    /** Message thread: the master information below changed. */
    std::function<void()> onMasterChanged;

    /** Message thread: (re)starts the node on the adapter with this IPv4 address, with
        fresh sockets, cleared layers and no master. */
    void start (const juce::String& adapterAddress);
    /** Message thread: stops the node, clears the master information (without
        `onMasterChanged`), the layers and the master. A master report the node made
        before is dropped: it never reaches the master information. */
    void stop();

    // Master information, message thread.
    bool masterConnected = false;
    int masterPort = 0;
    juce::String masterAddress, masterName, masterVendor, masterDevice;

    //==============================================================================
    /** The 68-byte announcement and the 26-byte request as sent; `timestampMicros` is
        cut to its low 20 bits. */
    static std::array<std::uint8_t, announcementSize> buildAnnouncement (int sequence, std::uint32_t timestampMicros, std::uint32_t uptimeSeconds);
    static std::array<std::uint8_t, requestSize> buildRequest (int sequence, std::uint32_t timestampMicros, int dataType, int layer);

    /** Node thread (or a test with the thread stopped): one received datagram from
        `sender` (IPv4 text). Datagrams below 25 bytes are not handled; bytes beyond
        the datagram's end read as 0. Status, time and data messages count only from
        the master's address (none without a master). */
    void handleDatagram (const std::uint8_t* data, int size, const juce::String& sender, std::uint32_t now);

    /** Node thread (or a test): the sending and master-loss steps of one pass at `now`. */
    void announceAndRequest (std::uint32_t now, double highResolutionMs);
    void dropSilentMaster (std::uint32_t now);

    /** Node thread (or a test with the thread stopped). */
    const Layer& getLayer (int index) const noexcept { return layers[static_cast<size_t> (index)]; }
    bool hasMaster() const noexcept { return master != nullptr; }
    juce::String getBroadcastAddress() const { return broadcastAddress; }
    int getOptInCount() const noexcept { return optInCount; }

    /** Where the node sends (tests replace it to see the bytes); by default `sendSocket`. */
    std::function<void (const std::uint8_t*, int, const juce::String&, int)> sendDatagram;

private:
    void run() override;
    void handleAsyncUpdate() override;

    void readStatus (const std::uint8_t* data);
    void readTime (const std::uint8_t* data);
    void readData (const std::uint8_t* data);
    void readOptIn (const std::uint8_t* data, const juce::String& sender, std::uint32_t now);
    void postMaster (bool connected, const Server* server);
    void resetLayers();

    juce::String adapterAddress, broadcastAddress;
    std::array<Layer, 8> layers;
    std::uint32_t lastOptInMs = 0;
    bool announcedOnce = false;
    std::int32_t optInCount = 0;
    std::unique_ptr<juce::DatagramSocket> sendSocket;
    int ownSendPort = 0;
    std::array<std::uint8_t, receiveBufferSize> receiveBuffer {};
    std::array<std::unique_ptr<juce::DatagramSocket>, 4> receiveSockets;
    std::array<std::uint8_t, requestSize> requestPacket {};
    std::int32_t sequence = 0;
    std::shared_ptr<Server> master;

    // The master report for the message thread: the latest one only, one update pending.
    std::mutex reportMutex;
    bool reportConnected = false;        // under reportMutex
    bool reportLossPending = false;      // under reportMutex: a loss since the last update
    Server reportServer;                 // under reportMutex

    JUCE_DECLARE_NON_COPYABLE (TcNet)
};
} // namespace zor
