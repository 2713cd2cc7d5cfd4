#include "model/ProjectFile.h"

#include "model/AtomicFileWrite.h"
#include "model/Identifiers.h"
#include "model/ProjectTreeStream.h"
#include "model/SharedHelpers.h"

namespace ProjectFile
{
juce::String projectNameForFolder (const juce::File& folder)
{
    return folder.hasFileExtension (".qpf") ? folder.getFileNameWithoutExtension() : folder.getFileName();
}

juce::File projectFileInFolder (const juce::File& folder)
{
    return folder.getChildFile (projectNameForFolder (folder) + extension);
}

juce::Result write (const juce::ValueTree& root, const juce::File& file)
{
    return replaceFileAtomically (file, [&root] (juce::OutputStream& out)
    {
        return ProjectTreeStream::writeTree (root, out);
    });
}

juce::String windowTitle (const juce::String& projectName, bool edited)
{
    return juce::String (applicationName) + (edited ? " ~ " : " - ") + projectName;
}

juce::String versionWarning (const juce::ValueTree& root, const juce::String& runningVersion)
{
    const auto minVersion = root.getProperty (IDs::quelvoMinVersion, "0.0.0").toString();

    if (compareVersions (runningVersion, minVersion) == 1)
        return "This project was saved using version " + root[IDs::quelvoVersion].toString()
             + ", and requires a mimimum version of " + minVersion
             + ". Opening this project might lead to undefined behavior.";

    if (root.getNumChildren() > 0 && ! root.hasProperty (IDs::quelvoVersion))
        return "This project was last saved using a version smaller than 1.0.1, and is not fully compatible "
               "with this version of the application. Some content might have to be recreated to avoid artifacts.";

    if (root.getNumChildren() == 0)
        return "The opened file is not a valid Quelvo Director project file.";

    return {};
}
} // namespace ProjectFile
