#include "model/AtomicFileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/*
    Passes every write on to the file and, for each stretch of a few megabytes, asks
    the kernel to start writing it to the disk at once, so that the fsync closing a
    large file waits for little more than its last stretch instead of all of it.
    The fsync stays what makes the file durable; without a second handle on the
    file this is a plain pass-through.
*/
class EarlyWritebackStream final : public juce::OutputStream
{
public:
    EarlyWritebackStream (juce::FileOutputStream& fileStream, const juce::File& file)
        : out (fileStream), fd (::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC))
    {
    }

    ~EarlyWritebackStream() override
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool write (const void* data, size_t numBytes) override
    {
        const bool written = out.write (data, numBytes);
        const auto position = out.getPosition();

        if (fd >= 0 && position - startedUpTo >= stretch)
        {
            ::sync_file_range (fd, startedUpTo, position - startedUpTo, SYNC_FILE_RANGE_WRITE);
            startedUpTo = position;
        }

        return written;
    }

    void flush() override                           { out.flush(); }
    bool setPosition (juce::int64 position) override { return out.setPosition (position); }
    juce::int64 getPosition() override               { return out.getPosition(); }

private:
    static constexpr juce::int64 stretch = 8 << 20;

    juce::FileOutputStream& out;
    const int fd;
    juce::int64 startedUpTo = 0;
};
} // namespace

juce::Result replaceFileAtomically (const juce::File& target,
                                    const std::function<bool (juce::OutputStream&)>& writeContent)
{
    if (target.isDirectory())
        return juce::Result::fail ("a folder is in the way");

    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        return juce::Result::fail ("the folder " + folder.getFullPathName() + " does not exist");

    // Deletes the temporary file on every path that does not rename it.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    juce::int64 bytesWritten = 0;

    {
        juce::FileOutputStream out (temporary.getFile(), 16384);
        if (! out.openedOk())
            return juce::Result::fail (out.getStatus().getErrorMessage());

        EarlyWritebackStream content (out, temporary.getFile());

        if (! writeContent (content))
            return juce::Result::fail (out.getStatus().failed() ? out.getStatus().getErrorMessage()
                                                                 : juce::String ("the content could not be written"));

        // FileOutputStream::flush also syncs the file to the disk.
        out.flush();
        if (out.getStatus().failed())
            return juce::Result::fail (out.getStatus().getErrorMessage());

        bytesWritten = out.getPosition();
    }

    // The stream does not report a short write of its last buffer (a full disk, a
    // size limit): only a complete file may replace the old one.
    if (temporary.getFile().getSize() != bytesWritten)
        return juce::Result::fail ("the disk did not take the whole file");

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("the file could not be replaced");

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
