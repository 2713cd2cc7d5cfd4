#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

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

    The message thread publishes a full table as an immutable snapshot; the
    sender copies it into an array of its own with snapshot(), but only when
    something was published since its previous copy (one atomic exchange
    otherwise). No lock: the sender marks the snapshot it is copying (`taking`)
    and, once the copy is done, the one its array came from (`held`). A
    replaced snapshot is freed on the message thread only when neither mark
    names it, so the sender's array never holds the last reference to a text
    and overwriting it never frees memory on the sending thread.

    `changed` has one consumer: a second, independent copy would miss
    publications. The grandMA pair is written and read as one 64-bit value.
*/
class OscOutputTable
{
public:
    static constexpr int numSlots = 256;
    using Slots = std::array<OscOutputSlot, numSlots>;

    OscOutputTable();
    ~OscOutputTable();

    //==============================================================================
    // Message thread

    /** Makes `slots` the table the sender copies next; frees replaced tables the
        sender has left. */
    void publish (const Slots& slots);

    /** Stores the grandMA pair; it reaches the sender with the next publication. */
    void setMaOutput (MaOutputRef ref) noexcept;
    MaOutputRef getMaOutput() const noexcept;

    /** Frees replaced tables the sender has left (publish() does this too).
        Returns how many are still kept. */
    int releaseRetired();

    //==============================================================================
    // The one sending thread

    /** When something was published since the previous call: overwrites `copy`
        and `maCopy` and returns true; otherwise leaves both as they are.
        Never waits, allocates or frees. */
    bool snapshot (Slots& copy, MaOutputRef& maCopy) noexcept;

private:
    static std::uint64_t pack (MaOutputRef) noexcept;
    static MaOutputRef unpack (std::uint64_t) noexcept;

    std::shared_ptr<const Slots> published;              // message thread
    std::vector<std::shared_ptr<const Slots>> retired;   // message thread
    std::atomic<const Slots*> current { nullptr };
    std::atomic<const Slots*> taking { nullptr };        // written by the sender
    std::atomic<const Slots*> held { nullptr };          // written by the sender
    std::atomic<bool> changed { false };
    std::atomic<std::uint64_t> maOutput;

    JUCE_DECLARE_NON_COPYABLE (OscOutputTable)
};

/** The one table of the process; empty until the first publication. */
extern OscOutputTable oscOutputTable;

/** The process-wide table's snapshot() (event thread). */
void snapshotOscOutputTable (OscOutputTable::Slots& copy, MaOutputRef& maCopy) noexcept;
