#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class NoAudioDeviceLine;
class TransportComponent;
class TransportControl;

//==============================================================================
/**
    Says what happens to the audio device: where the window shows it (the line at the
    main area's foot, the transport bar), in the trigger log and in the program's log.
    A device that stops delivering blocks also stops the transport where the audio
    stopped. Reads the window's slots each time (nothing shown where a part is
    missing). Message thread.
*/
class AudioDeviceNotices final
{
public:
    AudioDeviceNotices (TransportControl& transport, const std::unique_ptr<NoAudioDeviceLine>& noDeviceLine,
                        const std::unique_ptr<TransportComponent>& transportBar) noexcept;

    /** The audio device stopped delivering blocks: the transport stops where the audio
        stopped, and the window's foot, the transport bar, the trigger log and the
        program's log say "Audio device stopped: <reason>" (a clearer reason later only
        replaces the shown text). */
    void showStopped (const juce::String& reason, bool newlyStopped);
    /** Blocks come again after a stop: said for a while in the foot, and logged. */
    void showRunningAgain (const juce::String& deviceName);
    /** The device's rate changed: said for a while in the foot, and logged. */
    void showRateChanged (double previousRate, double newRate);

private:
    TransportControl& transport;
    const std::unique_ptr<NoAudioDeviceLine>& noDeviceLine;
    const std::unique_ptr<TransportComponent>& transportBar;
};
