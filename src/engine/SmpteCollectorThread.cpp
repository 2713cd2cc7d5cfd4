#include "engine/SmpteCollectorThread.h"

#include "app/ProcessWideState.h"
#include "engine/MainTimeline.h"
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
    const double sampleRate = deviceSampleRate.load();
    const auto now = juce::Time::getMillisecondCounter();

    // A seek is being applied: the next playing block restarts the items' LTC first.
    if (! jumpFlag.load())
    {
        TrackListPublication<TimelineTrack>::ScopedRead list (tracks, TrackListReader::ltc);

        if (list)
        {
            const auto played = playedSetIndex.load();

            for (const auto& lane : list.get()->tracks)
                if (lane != nullptr && lane->getTrackType() == TrackType::timecode)
                    lane->generateItemLtc (played, sampleRate);
        }
    }

    lastPassMs.store (now);
}
