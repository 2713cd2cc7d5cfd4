#pragma once

#include "tracks/SnapshotHandOver.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

//==============================================================================
/** One configured OSC output as the event thread needs it. An empty `host` means
    the slot holds no output (or its host name did not resolve). */
struct OscOutputSlot
{
    juce::String host;          // numeric IPv4 text, resolved when the table was published
    std::uint16_t port = 0;
    juce::String prefix;        // put in front of every address sent to this output
    std::uint16_t outputId = 0; // the output's `oscOutputId`; actions name their output by it
    bool blocked = false;       // a blocked output receives nothing
};

/** The output that receives grandMA commands; a `slotIndex` outside 0..255 means none. */
struct MaOutputRef
{
    std::int32_t slotIndex = 0;
    std::int32_t outputId = 0;

    bool operator== (const MaOutputRef& other) const noexcept
    {
        return slotIndex == other.slotIndex && outputId == other.outputId;
    }
};

//==============================================================================
/**
    The configured OSC outputs handed from the message thread to one sending
    thread (the event thread). Slot i holds the output whose `oscOutputIndex`
    is i.

    Each publication is one immutable table: the 256 slots together with the
    grandMA pair that was set when it was published. The sender reads the
    newest table in place through snapshot(): it swaps `changed` (one atomic
    exchange when nothing was published) and only after a publication takes
    the new table through the snapshot hand-over (marks it in use, re-reads,
    retries). It keeps that mark until the next publication it takes, so a
    table is freed on the message thread only once the sender has moved on.
    The sender never locks, allocates, frees or touches a text's reference
    count.

    `changed` has one consumer: a second, independent reader would miss
    publications.
*/
class OscOutputTable
{
public:
    static constexpr int numSlots = 256;
    using Slots = std::array<OscOutputSlot, numSlots>;

    /** One publication. */
    struct Snapshot
    {
        Slots slots;
        MaOutputRef maOutput { -1, 0 };
    };

    OscOutputTable();
    ~OscOutputTable();

    //==============================================================================
    // Message thread

    /** Publishes `slots` with the grandMA pair last set, as one table the sender
        reads next; frees replaced tables the sender has left. */
    void publish (const Slots& slots);

    /** Stores the grandMA pair; it reaches the sender with the next publication. */
    void setMaOutput (MaOutputRef ref) noexcept;
    MaOutputRef getMaOutput() const noexcept;

    /** The newest publication; null before the first. */
    const Snapshot* getPublished() const noexcept { return handOver.getPublished().get(); }

    /** Frees replaced tables the sender has left (publish() does this too).
        Returns how many are still kept (0 or 1). */
    int releaseRetired();

    //==============================================================================
    // The one sending thread

    /** The table to send by: after a publication the newest one, otherwise the one
        taken before; null when nothing was ever published. The pointer stays
        valid on this thread until the next call. Never waits, allocates or frees. */
    const Snapshot* snapshot() noexcept
    {
        bool tookPublication = false;
        return snapshot (tookPublication);
    }

    /** As snapshot(); `tookPublication` tells whether a new publication was taken. */
    const Snapshot* snapshot (bool& tookPublication) noexcept
    {
        tookPublication = changed.exchange (false);

        if (tookPublication)
            held = handOver.take (0);

        return held;
    }

    /** Leaves the table the sender held (when the sending thread ends). */
    void dropReader() noexcept
    {
        handOver.drop (0);
        held = nullptr;
        changed.store (true); // the next reader takes the newest table afresh
    }

private:
    SnapshotHandOver<Snapshot, 1> handOver;
    const Snapshot* held = nullptr;         // the sender's
    std::atomic<bool> changed { false };
    std::atomic<std::uint64_t> maOutput;    // message thread: the pair for the next publication

    static std::uint64_t pack (MaOutputRef) noexcept;
    static MaOutputRef unpack (std::uint64_t) noexcept;

    JUCE_DECLARE_NON_COPYABLE (OscOutputTable)
};

/** The one table of the process; empty until the first publication. */
extern OscOutputTable oscOutputTable;

/** The process-wide table's snapshot() (event thread). */
const OscOutputTable::Snapshot* snapshotOscOutputTable() noexcept;
