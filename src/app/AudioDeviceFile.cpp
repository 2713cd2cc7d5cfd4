#include "app/AudioDeviceFile.h"

#include "app/JackServerProbe.h"
#include "app/UserFolders.h"
#include "model/AtomicFileWrite.h"
#include "model/GuardedXml.h"
#include "model/StrictUtf8.h"

namespace AudioDeviceFile
{
juce::File getFile()
{
    return UserFolders::applicationData().getChildFile ("audioConfig.zorc");
}

void setUpAudioDevice (juce::AudioDeviceManager& deviceManager, bool withInput)
{
    // The device types are created here, before anything scans for devices: JACK only
    // when its server answers the probe in time (a stopped server would hang the scan).
    if (deviceManager.getCurrentDeviceTypeObject() == nullptr)
    {
        const auto probed = JackServerProbe::probe();
        const auto offerJack = JackServerProbe::mayOfferJack (probed);

        if (probed == JackServerProbe::Result::timedOut)
            juce::Logger::writeToLog ("JACK: the JACK server did not answer within "
                                      + juce::String (JackServerProbe::defaultTimeoutMs / 1000.0, 1)
                                      + " s, so JACK devices are not offered for this project.");
        else if (probed == JackServerProbe::Result::probeFailed)
            juce::Logger::writeToLog ("JACK: the JACK server could not be probed ("
                                      + JackServerProbe::helperFile().getFullPathName()
                                      + " is missing or failed), so JACK devices are not offered for this project.");

        JackServerProbe::addDeviceTypes (deviceManager, offerJack);
    }

    std::unique_ptr<juce::XmlElement> saved;

    const auto file = getFile();
    juce::String text;
    if (isRegularFile (file) && StrictUtf8::readTextFile (file, text))
        saved = GuardedXml::parse (text);

    // The manager ignores an element of another name and opens the default device.
    if (saved != nullptr && ! saved->hasTagName ("DEVICESETUP"))
        saved = nullptr;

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
