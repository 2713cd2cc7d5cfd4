#pragma once

#include "app/LinkedShow.h"
#include "app/MachineMedia.h"
#include "link/LinkClient.h"
#include "link/LinkServer.h"
#include "link/LinkSettings.h"
#include "link/MainClockOffset.h"
#include "link/MachineState.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vtree { class Object; }

//==============================================================================
/**
    The shell's owner of the main/backup link for this run: with the role main it
    runs a LinkServer, with the role backup a LinkClient, stand-alone nothing.

    Every connection, refusal and loss is written to the trigger log with its time
    (and to the program's log); a key file that cannot be used, or a port that cannot
    be had, is written there too, and the link stays down.

    A main publishes the open project (LinkedShow): a snapshot with a new epoch for
    each project it opens, then every change of its live tree in the encoded form the
    auto-save mirror queues (the play position left out: the transport carries it),
    and a heartbeat with the transport every `heartbeatMs` and at every change of play
    state, set or position. A thread of its own ("link heartbeat") keeps the
    heartbeats going while the message thread is busy (a long save), carrying the last
    transport read there on, so that a backup takes a busy main for a live one.

    A backup opens each snapshot as a working copy in a folder of its own
    (getWorkingCopyFolder(), never a project file of its operator), applies each change
    in order as it arrives, and follows the heartbeats' transport through a
    set-relative clock record that the audio callback chases (no jump at each
    message). Its outputs of the kinds the settings do not mark "always" are held
    (OutputHold) for as long as it is a backup. A main heard from for no longer than
    the takeover time is taken as silent: "Link down: ..." is written, and the backup
    runs on its own clock with its outputs held until the main is heard again.

    Message thread; the link's listener calls come on its network thread and are
    posted here.
*/
class MachineLink : private LinkServer::Listener,
                    private LinkClient::Listener,
                    private juce::Timer
{
public:
    /** Where the link's lines go instead of the trigger log (tests). Message thread. */
    using LogLine = std::function<void (const juce::String&)>;

    explicit MachineLink (const LinkSettings& settingsForThisRun, LogLine log = {});
    ~MachineLink() override;

    /** The open project the link publishes (main) or follows into (backup); null for
        none. Before or after start(); the show must outlive the link or be detached. */
    void attachShow (LinkedShow* show);

    /** Starts the role's end of the link; false (and a line in the log) when it cannot. */
    bool start();

    const LinkSettings& getSettings() const { return settings; }
    int getNumBackups() const { return server != nullptr ? server->getNumBackups() : 0; }
    bool isLinkedToMain() const { return client != nullptr && client->isLinked(); }

    /** A main: its link stands still for `ms`, as a cut network leaves it (tests). */
    void cutLinkFor (int ms) { if (server != nullptr) server->cutFor (ms); }

    /** The port a main listens on (0 when it does not). */
    int getListeningPort() const { return server != nullptr ? server->getPort() : 0; }

    /** A backup's last project change applied to its working copy (epoch 0: none). */
    LinkChangeMark getAppliedMark() const { return applied; }

    /** A backup that has heard nothing from its main for the takeover time. */
    bool isMainSilent() const { return mainSilent; }

    /** The folder a backup keeps its working copies in, one sub-folder per project name. */
    static juce::File getWorkingCopyFolder();

    /** The pause between two heartbeats of a main whose transport does not change. */
    static constexpr int heartbeatMs = 100;
    /** How often a main looks at its transport for a change to announce at once. */
    static constexpr int pulseMs = 5;
    /** How often a backup tells its main the largest |backup - main| position it saw. */
    static constexpr int syncReportMs = 1000;

    /** What the banner and the "Main and backup" window show. Message thread. */
    MachineState getState() const;

    /** The trigger-log line for a backup's media report. */
    static juce::String describeMediaReport (int backupId, const LinkMediaReport&);

    //==============================================================================
    // Who sends: generations, takeover and hand-over

    /** This machine sends the held outputs: a main that has not stood down, or a backup
        that took over. */
    bool isActive() const { return active; }

    /** The highest generation this machine knows of: raised by every takeover and
        hand-over, kept across reconnects, told to the other side in every heartbeat,
        accept and takeover. */
    std::uint64_t getGeneration() const { return generation; }

    /** A backup: the main's latest "sent up to" mark of `kind`, if it reported one. */
    std::optional<LinkSentMark> getMainSentMark (LinkOutputKind kind) const;

    /** This machine takes over (the operator's "Take over", or a backup's own after the
        main's silence): the generation is raised, the own clock followed, and the held
        outputs released at the main's last "sent up to" mark. "Took over: ..." is
        written with `reason`. False (and a line saying why) when it is no main or
        backup, or already active. */
    bool takeOver (const juce::String& reason);

    /** A main hands over to its longest linked backup (the operator's "Hand over"): the
        generation is raised, the own outputs held, and the backup told to take over at
        the main's last mark. False (and a line saying why) when this machine is no
        active main or no backup is linked. */
    bool handOver();

private:
    class TreePublisher;
    class HeartbeatKeeper;

    void backupConnected (int backupId, const juce::String& machineName, const juce::String& address) override;
    void backupRefused (const juce::String& address, const juce::String& text) override;
    void backupLost (int backupId, const juce::String& text) override;
    void messageFromBackup (int backupId, const LinkMessage&) override;

    void linkConnected (const juce::String& mainName, std::uint64_t generation) override;
    void linkRefused (const juce::String& text) override;
    void linkLost (const juce::String& text) override;
    void messageFromMain (const LinkMessage&) override;

    /** Posts a line to the message thread, with what it changes in the state shown;
        the object may be gone when it arrives. */
    void post (const juce::String& line, std::function<void (MachineLink&)> noteState = {});
    /** Runs `call` on the message thread while this object lives. */
    void postCall (std::function<void (MachineLink&)> call);

    /** Writes a line, stamped now, to the program's log and the trigger log; kept until
        there is a trigger log (none before a project is open). */
    void write (const juce::String& line);
    void timerCallback() override;

    // Main
    void pulseMain();
    void publishOpenProject();
    /** Sends a heartbeat; the caller holds `sentLock`. */
    void sendHeartbeat (const LinkTransportReading&);
    /** The last heartbeat's transport carried on to `nowMs`; the caller holds `sentLock`. */
    LinkTransportReading carryLastSent (double nowMs) const;
    /** The heartbeat thread: a heartbeat when none went out for `heartbeatMs`. */
    void keepHeartbeatGoing();
    void publishChange (const void* data, size_t numBytes);

    // Backup
    void pulseBackup();
    void takeSnapshot (const LinkProjectSnapshot&);
    void takeChange (const LinkTreeChange&);
    void takeHeartbeat (const LinkHeartbeat&, std::int64_t arrivalMicros);
    void followMainTransport();
    /** Notes |own - main| position at the heartbeat's stamp, both standing or playing
        in one set. */
    void noteSyncError (const LinkHeartbeat&);
    void sendSyncReport();
    void applyWaitingChanges();
    void holdOutputs (bool holdBackupOutputs);

    // Generations
    /** Another machine is active with `peerGeneration` (higher than the own): this one
        holds its outputs and follows; the role and name say who in the line written. */
    void standDown (std::uint64_t peerGeneration, const juce::String& peerRole, const juce::String& peerName);
    void noteGeneration (std::uint64_t peerGeneration, const juce::String& peerRole, const juce::String& peerName);
    void takeOverWithGeneration (std::uint64_t newGeneration, const juce::String& reason);
    void tellMainOfTakeover();
    void sendPendingHandOver();
    LinkHeartbeat heartbeatOf (const LinkTransportReading&) const;
    /** A main that stood down: the active backup's heartbeat, followed as a backup
        follows its main's. */
    void followActiveBackup (const LinkHeartbeat&, std::int64_t arrivalMicros);
    /** A backup that sends: its transport to the main, at every change and every
        `heartbeatMs`. */
    void sendActiveHeartbeat();
    std::uint32_t getHeldKindMask() const;
    /** A main: sets the event thread's fence while a backup follows, and sorts out a
        fence it raised: held until a backup says it sends, or `fenceGraceMs`. */
    void keepFence();

    const LinkSettings settings;
    const LogLine log;
    std::unique_ptr<LinkServer> server;
    std::unique_ptr<LinkClient> client;
    std::shared_ptr<MachineLink*> alive;   // cleared on destruction, read by posted lines
    std::vector<std::pair<std::int64_t, juce::String>> waitingLines;   // for the trigger log

    struct Pulse final : juce::Timer
    {
        std::function<void()> onTick;
        void timerCallback() override { onTick(); }
    };

    LinkedShow* show = nullptr;
    Pulse pulse;

    // Main: the project published and its changes.
    std::unique_ptr<TreePublisher> publisher;
    std::uint64_t publishedEpoch = 0;
    std::unique_ptr<HeartbeatKeeper> heartbeatKeeper;
    std::mutex sentLock;           // guards what follows: message thread and heartbeat thread
    LinkTransportReading lastSent;
    double lastSentMs = 0.0;
    bool hasSent = false;

    // Who sends (message thread; the generation also read by the heartbeat thread).
    std::atomic<std::uint64_t> generation { 0 };
    bool active = false;
    juce::Time activeSince;
    juce::String activePeer;                 // a main that stood down: the active machine
    std::vector<std::pair<int, juce::String>> linkedBackups;   // a main: id and name, in linking order
    int handOverTo = 0;                      // a main: the backup told at the next pulse
    int handOverPulses = 0;
    std::uint64_t reportedSendingPasses = 0; // guarded by sentLock
    std::vector<LinkSentMark> mainSent;      // a backup: the main's latest marks
    double fencedSinceMs = 0.0;              // a main that found itself frozen: when (0: not)
    LinkTransportReading activeSent;         // a backup that sends: its last heartbeat to the main
    double activeSentMs = 0.0;
    bool hasActiveSent = false;
    static constexpr double fenceGraceMs = 1500.0;

    // Backup: the working copy and the main's transport.
    LinkChangeMark applied;
    juce::File waitingFor;                 // the working copy being opened, File() when none
    juce::ValueTree treeBeforeOpen;        // the open project when the open was asked for
    juce::ValueTree followedTree;          // the working copy's live tree once open
    std::unique_ptr<vtree::Object> followedObject;

    /** Children the working copy's own model objects add while a change of the main is
        applied (a new lane's parts): the main made them too, and its adds of them are
        left out when they come. */
    struct OwnChildren final : juce::ValueTree::Listener
    {
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child) override;
        /** Before the main's add of `child` to `parent`: true when it was made here already. */
        bool madeHere (const juce::ValueTree& parent, const juce::ValueTree& child);

        bool applying = false;
        juce::ValueTree changeChild;           // the child the change itself adds
        std::vector<juce::ValueTree> made;
        static constexpr size_t maxKept = 1024;
    };
    OwnChildren ownChildren;
    void followTree (juce::ValueTree tree);
    std::deque<juce::MemoryBlock> waitingChanges;
    LinkHeartbeat lastHeartbeat;
    bool hasHeartbeat = false, transportFollowed = false;
    double mainPositionFollowed = -1.0;
    int mainStateFollowed = -1;
    MainClockOffset mainClock;
    std::atomic<double> lastHeardMs { 0.0 };   // network thread writes, message thread reads
    bool mainSilent = false;
    juce::String mainName;
    // What getState() tells beyond the link's own counts (message thread).
    juce::Time startedAt;
    juce::String linkedMainName;           // the main's own name once linked
    std::optional<juce::Time> lostSince;

    // Backup: the largest sync error since the last report. Main: each backup's last
    // report and when it came.
    std::optional<double> syncErrorMs;
    double syncReportSentMs = 0.0;
    std::map<int, std::pair<double, double>> backupSyncErrors;

    // Both: the media check (MachineMedia); made first and gone first.
    std::unique_ptr<MachineMedia> media;

    JUCE_DECLARE_NON_COPYABLE (MachineLink)
};
