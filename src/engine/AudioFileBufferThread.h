#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    The read-ahead thread "audio": the clip players fill their buffers on it, so
    that the audio callback never reads the disk. Started with the main component;
    its destructor asks it to stop and waits for it, never cancelling it.
*/
class AudioFileBufferThread : public juce::TimeSliceThread
{
public:
    AudioFileBufferThread() : juce::TimeSliceThread ("audio") { startThread(); }

    ~AudioFileBufferThread() override
    {
        signalThreadShouldExit();
        notify();

        // Every slice is short: this only waits for the thread to leave its loop.
        while (isThreadRunning())
            juce::Thread::sleep (2);

        stopThread (-1);
    }
};
