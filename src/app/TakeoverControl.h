#pragma once

#include "app/MachineLinkWiring.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

class BackupFollower;
class MainPublisher;

//==============================================================================
/**
    Who sends over the link: the generations, the takeover and the hand-over.

    Every takeover and hand-over raises the generation; the highest one known is kept
    across reconnects and told to the other side in every heartbeat, accept and
    takeover. A machine that hears of a higher generation while it sends stands down:
    it holds its outputs and follows the one that sends. A backup that sends tells its
    main where its transport stands; a main that sends while a backup follows it
    raises the event thread's fence, so that a main that stood still long enough for
    a takeover holds its outputs until it knows whether one happened.

    Part of MachineLink, which owns it; the only writer of the link's SendingState.
    Message thread.
*/
class TakeoverControl
{
public:
    TakeoverControl (MachineLinkWiring, SendingState&, MainPublisher&, BackupFollower&);

    /** A main that started: it sends from `since`. */
    void startAsMain (juce::Time since);

    bool isActive() const { return sending.active; }
    juce::Time getActiveSince() const { return activeSince; }
    /** A machine that stood down or handed over: the name of the one that sends. */
    juce::String getActivePeer() const { return activePeer; }
    /** A main that found itself frozen and holds its outputs for a while. */
    bool isFenced() const { return fencedSinceMs > 0.0; }

    /** A backup: the main's latest "sent up to" mark of `kind`, if it reported one. */
    std::optional<LinkSentMark> getMainSentMark (LinkOutputKind kind) const;
    /** A backup: the marks of the main's latest heartbeat (none: kept as they were). */
    void noteMainSent (const std::vector<LinkSentMark>& marks);

    /** See MachineLink::takeOver(). */
    bool takeOver (const juce::String& reason);
    /** See MachineLink::handOver(). */
    bool handOver();
    /** A backup told by its main to take over. */
    void takeHandOver (const LinkHandOver&);

    /** Another machine tells its generation; a higher one than the own makes this one
        stand down when it sends. The role and name say who in the line written. */
    void noteGeneration (std::uint64_t peerGeneration, const juce::String& peerRole, const juce::String& peerName);
    /** A backup that sends tells its main so (at every connection too). */
    void tellMainOfTakeover();

    /** A backup asked by its main whether it took over: answers at once, and a backup
        that follows counts the question as hearing the main. */
    void answerTakeoverQuery (const LinkTakeoverQuery&);
    /** A main: a backup's answer to the fence's question. */
    void noteTakeoverAnswer (int backupId, const LinkTakeoverAnswer&);

    /** The pause of a main's sends (the event thread's stillness or its heartbeats')
        at which it raises its fence, for a takeover time of `takeoverMs`: the takeover
        time less a margin for what lies between a main that sends again and a backup
        that hears it (a third of the takeover time, at least 50 ms), and never within
        a heartbeat's pause and that margin, which a main that runs well reaches. */
    static int fenceThresholdMs (int takeoverMs);

    /** A main: a backup linked or gone (the hand-over goes to the longest linked). */
    void backupLinked (int backupId, const juce::String& machineName);
    void backupGone (int backupId);

    /** A main's look: a pending hand-over told, the fence kept. */
    void pulseMain();
    /** A backup that sends: its transport to the main, at every change and every
        `heartbeatMs`. */
    void sendActiveHeartbeat();

    /** Holds (or releases) the outputs a backup holds, but for the kinds the settings
        mark "always". */
    void holdOutputs (bool holdBackupOutputs);

private:
    void standDown (std::uint64_t peerGeneration, const juce::String& peerRole, const juce::String& peerName);
    void takeOverWithGeneration (std::uint64_t newGeneration, const juce::String& reason);
    void sendPendingHandOver();
    std::uint32_t getHeldKindMask() const;
    /** A main: sets the event thread's fence while a backup follows, and sorts out a
        fence it raised: it asks every linked backup whether it took over; held until
        each answered that it follows, a backup says it sends (this machine stands
        down), or `fenceGraceMs` when a backup does not answer. */
    void keepFence();
    /** A main: its fenced outputs go again; `why` ends the line written. */
    void liftFence (const juce::String& why);

    const MachineLinkWiring link;
    SendingState& sending;
    MainPublisher& publisher;
    BackupFollower& follower;

    juce::Time activeSince;
    juce::String activePeer;                 // a machine that stood down: the active one
    std::vector<std::pair<int, juce::String>> linkedBackups;   // a main: id and name, in linking order
    int handOverTo = 0;                      // a main: the backup told at the next pulse
    int handOverPulses = 0;
    std::vector<LinkSentMark> mainSent;      // a backup: the main's latest marks
    double fencedSinceMs = 0.0;              // a main that found itself frozen: when (0: not)
    std::uint64_t fenceQuery = 0;            // the number of the fence's last question
    std::vector<int> fenceAwaiting;          // the backups asked that have not answered "following"
    LinkTransportReading activeSent;         // a backup that sends: its last heartbeat to the main
    double activeSentMs = 0.0;
    bool hasActiveSent = false;
    static constexpr double fenceGraceMs = 1500.0;

    JUCE_DECLARE_NON_COPYABLE (TakeoverControl)
};
