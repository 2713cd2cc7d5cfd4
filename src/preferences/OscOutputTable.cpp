#include "preferences/OscOutputTable.h"

#include <algorithm>

OscOutputTable oscOutputTable;

OscOutputTable::OscOutputTable()
    : maOutput (pack ({ -1, 0 }))
{
}

OscOutputTable::~OscOutputTable() = default;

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
    // Texts get buffers of their own: a buffer the sender shares is then shared
    // only with this table, whose release the sender's marks order.
    auto own = [] (const juce::String& text) { return juce::String (text.getCharPointer()); };
    auto staged = std::make_shared<Slots> (slots);

    for (auto& slot : *staged)
    {
        slot.host = own (slot.host);
        slot.prefix = own (slot.prefix);
    }

    std::shared_ptr<const Slots> fresh = std::move (staged);
    current.store (fresh.get());

    if (published != nullptr)
        retired.push_back (std::move (published));

    published = std::move (fresh);
    changed.store (true);
    releaseRetired();
}

int OscOutputTable::releaseRetired()
{
    // `taking` is read before `held`: the sender sets `held` before it clears
    // `taking`, so a table it still copies from or holds texts of is always seen.
    const auto* inTake = taking.load();
    const auto* inHold = held.load();

    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [&] (const std::shared_ptr<const Slots>& s)
                                   { return s.get() != inTake && s.get() != inHold; }),
                   retired.end());

    return (int) retired.size();
}

bool OscOutputTable::snapshot (Slots& copy, MaOutputRef& maCopy) noexcept
{
    if (! changed.exchange (false))
        return false;

    maCopy = unpack (maOutput.load());

    auto* p = current.load();

    for (;;)
    {
        taking.store (p);
        auto* again = current.load();

        if (again == p)
            break;

        p = again;
    }

    if (p != nullptr)
    {
        // Texts are shared, reference-counted copies; the texts overwritten here
        // belong to the table `held` still marks, so none is freed on this thread.
        copy = *p;
        held.store (p);
    }

    taking.store (nullptr);
    return true;
}

void snapshotOscOutputTable (OscOutputTable::Slots& copy, MaOutputRef& maCopy) noexcept
{
    oscOutputTable.snapshot (copy, maCopy);
}
