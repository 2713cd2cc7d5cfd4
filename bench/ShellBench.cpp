/*
 * Gives the process a throwaway home folder and supplies raw POSIX file writes to time saves
 * against. A namespace-scope constant redirects the environment during static initialisation and
 * deletes the folder at static destruction, so hasPrivateHome() only has to check whether its path
 * was filled in. Both baselines share one write-and-fsync helper, to which the second adds a
 * rename and a folder sync. writeProjectFolder() puts its project below whatever HOME names at the
 * time of the call.
 */
#include "ShellBench.h"

#include "LargeProject.h"

#include "model/UserFolders.h"
#include "model/Identifiers.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace shell_bench
{
namespace
{
/** The process's own home and XDG folders, made before anything reads them and
    taken away with what the benchmarks wrote there (large projects) at exit. */
struct PrivateHome
{
    PrivateHome()
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/quelvo-bench-home-XXXXXX";
        if (const char* made = ::mkdtemp (pattern))
        {
            path = made;
            ::setenv ("HOME", path.c_str(), 1);
            ::setenv ("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
            ::setenv ("XDG_STATE_HOME", (path + "/.local/state").c_str(), 1);
            ::setenv ("XDG_DATA_HOME", (path + "/.local/share").c_str(), 1);
            ::setenv ("XDG_CACHE_HOME", (path + "/.cache").c_str(), 1);
        }
    }

    ~PrivateHome()
    {
        std::error_code ignored;
        if (! path.empty())
            std::filesystem::remove_all (path, ignored);
    }

    // Stays empty when mkdtemp failed; the environment is then unchanged and the destructor
    // removes nothing.
    std::string path;
};

const PrivateHome privateHome;
} // namespace

bool hasPrivateHome()
{
    return ! privateHome.path.empty();
}

namespace
{
bool writeAndSyncAt (const juce::File& file, const juce::MemoryBlock& bytes)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;

    auto* data = static_cast<const char*> (bytes.getData());
    size_t remaining = bytes.getSize();
    bool ok = true;

    // write may take fewer bytes than asked: if it takes 4 of 10, the next round starts at offset
    // 4 with 6 remaining.
    while (ok && remaining > 0)
    {
        const auto written = ::write (fd, data, remaining);
        ok = written > 0;
        if (ok)
        {
            data += written;
            remaining -= (size_t) written;
        }
    }

    ok = ok && ::fsync (fd) == 0;
    // close stands first so that the descriptor is released even after a failed write or sync; its
    // own failure counts too.
    return ::close (fd) == 0 && ok;
}
} // namespace

bool bareWriteAndSync (const juce::File& target, const juce::MemoryBlock& bytes)
{
    return writeAndSyncAt (target, bytes);
}

bool bareSafeWrite (const juce::File& target, const juce::MemoryBlock& bytes)
{
    // A sibling lies in the target's own folder, so the rename needs no move between file systems.
    const auto temporary = target.getSiblingFile ("." + target.getFileName() + "_bare_temp");
    bool ok = writeAndSyncAt (temporary, bytes)
              && ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;

    // The rename is an entry in the folder, so the folder itself is synced; -1 carries an earlier
    // failure through to the result.
    const int folder = ok ? ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ok = folder >= 0 && ::fsync (folder) == 0;
    if (folder >= 0)
        ::close (folder);

    if (! ok)
        temporary.deleteFile();

    return ok;
}

juce::File writeProjectFolder (const juce::String& name, juce::ValueTree project)
{
    UserFolders::createAll();

    auto folder = juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", "/tmp")).getChildFile (name);
    folder.createDirectory();
    auto projectFile = folder.getChildFile (name + ".qvp");

    // A ValueTree copy refers to the same data, so the caller's tree receives these two properties
    // as well.
    project.setProperty (IDs::guid, "bench-guid", nullptr);
    project.setProperty (IDs::projectName, name, nullptr);

    const auto bytes = large_project::toBytes (project);
    return projectFile.replaceWithData (bytes.getData(), bytes.getSize()) ? projectFile : juce::File();
}
} // namespace shell_bench
