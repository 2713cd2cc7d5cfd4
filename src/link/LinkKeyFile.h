#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

//==============================================================================
/**
    The shared link key, read from a file that the operator names (settings or
    command line) and that both machines hold.

    The key is the file's bytes without the surrounding white space (so a key written
    with `echo` or an editor's final line break reads the same on both machines). A
    missing, unreadable, empty or too short key, and a file that other users may read,
    are refused with a message that names the file, never the key. The key itself is
    never logged nor shown; it is wiped from memory when the object goes.
*/
class LinkKeyFile
{
public:
    /** The fewest bytes a key must have: 16 random bytes, or a long pass phrase. */
    static constexpr size_t minKeyBytes = 16;

    /** The most bytes read from a key file. */
    static constexpr juce::int64 maxFileBytes = 4096;

    LinkKeyFile() = default;
    LinkKeyFile (LinkKeyFile&&) noexcept;
    LinkKeyFile& operator= (LinkKeyFile&&) noexcept;
    ~LinkKeyFile();

    /** Reads the key from `file`; on failure the result holds no key and `getError()` says why. */
    static LinkKeyFile read (const juce::File& file);

    /** A key given directly (tests, and a key kept elsewhere); refused when too short. */
    static LinkKeyFile fromBytes (std::vector<std::uint8_t> key);

    bool hasKey() const { return ! key.empty(); }
    const juce::String& getError() const { return error; }
    const std::vector<std::uint8_t>& getKey() const { return key; }

private:
    std::vector<std::uint8_t> key;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (LinkKeyFile)
};
