#pragma once

#include "app/MachineLinkWiring.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <memory>
#include <mutex>

//==============================================================================
/**
    A main's publishing over the link: the open project as a snapshot with a new epoch
    for each project it opens (and again after many changes), then every change of its
    live tree in the encoded form the auto-save mirror queues (the play position left
    out: the transport carries it), and a heartbeat with the transport every
    `heartbeatMs` and at every change of play state, set or position, or when the
    event thread sent something. A thread of its own ("link heartbeat") keeps the
    heartbeats going while the message thread is busy (a long save), carrying the last
    transport read there on, so that a backup takes a busy main for a live one.

    Part of MachineLink, which owns it. Message thread, but for the heartbeat thread.
*/
class MainPublisher
{
public:
    explicit MainPublisher (MachineLinkWiring);
    ~MainPublisher();

    /** Starts and stops the heartbeat thread; stopped before the link's server goes. */
    void startHeartbeats();
    void stopHeartbeats();

    /** Forgets the project published: the next pulse publishes the open one afresh. */
    void forgetProject();

    /** A main's look at its show (there is a server and a show): publishes the open
        project when it is new, and a heartbeat when the transport moved or none went
        out for `heartbeatMs`. */
    void pulse();

    /** A heartbeat now, with the last one's transport carried on (none before the first). */
    void sendCarriedHeartbeat();

    /** The heartbeat telling `now` with `generation`. */
    static LinkHeartbeat heartbeatOf (const LinkTransportReading& now, std::uint64_t generation);

    /** Whether the transport now differs from what the last heartbeat told: another
        state or set, or a position off where that heartbeat has it now (a locate). */
    static bool transportMoved (const LinkTransportReading& now, const LinkTransportReading& told);

private:
    class TreePublisher;
    class HeartbeatKeeper;

    void publishOpenProject();
    void publishChange (const void* data, size_t numBytes);
    /** Sends a heartbeat; the caller holds `sentLock`. */
    void sendHeartbeat (const LinkTransportReading&);
    /** The last heartbeat's transport carried on to `nowMs`; the caller holds `sentLock`. */
    LinkTransportReading carryLastSent (double nowMs) const;
    /** The heartbeat thread: a heartbeat when none went out for `heartbeatMs`, or when
        the event thread sent something since the last one. */
    void keepHeartbeatGoing();

    const MachineLinkWiring link;

    std::unique_ptr<TreePublisher> publisher;
    std::uint64_t publishedEpoch = 0;
    std::unique_ptr<HeartbeatKeeper> heartbeatKeeper;

    std::mutex sentLock;           // guards what follows: message thread and heartbeat thread
    LinkTransportReading lastSent;
    double lastSentMs = 0.0;
    bool hasSent = false;
    std::uint64_t reportedSendingPasses = 0;

    JUCE_DECLARE_NON_COPYABLE (MainPublisher)
};
