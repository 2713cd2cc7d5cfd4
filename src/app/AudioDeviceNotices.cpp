/*
 * Turns each device event into one sentence, written to the program's log and shown in whichever
 * window parts exist at that moment. A new stop and the return of blocks also enter the trigger
 * log; a rate change does not. What showStopped puts in the foot line and transport bar stays
 * until showRunningAgain clears it.
 */
#include "app/AudioDeviceNotices.h"

#include "app/NoAudioDeviceLine.h"
#include "app/TransportControl.h"
#include "process/ProcessWideState.h"
#include "sync/TransportComponent.h"
#include "timeline/TriggerLog.h"

// Keeps references to the owning pointers, not to the parts, so both slots must outlive this
// object.
AudioDeviceNotices::AudioDeviceNotices (TransportControl& transportToUse, const std::unique_ptr<NoAudioDeviceLine>& line,
                                        const std::unique_ptr<TransportComponent>& bar) noexcept
    : transport (transportToUse), noDeviceLine (line), transportBar (bar)
{
}

void AudioDeviceNotices::showStopped (const juce::String& reason, bool newlyStopped)
{
    const auto text = "Audio device stopped: " + reason;

    // A clearer reason for a stop already told skips this, so a transport restarted meanwhile
    // keeps running.
    if (newlyStopped)
    {
        // No block moved the position since the last one played: the stop is there.
        if (transportState.load() == 0)
            transport.setTransportState (1, false);

        if (auto* log = globalTriggerLog.load())
            log->logOscMessage (false, true, juce::Time::currentTimeMillis(), text, 0, 0);
    }

    juce::Logger::writeToLog (text);

    if (noDeviceLine != nullptr)
        noDeviceLine->showDeviceStopped (text);
    if (transportBar != nullptr)
        transportBar->setDeviceNote (text, NoAudioDeviceLine::stoppedDeviceColour());
}

void AudioDeviceNotices::showRunningAgain (const juce::String& deviceName)
{
    const auto text = "Audio device running again: " + deviceName;
    juce::Logger::writeToLog (text);

    if (auto* log = globalTriggerLog.load())
        log->logOscMessage (false, true, juce::Time::currentTimeMillis(), text, 0, 0);

    if (noDeviceLine != nullptr)
    {
        noDeviceLine->clearDeviceStopped();
        noDeviceLine->showNote (text);
    }

    // An empty text and colour take back the note showStopped set.
    if (transportBar != nullptr)
        transportBar->setDeviceNote ({}, {});
}

void AudioDeviceNotices::showRateChanged (double previousRate, double newRate)
{
    // Rounded to whole hertz: 44100.0 and 48000.0 read "from 44100 Hz to 48000 Hz".
    const auto text = "Audio device rate changed from " + juce::String (juce::roundToInt (previousRate)) + " Hz to "
                    + juce::String (juce::roundToInt (newRate)) + " Hz";
    juce::Logger::writeToLog (text);
    if (noDeviceLine != nullptr)
        noDeviceLine->showNote (text);
}
