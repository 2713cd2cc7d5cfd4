#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    One line at the foot of the main window about the audio device: that it stopped
    ("Audio device stopped: <reason>", in the stopped-device colour, until blocks come
    again), else why nothing plays while the project's device manager has no device
    open (the text the audio preferences show above their settings), else for a while
    a passing note (the device taken up again, a new rate); hidden otherwise. It follows
    the manager's change messages and looks again once a second, since a device can
    close without one. Message thread only.
*/
class NoAudioDeviceLine : public juce::Label,
                          private juce::ChangeListener,
                          private juce::Timer
{
public:
    explicit NoAudioDeviceLine (juce::AudioDeviceManager& deviceManager);
    ~NoAudioDeviceLine() override;

    /** The colour of a stopped device's line, here and in the transport bar. */
    static juce::Colour stoppedDeviceColour() noexcept { return juce::Colour (0xffff5a4f); }
    /** The colour of the line while no device is open. */
    static juce::Colour missingDeviceColour() noexcept { return juce::Colour (0xffffb347); }

    /** "Audio device stopped: <reason>" shown until clearDeviceStopped(). */
    void showDeviceStopped (const juce::String& text);
    void clearDeviceStopped();
    /** A note shown for `forMs` when nothing above is to be said. */
    void showNote (const juce::String& text, int forMs = 10000);

    /** Shows what is to be said now; hides the line when nothing is. */
    void update();

    void paint (juce::Graphics&) override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { update(); }
    void timerCallback() override { update(); }

    juce::AudioDeviceManager& devices;
    juce::String stoppedText, note;
    juce::uint32 noteUntilMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoAudioDeviceLine)
};
