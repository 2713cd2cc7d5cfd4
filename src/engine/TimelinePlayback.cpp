#include "engine/TimelinePlayback.h"

#include "engine/WakeWord.h"

#include <limits>

TimelinePlayback::TimelinePlayback (const std::atomic<bool>& jumpFlag, bool runEventThread)
    : juce::Thread ("playback")
{
    smpteThread = std::make_unique<SmpteCollectorThread> (trackListPublication, jumpFlag);
    eventThread = std::make_unique<DigitalCollectorThread> (trackListPublication, midiOutputs, runEventThread);
}

TimelinePlayback::~TimelinePlayback()
{
    stopPublishing();
    stopRealtimeThreads();
}

void TimelinePlayback::startPublishing (TimingSource source)
{
    if (isThreadRunning())
        return;

    timingSource = std::move (source); // before the thread reads it
    startThread();
}

void TimelinePlayback::stopPublishing()
{
    signalThreadShouldExit();
    notify();
    wakeEventThreads(); // "playback" checks its exit flag after every sleep: this only joins
    stopThread (-1);
}

void TimelinePlayback::stopRealtimeThreads()
{
    // The threads stop in their destructors; then the lists they may still hold go.
    eventThread = nullptr;
    smpteThread = nullptr;
    trackListPublication.releaseRetired();
}

void TimelinePlayback::run()
{
    // A publication when the callback hands over a block that moved (every playing
    // block, a stopped one at another position): the wake word is read before the
    // slots, so a block handed over meanwhile ends the sleep at once. The video
    // threads are woken for every newer block but those that play on as announced
    // (they look again when their next picture is due). While the slots cannot be read, the
    // thread looks again after a millisecond. Without a source, it has nothing to publish.
    // The exit flag is looked at after the word is read: a stop that raised it and
    // woke the word between the two would otherwise leave this thread asleep for good.
    for (;;)
    {
        const auto seen = handOverWake().read();

        if (threadShouldExit())
            break;

        auto deadline = std::numeric_limits<double>::infinity();

        if (timingSource)
        {
            const auto published = timingSource (publishedTiming);

            if (published == TimingPublication::newer)
                publishedTimingWake().wake();
            else if (published == TimingPublication::unreadable)
                deadline = monotonicMs() + 1.0;
        }

        handOverWake().sleep (seen, deadline);
    }
}
