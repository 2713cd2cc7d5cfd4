#include "app/PreferencesFile.h"

#include "model/UserFolders.h"
#include "model/AtomicFileWrite.h"
#include "model/GuardedXml.h"
#include "model/StrictUtf8.h"
#include "ui/DialogService.h"

juce::ValueTree globalSettings { "Settings" };
juce::RecentlyOpenedFilesList globalRecentProjects;

namespace
{
const juce::Identifier settingsType { "Settings" };
const juce::Identifier recentProjectsProperty { "recentProjects" };

// The list's own string form, one entry per line; read back as raw text so that a
// relative or empty entry from a hand-edited file never becomes a juce::File.
juce::StringArray recentEntries()
{
    juce::StringArray entries;
    entries.addLines (globalRecentProjects.toString());
    return entries;
}
} // namespace

juce::File getPreferencesFile()
{
    return UserFolders::applicationData().getChildFile ("Prefs.zors");
}

std::unique_ptr<juce::XmlElement> readPreferencesXml()
{
    // Read as bytes and checked before any text is made of them: a bad sequence is
    // replaced, and the rest of the settings are kept.
    const auto file = getPreferencesFile();
    juce::String text;

    if (! isRegularFile (file) || ! StrictUtf8::readTextFile (file, text))
        return nullptr;

    return GuardedXml::parse (text);
}

void loadPreferences()
{
    globalSettings = juce::ValueTree (settingsType);
    globalRecentProjects.clear();
    globalRecentProjects.setMaxNumberOfItems (maxRecentProjects);

    const auto xml = readPreferencesXml();

    if (xml == nullptr || ! xml->hasTagName (settingsType.toString()))
        return;

    const auto settings = juce::ValueTree::fromXml (*xml);

    if (! settings.isValid())
        return;

    // hasTagName() ignores case, so a hand-edited "<settings>" gets here too: its
    // content is kept, under the type the rest of the program looks for.
    globalSettings.copyPropertiesAndChildrenFrom (settings, nullptr);

    if (globalSettings.hasProperty (recentProjectsProperty))
        globalRecentProjects.restoreFromString (globalSettings[recentProjectsProperty].toString());
}

bool saveRecentProjects()
{
    juce::StringArray kept;

    for (const auto& path : recentEntries())
        if (juce::File::isAbsolutePath (path) && ! path.startsWithChar ('~') && juce::File (path).exists())
            kept.add (path);

    globalRecentProjects.restoreFromString (kept.joinIntoString ("\n"));
    globalSettings.setProperty (recentProjectsProperty, globalRecentProjects.toString(), nullptr);

    return savePreferences();
}

bool savePreferences()
{
    const auto target = getPreferencesFile();

    juce::String text;

    if (auto xml = globalSettings.createXml())
        text = xml->toString(); // UTF-8 declaration, CR LF line ends, wrapped at 60 columns

    // Every save of a project lists it again as the most recent one, mostly changing
    // nothing: a file that already holds these bytes is not written (and synced) again.
    if (juce::MemoryBlock onDisk; isRegularFile (target) && target.getSize() == (juce::int64) text.getNumBytesAsUTF8()
                                  && target.loadFileAsData (onDisk)
                                  && onDisk.matches (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return true;

    return replaceFileAtomically (target, [&text] (juce::OutputStream& out)
    {
        return out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }).wasOk();
}

void reportPreferencesNotSaved()
{
    DialogService::getInstance().showWarning ("Error",
                                              "The preferences could not be saved to \"" + getPreferencesFile().getFullPathName()
                                                  + "\". The list of recent projects will not be kept.");
}
