#pragma once

#include "tracks/SequenceLock.h"
#include "triggers/OscCommandInterpreter.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

//==============================================================================
/**
    The OSC remote control input: a UDP socket on `oscPort` (bound to `oscIp`, or to
    every local address for an empty text or "All adapters") read by a thread of its
    own. That thread drops a datagram whose sender is not in `oscAllowedSenders`
    (IPv4 addresses separated by ","; empty allows every sender) before anything is
    copied, and only counts it; the count shows in the trigger log at most once a
    second. Datagrams of allowed senders are handed to the message thread, which
    decodes OSC 1.0 messages (bundles are ignored), runs the address grammar and logs
    every message in the trigger log with its sender's address and port and whether
    it acted.

    The allow-list reaches the receive thread through a sequence lock: the thread
    never waits for the message thread, so a flood from anywhere cannot hold up the
    allowed console's commands. A receive error other than an interruption is shown
    in the trigger log and the socket is bound afresh.

    Input is off until `oscEnabled` is set. A socket that cannot be bound stays
    unbound and the operator is told (address, port, reason) through the dialog
    service. Configured only through the `oscSettings` node, which it listens to;
    every change rebinds once, asynchronously.
*/
class OscReceiver : public juce::ValueTree::Listener,
                    public juce::AsyncUpdater
{
public:
    /** `oscSettingsNode` may be invalid: then the receiver never binds. */
    OscReceiver (juce::ValueTree oscSettingsNode, RemoteControlTarget& target);
    ~OscReceiver() override;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    /** Rebinding, on the message thread. */
    void handleAsyncUpdate() override;

    bool isBound() const noexcept { return socket != nullptr; }
    /** The bound port, or -1 while unbound. */
    int getBoundPort() const;

    /** Handles every datagram received so far (message thread); returns how many. */
    int handlePendingDatagrams();

    /** The most datagrams, and bytes, held between the receive thread and the message
        thread; more arriving before the message thread catches up are dropped. */
    static constexpr std::size_t maxPendingDatagrams = 4096;
    static constexpr std::size_t maxPendingBytes = 4 * 1024 * 1024;

    /** Allowed senders the input keeps; further entries of a longer list allow nobody. */
    static constexpr std::size_t maxAllowedSenders = 64;

    /** Datagrams dropped so far because their sender is not allowed (any thread). */
    std::uint64_t getRefusedDatagramCount() const noexcept { return refusedDatagrams.load(); }

    /** The most bytes that were ever waiting for the message thread at once. */
    std::size_t getPendingBytesHighWater() const;

    /** The socket's descriptor, -1 while unbound (message thread; for tests that make
        the socket fail). */
    int getSocketHandle() const noexcept;

private:
    struct Datagram
    {
        std::uint32_t senderIPv4 = 0;
        int senderPort = 0;
        juce::MemoryBlock bytes;
    };

    /** The allow-list as the receive thread reads it. */
    struct AllowList
    {
        std::uint32_t anySender = 1;
        std::uint32_t count = 0;
        std::array<std::uint32_t, maxAllowedSenders> addresses {};

        bool allows (std::uint32_t ipv4) const noexcept;
    };

    class ReceiveThread;

    struct Delivery : juce::AsyncUpdater
    {
        explicit Delivery (OscReceiver& o) : owner (o) {}
        void handleAsyncUpdate() override { owner.handlePendingDatagrams(); }
        OscReceiver& owner;
    };

    /** Once a second while bound: the refused count and receive errors. */
    struct Reporter : juce::Timer
    {
        explicit Reporter (OscReceiver& o) : owner (o) {}
        void timerCallback() override { owner.report(); }
        OscReceiver& owner;
    };

    void unbind();
    void bind();
    void reportBindFailure (const juce::String& reason);
    void setAllowedSenders (const juce::String& text);
    void handleDatagram (const Datagram& datagram);
    void report();

    // Receive thread
    void queueDatagram (std::uint32_t senderIPv4, int senderPort, const void* data, std::size_t size);
    void refuseDatagram (std::uint32_t senderIPv4) noexcept;
    void receiveFailed (int error) noexcept;

    juce::ValueTree settings;
    RemoteControlTarget& target;
    OscCommandInterpreter interpreter;
    bool enabled = false;
    juce::String ipText;
    int port = 9001;
    std::unique_ptr<juce::DatagramSocket> socket;
    juce::String boundIpText;   // what the socket was bound with
    int boundPort = -1;
    std::unique_ptr<ReceiveThread> receiveThread;
    juce::String prefix;
    SequenceLock<AllowList> allowList;

    std::atomic<std::uint64_t> refusedDatagrams { 0 };
    std::atomic<std::uint32_t> lastRefusedSender { 0 };
    std::uint64_t reportedRefusals = 0;        // message thread
    std::atomic<int> receiveError { 0 };       // errno of the error that ended the receive thread

    mutable std::mutex pendingMutex;
    std::deque<Datagram> pending;
    std::size_t pendingBytes = 0, pendingBytesHighWater = 0;
    Delivery delivery { *this };
    Reporter reporter { *this };

    JUCE_DECLARE_NON_COPYABLE (OscReceiver)
};
