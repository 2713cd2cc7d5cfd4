#include "app/AudioDeviceFile.h"

#include "jack/JackMessages.h"
#include "jack/JackServerProbe.h"
#include "jack/JackAudioDevice.h"
#include "model/ProgramFiles.h"
#include "model/UserFolders.h"
#include "model/AtomicFileWrite.h"
#include "model/GuardedXml.h"
#include "model/StrictUtf8.h"

#include <optional>

namespace AudioDeviceFile
{
juce::File getFile()
{
    return UserFolders::applicationData().getChildFile ("audioConfig.zorc");
}

std::unique_ptr<juce::XmlElement> readSaved()
{
    std::unique_ptr<juce::XmlElement> saved;

    const auto file = getFile();
    juce::String text;
    if (isRegularFile (file) && StrictUtf8::readTextFile (file, text))
        saved = GuardedXml::parse (text);

    // The manager ignores an element of another name and opens the default device.
    if (saved != nullptr && ! saved->hasTagName ("DEVICESETUP"))
        saved = nullptr;

    return saved;
}

void setUpAudioDevice (juce::AudioDeviceManager& deviceManager, bool withInput)
{
    // The device types are created here, before anything scans for devices: JACK only
    // when its server answers the probe in time (a stopped server would hang the scan).
    if (deviceManager.getCurrentDeviceTypeObject() == nullptr)
    {
        const auto probed = JackServerProbe::probe (ProgramFiles::jackProbeHelper());
        const auto offerJack = JackServerProbe::mayOfferJack (probed);

        if (probed == JackServerProbe::Result::timedOut)
            juce::Logger::writeToLog ("JACK: the JACK server did not answer within "
                                      + juce::String (JackServerProbe::timeoutMs() / 1000.0, 1)
                                      + " s, so JACK devices are not offered for this project.");
        else if (probed == JackServerProbe::Result::noServer)
            JackMessages::tellNoServer(); // PipeWire's JACK layer says nothing of a missing server itself
        else if (probed == JackServerProbe::Result::probeFailed)
            juce::Logger::writeToLog ("JACK: the JACK server could not be probed ("
                                      + ProgramFiles::jackProbeHelper().getFullPathName()
                                      + " is missing or failed), so JACK devices are not offered for this project.");

        JackServerProbe::addDeviceTypes (deviceManager, offerJack);
    }

    const auto saved = readSaved();

    // A running JACK server turns a client away when the client's thread does not
    // answer it within 2 s, as on a machine busy enough. Then the scan lists no JACK
    // device, or the device does not open; the server is fine and takes the next
    // client, so the scan and the opening are tried again, a few times at most.
    constexpr int attempts = 3;

    for (int attempt = 1;; ++attempt)
    {
        const auto refusedBefore = JackServerProbe::refusedClients();

        if (attempt > 1)
            for (auto* type : deviceManager.getAvailableDeviceTypes())
                if (type->getTypeName() == "JACK")
                    type->scanForDevices();

        const auto error = deviceManager.initialise (withInput ? 1 : 0, 2, saved.get(), true, {}, nullptr);
        juce::ignoreUnused (error);

        if (deviceManager.getCurrentAudioDevice() != nullptr || JackServerProbe::refusedClients() == refusedBefore
            || attempt == attempts)
            return;

        juce::Logger::writeToLog ("JACK: the JACK server turned the program's client away, so it is asked again.");
    }
}

namespace
{
/** The set-up last used on JACK: the manager's own while its type is JACK (a device
    lost in this run), else the saved one when it names JACK; else none. */
std::optional<juce::AudioDeviceManager::AudioDeviceSetup> lastJackSetup (juce::AudioDeviceManager& deviceManager)
{
    if (deviceManager.getCurrentAudioDeviceType() == "JACK")
    {
        const auto current = deviceManager.getAudioDeviceSetup();
        if (current.outputDeviceName.isNotEmpty() || current.inputDeviceName.isNotEmpty())
            return current;
    }

    const auto saved = readSaved();
    if (saved == nullptr || saved->getStringAttribute ("deviceType") != "JACK")
        return std::nullopt;

    // The attributes the manager writes, read as it reads them.
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = saved->getStringAttribute ("audioOutputDeviceName");
    setup.inputDeviceName = saved->getStringAttribute ("audioInputDeviceName");
    setup.inputChannels.parseString (saved->getStringAttribute ("audioDeviceInChans", "11"), 2);
    setup.outputChannels.parseString (saved->getStringAttribute ("audioDeviceOutChans", "11"), 2);
    setup.useDefaultInputChannels = ! saved->hasAttribute ("audioDeviceInChans");
    setup.useDefaultOutputChannels = ! saved->hasAttribute ("audioDeviceOutChans");
    setup.bufferSize = saved->getIntAttribute ("audioDeviceBufferSize", 0);
    return setup;
}
} // namespace

bool openJackDevice (juce::AudioDeviceManager& deviceManager)
{
    juce::AudioIODeviceType* jack = nullptr;
    const auto findJack = [&]
    {
        for (auto* type : deviceManager.getAvailableDeviceTypes())
            if (type->getTypeName() == "JACK")
                jack = type;
    };

    findJack();
    if (jack == nullptr)
    {
        // Left out at the start, when the server did not answer the probe in time.
        deviceManager.addAudioDeviceType (JackAudio::createDeviceType());
        findJack();
        if (jack == nullptr)
            return false;
    }

    // What was last used is read before a device whose server ended is let go: the
    // scan below reaches a new server only once nothing holds the old one.
    const auto lastUsed = lastJackSetup (deviceManager);
    if (auto* current = deviceManager.getCurrentAudioDevice(); current != nullptr && ! current->isOpen())
        deviceManager.closeAudioDevice();

    jack->scanForDevices();
    const auto outputs = jack->getDeviceNames (false);
    const auto inputs = jack->getDeviceNames (true);
    if (outputs.isEmpty() && inputs.isEmpty())
        return false;

    auto setup = lastUsed.value_or (juce::AudioDeviceManager::AudioDeviceSetup {});

    // A device that is gone is replaced by the first one, with the first channels.
    if (! outputs.contains (setup.outputDeviceName))
    {
        setup.outputDeviceName = outputs[0];
        setup.useDefaultOutputChannels = true;
    }

    if (! inputs.contains (setup.inputDeviceName))
    {
        setup.inputDeviceName = inputs[0];
        setup.useDefaultInputChannels = true;
    }

    // The server keeps its rate; the buffer size last used is asked of it again.
    setup.sampleRate = 0.0;

    if (deviceManager.getCurrentAudioDeviceType() != "JACK")
        deviceManager.setCurrentAudioDeviceType ("JACK", false);

    // Closed first (the type change opens the first device), so that this set-up opens
    // and is kept as chosen.
    deviceManager.closeAudioDevice();
    deviceManager.setAudioDeviceSetup (setup, true);

    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr && device->isOpen();
}

bool write (juce::AudioDeviceManager& deviceManager)
{
    const auto state = deviceManager.createStateXml();
    if (state == nullptr)
        return true;

    const auto text = state->toString();
    return replaceFileAtomically (getFile(), [&text] (juce::OutputStream& out)
    {
        return out.writeText (text, false, false, nullptr);
    }).wasOk();
}
} // namespace AudioDeviceFile
