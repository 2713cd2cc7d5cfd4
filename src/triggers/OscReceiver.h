#pragma once

#include "triggers/OscCommandInterpreter.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

//==============================================================================
/**
    The OSC remote control input: a UDP socket on `oscPort` (bound to `oscIp`, or to
    every local address for an empty text or "All adapters") read by a thread of its
    own, which keeps each datagram's sender. The message thread drops datagrams of
    senders not in `oscAllowedSenders` (IPv4 addresses separated by ","; empty allows
    every sender), decodes OSC 1.0 messages (bundles are ignored), runs the address
    grammar and logs every message in the trigger log with its sender's address and
    port and whether it acted.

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

    /** The most datagrams held between the receive thread and the message thread; more
        arriving before the message thread catches up are dropped. */
    static constexpr std::size_t maxPendingDatagrams = 4096;

private:
    struct Datagram
    {
        juce::String senderAddress;
        int senderPort = 0;
        juce::MemoryBlock bytes;
    };

    class ReceiveThread;

    struct Delivery : juce::AsyncUpdater
    {
        explicit Delivery (OscReceiver& o) : owner (o) {}
        void handleAsyncUpdate() override { owner.handlePendingDatagrams(); }
        OscReceiver& owner;
    };

    void unbind();
    void bind();
    void reportBindFailure (const juce::String& reason);
    void setAllowedSenders (const juce::String& text);
    bool isAllowedSender (const juce::IPAddress& sender) const;
    void handleDatagram (const Datagram& datagram);
    void queueDatagram (Datagram&& datagram);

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
    std::vector<juce::IPAddress> allowedSenders;   // empty: every sender
    bool anySender = true;

    std::mutex pendingMutex;
    std::deque<Datagram> pending;
    Delivery delivery { *this };

    JUCE_DECLARE_NON_COPYABLE (OscReceiver)
};
