#include "app/MainPublisher.h"

#include "engine/WakeWord.h"
#include "model/Identifiers.h"
#include "model/ProjectTreeStream.h"
#include "model/VTreeSync.h"
#include "process/NamedThread.h"
#include "process/OutputHold.h"

namespace
{
/** A main publishes a fresh snapshot once this many changes piled up after the last. */
constexpr size_t changesBeforeSnapshotRefresh = 2000;

/** The outputs the event thread drives, each reported with its "sent up to" mark. */
constexpr LinkOutputKind eventThreadOutputs[] { LinkOutputKind::osc, LinkOutputKind::midi, LinkOutputKind::midiTimecode,
                                                LinkOutputKind::artNetTimecode, LinkOutputKind::switcherCuts };
} // namespace

/** Hands every change of the open project's live tree to the link, leaving out the
    play position (a backup's own transport, following the heartbeats, moves it) and
    the project's folder (a backup's copy lives in its own, and its recovery copies
    name that one). */
class MainPublisher::TreePublisher final : public juce::ValueTreeSynchroniser
{
public:
    TreePublisher (const juce::ValueTree& tree, std::function<void (const void*, size_t)> publish)
        : juce::ValueTreeSynchroniser (tree), publishChange (std::move (publish))
    {
    }

    void stateChanged (const void* encodedChange, size_t numBytes) override
    {
        const auto root = getRoot();

        if (! vtree::isEncodedWriteOf (root, encodedChange, numBytes, IDs::timelineNode, IDs::positionS)
            && ! vtree::isEncodedWriteOf (root, encodedChange, numBytes, IDs::masterNode, IDs::projectLocation))
            publishChange (encodedChange, numBytes);
    }

private:
    std::function<void (const void*, size_t)> publishChange;
};


/** Sends the main's heartbeat when the message thread has not for a while, and at
    once after the event thread sent something (it wakes this thread): a main frozen
    right after a cue must have told its backups of it, or the one taking over sends
    it again. */
class MainPublisher::HeartbeatKeeper final : private NamedThread
{
public:
    explicit HeartbeatKeeper (MainPublisher& o) : NamedThread ("link heartbeat"), owner (o) { startThread(); }

    ~HeartbeatKeeper() override
    {
        signalThreadShouldExit();
        notify();
        stopThread (-1);
    }

private:
    void runThread() override
    {
        const auto& sends = OutputHold::sendsWord();
        while (! threadShouldExit())
        {
            const auto seen = sends.load();
            owner.keepHeartbeatGoing();
            futexWaitUntil (sends, seen, monotonicMs() + machineLinkTiming::heartbeatMs / 5);
        }
    }

    MainPublisher& owner;
};

MainPublisher::MainPublisher (MachineLinkWiring wiring) : link (wiring) {}

MainPublisher::~MainPublisher()
{
    stopHeartbeats();
}

void MainPublisher::startHeartbeats()
{
    heartbeatKeeper = std::make_unique<HeartbeatKeeper> (*this);
}

void MainPublisher::stopHeartbeats()
{
    heartbeatKeeper = nullptr;
}

void MainPublisher::forgetProject()
{
    publisher = nullptr;
}

bool MainPublisher::transportMoved (const LinkTransportReading& now, const LinkTransportReading& told)
{
    if (now.state != told.state || now.playedSet != told.playedSet)
        return true;

    const auto speed = told.state == 0 ? 1.0 : 0.0;
    const auto expected = told.positionSeconds + (now.clockMs - told.clockMs) * 0.001 * speed;
    return std::abs (now.positionSeconds - expected) > 0.002;
}

void MainPublisher::pulse()
{
    publishOpenProject();

    LinkTransportReading now;
    if (! link.show->readTransport (now))
        return;

    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    const std::lock_guard<std::mutex> guard (sentLock);
    // The event thread sent something: the backups hear of it at once, so that a main
    // lost right after a cue does not have that cue sent again by the one taking over.
    const bool changed = ! hasSent || transportMoved (now, lastSent)
                         || OutputHold::readSentMark().sendingPasses != reportedSendingPasses;

    if (changed || nowMs - lastSentMs >= machineLinkTiming::heartbeatMs)
        sendHeartbeat (now);
}

void MainPublisher::publishOpenProject()
{
    const auto tree = link.show->getOpenProject();

    if (! tree.isValid())
    {
        publisher = nullptr;
        link.media->watchProject ({}, {});
        return;
    }

    const bool sameTree = publisher != nullptr && publisher->getRoot() == tree;

    if (sameTree && link.server->getChangesSinceSnapshot() < changesBeforeSnapshotRefresh)
        return;

    if (! sameTree)
    {
        publisher = std::make_unique<TreePublisher> (tree, [this] (const void* data, size_t size) { publishChange (data, size); });
        publishedEpoch = 0;

        while (publishedEpoch == 0)
            publishedEpoch = static_cast<std::uint64_t> (juce::Random::getSystemRandom().nextInt64());
    }

    juce::MemoryOutputStream encoded;
    if (! ProjectTreeStream::writeTree (tree, encoded))
        return;

    link.server->publishSnapshot (publishedEpoch, encoded.getMemoryBlock());
    link.media->watchProject (tree, link.show->getOpenProjectFile().getParentDirectory());
}

void MainPublisher::publishChange (const void* data, size_t numBytes)
{
    if (link.server != nullptr)
        link.server->publishChange (juce::MemoryBlock (data, numBytes));

    link.media->projectChanged();
}

LinkHeartbeat MainPublisher::heartbeatOf (const LinkTransportReading& now, std::uint64_t generation)
{
    LinkHeartbeat beat;
    beat.playState = static_cast<std::uint8_t> (juce::jlimit (0, 255, now.state));
    beat.playedSet = now.playedSet;
    beat.positionSeconds = now.positionSeconds;
    beat.mainClockMicros = static_cast<std::int64_t> (now.clockMs * 1000.0);
    beat.generation = generation;
    return beat;
}

void MainPublisher::sendHeartbeat (const LinkTransportReading& now)
{
    auto beat = heartbeatOf (now, link.sending.generation.load());

    // Read after the transport: a mark never runs ahead of the position it comes with.
    const auto mark = OutputHold::readSentMark();
    reportedSendingPasses = mark.sendingPasses;

    if (mark.valid)
        for (auto kind : eventThreadOutputs)
            beat.sent.push_back ({ kind, mark.upTo.pack() });

    link.server->sendToBackups (std::move (beat));

    lastSent = now;
    lastSentMs = juce::Time::getMillisecondCounterHiRes();
    // The event thread's fence reads it: a pause of the heartbeats is a silence the
    // backups may take for a main gone.
    OutputHold::noteHeartbeatSent (lastSentMs);
    hasSent = true;
}

void MainPublisher::sendCarriedHeartbeat()
{
    const std::lock_guard<std::mutex> guard (sentLock);
    if (hasSent)
        sendHeartbeat (carryLastSent (juce::Time::getMillisecondCounterHiRes()));
}

void MainPublisher::keepHeartbeatGoing()
{
    const std::lock_guard<std::mutex> guard (sentLock);
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();

    const bool sentSince = OutputHold::readSentMark().sendingPasses != reportedSendingPasses;

    if (link.server == nullptr || ! hasSent || (! sentSince && nowMs - lastSentMs < machineLinkTiming::heartbeatMs))
        return;

    sendHeartbeat (carryLastSent (nowMs));
}

LinkTransportReading MainPublisher::carryLastSent (double nowMs) const
{
    // The transport as last read, carried on: only the message thread changes it.
    auto carried = lastSent;
    carried.positionSeconds += lastSent.state == 0 ? (nowMs - lastSent.clockMs) * 0.001 : 0.0;
    carried.clockMs = nowMs;
    return carried;
}
