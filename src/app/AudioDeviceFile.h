#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/*
    The audio device set-up kept between runs: "audioConfig.zorc" in the
    application-data folder, the DEVICESETUP element exactly as
    juce::AudioDeviceManager writes and reads it. Message thread only.
*/
namespace AudioDeviceFile
{
/** The file: application data + "/audioConfig.zorc". */
juce::File getFile();

/** Opens the device of the saved set-up, or the default device with `withInput`
    input channels (1 or 0) and 2 outputs when the file is missing, malformed, not
    a DEVICESETUP element or names devices that are gone. Nothing is reported: a
    machine without a usable device runs with no device open.

    On a manager that has not created its device types yet, this creates them, with
    JACK only when its server answers a probe in time (JackServerProbe): a JACK
    server that does not answer is left out, as a device that cannot be opened.
    When the running JACK server turns the program's client away (a machine too busy
    to answer it in time), the scan and the opening are tried again, three times in
    all. Blocks for at most the probe's limit beyond the device's own openings. */
void setUpAudioDevice (juce::AudioDeviceManager& deviceManager, bool withInput);

/** The saved set-up: the file's DEVICESETUP element, or null when the file is
    missing, malformed or holds another element. */
std::unique_ptr<juce::XmlElement> readSaved();

/** Opens the JACK server's device (adding the JACK type to the manager when it was
    left out): the device and channels last used on JACK in this run, else those of
    the saved set-up when it names JACK, else the first device with its first
    channels (a device that is gone is replaced by the first). Call once the server
    answered a probe; the scan and the opening talk to it on this thread. True when
    a device is open. */
bool openJackDevice (juce::AudioDeviceManager& deviceManager);

/** Writes the manager's set-up when it was chosen explicitly (in the preferences or
    from the file); otherwise leaves the file untouched. The old file is replaced
    only by a complete new one. Returns false when a write was due and failed. */
bool write (juce::AudioDeviceManager& deviceManager);
} // namespace AudioDeviceFile
