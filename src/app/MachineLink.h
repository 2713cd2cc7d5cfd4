#pragma once

#include "app/BackupFollower.h"
#include "app/MachineLinkWiring.h"
#include "app/MainPublisher.h"
#include "app/TakeoverControl.h"
#include "link/MachineState.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <map>
#include <functional>
#include <memory>
#include <optional>

//==============================================================================
/**
    The shell's owner of the main/backup link for this run: with the role main it
    runs a LinkServer, with the role backup a LinkClient, stand-alone nothing.

    Every connection, refusal and loss is written to the trigger log with its time
    (and to the program's log); a key file that cannot be used, or a port that cannot
    be had, is written there too, and the link stays down.

    The link's three jobs are parts of their own, each told what it needs
    (MachineLinkWiring): MainPublisher, a main's publishing of the open project and
    its heartbeats (with a thread of its own, "link heartbeat"); BackupFollower, a
    backup's working copy and the follow of its main's transport (its outputs held,
    but for the kinds the settings mark "always"); TakeoverControl, who sends: the
    generations, the takeover and the hand-over. MachineLink owns them, hears the link
    and hands each what it heard, and decides what a main's silence leads to: not
    heard from for the takeover time, a main is taken as silent. A backup set to take
    over by itself then looks at what the main's machine still does at the TCP level
    (judgeMainSilence()): a connection closed (the program ended) or a machine that
    still acknowledges (the program froze) is taken over; a machine that acknowledges
    nothing, or a link that lost segments (a split link, or that machine without
    power), leaves the main sending: the backup holds its outputs, runs on its own
    clock and warns ("Link lost at ...", the banner's "LINK LOST"), until the main is
    heard again or its operator takes over; the setting takeOverUnreachable takes
    over there too. A backup not set to take over by itself writes "Link down: ...",
    and runs on its own clock with its outputs held until the main is heard again.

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
    LinkChangeMark getAppliedMark() const { return follower.getAppliedMark(); }

    /** A backup that has heard nothing from its main for the takeover time. */
    bool isMainSilent() const { return follower.isMainSilent(); }

    /** A backup holding its outputs on a split link: its main silent and the main's
        machine unreachable. */
    bool isMainUnreachable() const { return mainUnreachable; }

    /** What a main's silence is, from what its machine still does on the network. */
    enum class MainSilence
    {
        notYetKnown,
        connectionClosed,     // the main's program ended: its machine closed the connection
        machineAnswers,       // the program froze or hangs: its machine acknowledges on
        machineUnreachable    // a split link, or the main's machine without power
    };

    /** A main's machine that acknowledged this long after its program was last heard
        answers for itself: acknowledgements of what was sent before a cut come within
        a heartbeat's pause of the last message heard (or a little more, when the main's
        program was held back just before). Two heartbeats' pauses, or half the
        takeover time when that is longer: a frozen main is still taken over after the
        takeover time, and a starved main cut off is not taken for a frozen one. */
    static int answeredAfterSilenceMs (int takeoverMs) { return std::max (2 * machineLinkTiming::heartbeatMs, takeoverMs / 2); }

    /** The folder a backup keeps its working copies in, one sub-folder per project name. */
    static juce::File getWorkingCopyFolder() { return BackupFollower::getWorkingCopyFolder(); }

    /** The pause between two heartbeats of a main whose transport does not change. */
    static constexpr int heartbeatMs = machineLinkTiming::heartbeatMs;
    /** How often a main looks at its transport for a change to announce at once. */
    static constexpr int pulseMs = machineLinkTiming::pulseMs;
    /** How often a backup tells its main the largest |backup - main| position it saw. */
    static constexpr int syncReportMs = machineLinkTiming::syncReportMs;

    /** What the banner and the "Main and backup" window show. Message thread. */
    MachineState getState() const;

    /** The trigger-log line for a backup's media report. */
    static juce::String describeMediaReport (int backupId, const LinkMediaReport&);

    //==============================================================================
    // Who sends: generations, takeover and hand-over

    /** This machine sends the held outputs: a main that has not stood down, or a backup
        that took over. */
    bool isActive() const { return sending.active; }

    /** The highest generation this machine knows of: raised by every takeover and
        hand-over, kept across reconnects, told to the other side in every heartbeat,
        accept and takeover. */
    std::uint64_t getGeneration() const { return sending.generation; }

    /** A backup: the main's latest "sent up to" mark of `kind`, if it reported one. */
    std::optional<LinkSentMark> getMainSentMark (LinkOutputKind kind) const { return takeover.getMainSentMark (kind); }

    /** This machine takes over (the operator's "Take over", or a backup's own after the
        main's silence): the generation is raised, the own clock followed, and the held
        outputs released at the main's last "sent up to" mark. "Took over: ..." is
        written with `reason`. False (and a line saying why) when it is no main or
        backup, or already active. */
    bool takeOver (const juce::String& reason) { return takeover.takeOver (reason); }

    /** A main hands over to its longest linked backup (the operator's "Hand over"): the
        generation is raised, the own outputs held, and the backup told to take over at
        the main's last mark. False (and a line saying why) when this machine is no
        active main or no backup is linked. */
    bool handOver() { return takeover.handOver(); }

private:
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

    void pulseMain();
    void pulseBackup();
    MainSilence judgeMainSilence() const;
    /** A backup set to take over by itself, its main silent: takes over, holds on a
        split link, or waits until the main's machine tells which. */
    void actOnSilentMain();
    /** A main's heartbeat, handed to the follow and to the generations in turn. */
    void takeHeartbeat (const LinkHeartbeat&, std::int64_t arrivalMicros);
    MachineLinkWiring wiring() const;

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

    // The link's parts: who sends, a main's publishing, a backup's follow. The parts
    // reach one another and what this object owns through references (wiring()); the
    // destructor stops the heartbeat thread first of all and the link's ends before
    // the parts let go of what they follow.
    SendingState sending;
    MainPublisher publisher;
    BackupFollower follower;
    TakeoverControl takeover;

    // What getState() tells beyond the parts' own (message thread).
    juce::String mainName;
    juce::Time startedAt;
    std::optional<juce::Time> lostSince;
    bool mainUnreachable = false;   // a backup holding on a split link until the main is heard
    // A main: each backup's last sync report and when it came.
    std::map<int, std::pair<double, double>> backupSyncErrors;

    // Both: the media check (MachineMedia); made first and gone first.
    std::unique_ptr<MachineMedia> media;

    JUCE_DECLARE_NON_COPYABLE (MachineLink)
};
