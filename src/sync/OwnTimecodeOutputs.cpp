/*
 * Remembers what the program sends as timecode, to compare with what comes in. Ports sit in atomic
 * slots, claimed and freed by compare-and-swap. A sent frame and its sending time share one atomic
 * word, so a reader never pairs values of two frames. The MIDI output map has no lock and relies
 * on staying on one thread.
 */
#include "sync/OwnTimecodeOutputs.h"

#include <cstdlib>

OwnTimecodeOutputs ownTimecodeOutputs;

bool OwnTimecodeOutputs::addSendPort (int port) noexcept
{
    if (port <= 0)
        return false;

    for (auto& slot : sendPorts)
    {
        // Reset for each slot, because a failed exchange overwrites it with the port found there.
        int free = 0;

        if (slot.compare_exchange_strong (free, port))
            return true;
    }

    return false;
}

void OwnTimecodeOutputs::removeSendPort (int port) noexcept
{
    for (auto& slot : sendPorts)
    {
        int taken = port;

        // Frees one slot per call: a port added twice still counts as a send port until it is
        // removed twice.
        if (port > 0 && slot.compare_exchange_strong (taken, 0))
            return;
    }
}

bool OwnTimecodeOutputs::isSendPort (int port) const noexcept
{
    if (port <= 0)
        return false;

    for (const auto& slot : sendPorts)
        if (slot.load (std::memory_order_relaxed) == port)
            return true;

    return false;
}

void OwnTimecodeOutputs::store (std::atomic<std::uint64_t>& stamp, std::uint32_t timecodeMs, std::uint32_t nowMs) noexcept
{
    // The sending moment is kept + 1, so that a stamp is never the empty word 0.
    stamp.store ((static_cast<std::uint64_t> (timecodeMs) << 32) | static_cast<std::uint32_t> (nowMs + 1u),
                 std::memory_order_relaxed);
}

OwnTimecodeOutputs::Stamp OwnTimecodeOutputs::load (const std::atomic<std::uint64_t>& stamp) noexcept
{
    const auto word = stamp.load (std::memory_order_relaxed);

    if (word == 0)
        return {};

    return { static_cast<std::uint32_t> (word >> 32), static_cast<std::uint32_t> (word) - 1u, true };
}

bool OwnTimecodeOutputs::movesWith (Stamp own, std::uint32_t timecodeMs, std::uint32_t arrivalMs, int toleranceMs, int maxAgeMs) noexcept
{
    if (! own.valid)
        return false;

    // Wrap-safe: both differences are small where the two run together.
    const auto sinceSent = static_cast<std::int32_t> (arrivalMs - own.sentMs);
    const auto timecodeAdvance = static_cast<std::int32_t> (timecodeMs - own.timecodeMs);

    if (std::abs (static_cast<std::int64_t> (sinceSent)) > maxAgeMs)
        return false;

    // With a stamp of timecode 10000 sent at 5000, a frame of 10080 arriving at 5083 is 80 against
    // 83, so 3 ms off.
    return std::abs (static_cast<std::int64_t> (timecodeAdvance) - sinceSent) <= toleranceMs;
}

void OwnTimecodeOutputs::setMtcOutput (const void* lane, const juce::String& outputName)
{
    if (outputName.isEmpty())
        mtcOutputs.erase (lane);
    else
        mtcOutputs[lane] = outputName;
}

bool OwnTimecodeOutputs::sendsMtcOn (const juce::String& name) const
{
    if (name.isEmpty())
        return false;

    for (const auto& [lane, output] : mtcOutputs)
        if (output == name)
            return true;

    return false;
}
