/*
 * Holds a directory open and reaches its entries by plain name relative to that handle, so moving
 * or exchanging the folder's path later does not redirect an operation. Folders are obtained
 * through open or openChild, which both finish in adopt, where type, owner and mode are checked on
 * the opened handle. The object owns the handle, passes it on by move and closes it on
 * destruction. Failures come back as false, an empty list or a default-constructed object.
 * Replacing a file builds on writeNewFile, and removing a tree descends through one handle per
 * level.
 */
#include "model/PrivateFolder.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

// Deep enough for anything we create; bounds the recursion over planted trees.
constexpr int maxRemovalDepth = 16;

// write may take fewer bytes than offered, so pointer and count advance by what was taken: if 4 of
// 10 bytes go out, the next call offers the other 6.
bool writeAll (int fd, const void* data, size_t numBytes)
{
    auto* bytes = static_cast<const char*> (data);

    while (numBytes > 0)
    {
        const auto written = ::write (fd, bytes, numBytes);
        if (written < 0)
        {
            // A signal interrupted the call before any byte was written, so the same bytes are
            // offered again.
            if (errno == EINTR)
                continue;
            return false;
        }

        bytes += written;
        numBytes -= (size_t) written;
    }

    return true;
}

// Names of everything in the folder but "." and "..". The listing runs on a
// duplicate of the handle, which shares its read position: it starts by rewinding,
// so that every listing through one handle sees the whole folder.
bool listEntries (int folderHandle, juce::StringArray& names)
{
    // closedir closes the descriptor given to fdopendir; the duplicate takes that close and leaves
    // the caller's handle open.
    const int listing = ::dup (folderHandle);
    if (listing < 0)
        return false;

    DIR* dir = ::fdopendir (listing);
    if (dir == nullptr)
    {
        ::close (listing);
        return false;
    }

    ::rewinddir (dir);
    while (auto* entry = ::readdir (dir))
    {
        const juce::String name (juce::CharPointer_UTF8 (entry->d_name));
        if (name != "." && name != "..")
            names.add (name);
    }

    ::closedir (dir);
    return true;
}

bool removeEntriesBelow (int folderHandle, int depth);

// An entry that is already gone counts as removed. Links are not followed: the link itself is
// unlinked and its target stays.
bool removeEntryAt (int parentHandle, const char* name, int depth)
{
    struct stat info {};
    if (::fstatat (parentHandle, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;

    if (! S_ISDIR (info.st_mode))
        return ::unlinkat (parentHandle, name, 0) == 0;

    // removeChildFolder starts at depth 0, so folders at depths 0 to 15 are entered and one at
    // depth 16 makes the whole removal report failure.
    if (depth >= maxRemovalDepth)
        return false;

    const int child = ::openat (parentHandle, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0)
        return false;

    const bool emptied = removeEntriesBelow (child, depth + 1);
    ::close (child);
    return emptied && ::unlinkat (parentHandle, name, AT_REMOVEDIR) == 0;
}

bool removeEntriesBelow (int folderHandle, int depth)
{
    juce::StringArray names;
    if (! listEntries (folderHandle, names))
        return false;

    // The names were collected before the first removal, so unlinking cannot disturb the listing.
    // The call stands left of && so that one failure does not skip the remaining entries.
    bool allRemoved = true;
    for (const auto& name : names)
        allRemoved = removeEntryAt (folderHandle, name.toRawUTF8(), depth) && allRemoved;

    return allRemoved;
}
} // namespace

//==============================================================================
PrivateFolder::PrivateFolder (int h, juce::File p) noexcept : handle (h), path (std::move (p)) {}

PrivateFolder::~PrivateFolder() { close(); }

// The source is left with -1, so its destructor does not close the handle that now belongs here.
PrivateFolder::PrivateFolder (PrivateFolder&& other) noexcept
    : handle (std::exchange (other.handle, -1)), path (std::move (other.path))
{
}

PrivateFolder& PrivateFolder::operator= (PrivateFolder&& other) noexcept
{
    // Without this test a self-move would close the folder and keep -1.
    if (this != &other)
    {
        close();
        handle = std::exchange (other.handle, -1);
        path = std::move (other.path);
    }
    return *this;
}

void PrivateFolder::close() noexcept
{
    if (handle >= 0)
        ::close (handle);
    handle = -1;
}

bool PrivateFolder::isPlainName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/') && ! name.containsChar (0);
}

PrivateFolder PrivateFolder::adopt (int parentHandle, const juce::String& name, const juce::File& childPath)
{
    const int h = ::openat (parentHandle, name.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (h < 0)
        return {};

    // Asking the opened handle rather than the name ensures that the folder checked is the one
    // used afterwards.
    struct stat info {};
    if (::fstat (h, &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
    {
        ::close (h);
        return {};
    }

    // The mask includes the set-id and sticky bits, so both 0755 and 02700 are changed to 0700,
    // while an exact 0700 needs no call.
    if ((info.st_mode & 07777) != folderMode && ::fchmod (h, folderMode) != 0)
    {
        ::close (h);
        return {};
    }

    return PrivateFolder (h, childPath);
}

PrivateFolder PrivateFolder::open (const juce::File& folder, bool create)
{
    const auto parent = folder.getParentDirectory();
    // A root folder is its own parent and has no name to open relative to another handle.
    if (parent == folder || ! isPlainName (folder.getFileName()))
        return {};

    if (create && ! parent.isDirectory())
    {
        // The parents are ordinary folders of the user's state area; only the
        // folder itself has to be private.
        juce::Array<juce::File> missing;
        // mkdir makes one level at a time, so the outermost folder goes first: for /a/b/c/d with
        // only /a present, the list is /a/b, /a/b/c.
        for (auto f = parent; ! f.exists() && f.getParentDirectory() != f; f = f.getParentDirectory())
            missing.insert (0, f);

        for (const auto& f : missing)
            if (::mkdir (f.getFullPathName().toRawUTF8(), folderMode) != 0 && errno != EEXIST)
                return {};
    }

    const int parentHandle = ::open (parent.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentHandle < 0)
        return {};

    const auto name = folder.getFileName();
    // A folder that already exists is accepted here and left to adopt to judge.
    if (create && ::mkdirat (parentHandle, name.toRawUTF8(), folderMode) != 0 && errno != EEXIST)
    {
        ::close (parentHandle);
        return {};
    }

    auto result = adopt (parentHandle, name, folder);
    ::close (parentHandle);
    return result;
}

// mustBeNew matters only together with create: it turns an existing entry of that name into a
// failure.
PrivateFolder PrivateFolder::openChild (const juce::String& name, bool create, bool mustBeNew) const
{
    if (! isOpen() || ! isPlainName (name))
        return {};

    if (create && ::mkdirat (handle, name.toRawUTF8(), folderMode) != 0)
        if (errno != EEXIST || mustBeNew)
            return {};

    return adopt (handle, name, path.getChildFile (name));
}

bool PrivateFolder::isMissingOrRegularFile (const juce::String& name) const
{
    if (! isOpen() || ! isPlainName (name))
        return false;

    struct stat info {};
    if (::fstatat (handle, name.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;

    return S_ISREG (info.st_mode);
}

bool PrivateFolder::hasRegularFile (const juce::String& name) const
{
    if (! isOpen() || ! isPlainName (name))
        return false;

    struct stat info {};
    return ::fstatat (handle, name.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (info.st_mode);
}

bool PrivateFolder::writeNewFile (const juce::String& name, const void* data, size_t numBytes) const
{
    if (! isOpen() || ! isPlainName (name))
        return false;

    // O_EXCL makes the call fail when the name exists, so existing content is never overwritten.
    const int fd = ::openat (handle, name.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode);
    if (fd < 0)
        return false;

    // Success is reported only once the data is synced; otherwise the partial file is unlinked
    // below.
    const bool ok = writeAll (fd, data, numBytes) && ::fsync (fd) == 0;
    ::close (fd);

    if (! ok)
        ::unlinkat (handle, name.toRawUTF8(), 0);

    return ok;
}

// The full content is written under temporaryName and then renamed within the folder, so a reader
// opening name finds either the old content or the new. The two names must differ, since the
// temporary one is unlinked first.
bool PrivateFolder::replaceFile (const juce::String& name, const juce::String& temporaryName, const void* data, size_t numBytes) const
{
    if (! isMissingOrRegularFile (name) || ! isMissingOrRegularFile (temporaryName))
        return false;

    // A leftover of an interrupted write; removing it unlinks the file itself.
    ::unlinkat (handle, temporaryName.toRawUTF8(), 0);

    if (! writeNewFile (temporaryName, data, numBytes))
        return false;

    // Checked again right before the rename: a link or folder planted meanwhile is
    // refused as well (rename would replace a link rather than follow it).
    if (! isMissingOrRegularFile (name)
        || ::renameat (handle, temporaryName.toRawUTF8(), handle, name.toRawUTF8()) != 0)
    {
        ::unlinkat (handle, temporaryName.toRawUTF8(), 0);
        return false;
    }

    ::fsync (handle);
    return true;
}

bool PrivateFolder::readFile (const juce::String& name, juce::MemoryBlock& result, size_t maxBytes) const
{
    if (! isOpen() || ! isPlainName (name))
        return false;

    // O_NONBLOCK keeps the open from waiting on a pipe without a writer; the type check below then
    // rejects it.
    const int fd = ::openat (handle, name.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info {};
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && (size_t) info.st_size <= maxBytes;

    if (ok)
    {
        result.setSize ((size_t) info.st_size);
        size_t done = 0;
        while (ok && done < result.getSize())
        {
            const auto got = ::read (fd, static_cast<char*> (result.getData()) + done, result.getSize() - done);
            if (got < 0 && errno == EINTR)
                continue;
            // Zero means the file became shorter after its size was taken, which counts as
            // failure; result may then be partly filled.
            ok = got > 0;
            if (ok)
                done += (size_t) got;
        }
    }

    ::close (fd);
    return ok;
}

bool PrivateFolder::removeFile (const juce::String& name) const
{
    return isOpen() && isPlainName (name) && ::unlinkat (handle, name.toRawUTF8(), 0) == 0;
}

// Unlike removeFile, this returns true for a name that does not exist.
bool PrivateFolder::removeChildFolder (const juce::String& name) const
{
    return isOpen() && isPlainName (name) && removeEntryAt (handle, name.toRawUTF8(), 0);
}

juce::StringArray PrivateFolder::getChildFolderNames() const
{
    juce::StringArray entries, names;
    if (! isOpen() || ! listEntries (handle, entries))
        return names;

    for (const auto& name : entries)
    {
        struct stat info {};
        if (isPlainName (name) && ::fstatat (handle, name.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (info.st_mode))
            names.add (name);
    }

    // The sort is case-sensitive, so "B" comes before "a".
    names.sort (false);
    return names;
}

// Returns at once instead of waiting. The lock belongs to this opening of the folder, so a second
// PrivateFolder opened on the same folder competes with it, even within one process.
bool PrivateFolder::tryLock (bool exclusive) const
{
    return isOpen() && ::flock (handle, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

void PrivateFolder::unlock() const
{
    if (isOpen())
        ::flock (handle, LOCK_UN);
}

juce::Time PrivateFolder::getModificationTime (const juce::String& name) const
{
    struct stat info {};
    if (! isOpen() || ! isPlainName (name) || ::fstatat (handle, name.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {};

    // Nanoseconds are cut down to whole milliseconds: 12 s and 345678901 ns give 12345.
    return juce::Time ((juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000);
}
