#pragma once

#include "session/ItemEdit.h"
#include "session/SessionProtocol.h"
#include "session/SessionClients.h"
#include "tracks/WaveformDocuments.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** A change waiting in the ring: the node (kept alive after it left the tree) and the
    field code. */
struct QueuedChange
{
    juce::ValueTree node;
    std::uint8_t field = 0;
};

//==============================================================================
/**
    The session document keeper: follows the project tree and keeps the JSON
    documents the session server sends to browser clients (tracks, sets, items,
    item changes, audio tracks, presets, thumbnails and the project name).

    Tracks, sets, audio tracks and presets are written into their documents from
    the tree callbacks. Item fields go the long way: the callbacks queue {node,
    field} into a preallocated ring, a 10 ms timer (running while changes wait) turns queued changes into
    fixed-size edit records, and "sessionThread" applies those every 5 ms to the
    items and item-changes documents. When the keeper starts following the project
    (hosting turned on) the items are not queued one by one: one pass over the tree
    copies each shown item's values (FilledItem) and "sessionThread" builds the whole
    items document from them (plain entries, not JSON: the items frames are encoded
    straight from them), then puts it in place at once, before any edit that came after
    the pass.

    Message thread, except run() ("sessionThread") and the readers of the documents
    on the server thread, which hold `documentMutex`.
*/
class InterSynchronizerClass : private juce::ValueTree::Listener,
                               private juce::Value::Listener,
                               private juce::Timer,
                               private juce::Thread
{
public:
    /** `clients` (may be null) are the server's records that a preset assigned to a
        remembered connection reaches. */
    InterSynchronizerClass (juce::ValueTree projectRoot, SessionClientList* clients);
    ~InterSynchronizerClass() override;

    static constexpr int ringSize = 100000;
    static constexpr int overflowDrainPerTick = 10001;
    /** Changes a drain takes from the ring at most: a whole show queued at once (hosting
        turned on) is turned into edits over several ticks, not in one long one. */
    static constexpr int ringDrainPerTick = 4096;

    //==============================================================================
    // The documents; each is null until something is stored, an object from then on.
    // Every document and changed flag is guarded by documentMutex.
    std::mutex documentMutex;
    nlohmann::json tracksDocument, setsDocument, itemChangesDocument,
                   audioTracksDocument, presetsDocument, thumbnailsDocument;
    /** The items, as plain entries: the items frames (5 and 37) are encoded from them
        straight, with no JSON document of the whole show built in between. */
    ItemsDocument itemsDocument;
    /** itemsDocument's rows (frame 37) prepared to be ordered for each opening, or null:
        the fill prepares them while no client is open, so that the first client of a
        large show does not wait for their encoding; the server prepares and keeps them
        here when a client opens without them; any change to the items lets them go. */
    std::shared_ptr<const PreparedItemRows> preparedItemRows;
    std::atomic<bool> tracksChanged { false }, setsChanged { false }, audioTracksChanged { false },
                      presetsChanged { false }, thumbnailsChanged { false };
    /** Raised when itemsDocument changed (edits applied, or the documents rebuilt). */
    std::atomic<bool> itemsChanged { false };
    /** Whether edits are written into itemChangesDocument as well: the server lowers it
        while no client is open (it would throw the changes away) and raises it as a
        client opens, before it takes that client's items document under documentMutex,
        which is where the flag is read. A cold server filling a large show with nobody
        connected then builds one document instead of two. */
    std::atomic<bool> itemChangesWanted { true };

    std::mutex projectNameMutex;
    std::string rawProjectName;
    std::atomic<bool> projectNameChanged { false };

    /** Where the thumbnail writer of the audio clips stores its entries. */
    ThumbnailsDocument thumbnailsTarget() noexcept { return { documentMutex, thumbnailsDocument, thumbnailsChanged }; }

    /** The number of queued changes not yet drained (ring and overflow); message thread. */
    int pendingChangeCount() const noexcept;

    /** The documents' lock for a reader that must have it (a new client's opening).
        "sessionThread" applies a large batch of edits (a cold server filling a large
        show) in slices of `editsPerSlice`, letting the lock go between them, and lets the
        readers waiting here at a slice's end in before its next slice. */
    std::unique_lock<std::mutex> lockDocumentsForReading();

    static constexpr std::size_t editsPerSlice = 2048;

    /** Whether the keeper follows the whole project (hosting on). */
    bool isFollowingProject() const noexcept { return listeningToProject; }

    /** Runs the 10 ms drain once, as its timer does (message thread); for tests and
        for a caller that wants the ring emptied now. */
    void drainNow() { timerCallback(); }

    /** What following the project cost so far, for the benchmarks: the drains that
        made edits (message thread) and the edits applied to the documents
        ("sessionThread"), the ms they took in all, and when the last ended
        (juce::Time::getMillisecondCounterHiRes()). Any thread. */
    struct WorkTimes
    {
        std::uint64_t drains = 0, edits = 0;
        double drainMs = 0.0, lastDrainAtMs = 0.0, applyMs = 0.0, lastAppliedAtMs = 0.0;
        /** The fills from the tree: the items read, the ms the passes over the tree took
            (message thread) and the ms the documents took to build ("sessionThread"),
            and when the last was put in place. */
        std::uint64_t filledItems = 0;
        double fillReadMs = 0.0, fillBuildMs = 0.0, lastFilledAtMs = 0.0;
    };
    WorkTimes workTimes() const noexcept;

private:
    /** A shown item's values as a fill read them from the tree: the plain members as
        stored (turned into texts on "sessionThread"), the lane, set and camera source
        as their texts. Values only: nothing here refers to the tree. */
    struct FilledItem
    {
        std::string key;                 // the items document's 32-byte key
        juce::var plain[6];              // name, color, startSeconds, durationSeconds, fadeInS, fadeOutS
        juce::String lane, set, meTrack; // guid_parent, set and (camera items) me_track
        bool camera = false;
    };
    using ItemsFill = std::vector<FilledItem>;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueChanged (juce::Value&) override;
    void timerCallback() override;
    void run() override;

    void childAdded (juce::ValueTree parent, juce::ValueTree child);
    void childRemoved (juce::ValueTree parent, juce::ValueTree child);
    void eraseFileEntry (const std::string& trackGuid, const std::string& fileGuid);
    void addTrackToDocuments (juce::ValueTree node);
    void forEachItem (const juce::ValueTree& track, const std::function<void (juce::ValueTree&)>& fn);
    void queueChange (const juce::ValueTree& node, std::uint8_t field);
    void makeItemEdits (const QueuedChange& change);
    void appendEdit (const juce::ValueTree& node, const std::string& guid, std::uint8_t field);
    juce::String fieldText (const juce::ValueTree& node, std::uint8_t field) const;
    void applyEdits (const ItemEdit* first, const ItemEdit* last);
    void applyEditsInSlices (const std::vector<ItemEdit>& edits);
    void applyFill (const ItemsFill& fill);
    FilledItem filledItemOf (const juce::ValueTree& item) const;
    bool isShown (const juce::ValueTree& itemOrTrack) const;
    void storeSetEntry (const juce::ValueTree& set);
    void storePresetEntry (const juce::ValueTree& preset);
    void updatePresetMember (const juce::ValueTree& preset, const juce::Identifier& property);
    void storeFileEntry (const juce::ValueTree& file);
    void rebuild();

    SessionClientList* clients;
    juce::Value synchronizerEnabledValue;
    bool listeningToProject = false;
    std::atomic<bool> runFinished { false };
    std::atomic<std::uint64_t> drainsTimed { 0 }, editsApplied { 0 };
    std::atomic<double> drainMsTotal { 0.0 }, lastDrainAtMs { 0.0 }, applyMsTotal { 0.0 }, lastAppliedAtMs { 0.0 };
    std::atomic<std::uint64_t> itemsFilled { 0 };
    std::atomic<double> fillReadMsTotal { 0.0 }, fillBuildMsTotal { 0.0 }, lastFilledAtMs { 0.0 };
    // Readers that asked for the documents' lock, and those of them that have had it.
    std::atomic<std::uint64_t> documentReadersArrived { 0 }, documentReadersServed { 0 };

    juce::AbstractFifo ringIndex { ringSize };
    std::vector<QueuedChange> changeRing, drainBatch, overflowChanges;

    std::mutex editMutex;   // try-locked by the drain and "sessionThread"; a fill's hand-over waits for it
    std::vector<ItemEdit> editBuffers[2];
    std::vector<ItemEdit>* writeEdits = &editBuffers[0];
    std::vector<ItemEdit>* readEdits = &editBuffers[1];
    // A fill waiting for "sessionThread" (editMutex held): it is put in place before the
    // edits drained after its pass, which come after it.
    std::unique_ptr<ItemsFill> pendingFill;
    // Where a pass over the tree collects the shown items (message thread, during rebuild()).
    ItemsFill* collectingFill = nullptr;

    juce::ValueTree projectRoot, regularTrackList, specialTrackList, videoSwitcherSettingsTree, presetList;

    JUCE_DECLARE_NON_COPYABLE (InterSynchronizerClass)
};
