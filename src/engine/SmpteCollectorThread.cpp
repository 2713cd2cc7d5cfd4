#include "engine/SmpteCollectorThread.h"

#include "tracks/TimelineTrack.h"

SmpteCollectorThread::SmpteCollectorThread (TrackListPublication<TimelineTrack>& t, const std::atomic<bool>& jump)
    : juce::Thread ("smpte"), tracks (t), jumpFlag (jump)
{
    startThread();
}

SmpteCollectorThread::~SmpteCollectorThread()
{
    signalThreadShouldExit();
    notify();
    stopThread (-1); // the loop checks its exit flag between passes: this only joins
}

void SmpteCollectorThread::run()
{
    while (! threadShouldExit())
    {
        pass();
        wait (passIntervalMs);
    }
}

void SmpteCollectorThread::pass() noexcept
{
    passCount.fetch_add (1);

    if (jumpFlag.load())
        return;

    TrackListPublication<TimelineTrack>::ScopedRead list (tracks, TrackListReader::ltc);
    // The timecode lanes generate their LTC here once they exist.
}
