#include "process/OutputHold.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace OutputHold
{
namespace
{
std::array<std::atomic<bool>, numKinds> heldKinds {};

static_assert (std::atomic<bool>::is_always_lock_free);
static_assert (std::atomic<std::uint64_t>::is_always_lock_free);

constexpr std::uint64_t noMark = ~std::uint64_t { 0 };
constexpr std::uint64_t microsMask = (std::uint64_t { 1 } << 56) - 1;

std::atomic<std::uint64_t> sentUpTo { noMark };
std::atomic<std::uint64_t> sendingPasses { 0 };
std::atomic<std::uint32_t> sends { 0 };
std::atomic<int> runningEventThreads { 0 };

// The takeover record: one writer (the message thread), read whole between two
// reads of its version (odd while it is being written).
std::atomic<std::uint64_t> takeoverVersion { 0 };
std::atomic<std::uint32_t> takeoverKinds { 0 };
std::atomic<std::uint64_t> takeoverMark { noMark };
std::atomic<std::uint64_t> takenVersion { 0 };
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

std::uint64_t SetPosition::pack() const noexcept
{
    const auto micros = std::isfinite (seconds) && seconds > 0.0 ? static_cast<std::uint64_t> (std::llround (seconds * 1.0e6)) : 0u;
    return (static_cast<std::uint64_t> (set & 0xff) << 56) | std::min (micros, microsMask);
}

SetPosition SetPosition::unpack (std::uint64_t packed) noexcept
{
    return { static_cast<int> (packed >> 56), static_cast<double> (packed & microsMask) * 1.0e-6 };
}

void noteSentUpTo (int set, double seconds, bool sentSomething) noexcept
{
    sentUpTo.store (SetPosition { set, seconds }.pack(), std::memory_order_relaxed);

    if (sentSomething)
    {
        sendingPasses.fetch_add (1, std::memory_order_release);
        sends.fetch_add (1, std::memory_order_release);
        // A wake never blocks: the kernel only looks for waiters.
        ::syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&sends), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
}

const std::atomic<std::uint32_t>& sendsWord() noexcept
{
    return sends;
}

SentMark readSentMark() noexcept
{
    SentMark mark;
    mark.sendingPasses = sendingPasses.load (std::memory_order_acquire);
    const auto packed = sentUpTo.load (std::memory_order_relaxed);
    mark.valid = packed != noMark;

    if (mark.valid)
        mark.upTo = SetPosition::unpack (packed);

    return mark;
}

void takeOverFrom (std::uint32_t kindMask, std::optional<SetPosition> mark) noexcept
{
    if (runningEventThreads.load() == 0)
    {
        release ({ kindMask, false, {} });
        return;
    }

    takeoverVersion.fetch_add (1, std::memory_order_acq_rel);   // odd: being written
    takeoverKinds.store (kindMask, std::memory_order_relaxed);
    takeoverMark.store (mark.has_value() ? mark->pack() : noMark, std::memory_order_relaxed);
    takeoverVersion.fetch_add (1, std::memory_order_release);
}

bool takeTakeover (Takeover& takeover) noexcept
{
    const auto version = takeoverVersion.load (std::memory_order_acquire);

    if (version == takenVersion.load (std::memory_order_relaxed) || (version & 1) != 0)
        return false;

    takeover.kindMask = takeoverKinds.load (std::memory_order_relaxed);
    const auto packed = takeoverMark.load (std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);

    if (takeoverVersion.load (std::memory_order_relaxed) != version)
        return false;   // written meanwhile: taken in the next pass

    takeover.hasMark = packed != noMark;
    takeover.mark = takeover.hasMark ? SetPosition::unpack (packed) : SetPosition {};
    // Taken once, also by two event threads: only the one that swaps the version in.
    auto expected = takenVersion.load (std::memory_order_relaxed);
    return expected != version && takenVersion.compare_exchange_strong (expected, version);
}

void cancelTakeover() noexcept
{
    takenVersion.store (takeoverVersion.load (std::memory_order_acquire));
}

void release (const Takeover& takeover) noexcept
{
    for (size_t i = 0; i < numKinds; ++i)
        if ((takeover.kindMask & (1u << i)) != 0)
            setHeld (static_cast<Kind> (i), false);
}

void noteEventThreadRunning (bool running) noexcept
{
    runningEventThreads.fetch_add (running ? 1 : -1);
}

namespace
{
std::atomic<std::uint32_t> fenceKinds { 0 };
std::atomic<int> fenceStillMs { 0 };
std::atomic<std::uint64_t> raisedFenceMicros { 0 };   // 0: not raised
} // namespace

void setFence (std::uint32_t kindMask, int stillMs) noexcept
{
    fenceStillMs.store (stillMs, std::memory_order_relaxed);
    fenceKinds.store (kindMask, std::memory_order_release);
}

void noteStoodStill (double ms) noexcept
{
    const auto kinds = fenceKinds.load (std::memory_order_acquire);

    if (kinds == 0 || ! (ms > fenceStillMs.load (std::memory_order_relaxed)))
        return;

    for (size_t i = 0; i < numKinds; ++i)
        if ((kinds & (1u << i)) != 0)
            setHeld (static_cast<Kind> (i), true);

    raisedFenceMicros.store (std::max<std::uint64_t> (1, static_cast<std::uint64_t> (ms * 1000.0)), std::memory_order_release);
}

bool takeRaisedFence (double& stillMs) noexcept
{
    const auto micros = raisedFenceMicros.exchange (0, std::memory_order_acq_rel);
    stillMs = static_cast<double> (micros) * 0.001;
    return micros != 0;
}
} // namespace OutputHold
