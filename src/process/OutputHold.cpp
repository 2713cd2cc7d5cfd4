#include "process/OutputHold.h"

#include <array>

namespace OutputHold
{
namespace
{
std::array<std::atomic<bool>, numKinds> heldKinds {};

static_assert (std::atomic<bool>::is_always_lock_free);
} // namespace

bool isHeld (Kind kind) noexcept
{
    const auto index = static_cast<size_t> (kind);
    return index < numKinds && heldKinds[index].load (std::memory_order_relaxed);
}

void setHeld (Kind kind, bool held) noexcept
{
    const auto index = static_cast<size_t> (kind);

    if (index < numKinds)
        heldKinds[index].store (held, std::memory_order_relaxed);
}
} // namespace OutputHold
