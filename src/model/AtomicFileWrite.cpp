#include "model/AtomicFileWrite.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{
juce::String reasonFor (int error)
{
    char buffer[256] {};
    return juce::String (::strerror_r (error, buffer, sizeof (buffer)));
}

/*
    The temporary file, written through its own descriptor. Writes that the disk
    takes only in part are continued, so that a full disk ends in the system's own
    reason (ENOSPC) rather than a short file. For each stretch of a few megabytes the
    kernel is asked to start writing it to the disk at once, so that the fsync
    closing a large file waits for little more than its last stretch.
*/
class TemporaryFileStream final : public juce::OutputStream
{
public:
    explicit TemporaryFileStream (int descriptor) : fd (descriptor) {}

    bool write (const void* data, size_t numBytes) override
    {
        if (error != 0)
            return false;

        if (used + numBytes > capacity)
            if (! flushBuffer())
                return false;

        if (numBytes >= capacity)
            return writeThrough (static_cast<const char*> (data), numBytes);

        std::memcpy (buffer + used, data, numBytes);
        used += numBytes;
        position += (juce::int64) numBytes;
        return true;
    }

    void flush() override { flushBuffer(); }

    bool setPosition (juce::int64 newPosition) override
    {
        if (! flushBuffer())
            return false;

        if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return fail (errno);

        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    /** Writes what is buffered and, with `sync`, syncs the file to the disk; false with
        the reason in `error` otherwise. */
    bool finish (bool sync)
    {
        if (! flushBuffer())
            return false;

        while (sync && ::fsync (fd) != 0)
            if (errno != EINTR)
                return fail (errno);

        return true;
    }

    /** 0, or the errno of the first write that failed. */
    int error = 0;

private:
    bool fail (int e)
    {
        if (error == 0)
            error = e;

        return false;
    }

    bool flushBuffer()
    {
        if (error != 0)
            return false;

        const auto pending = used;
        used = 0;
        position -= (juce::int64) pending;
        return pending == 0 || writeThrough (buffer, pending);
    }

    bool writeThrough (const char* data, size_t numBytes)
    {
        while (numBytes > 0)
        {
            const auto n = ::write (fd, data, numBytes);

            if (n < 0)
            {
                if (errno == EINTR)
                    continue;

                return fail (errno);
            }

            if (n == 0)
                return fail (EIO);

            data += n;
            numBytes -= (size_t) n;
            position += (juce::int64) n;
        }

        if (position - startedUpTo >= stretch)
        {
            ::sync_file_range (fd, startedUpTo, position - startedUpTo, SYNC_FILE_RANGE_WRITE);
            startedUpTo = position;
        }

        return true;
    }

    static constexpr size_t capacity = 16384;
    static constexpr juce::int64 stretch = 8 << 20;

    const int fd;
    juce::HeapBlock<char> buffer { capacity };
    size_t used = 0;
    juce::int64 position = 0, startedUpTo = 0;
};

/** The hidden temporary file beside a target, removed unless it was renamed. */
struct TemporaryFile
{
    ~TemporaryFile()
    {
        if (fd >= 0)
            ::close (fd);

        if (! renamed && file != juce::File())
            ::unlink (file.getFullPathName().toRawUTF8());
    }

    /** Creates ".<name>_temp<hex><extension>" beside `target`, never through a link and
        never over an existing file, with the permission bits of the file it will replace
        (a project kept private stays private). */
    juce::Result create (const juce::File& target)
    {
        struct stat existing {};
        const bool replacing = ::stat (target.getFullPathName().toRawUTF8(), &existing) == 0 && S_ISREG (existing.st_mode);

        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const auto candidate = target.getSiblingFile ("." + target.getFileNameWithoutExtension() + "_temp"
                                                          + juce::String::toHexString (juce::Random::getSystemRandom().nextInt())
                                                          + target.getFileExtension());

            // Created readable by the owner alone; the target's bits follow at once.
            fd = ::open (candidate.getFullPathName().toRawUTF8(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         replacing ? S_IRUSR | S_IWUSR : 0666);

            if (fd < 0 && errno == EEXIST)
                continue;

            if (fd < 0)
                return juce::Result::fail (reasonFor (errno));

            file = candidate;

            if (replacing && ::fchmod (fd, existing.st_mode & 0777) != 0)
                return juce::Result::fail (reasonFor (errno));

            return juce::Result::ok();
        }

        return juce::Result::fail ("no free name for a temporary file");
    }

    juce::File file;
    int fd = -1;
    bool renamed = false;
};

/** Makes a rename in `folder` durable. File systems that cannot sync a folder are
    taken as they are. */
juce::Result syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return juce::Result::fail (reasonFor (errno));

    int result = 0;
    while ((result = ::fsync (fd)) != 0 && errno == EINTR) {}
    const auto error = errno;
    ::close (fd);

    if (result != 0 && error != EINVAL && error != EROFS && error != ENOTSUP)
        return juce::Result::fail (reasonFor (error));

    return juce::Result::ok();
}
} // namespace

juce::Result replaceFileAtomically (const juce::File& target,
                                    const std::function<bool (juce::OutputStream&)>& writeContent,
                                    Durability durability,
                                    const std::function<void()>& whileSyncing)
{
    const bool sync = durability == Durability::synced;

    if (target.isDirectory())
        return juce::Result::fail ("a folder is in the way");

    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        return juce::Result::fail ("the folder " + folder.getFullPathName() + " does not exist");

    TemporaryFile temporary;

    if (const auto created = temporary.create (target); created.failed())
        return created;

    {
        TemporaryFileStream content (temporary.fd);

        if (! writeContent (content))
            return juce::Result::fail (content.error != 0 ? reasonFor (content.error)
                                                          : juce::String ("the content could not be written"));

        // What is buffered reaches the file first; with work to do meanwhile, the sync
        // alone runs on another thread.
        bool finished = content.finish (false);

        if (finished && whileSyncing)
        {
            std::future<bool> syncing;

            if (sync)
                syncing = std::async (std::launch::async, [&content] { return content.finish (true); });

            whileSyncing();
            finished = ! syncing.valid() || syncing.get();
        }
        else if (finished && sync)
        {
            finished = content.finish (true);
        }

        if (! finished)
            return juce::Result::fail (reasonFor (content.error));
    }

    if (::close (std::exchange (temporary.fd, -1)) != 0 && errno != EINTR)
        return juce::Result::fail (reasonFor (errno));

    if (::rename (temporary.file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return juce::Result::fail ("the file could not be replaced: " + reasonFor (errno));

    temporary.renamed = true;

    // Until the folder is synced, a power cut can still bring the old file back.
    if (! sync)
        return juce::Result::ok();

    if (const auto synced = syncFolder (folder); synced.failed())
        return juce::Result::fail ("the folder could not be synced: " + synced.getErrorMessage());

    return juce::Result::ok();
}

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

juce::Result copyFileAtomically (const juce::File& source, const juce::File& target)
{
    if (! isRegularFile (source))
        return juce::Result::fail (source.getFullPathName() + " is not a readable file");

    juce::FileInputStream in (source);
    if (! in.openedOk())
        return juce::Result::fail (in.getStatus().getErrorMessage());

    return replaceFileAtomically (target, [&in] (juce::OutputStream& out)
    {
        const auto length = in.getTotalLength();
        return out.writeFromInputStream (in, -1) == length && in.isExhausted();
    });
}

bool filesHaveSameContent (const juce::File& a, const juce::File& b)
{
    if (! isRegularFile (a) || ! isRegularFile (b) || a.getSize() != b.getSize())
        return false;

    juce::FileInputStream inA (a), inB (b);
    if (! inA.openedOk() || ! inB.openedOk())
        return false;

    juce::HeapBlock<char> bufferA (65536), bufferB (65536);
    for (;;)
    {
        const int readA = inA.read (bufferA, 65536);
        const int readB = inB.read (bufferB, 65536);

        if (readA != readB || (readA > 0 && std::memcmp (bufferA, bufferB, (size_t) readA) != 0))
            return false;

        if (readA <= 0)
            return inA.isExhausted() && inB.isExhausted();
    }
}
