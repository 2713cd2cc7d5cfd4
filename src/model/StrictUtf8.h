#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

//==============================================================================
/*
    The one check of outside text: bytes from the network, a device or a file are
    tested here before they become a juce::String. JUCE's own test
    (CharPointer_UTF8::isValidString) lets overlong forms through, and its string
    copies size their buffers from a decoding that such forms throw off, so text
    that passed it could still be written past its buffer.

    Well-formed means RFC 3629: shortest forms only, no surrogates (U+D800..DFFF),
    nothing above U+10FFFF and no sequence cut off by the end of the bytes.

    Stateless; any thread. Nothing here allocates except the functions that
    return a juce::String.
*/
namespace StrictUtf8
{
/** Length (1 to 4) of the well-formed sequence at p, of which `available` bytes
    may be read, or 0 when none starts there. */
std::size_t sequenceLength (const std::uint8_t* p, std::size_t available) noexcept;

/** True when all `numBytes` bytes are well-formed UTF-8 (zero bytes included). */
bool isWellFormed (const void* data, std::size_t numBytes) noexcept;

/** The text of the bytes: taken as they are when well-formed, otherwise with each
    byte that starts no well-formed sequence replaced by U+FFFD. A zero byte ends
    the text, as it does for JUCE. */
juce::String toStringReplacingBadBytes (const void* data, std::size_t numBytes);

/** A whole text file (a UTF-8 byte-order mark skipped) read as by
    toStringReplacingBadBytes(); false when the file cannot be read. */
bool readTextFile (const juce::File& file, juce::String& text);
} // namespace StrictUtf8
