#include "engine/DigitalCollectorThread.h"

#include "engine/MidiOutputSet.h"
#include "tracks/TimelineTrack.h"

DigitalCollectorThread::DigitalCollectorThread (TrackListPublication<TimelineTrack>& t, MidiOutputSet& outputs)
    : juce::Thread ("digital_collector"), tracks (t), midiOutputs (outputs)
{
    startThread();
}

DigitalCollectorThread::~DigitalCollectorThread()
{
    signalThreadShouldExit();
    notify();
    stopThread (-1); // the loop checks its exit flag between passes: this only joins
}

void DigitalCollectorThread::run()
{
    while (! threadShouldExit())
    {
        pass();
        wait (passIntervalMs);
    }

    midiOutputs.releaseForSending();
}

void DigitalCollectorThread::pass() noexcept
{
    passCount.fetch_add (1);

    if (midiOutputs.tryAcquireForSending())
        passesWithMidiLock.fetch_add (1);

    TrackListPublication<TimelineTrack>::ScopedRead list (tracks, TrackListReader::event);
    // The lanes' triggers and the timecode senders fire here, between the last
    // seek and `target.targetPosition`, once they exist.
}
