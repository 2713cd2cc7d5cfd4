#include "model/AtomicFileWrite.h"

#include <sys/stat.h>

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

        if (! writeContent (out))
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
