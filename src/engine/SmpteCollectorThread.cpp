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
    ltcGenerationWake().wake();
    stopThread (-1); // the loop checks its exit flag between passes: this only joins

    // JUCE's join polls a flag of its own; this makes everything run() did happen
    // before the members are destroyed, also for ThreadSanitizer.
    while (threadStarted && ! runFinished.load (std::memory_order_acquire))
        juce::Thread::yield();
}

void SmpteCollectorThread::run()
{
    // Every passIntervalMs while an item's LTC is taken. While the transport plays
    // and every ring stays full (the play is between items, LTC is off, or there is
    // no timecode lane), until the audio callback takes LTC again: it wakes the
    // thread for a ring read, a restart (a jump, an edit) and an item not primed yet
    // (a lane or item added), never for a block alone. Stopped, the audio takes no
    // LTC from the rings, so the thread sleeps until a block moves the position, a
    // locate or an edit wakes it. Either sleep ends after idleCheckMs at the latest.
    double lastBusyMs = -idleAfterMs;

    while (! threadShouldExit())
    {
        const auto seenHandOver = handOverWake().read();
        const auto seenLtc = ltcGenerationWake().read();
        const auto found = pass();
        const auto now = monotonicMs();
        const bool playing = transportState.load() == 0;

        if (found == Pass::generating)
            lastBusyMs = now;

        if (playing && found != Pass::noTimecode && now - lastBusyMs < idleAfterMs)
            wait (passIntervalMs);
        else if (playing)
            ltcGenerationWake().sleep (seenLtc, now + idleCheckMs);
        else
            handOverWake().sleep (seenHandOver, now + idleCheckMs);
    }

    runFinished.store (true, std::memory_order_release);
}

SmpteCollectorThread::Pass SmpteCollectorThread::pass() noexcept
{
    auto found = Pass::noTimecode;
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
                    if (lane->generateItemLtc (played, sampleRate))
                        found = Pass::generating;
                    else if (found == Pass::noTimecode)
                        found = Pass::ringsFull;
                }
        }
    }

    lastPassMs.store (now);
    return found;
}
