/*
 * Holds the published OSC output slots and the current grandMA pair, which is kept in one 64-bit
 * word so that slot and id are replaced and read together.
 */
#include "preferences/OscOutputTable.h"

OscOutputTable oscOutputTable;

OscOutputTable::OscOutputTable()
    : maOutput (pack ({ -1, 0 }))
{
}

OscOutputTable::~OscOutputTable() = default;

// The slot takes the upper 32 bits, the id the lower: { 2, 7 } becomes 0x0000000200000007. The
// unsigned casts stop a negative id from spreading ones over the slot.
std::uint64_t OscOutputTable::pack (MaOutputRef ref) noexcept
{
    return ((std::uint64_t) (std::uint32_t) ref.slotIndex << 32) | (std::uint32_t) ref.outputId;
}

MaOutputRef OscOutputTable::unpack (std::uint64_t value) noexcept
{
    return { (std::int32_t) (std::uint32_t) (value >> 32), (std::int32_t) (std::uint32_t) value };
}

void OscOutputTable::setMaOutput (MaOutputRef ref) noexcept
{
    maOutput.store (pack (ref));
}

MaOutputRef OscOutputTable::getMaOutput() const noexcept
{
    return unpack (maOutput.load());
}

void OscOutputTable::publish (const Slots& slots)
{
    auto fresh = std::make_shared<Snapshot>();
    fresh->slots = slots;
    fresh->maOutput = getMaOutput();

    handOver.publish (std::move (fresh));
    // Set after the hand-over, so whoever sees the flag finds the new snapshot in place.
    changed.store (true);
    releaseRetired();
}

int OscOutputTable::releaseRetired()
{
    return handOver.releaseRetired() ? 1 : 0;
}

const OscOutputTable::Snapshot* snapshotOscOutputTable() noexcept
{
    return oscOutputTable.snapshot();
}
