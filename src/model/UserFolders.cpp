#include "model/UserFolders.h"

#include <cstdlib>
#include <sys/stat.h>

namespace UserFolders
{
juce::File documentsRoot()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Quelvo");
}

juce::File projects()
{
    return documentsRoot().getChildFile ("Projects");
}

juce::File clickSamples()
{
    return documentsRoot().getChildFile ("Samples").getChildFile ("Click");
}

juce::File exports()
{
    return documentsRoot().getChildFile ("Exports");
}

juce::File applicationData()
{
    juce::File configHome ("~/.config");

    if (const auto* fromEnvironment = std::getenv ("XDG_CONFIG_HOME"))
    {
        const auto path = juce::String::fromUTF8 (fromEnvironment);

        // The base-directory convention ignores relative paths.
        if (juce::File::isAbsolutePath (path) && ! path.startsWithChar ('~'))
            configHome = juce::File (path);
    }

    return configHome.getChildFile ("Quelvo");
}

void createAll()
{
    const auto root = documentsRoot();

    // The documents folder itself may be missing on a fresh account; without it the
    // private folder below could only be made later, with the default mode.
    root.getParentDirectory().createDirectory();

    // Owner-only: projects and their media are the show's material.
    ::mkdir (root.getFullPathName().toRawUTF8(), 0700);

    if (! applicationData().exists())
        applicationData().createDirectory();

    if (! clickSamples().exists())
        clickSamples().createDirectory();

    if (! projects().isDirectory())
        projects().createDirectory();
}
} // namespace UserFolders
