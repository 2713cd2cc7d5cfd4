#include "model/ProgramFiles.h"

#include <limits.h>
#include <unistd.h>

namespace
{
juce::File readOwnExecutable()
{
    char path[PATH_MAX];
    const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);

    // Without /proc (a chroot without it mounted), JUCE's answer: argv[0] resolved
    // against the working folder, and a final link followed.
    if (length <= 0)
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    return juce::File (juce::String::fromUTF8 (path, (int) length));
}
} // namespace

namespace ProgramFiles
{
juce::File executable()
{
    // Read once: a rebuild that replaces the file while the program runs makes the
    // kernel's link name the old file " (deleted)".
    static const juce::File file = readOwnExecutable();
    return file;
}

juce::File folder()
{
    return executable().getParentDirectory();
}

juce::File jackProbeHelper()
{
    return folder().getChildFile ("quelvo-jack-probe");
}

juce::File dataFolderFor (const juce::File& programFolder)
{
    if (programFolder.getChildFile ("Resources").isDirectory())
        return programFolder;

    return programFolder.getParentDirectory().getParentDirectory().getChildFile ("share").getChildFile ("quelvo-director");
}

juce::File dataFolder()
{
    static const juce::File data = dataFolderFor (folder());
    return data;
}

juce::File resources()
{
    return dataFolder().getChildFile ("Resources");
}

juce::File clientFolder()
{
    return dataFolder().getChildFile ("Contents").getChildFile ("Quelvo Client").getChildFile ("Build");
}

juce::File iconFile()
{
    return resources().getChildFile ("quelvo-director.svg");
}
} // namespace ProgramFiles
