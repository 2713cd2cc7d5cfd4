#pragma once

#include "link/LinkConnection.h"
#include "link/LinkKeyFile.h"
#include "link/LinkMessages.h"
#include "process/NamedThread.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

//==============================================================================
/**
    The main's end of the link: listens on its own TCP port and serves any number of
    backups, each authenticated on its own (LinkChannel), on one network thread
    ("link server") that never blocks on a peer: what a slow backup does not take
    stays queued, and a backup whose queue passes `maxBacklogBytes` is dropped.

    The project reaches backups as a snapshot and numbered tree changes. The server
    keeps the latest snapshot and the changes after it (and up to `keptChanges` before
    it), so a backup that comes back tells the last change it holds and gets only what
    it missed, or the snapshot and the changes after it when that change is gone.
    The owner publishes a new snapshot with a new epoch when another project is open,
    and refreshes it under the same epoch when many changes piled up after it.

    The publishing and sending calls may be made from any thread except a real-time
    one (they take a short lock and allocate). Listener calls come on the network
    thread and must not block.
*/
class LinkServer : private NamedThread
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A backup proved the key and is linked. */
        virtual void backupConnected (int backupId, const juce::String& machineName, const juce::String& address) = 0;
        /** A peer was refused or dropped before it was linked (`text` says why). */
        virtual void backupRefused (const juce::String& address, const juce::String& text) = 0;
        /** A linked backup is gone (`text` says why). */
        virtual void backupLost (int backupId, const juce::String& text) = 0;
        /** A message of a linked backup (its probes are not handed on). */
        virtual void messageFromBackup (int backupId, const LinkMessage&) = 0;
    };

    struct Settings
    {
        juce::String bindAddress;          // empty: every local address
        int port = defaultLinkPort;        // 0: one the system picks (tests)
        juce::String machineName;
        std::uint64_t generation = 0;
        size_t keptChanges = 4096;
        size_t maxBacklogBytes = 256u * 1024u * 1024u;
        size_t maxConnections = 64;        // linked backups and peers still in their handshake
        int handshakeTimeoutMs = 5000;
    };

    LinkServer (const LinkKeyFile& key, Settings, Listener&);
    ~LinkServer() override;

    /** Opens the port and starts the thread; false with `error` when the port cannot be had. */
    bool start (juce::String& error);

    /** Closes every connection and the port; the listener hears nothing more. */
    void stop();

    /** The port listened on (after start()). */
    int getPort() const { return port; }

    /** The whole project. Another epoch than the current one starts the change count
        afresh and sends the snapshot to every linked backup. */
    void publishSnapshot (std::uint64_t epoch, juce::MemoryBlock project);

    /** One change after the snapshot; returns the mark it was given. */
    LinkChangeMark publishChange (juce::MemoryBlock change);

    /** Sends a message (heartbeat, transport command, hand-over) to every linked backup. */
    void sendToBackups (LinkMessage);

    /** Sends a message (a hand-over) to the one linked backup `backupId`, after what
        sendToBackups() queued before it; nothing when that backup is gone. */
    void sendToBackup (int backupId, LinkMessage);

    /** The generation announced to backups that link from now on. */
    void setGeneration (std::uint64_t);

    int getNumBackups() const;

    /** Stands for a cut network for `ms`: the network thread neither reads, writes nor
        accepts, every connection staying open, as a pulled cable leaves them; then it
        goes on with what piled up. Any thread. */
    void cutFor (int ms);

    /** Changes published since the snapshot (the owner refreshes the snapshot when many). */
    size_t getChangesSinceSnapshot() const;

private:
    struct Backup
    {
        std::unique_ptr<LinkConnection> connection;
        int id = 0;
        LinkChangeMark caughtUp;
        bool endReported = false;
    };

    void runThread() override;
    void serveBackups();
    void acceptNewPeers();
    void serviceBackup (Backup&, short returnedEvents);
    void catchUp (Backup&);
    void sendQueued();
    void reportEnd (Backup&);
    void removeFinished();

    std::vector<std::uint8_t> key;
    Settings settings;
    Listener& listener;
    int listenFd = -1, port = 0;
    LinkSockets::Wake wake;
    // Set as the thread ends, read once it was stopped: JUCE's wait for the thread is
    // not seen by the thread sanitizer, this release and acquire is.
    std::atomic<bool> threadFinished { false };

    std::vector<Backup> backups;   // network thread only
    int nextBackupId = 1;
    bool refusingForNumber = false;   // the refusal for too many connections was reported

    mutable std::mutex lock;       // guards what follows
    std::shared_ptr<const LinkMessage> snapshot;                // a LinkProjectSnapshot
    std::deque<std::shared_ptr<const LinkMessage>> changes;      // LinkTreeChanges, in order
    LinkChangeMark snapshotMark, lastMark;
    std::deque<std::shared_ptr<const LinkMessage>> outgoing;
    std::deque<std::pair<int, LinkMessage>> addressed;          // to one backup each
    std::uint64_t generation = 0;
    std::atomic<int> linkedBackups { 0 };
    std::atomic<double> cutUntilMs { 0.0 };

    JUCE_DECLARE_NON_COPYABLE (LinkServer)
};
