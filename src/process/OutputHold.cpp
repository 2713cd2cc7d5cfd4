/*
 * Holds back kinds of output and lets them go again at a known position, across threads and
 * without locks. Senders record how far they have sent; a takeover request passes from the message
 * thread to the event threads, which take it once and then release the kinds it names. The fence
 * raises the holds by itself after a standstill or a heartbeat gap, and remembers where sending
 * ended. Its raise is collected with takeRaisedFence() before liftFence() turns the held kinds
 * into a new takeover.
 */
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

// These atomics are shared between threads that must not wait for each other, so a hidden lock
// inside one would defeat the design.
static_assert (std::atomic<bool>::is_always_lock_free);
static_assert (std::atomic<std::uint64_t>::is_always_lock_free);

// All bits set means "no position". A real position packs to it just when its set byte is 255 and
// its time is at the 56-bit limit.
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
// The version last taken or cancelled; a takeover is pending while takeoverVersion differs from
// it.
std::atomic<std::uint64_t> takenVersion { 0 };

// The fence (see setFence()).
struct RaisedFenceMicros
{
    std::uint32_t stillMicros = 0;   // 0: not raised
    std::uint32_t gapMicros = 0;
};

std::atomic<std::uint32_t> fenceKinds { 0 };
std::atomic<int> fenceThresholdMs { 0 };
std::atomic<double> lastHeartbeatMs { 0.0 };   // 0: none sent
// Both spans sit in one atomic, so a reader cannot pair the standstill of one raise with the gap
// of another.
std::atomic<RaisedFenceMicros> raisedFence {};
std::atomic<bool> fenceUp { false };           // held by the fence: readSentMark() tells fenceMark
std::atomic<std::uint64_t> fenceMark { noMark };

static_assert (std::atomic<double>::is_always_lock_free);
static_assert (std::atomic<RaisedFenceMicros>::is_always_lock_free);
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
    // Set 2 at 1.5 s packs as 2 in the top byte and 1500000 below it. Negative and non-finite
    // times become 0, and of the set its low 8 bits are kept.
    const auto micros = std::isfinite (seconds) && seconds > 0.0 ? static_cast<std::uint64_t> (std::llround (seconds * 1.0e6)) : 0u;
    return (static_cast<std::uint64_t> (set & 0xff) << 56) | std::min (micros, microsMask);
}

SetPosition SetPosition::unpack (std::uint64_t packed) noexcept
{
    return { static_cast<int> (packed >> 56), static_cast<double> (packed & microsMask) * 1.0e-6 };
}

void noteSentUpTo (int set, double seconds, bool sentSomething) noexcept
{
    // Stored before the counters are raised with release order, so a reader that sees the new
    // count also sees this position or a later one.
    sentUpTo.store (SetPosition { set, seconds }.pack(), std::memory_order_relaxed);

    if (sentSomething)
    {
        sendingPasses.fetch_add (1, std::memory_order_release);
        // A separate 32-bit counter, because a futex works on a 32-bit word. It changes before the
        // wake, so a waiter comparing it with the old value does not go to sleep on a send already
        // made.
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
    // Read before the position, to pair with the release in noteSentUpTo(): the mark may be newer
    // than the count, not older.
    mark.sendingPasses = sendingPasses.load (std::memory_order_acquire);
    // While the fence holds the outputs, its passes send nothing: the sends ended at
    // the fence's mark.
    const auto packed = fenceUp.load (std::memory_order_acquire) ? fenceMark.load (std::memory_order_relaxed)
                                                                  : sentUpTo.load (std::memory_order_relaxed);
    mark.valid = packed != noMark;

    if (mark.valid)
        mark.upTo = SetPosition::unpack (packed);

    return mark;
}

void takeOverFrom (std::uint32_t kindMask, std::optional<SetPosition> mark) noexcept
{
    // With no event thread running nobody would take the request, so the kinds are released at
    // once and the mark is not needed.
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
    // A raised fence the message thread has not seen yet drops what it asked before.
    if (raisedFence.load (std::memory_order_acquire).stillMicros != 0)
        return false;

    const auto version = takeoverVersion.load (std::memory_order_acquire);

    // Nothing new, or a write is under way. After the first request the version is 2 and the taken
    // one 0, so it is pending.
    if (version == takenVersion.load (std::memory_order_relaxed) || (version & 1) != 0)
        return false;

    takeover.kindMask = takeoverKinds.load (std::memory_order_relaxed);
    const auto packed = takeoverMark.load (std::memory_order_relaxed);
    // Keeps the two reads above from moving past the second look at the version, which is what
    // exposes a record changed midway.
    std::atomic_thread_fence (std::memory_order_acquire);

    if (takeoverVersion.load (std::memory_order_relaxed) != version)
        return false;   // written meanwhile: taken in the next pass

    takeover.hasMark = packed != noMark;
    takeover.mark = takeover.hasMark ? SetPosition::unpack (packed) : SetPosition {};
    // Taken once, also by two event threads: only the one that swaps the version in.
    auto expected = takenVersion.load (std::memory_order_relaxed);
    // The thread that loses the swap has filled in its takeover too, so the caller may use it just
    // when this returns true.
    return expected != version && takenVersion.compare_exchange_strong (expected, version);
}

void cancelTakeover() noexcept
{
    // Marks the latest request as taken without acting on it; the kinds it named stay held.
    takenVersion.store (takeoverVersion.load (std::memory_order_acquire));
}

void release (const Takeover& takeover) noexcept
{
    // From here readSentMark() tells the live position again.
    fenceUp.store (false, std::memory_order_release);

    for (size_t i = 0; i < numKinds; ++i)
        if ((takeover.kindMask & (1u << i)) != 0)
            setHeld (static_cast<Kind> (i), false);
}

void noteEventThreadRunning (bool running) noexcept
{
    runningEventThreads.fetch_add (running ? 1 : -1);
}

void setFence (std::uint32_t kindMask, int thresholdMs) noexcept
{
    // Stored before the kinds, whose release store publishes it: a thread that sees the fence
    // armed also sees its threshold.
    fenceThresholdMs.store (thresholdMs, std::memory_order_relaxed);

    if (kindMask == 0)
    {
        // Forgets the old heartbeat, so that a fence set again later does not measure a gap from
        // it.
        lastHeartbeatMs.store (0.0, std::memory_order_relaxed);
        fenceUp.store (false, std::memory_order_relaxed);
    }

    fenceKinds.store (kindMask, std::memory_order_release);
}

void noteHeartbeatSent (double nowMs) noexcept
{
    lastHeartbeatMs.store (nowMs, std::memory_order_relaxed);
}

void noteStoodStill (double stillMs, double nowMs) noexcept
{
    const auto kinds = fenceKinds.load (std::memory_order_acquire);

    if (kinds == 0)
        return;

    const auto thresholdMs = static_cast<double> (fenceThresholdMs.load (std::memory_order_relaxed));
    const auto heartbeatMs = lastHeartbeatMs.load (std::memory_order_relaxed);
    // Before the first heartbeat the gap counts as 0, so it cannot raise the fence by itself.
    const auto gapMs = heartbeatMs > 0.0 ? std::max (0.0, nowMs - heartbeatMs) : 0.0;

    // Either span is enough: with a threshold of 500 ms, a standstill of 100 and a gap of 600
    // raise the fence. Written as negations so that a NaN counts as not reached.
    if (! (stillMs >= thresholdMs) && ! (gapMs >= thresholdMs))
        return;

    for (size_t i = 0; i < numKinds; ++i)
        if ((kinds & (1u << i)) != 0)
            setHeld (static_cast<Kind> (i), true);

    // The mark of the first raise stays while the outputs are held: up to it was sent.
    if (! fenceUp.load (std::memory_order_relaxed))
    {
        // The mark is written before the flag that tells readers to use it.
        fenceMark.store (sentUpTo.load (std::memory_order_relaxed), std::memory_order_relaxed);
        fenceUp.store (true, std::memory_order_release);
    }

    // At least 1, since 0 means "not raised" and the gap alone may have raised the fence. The
    // limit of 4.0e6 ms gives 4.0e9 microseconds, which still fits 32 bits.
    raisedFence.store ({ std::max<std::uint32_t> (1, static_cast<std::uint32_t> (std::clamp (stillMs, 0.0, 4.0e6) * 1000.0)),
                         static_cast<std::uint32_t> (std::clamp (gapMs, 0.0, 4.0e6) * 1000.0) },
                       std::memory_order_release);
}

bool takeRaisedFence (RaisedFence& raised) noexcept
{
    // The exchange reports a raise once. Raises that follow each other before this call leave just
    // the last one's spans.
    const auto taken = raisedFence.exchange ({}, std::memory_order_acq_rel);

    if (taken.stillMicros == 0)
        return false;

    raised.stillMs = static_cast<double> (taken.stillMicros) * 0.001;
    raised.heartbeatGapMs = static_cast<double> (taken.gapMicros) * 0.001;
    // A takeover asked for before the raise was known must not end the new hold.
    cancelTakeover();
    return true;
}

void liftFence() noexcept
{
    // Collects what is held now, by the fence or by setHeld(): kinds 0 and 2 give the mask 5.
    std::uint32_t held = 0;
    for (size_t i = 0; i < numKinds; ++i)
        if (isHeld (static_cast<Kind> (i)))
            held |= 1u << i;

    const auto packed = fenceMark.load (std::memory_order_relaxed);
    // The fence's mark counts just while the fence is up; otherwise the takeover goes out without
    // one.
    const bool hasMark = fenceUp.load (std::memory_order_acquire) && packed != noMark;
    takeOverFrom (held, hasMark ? std::optional<SetPosition> (SetPosition::unpack (packed)) : std::nullopt);
}
} // namespace OutputHold
