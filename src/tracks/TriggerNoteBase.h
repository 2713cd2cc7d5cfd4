#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "tracks/ContentBase.h"
#include "tracks/SnapshotHandOver.h"
#include "tracks/TriggerInfo.h"

#include <atomic>

//==============================================================================
/** What an item model needs of the hover view that shows it (the view registers
    itself in the model's `view` and clears it when it goes). */
class ContentItemView
{
public:
    virtual ~ContentItemView() = default;

    /** Follows the item's live start and length. */
    virtual void updateBounds() = 0;

    /** The item is being destroyed: the view must go (and not touch the item again). */
    virtual void itemDeleted() = 0;

    /** What a drag started now would change (the lane draws the named fade handle
        opaque): 4 the fade-in handle, 5 the fade-out handle, anything else none. */
    virtual int getDragKind() const { return 0; }
};

//==============================================================================
/**
    The model of one note, trigger item or video-switcher shot (the kind is the
    lane's `trackType`: 1, 7 or 10). Not a component: the lane paints it.

    Besides what ContentBase caches it keeps what the event thread reads without
    locks: the four firing times as float atomics, the compiled actions of a note
    (TriggerInfo) and a note's name. Property changes only set dirty flags; one
    asynchronous update recomputes the times, writes the derived seconds back to
    the node (notes and shots) and recompiles a note's actions.

    Hand-over to the event thread: the actions and the name are immutable
    snapshots published through SnapshotHandOver (reader 0: the event thread). The
    event thread marks what it reads and drops the mark when done with the item;
    a replaced record or name is kept while marked and freed on the message thread
    only, by a later update.
*/
class TriggerNoteBase : public juce::AsyncUpdater,
                        public ContentBase
{
public:
    /** Writes the defaults a node lacks (shot source and name, `guid`, `color`,
        `noteStatus`) without undo, then replays every property of the node. */
    TriggerNoteBase (juce::ValueTree item, TimelineTrack* track);
    ~TriggerNoteBase() override;

    //==============================================================================
    void handleAsyncUpdate() override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    /** A node added or removed strictly below the item (an action, an argument row)
        recompiles the actions. */
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    double getStartSeconds() const override;
    double getDurationSeconds() const override;
    double getEndSeconds() const override;
    /** Drag: moves the live start only and asks the lane to repaint. */
    void moveToTick (int deltaTicks) override;
    void recomputeSeconds() override;

    /** Draws the item into its lane's graphics: a box `width` wide at `x` over the
        lane's `height`, or a flag on a stem for one-tick items (which records
        `labelX` and `labelWidth` unless `highlighted`). Defined with the lane's
        painting (ItemLanePainting.cpp). */
    void drawLabel (juce::Graphics& g, int x, int width, int height, bool highlighted);

    /** A recording's growing length: the live `durationTicks` and the end and
        fade-out moments the event thread reads, the tree left as it is (its
        `durationTick` is written once, when the recording ends). */
    void setLiveDuration (int ticks);

    //==============================================================================
    // Event thread. Each take marks a snapshot; pair it with its drop once the item
    // has been processed (also on early exits).

    /** A note's published actions, or null (other kinds, or none compiled yet). */
    const TriggerInfo* takeTriggerInfo() noexcept { return triggerInfo.take (0); }
    void dropTriggerInfo() noexcept { triggerInfo.drop (0); }

    /** Takes the newest name handed over (a note's only; empty for other kinds) and
        makes it `liveName` until dropLiveName(). Of two names given before the
        event thread's next pass it sees only the last. */
    const juce::String& takePendingName() noexcept;
    void dropLiveName() noexcept;

    /** The name taken by takePendingName(); read only between take and drop. */
    const juce::String& getLiveName() const noexcept { return *liveName; }

    /** The moments an item fires at, in seconds on its set's time line. */
    struct FiringTimes
    {
        double start = 0.0, end = 0.0, fadeInEnd = 0.0, fadeOutStart = 0.0;
    };

    /** The four firing times shifted by the lane's trigger offset in milliseconds
        (held within -1000..1000), as doubles. */
    FiringTimes getFiringTimes (int triggerOffsetMs) const noexcept;

    //==============================================================================
    // Message thread

    /** Whether a replaced record or name still waits to be freed. */
    bool hasRetiredSnapshots() const noexcept { return triggerInfo.hasRetiredSnapshots() || itemName.hasRetiredSnapshots(); }

    /** The record published last (message thread; null before the first). */
    const std::shared_ptr<const TriggerInfo>& getPublishedTriggerInfo() const noexcept { return triggerInfo.getPublished(); }

    //==============================================================================
    ContentItemView* view = nullptr;

    /** Label geometry of one-tick items, written by the lane's painter. */
    juce::int32 labelX = 0, labelWidth = 0;

    /** Firing times in seconds on the set's own time line. */
    std::atomic<float> fadeInLengthS { 0.0f };
    std::atomic<float> fadeOutLengthS { 0.0f };
    std::atomic<float> startS { 0.0f };
    std::atomic<float> endS { 0.0f };
    std::atomic<float> fadeInEndS { 0.0f };
    std::atomic<float> fadeOutStartS { 0.0f };

    bool timesDirty = false;
    bool actionsDirty = false;
    /** A shot's `videoSwitcherSourceIndex`, cut to 8 bits (-1 reads 255). */
    juce::uint8 sourceIndex = 0;
    bool constructing = true;

    static_assert (std::atomic<float>::is_always_lock_free, "the event thread reads the times without waiting");

private:
    void releaseRetired();
    void computeFiringTimes();
    void compileActions();
    void publishName (const juce::String& name);
    juce::String defaultShotName() const;
    bool isBelowItem (const juce::ValueTree& node) const;

    SnapshotHandOver<TriggerInfo, 1> triggerInfo;
    SnapshotHandOver<juce::String, 1> itemName;

    /** Event thread: the name marked by takePendingName(). */
    const juce::String* liveName;

    JUCE_DECLARE_NON_COPYABLE (TriggerNoteBase)
};
