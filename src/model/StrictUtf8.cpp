#include "model/StrictUtf8.h"

#include <climits>
#include <string>

namespace StrictUtf8
{
std::size_t sequenceLength (const std::uint8_t* p, std::size_t available) noexcept
{
    if (available == 0)
        return 0;

    const auto lead = p[0];

    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xbf;  // range of the first continuation byte

    if (lead >= 0xc2 && lead <= 0xdf)       { length = 2; }
    else if (lead == 0xe0)                  { length = 3; low = 0xa0; }   // no overlong three-byte form
    else if (lead >= 0xe1 && lead <= 0xec)  { length = 3; }
    else if (lead == 0xed)                  { length = 3; high = 0x9f; }  // no surrogates
    else if (lead >= 0xee && lead <= 0xef)  { length = 3; }
    else if (lead == 0xf0)                  { length = 4; low = 0x90; }   // no overlong four-byte form
    else if (lead >= 0xf1 && lead <= 0xf3)  { length = 4; }
    else if (lead == 0xf4)                  { length = 4; high = 0x8f; }  // nothing above U+10FFFF
    else                                    { return 0; }                 // 80..C1 and F5..FF start nothing

    if (length > available || p[1] < low || p[1] > high)
        return 0;

    for (std::size_t i = 2; i < length; ++i)
        if ((p[i] & 0xc0) != 0x80)
            return 0;

    return length;
}

bool isWellFormed (const void* data, std::size_t numBytes) noexcept
{
    const auto* p = static_cast<const std::uint8_t*> (data);

    for (std::size_t i = 0; i < numBytes;)
    {
        const auto length = sequenceLength (p + i, numBytes - i);

        if (length == 0)
            return false;

        i += length;
    }

    return true;
}

juce::String toStringReplacingBadBytes (const void* data, std::size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return {};

    const auto* p = static_cast<const std::uint8_t*> (data);

    // JUCE counts in int; a text that long is no text of ours.
    if (numBytes > (std::size_t) INT_MAX / 4)
        return {};

    if (isWellFormed (p, numBytes))
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (p), (int) numBytes);

    static constexpr char replacementCharacter[] = "\xef\xbf\xbd";
    std::string repaired;
    repaired.reserve (numBytes + numBytes / 2);

    for (std::size_t i = 0; i < numBytes;)
    {
        if (const auto length = sequenceLength (p + i, numBytes - i); length > 0)
        {
            repaired.append (reinterpret_cast<const char*> (p + i), length);
            i += length;
        }
        else
        {
            repaired.append (replacementCharacter);
            ++i;
        }
    }

    return juce::String::fromUTF8 (repaired.data(), (int) repaired.size());
}

bool readTextFile (const juce::File& file, juce::String& text)
{
    juce::MemoryBlock bytes;

    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
        return false;

    const auto* p = static_cast<const std::uint8_t*> (bytes.getData());
    auto size = bytes.getSize();

    if (size >= 3 && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf)
    {
        p += 3;
        size -= 3;
    }

    text = toStringReplacingBadBytes (p, size);
    return true;
}
} // namespace StrictUtf8
