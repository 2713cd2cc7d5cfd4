#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    An open handle on a folder that belongs to this user, reached without following
    a symbolic link at its own name, and the file operations the auto-save needs
    inside it.

    Everything works relative to the held folder handle, never by path: a folder
    renamed or replaced by a link after it was opened cannot redirect a write.
    Names are single path components; a name with "/" or one of "." and ".." is
    refused. Writes never follow or replace a link or a folder planted at the
    target name: they fail instead. Files are created with mode 0600, folders with
    mode 0700.

    Any thread, but one handle is used by one thread at a time. Move-only.
*/
class PrivateFolder
{
public:
    PrivateFolder() = default;
    ~PrivateFolder();
    PrivateFolder (PrivateFolder&&) noexcept;
    PrivateFolder& operator= (PrivateFolder&&) noexcept;

    /** Opens `folder`, creating it (and missing parents, mode 0700) when asked. The
        last component must be a real folder of this user, not a link; its mode is
        set to 0700. */
    static PrivateFolder open (const juce::File& folder, bool create);

    /** Opens the sub-folder `name` under the same rules. With `mustBeNew` it must not
        exist yet: it is created here or the result is not open. */
    PrivateFolder openChild (const juce::String& name, bool create, bool mustBeNew = false) const;

    bool isOpen() const noexcept { return handle >= 0; }
    juce::File getFile() const { return path; }

    /** True when nothing at all is at `name`, or a regular file. */
    bool isMissingOrRegularFile (const juce::String& name) const;

    /** True when a regular file (not a link) is at `name`. */
    bool hasRegularFile (const juce::String& name) const;

    /** Creates the file `name`, which must not exist, writes the bytes and syncs them
        to the disk. A partly written file is removed again. */
    bool writeNewFile (const juce::String& name, const void* data, size_t numBytes) const;

    /** Writes the bytes to `temporaryName` (a regular file left there is replaced)
        and renames it over `name`; refused when `name` is anything but a regular file
        or nothing. */
    bool replaceFile (const juce::String& name, const juce::String& temporaryName, const void* data, size_t numBytes) const;

    /** Reads a regular file of at most `maxBytes`; false for links, folders and
        larger files. */
    bool readFile (const juce::String& name, juce::MemoryBlock& result, size_t maxBytes) const;

    /** Removes a file or link (never what a link points to). */
    bool removeFile (const juce::String& name) const;

    /** Removes the sub-folder `name` with everything in it, following no links. */
    bool removeChildFolder (const juce::String& name) const;

    /** Names of the sub-folders (links to folders excluded). */
    juce::StringArray getChildFolderNames() const;

    /** An advisory lock on the folder itself, held until the handle is closed.
        Returns false at once when another handle holds a conflicting lock. */
    bool tryLock (bool exclusive) const;

    /** Lets go of a lock taken with tryLock. */
    void unlock() const;

    /** Modification time of the entry `name`; the epoch when missing. */
    juce::Time getModificationTime (const juce::String& name) const;

    /** True for a name that is one path component: not empty, not "." or "..", no "/". */
    static bool isPlainName (const juce::String& name);

private:
    PrivateFolder (int handle, juce::File path) noexcept;
    static PrivateFolder adopt (int parentHandle, const juce::String& name, const juce::File& path);
    void close() noexcept;

    int handle = -1;
    juce::File path;

    JUCE_DECLARE_NON_COPYABLE (PrivateFolder)
};
