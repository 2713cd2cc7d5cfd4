#pragma once

#include <juce_core/juce_core.h>

#include <memory>

//==============================================================================
/**
    Reads a media file through a descriptor of its own that is known to name a
    regular file. The path is opened without blocking and checked with fstat before
    anything reads it, as the video probe does: a project may name a FIFO or a
    device, whose plain open or read would stall the message thread for good. The
    format readers are handed this stream, so they read the very file that was
    checked.

    One thread at a time, as any input stream.
*/
class RegularFileInputStream final : public juce::InputStream
{
public:
    /** The stream over `file`; null when it cannot be opened or is not a regular file. */
    static std::unique_ptr<RegularFileInputStream> open (const juce::File& file);

    ~RegularFileInputStream() override;

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    RegularFileInputStream (int descriptor, juce::int64 totalLength) : fd (descriptor), length (totalLength) {}

    const int fd;
    const juce::int64 length;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (RegularFileInputStream)
};
