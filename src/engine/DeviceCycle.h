#pragma once

#include <cstdint>

//==============================================================================
/**
    What a device with a frame clock of its own (a JACK server) tells the audio
    callback about the cycle it runs: when the cycle's first frame passed, on the
    monotonic clock of juce::Time::getMillisecondCounterHiRes, and how many frames
    the server's clock moved on past the end of the previous cycle this client ran
    (the cycles it lost: the server ran them without this client, or skipped them).

    The engine follows this clock: a block's positions are placed from the cycle's
    own time, not from the moment the callback happened to run, and frames lost move
    the position on by as much, so that a lost cycle costs its audio and nothing
    later moves. A device without such a clock sets none, and the engine counts its
    blocks.

    The device sets the cycle for the calling thread around its callback
    (ScopedDeviceCycle); the callback reads it with currentDeviceCycle(). Plain
    thread-local data: nothing waits, locks or allocates.
*/
struct DeviceCycle
{
    /** The cycle's first frame on the monotonic clock, milliseconds. */
    double firstFrameMs = 0.0;
    /** Frames of the server's clock between the end of the previous cycle this client
        ran and the start of this one; 0 when none was lost (or for the first cycle).
        Negative when an earlier cycle's callback ran as the server began the next
        cycle, read that cycle's frame and so counted frames lost that the server then
        ran after all (this cycle starts where that one seemed to): those frames, at
        most the ones counted lost and not taken back before, were not lost. */
    std::int32_t framesLost = 0;
};

namespace device_cycle_detail
{
inline thread_local const DeviceCycle* current = nullptr;
}

/** The cycle the device runs on the calling thread; null outside a device's callback
    and for a device without a frame clock. */
inline const DeviceCycle* currentDeviceCycle() noexcept { return device_cycle_detail::current; }

/** Makes `cycle` the calling thread's current cycle for the scope (the device's process
    callback, around the call of the audio callback). */
class ScopedDeviceCycle
{
public:
    explicit ScopedDeviceCycle (const DeviceCycle& cycle) noexcept : previous (device_cycle_detail::current)
    {
        device_cycle_detail::current = &cycle;
    }

    ~ScopedDeviceCycle() { device_cycle_detail::current = previous; }

    ScopedDeviceCycle (const ScopedDeviceCycle&) = delete;
    ScopedDeviceCycle& operator= (const ScopedDeviceCycle&) = delete;

private:
    const DeviceCycle* const previous;
};
