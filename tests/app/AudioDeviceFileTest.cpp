#include "app/AudioDeviceFile.h"
#include "app/UserFolders.h"

#include <gtest/gtest.h>

namespace
{
void writeDeviceFile (const juce::String& text)
{
    UserFolders::createAll();
    ASSERT_TRUE (AudioDeviceFile::getFile().replaceWithText (text));
}
} // namespace

TEST (AudioDeviceFile, LivesBesideThePreferences)
{
    EXPECT_EQ (AudioDeviceFile::getFile(), UserFolders::applicationData().getChildFile ("audioConfig.zorc"));
}

TEST (AudioDeviceFile, WithoutExplicitSettingsTheFileIsNeverWritten)
{
    const char* contents[] = { nullptr, "", "not xml <<", "<OTHERSETUP deviceType=\"ALSA\"/>" };

    for (const auto* content : contents)
    {
        SCOPED_TRACE (content == nullptr ? "no file" : content);
        AudioDeviceFile::getFile().deleteFile();
        if (content != nullptr)
            writeDeviceFile (content);

        const auto before = AudioDeviceFile::getFile().existsAsFile() ? AudioDeviceFile::getFile().loadFileAsString() : juce::String();

        {
            juce::AudioDeviceManager manager;
            AudioDeviceFile::setUpAudioDevice (manager, true); // no device here: must just return
            EXPECT_EQ (manager.createStateXml(), nullptr);
            EXPECT_TRUE (AudioDeviceFile::write (manager));
            manager.closeAudioDevice();
        }

        if (content == nullptr)
            EXPECT_FALSE (AudioDeviceFile::getFile().exists());
        else
            EXPECT_EQ (AudioDeviceFile::getFile().loadFileAsString(), before);
    }
}

TEST (AudioDeviceFile, ASavedSetUpIsWrittenBackAsADeviceSetupElement)
{
    writeDeviceFile ("<?xml version=\"1.0\"?>\n<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Gone device\" "
                     "audioDeviceRate=\"48000.0\"/>");

    juce::AudioDeviceManager manager;
    AudioDeviceFile::setUpAudioDevice (manager, true);
    ASSERT_NE (manager.createStateXml(), nullptr) << "a set-up read from the file counts as explicit";

    AudioDeviceFile::getFile().deleteFile();
    EXPECT_TRUE (AudioDeviceFile::write (manager));
    manager.closeAudioDevice();

    const auto written = juce::parseXML (AudioDeviceFile::getFile());
    ASSERT_NE (written, nullptr);
    EXPECT_TRUE (written->hasTagName ("DEVICESETUP"));
    EXPECT_TRUE (AudioDeviceFile::getFile().loadFileAsString().startsWith ("<?xml"));
}
