#include "engine/SmpteCollectorThread.h"

#include "process/ProcessWideState.h"
#include "engine/PlayedSet.h"
#include "engine/WakeWord.h"
#include "tracks/TimelineTrack.h"

SmpteCollectorThread::SmpteCollectorThread (TrackListPublication<TimelineTrack>& t, const std::atomic<bool>& jump)
    : juce::Thread ("smpte"), tracks (t), jumpFlag (jump)
{
    threadStarted = startThread();
}

SmpteCollectorThread::~SmpteCollectorThread()
{
    signalThreadShouldExit();
    notify();
    wakeEventThreads();
    stopThread (-1); // the loop checks its exit flag between passes: this only joins

    // JUCE's join polls a flag of its own; this makes everything run() did happen
    // before the members are destroyed, also for ThreadSanitizer.
    while (threadStarted && ! runFinished.load (std::memory_order_acquire))
        juce::Thread::yield();
}

void SmpteCollectorThread::run()
{
    // Every passIntervalMs while a timecode lane plays; stopped, the audio takes no
    // LTC from the rings, and without a timecode lane there are none, so the thread
    // sleeps until a block moves the position, a locate or an edit (a lane added
    // publishes the list) wakes it, or idleCheckMs passed.
    while (! threadShouldExit())
    {
        const auto seen = handOverWake().read();
        const bool walkedTimecode = pass();

        if (walkedTimecode && transportState.load() == 0)
            wait (passIntervalMs);
        else
            handOverWake().sleep (seen, monotonicMs() + idleCheckMs);
    }

    runFinished.store (true, std::memory_order_release);
}

bool SmpteCollectorThread::pass() noexcept
{
    bool walkedTimecode = false;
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
                {
                    lane->generateItemLtc (played, sampleRate);
                    walkedTimecode = true;
                }
        }
    }

    lastPassMs.store (now);
    return walkedTimecode;
}
