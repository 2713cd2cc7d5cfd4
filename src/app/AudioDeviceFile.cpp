#include "app/AudioDeviceFile.h"

#include "app/UserFolders.h"
#include "model/AtomicFileWrite.h"

namespace AudioDeviceFile
{
juce::File getFile()
{
    return UserFolders::applicationData().getChildFile ("audioConfig.zorc");
}

void setUpAudioDevice (juce::AudioDeviceManager& deviceManager, bool withInput)
{
    std::unique_ptr<juce::XmlElement> saved;

    const auto file = getFile();
    if (isRegularFile (file))
        saved = juce::parseXML (file);

    // The manager ignores an element of another name and opens the default device.
    if (saved != nullptr && ! saved->hasTagName ("DEVICESETUP"))
        saved = nullptr;

    const auto error = deviceManager.initialise (withInput ? 1 : 0, 2, saved.get(), true, {}, nullptr);
    juce::ignoreUnused (error);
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
