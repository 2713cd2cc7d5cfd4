/*
 * Collects switcher reports under a lock, newer values replacing older ones, until deliver() takes
 * them all in one swap and passes them on. The transition watches stay behind, so a transition
 * that spans several deliveries is still followed.
 */
#include "switchers/SwitcherReportMailbox.h"

#include <utility>

namespace
{
bool isReportIndex (int index) { return index >= 0 && index < SwitcherReportMailbox::numIndices; }
} // namespace

bool SwitcherReportMailbox::markPending()
{
    // The old value tells whether the box was empty; deliver() swaps in a fresh one, so the next
    // report asks for a post again.
    return ! std::exchange (pending.any, true);
}

bool SwitcherReportMailbox::program (int bus, int source)
{
    if (! isReportIndex (bus) || source < 0)
        return false;

    std::lock_guard lock (mutex);
    pending.programs[(size_t) bus] = source;

    // Example: positions 0.5 and 0.95, source 5, then position 0 before one delivery hand on
    // start, flag on, source 5, flag off.
    if (bus < numWatchedBuses)
        pending.transitions[(size_t) bus].flagAtProgram = watches[(size_t) bus].flag;

    return markPending();
}

bool SwitcherReportMailbox::aux (int auxIndex, int source)
{
    if (! isReportIndex (auxIndex) || source < 0)
        return false;

    std::lock_guard lock (mutex);
    pending.auxes[(size_t) auxIndex] = source;
    return markPending();
}

bool SwitcherReportMailbox::transitionPosition (int bus, float position)
{
    if (bus < 0 || bus >= numWatchedBuses)
        return false;

    std::lock_guard lock (mutex);
    auto& watch = watches[(size_t) bus];
    auto& edges = pending.transitions[(size_t) bus];
    const float last = std::exchange (watch.last, position);

    // nearEnd and started let each edge through once per transition. Falling back by 0.1 or less,
    // as from 0.5 to 0.45, changes nothing; a larger drop or exactly 0 rearms both.
    if (position > 0.9f && position > last && ! watch.nearEnd)
    {
        watch.nearEnd = true;
        watch.flag = true;
        edges.flag = true;
    }
    else if (position > last && ! watch.started)
    {
        watch.started = true;
        edges.started = true;
    }
    else if (position == 0.0f || position < last - 0.1f)
    {
        watch.started = watch.nearEnd = false;
        watch.flag = false;
        edges.flag = false;
    }
    else
    {
        return false;
    }

    return markPending();
}

bool SwitcherReportMailbox::connection (bool connected)
{
    std::lock_guard lock (mutex);
    pending.connected = connected;
    return markPending();
}

void SwitcherReportMailbox::deliver (Receiver& receiver)
{
    Pending taken;

    {
        // Only the swap is locked, so a receiver may report back into the box without deadlock.
        std::lock_guard lock (mutex);
        std::swap (taken, pending);
    }

    // If the link dropped and returned since the last delivery, only the return is handed on.
    if (taken.connected.has_value())
        receiver.switcherConnectionReported (*taken.connected);

    for (int bus = 0; bus < numIndices; ++bus)
    {
        const int source = taken.programs[(size_t) bus];

        if (bus >= numWatchedBuses)
        {
            if (source >= 0)
                receiver.switcherProgramReported (bus, source);
            continue;
        }

        const auto& edges = taken.transitions[(size_t) bus];

        if (edges.started)
            receiver.switcherTransitionStartReported (bus);

        if (source >= 0)
        {
            receiver.switcherTransitionFlagReported (bus, edges.flagAtProgram);
            receiver.switcherProgramReported (bus, source);
        }

        if (edges.flag.has_value())
            receiver.switcherTransitionFlagReported (bus, *edges.flag);
    }

    for (int auxIndex = 0; auxIndex < numIndices; ++auxIndex)
        if (const int source = taken.auxes[(size_t) auxIndex]; source >= 0)
            receiver.switcherAuxReported (auxIndex, source);
}
