#pragma once

#include "sync/SetListReader.h"
#include "timeline/MasterSet.h"
#include "tracks/SequenceLock.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

//==============================================================================
/**
    The project's set list and the row of sets: 256 set slots, one per set index,
    over the `masterSets` node, the sets in use ordered by their timecode start,
    and their blocks on a 24-hour line (a click on a block makes that set the
    viewed one).

    The message thread keeps the slots and `orderedSets` in step with the tree. The
    real-time threads index the slots directly and read the order through a
    sequence lock; they never see `orderedSets` itself.
*/
class MasterSets : public juce::Component,
                   public SetListReader,
                   private juce::ValueTree::Listener,
                   public juce::AsyncUpdater
{
public:
    static constexpr int numSets = SetListReader::numSets;

    /** Takes up the `masterSet` children the node already has. */
    explicit MasterSets (juce::ValueTree masterSetsNode);
    ~MasterSets() override;

    /** The slot of a set index, 0..255. */
    MasterSet& operator[] (int index) noexcept { return *slots[static_cast<size_t> (index)]; }
    const MasterSet& operator[] (int index) const noexcept { return *slots[static_cast<size_t> (index)]; }

    /** The sets in use in the order readers see them. */
    struct SetOrder
    {
        std::int32_t count = 0;
        std::uint8_t setIndices[numSets] {};
    };

    /** A set and a position in it. */
    struct SetAtMasterTime
    {
        int setIndex = 0;
        double position = 0.0;
    };

    /** The set the master time `masterSeconds` falls in, and where in it: among the sets
        ordered by timecode start, the last one that started at or before the time while
        the time lies within its end position; past that end, the next set once its
        pre-roll (start position) reaches the time. Where sets overlap, the one with the
        earliest start that still runs at the time. Before the first set: the first set.
        No sets: set 0 at 0. Any thread, never waits; false (result untouched) when the
        order or a set's record it needed was being rewritten throughout. */
    bool findSetAtMasterTime (double masterSeconds, SetAtMasterTime& result) const noexcept;

    /** Any thread; false when the order was being rewritten throughout. */
    bool readOrder (SetOrder& out) const noexcept { return publishedOrder.tryLoad (out); }

    /** The first set in slot order whose name equals `name` ignoring letter case (or,
        with `matchCase`, exactly); -1 when none. Any thread (allocates). */
    int findSetIndexByName (const juce::String& name, bool matchCase = false) const override;

    juce::uint32 setColour (int setIndex) const noexcept override { return (*this)[setIndex].colour.load(); }

    /** Set `setIndex` is in use and shares some of its time on the timecode (from its
        timecode start for as long as it runs) with another set in use, or starts at
        the same second as one. Message thread (the sets' timing is read as it stands). */
    bool overlapsAnotherSet (int setIndex) const noexcept;

    /** The start of set `setIndex` in seconds on its own time axis; 0 for a slot not in
        use or out of range. Any thread. */
    double setStartSeconds (int setIndex) const noexcept;

    /** The set after / before `setIndex` in timecode order; -1 with fewer than two sets,
        at the end of the order or for a set not in it. Message thread. */
    int nextSetIndex (int setIndex) const noexcept;
    int previousSetIndex (int setIndex) const noexcept;

    /** What a click on a set's block does, with that set's index. Unset, the click
        writes `selectedSetIndex` of the node (without undo). */
    std::function<void (int setIndex)> onSetClicked;

    //==============================================================================
    /** The slots in use, ordered by timecode start once the pending update has run.
        Message thread only. */
    std::vector<MasterSet*> orderedSets;

    /** Sorts `orderedSets` when a set was added or moved, publishes the order and
        lays the row out again. */
    void handleAsyncUpdate() override;

    void paint (juce::Graphics&) override;
    /** Blocks by timecode start over 24 hours (86400 s = the row's width), each up to
        the next set's start, the last one past the right edge; the viewed set's block
        taller. */
    void resized() override;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;

    /** The slot of a `masterSet` child of this list's node; null for another parent or
        type, or an index outside 0..255. */
    MasterSet* slotForSetNode (const juce::ValueTree& parent, const juce::ValueTree& child);
    void publishOrder() noexcept;
    void setClicked (int setIndex);

    juce::ValueTree node;
    std::array<std::unique_ptr<MasterSet>, numSets> slots;
    bool needsSort = false;
    SequenceLock<SetOrder> publishedOrder;

    JUCE_DECLARE_NON_COPYABLE (MasterSets)
};
