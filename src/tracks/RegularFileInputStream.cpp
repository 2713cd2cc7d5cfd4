/*
 * Opens a path, accepts it only if it names a regular file, and reads it at a position kept in the
 * object. Reads go through pread(), which neither uses nor moves the descriptor's own offset, so
 * seeking needs no system call.
 */
#include "tracks/RegularFileInputStream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<RegularFileInputStream> RegularFileInputStream::open (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (! juce::File::isAbsolutePath (path))
        return {};

    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return {};

    struct stat info {};

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return {};
    }

    return std::unique_ptr<RegularFileInputStream> (new RegularFileInputStream (fd, (juce::int64) info.st_size));
}

RegularFileInputStream::~RegularFileInputStream()
{
    ::close (fd);
}

int RegularFileInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (maxBytesToRead <= 0)
        return 0;

    for (;;)
    {
        const auto n = ::pread (fd, destBuffer, (size_t) maxBytesToRead, (off_t) position);

        if (n >= 0)
        {
            position += n;
            return (int) n;
        }

        // A read broken off by a signal is tried again; other errors return 0, just as the end of
        // the file does.
        if (errno != EINTR)
            return 0;
    }
}

bool RegularFileInputStream::setPosition (juce::int64 newPosition)
{
    // A position past the end is kept as it is; the next read() then returns 0.
    position = std::max ((juce::int64) 0, newPosition);
    return true;
}
