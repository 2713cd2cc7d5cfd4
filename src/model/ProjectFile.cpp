/*
 * Names a project's files and window title, writes the project tree to disk, clears up hidden
 * copies left by interrupted saves, and picks the warning shown after opening. The functions keep
 * no state between calls. Their link is the naming of the hidden copies: replacedCopyName() makes
 * names that removeStaleSaveCopies() later recognises by pattern alone. ProjectSaver therefore
 * runs the clean-up first, and only then makes a new copy and calls write().
 */
#include "model/ProjectFile.h"

#include "model/AtomicFileWrite.h"
#include "model/Identifiers.h"
#include "model/ProjectTreeStream.h"
#include "model/SharedHelpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ProjectFile
{
juce::String projectNameForFolder (const juce::File& folder)
{
    return folder.hasFileExtension (".qpf") ? folder.getFileNameWithoutExtension() : folder.getFileName();
}

// For a folder "Show.qpf" this gives "Show.qpf/Show.qvp".
juce::File projectFileInFolder (const juce::File& folder)
{
    return folder.getChildFile (projectNameForFolder (folder) + extension);
}

juce::Result write (const juce::ValueTree& root, const juce::File& file, const std::function<void()>& whileSyncing)
{
    return replaceFileAtomically (file, [&root] (juce::OutputStream& out)
    {
        return ProjectTreeStream::writeTree (root, out);
    }, Durability::synced, whileSyncing);
}

// The pattern must stay in step with isCopyName(), or leftovers are no longer found. Being a
// sibling of `file` keeps the name on the same file system, which the hard link made by
// ProjectSaver needs.
juce::File replacedCopyName (const juce::File& file)
{
    return file.getSiblingFile ("." + file.getFileNameWithoutExtension() + "_replaced"
                                + juce::String::toHexString (juce::Random::getSystemRandom().nextInt())
                                + file.getFileExtension());
}

namespace
{
/** `name` is "<prefix><1 to 16 lower-case hex digits><extension>". */
bool isCopyName (const juce::String& name, const juce::String& prefix, const juce::String& extension)
{
    if (! name.startsWith (prefix) || ! name.endsWith (extension))
        return false;

    // With prefix ".Show_temp" and extension ".qvp", ".Show_temp1a2f.qvp" leaves "1a2f" and
    // matches; ".Show_temp_old.qvp" leaves "_old" and does not.
    const auto digits = name.substring (prefix.length(), name.length() - extension.length());
    return digits.length() >= 1 && digits.length() <= 16 && digits.containsOnly ("0123456789abcdef");
}
} // namespace

// A copy in use looks the same as a stale one, so this must not run while a save of the same file
// is under way.
int removeStaleSaveCopies (const juce::File& file)
{
    if (! juce::File::isAbsolutePath (file.getFullPathName()) || file.getFileName().isEmpty())
        return 0;

    const auto stem = "." + file.getFileNameWithoutExtension();
    const auto extension = file.getFileExtension();

    const int folder = ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return 0;

    auto* listing = ::fdopendir (folder);
    // Only a successful fdopendir() takes over the descriptor, so it is closed by hand here.
    if (listing == nullptr)
    {
        ::close (folder);
        return 0;
    }

    // Names are gathered first and removed afterwards, so the folder does not change while
    // readdir() walks it.
    juce::StringArray stale;
    while (auto* entry = ::readdir (listing))
    {
        const auto name = juce::String::fromUTF8 (entry->d_name);

        if (isCopyName (name, stem + "_temp", extension) || isCopyName (name, stem + "_replaced", extension))
            stale.add (name);
    }

    int removed = 0;
    for (const auto& name : stale)
    {
        // Looked at without following a link: a link named like a copy stays, and so
        // does what it points to.
        struct stat info {};
        if (::fstatat (folder, name.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (info.st_mode)
            && ::unlinkat (folder, name.toRawUTF8(), 0) == 0)
            ++removed;
    }

    ::closedir (listing); // closes `folder` too
    return removed;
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

    // A tree without children is left to the next check, which reports it as no project file.
    if (root.getNumChildren() > 0 && ! root.hasProperty (IDs::quelvoVersion))
        return "This project was last saved using a version smaller than 1.0.1, and is not fully compatible "
               "with this version of the application. Some content might have to be recreated to avoid artifacts.";

    if (root.getNumChildren() == 0)
        return "The opened file is not a valid Quelvo Director project file.";

    return {};
}
} // namespace ProjectFile
