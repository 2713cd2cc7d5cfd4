#pragma once

#include "app/MachineLinkWiring.h"
#include "link/MainClockOffset.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>

namespace vtree { class Object; }
struct TransportSource;

//==============================================================================
/**
    A backup's following of its main over the link: it opens each snapshot as a
    working copy in a folder of its own (getWorkingCopyFolder(), never a project file
    of its operator), applies each change in order as it arrives, and follows the
    heartbeats' transport through a set-relative clock record that the audio callback
    chases (no jump at each message). A main that stood down follows the active
    backup's heartbeats the same way. It notes how far the own position is off the
    main's, and whether the main has been heard within the takeover time.

    Part of MachineLink, which owns it and decides what a silence leads to. Message
    thread, but for heard(), which the link's network thread calls.
*/
class BackupFollower
{
public:
    explicit BackupFollower (MachineLinkWiring);
    ~BackupFollower();

    /** The record a followed transport reads: never freed, since the audio callback may
        still read the pointer to it while the link goes. */
    static TransportSource& transportSource();

    /** The folder a backup keeps its working copies in, one sub-folder per project name. */
    static juce::File getWorkingCopyFolder();

    /** Stops following the working copy's tree (the show changes or the link goes). */
    void forgetWorkingCopy();

    /** The main was heard at `ms` on the millisecond counter. Any thread. */
    void heard (double ms) { lastHeardMs.store (ms); }
    /** When the main was last heard (0: never). */
    double getLastHeardMs() const { return lastHeardMs.load(); }

    /** A new connection to the main: its clock is learnt afresh. */
    void connected() { mainClock.reset(); }

    void takeSnapshot (const LinkProjectSnapshot&);
    void takeChange (const LinkTreeChange&);

    /** A main's heartbeat, in two steps around the generation it tells: its clock and
        the sync error first, then the transport followed. */
    void noteHeartbeat (const LinkHeartbeat&, std::int64_t arrivalMicros);
    void followHeartbeat (const LinkHeartbeat&);

    /** A main that stood down: the active backup's heartbeat, followed as a backup
        follows its main's. */
    void followActiveBackup (const LinkHeartbeat&, std::int64_t arrivalMicros);

    /** What a pulse learnt of the main's silence. */
    enum class MainHeard { asBefore, wentSilent, heardAgain };

    /** A backup's look (there is a client and a show): the working copy's open, the
        sync report, and the main's silence. */
    MainHeard pulse();

    /** Follows the last heartbeat's transport, unless the main is silent or this
        machine sends. */
    void followMainTransport();

    /** This machine stood down: a main follows the one that sends from its next
        heartbeat on, a backup at once. */
    void followAfterStandingDown();

    LinkChangeMark getAppliedMark() const { return applied; }
    bool isMainSilent() const { return mainSilent; }

private:
    void followTree (juce::ValueTree tree);
    void applyWaitingChanges();
    /** Notes |own - main| position at the heartbeat's stamp, both standing or playing
        in one set. */
    void noteSyncError (const LinkHeartbeat&);
    void sendSyncReport();

    const MachineLinkWiring link;

    // The working copy.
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
    std::deque<juce::MemoryBlock> waitingChanges;

    // The main's transport.
    LinkHeartbeat lastHeartbeat;
    bool hasHeartbeat = false, transportFollowed = false;
    double mainPositionFollowed = -1.0;
    int mainStateFollowed = -1;
    MainClockOffset mainClock;
    std::atomic<double> lastHeardMs { 0.0 };   // network thread writes, message thread reads
    bool mainSilent = false;

    // The largest sync error since the last report.
    std::optional<double> syncErrorMs;
    double syncReportSentMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE (BackupFollower)
};
