/*
 * Takes the shared link key from a file or from given bytes and wipes the working buffers on the
 * way. read() checks the file's status, reads its bytes and passes them to the same trimming and
 * length check that fromBytes() uses. Either way the result holds a key or an error text, not
 * both.
 */
#include "link/LinkKeyFile.h"

#include "link/LinkCrypto.h"

#include <sys/stat.h>

LinkKeyFile::LinkKeyFile (LinkKeyFile&& other) noexcept
    : key (std::move (other.key)), error (std::move (other.error))
{
    // A moved-from vector has no specified content; clearing it makes hasKey() false for the
    // source.
    other.key.clear();
}

LinkKeyFile& LinkKeyFile::operator= (LinkKeyFile&& other) noexcept
{
    // Without this test a self-assignment would wipe the only copy of the key.
    if (this != &other)
    {
        // Wiped first, because the move below may free the old storage with the key still in it.
        LinkCrypto::wipe (key);
        key = std::move (other.key);
        other.key.clear();
        error = std::move (other.error);
    }
    return *this;
}

LinkKeyFile::~LinkKeyFile()
{
    LinkCrypto::wipe (key);
}

namespace
{
/** Keeps the bytes without surrounding white space in `key`; the problem, else empty. */
juce::String takeTrimmedLinkKey (std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& key)
{
    // The key is the range from begin up to, not including, end. Two spaces, 17 key bytes and a
    // line break give 2 and 19, so 17 bytes are kept.
    size_t begin = 0, end = bytes.size();
    while (begin < end && juce::CharacterFunctions::isWhitespace (static_cast<char> (bytes[begin])))
        ++begin;
    while (end > begin && juce::CharacterFunctions::isWhitespace (static_cast<char> (bytes[end - 1])))
        --end;

    juce::String problem;
    if (end == begin)
        problem = "is empty";
    else if (end - begin < LinkKeyFile::minKeyBytes)
        problem = "is shorter than " + juce::String ((int) LinkKeyFile::minKeyBytes) + " bytes";
    else
        key.assign (bytes.begin() + static_cast<std::ptrdiff_t> (begin), bytes.begin() + static_cast<std::ptrdiff_t> (end));

    // The input is wiped on success and on refusal alike, so a caller cannot use it afterwards.
    LinkCrypto::wipe (bytes);
    return problem;
}
} // namespace

LinkKeyFile LinkKeyFile::fromBytes (std::vector<std::uint8_t> bytes)
{
    LinkKeyFile result;
    const auto problem = takeTrimmedLinkKey (bytes, result.key);
    if (problem.isNotEmpty())
        result.error = "Link key " + problem;
    return result;
}

LinkKeyFile LinkKeyFile::read (const juce::File& file)
{
    const auto refused = [&file] (const juce::String& why)
    {
        LinkKeyFile result;
        result.error = "Link key file " + file.getFullPathName().quoted() + " " + why;
        return result;
    };

    if (file.getFullPathName().isEmpty())
        return refused ("is not named");

    struct stat status {};
    if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0)
        return refused ("cannot be found");
    // Checked before opening, since opening a named pipe could wait for a writer.
    if (! S_ISREG (status.st_mode))
        return refused ("is not a regular file");
    // One permission bit for group or others is enough: mode 0640 is refused, 0600 and 0400 pass.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return refused ("can be used by other users: make it private (chmod 600)");
    if (status.st_size > maxFileBytes)
        return refused ("is longer than " + juce::String ((int) maxFileBytes) + " bytes");

    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return refused ("cannot be read");

    // The extra byte reveals a file that grew after the status was taken: it then yields 4097
    // bytes.
    std::vector<std::uint8_t> bytes (static_cast<size_t> (maxFileBytes) + 1);
    const auto got = stream.read (bytes.data(), static_cast<int> (bytes.size()));
    if (got < 0 || got > maxFileBytes)
    {
        LinkCrypto::wipe (bytes);
        return refused (got < 0 ? "cannot be read" : "is longer than " + juce::String ((int) maxFileBytes) + " bytes");
    }

    // Only the bytes read are handed on; the rest of the buffer was never written.
    std::vector<std::uint8_t> read (bytes.begin(), bytes.begin() + got);
    LinkCrypto::wipe (bytes);
    LinkKeyFile result;
    const auto problem = takeTrimmedLinkKey (read, result.key);
    // An empty file is described as such; otherwise the phrase becomes, for example, "holds a key
    // that is shorter than 16 bytes".
    if (problem.isNotEmpty())
        return refused (problem.startsWith ("is empty") ? problem : "holds a key that " + problem);
    return result;
}
