/*
 * Names, hashes and compares media files so that a backup can tell which of the main's files it
 * lacks or holds in another form. The main collects the project's paths, turns them into manifest
 * names, locates them on disk and describes them through the hash cache. The backup locates the
 * same names under its own folder and hashes only files whose size already matches. Both sides
 * must sample and hash alike, since their digests are compared as text. The caller owns the cache,
 * which both passes change without a lock.
 */
#include "link/MediaCheck.h"

#include "model/ProjectSaver.h"
#include "model/Identifiers.h"

#include <openssl/evp.h>

#include <memory>
#include <set>

namespace MediaCheck
{
namespace
{
// These three values shape the digest of every large file, so machines that use different ones
// would report equal files as different.
constexpr juce::int64 headAndTailBytes = 4 * 1024 * 1024;
constexpr juce::int64 pieceBytes = 64 * 1024;
constexpr int numPieces = 16;

/** The project folder's own prefix as a manifest path leaves it out. */
juce::String projectFolderPrefix()
{
    return juce::String (ProjectSaver::mediaFolderMarker) + "/";
}

struct DigestDeleter
{
    void operator() (EVP_MD_CTX* c) const { EVP_MD_CTX_free (c); }
};

/** Hashes `numBytes` from `start` of the open file into `digest`; false on a short read. */
bool hashRange (juce::FileInputStream& in, EVP_MD_CTX* digest, juce::int64 start, juce::int64 numBytes,
                juce::HeapBlock<char>& buffer, int bufferSize)
{
    if (! in.setPosition (start))
        return false;

    while (numBytes > 0)
    {
        const auto wanted = (int) juce::jmin ((juce::int64) bufferSize, numBytes);
        const auto got = in.read (buffer.get(), wanted);

        // A short read means the file ended early or failed. The digest may already hold part of
        // the range by then, so the caller must discard it.
        if (got != wanted || EVP_DigestUpdate (digest, buffer.get(), (size_t) got) != 1)
            return false;

        numBytes -= got;
    }

    return true;
}

std::optional<juce::String> hashOf (const juce::File& file, juce::int64 size)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;

    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest (EVP_MD_CTX_new());
    if (digest == nullptr || EVP_DigestInit_ex (digest.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;

    // A large file is only sampled, so the size goes in first to tell apart files of different
    // length whose samples agree. The newline separates its digits from the content.
    const auto sizeText = juce::String (size) + "\n";
    EVP_DigestUpdate (digest.get(), sizeText.toRawUTF8(), sizeText.getNumBytesAsUTF8());

    constexpr int bufferSize = 256 * 1024;
    juce::HeapBlock<char> buffer ((size_t) bufferSize);
    // 2 x 4 MiB + 16 x 64 KiB = 9 MiB. Up to and including that size the whole file is read.
    const auto sampledFrom = 2 * headAndTailBytes + numPieces * pieceBytes;

    if (size <= sampledFrom)
    {
        if (! hashRange (in, digest.get(), 0, size, buffer, bufferSize))
            return std::nullopt;
    }
    else
    {
        if (! hashRange (in, digest.get(), 0, headAndTailBytes, buffer, bufferSize))
            return std::nullopt;

        const auto middle = size - 2 * headAndTailBytes;
        for (int i = 0; i < numPieces; ++i)
        {
            // Multiplying before dividing keeps the spacing even in integers. For 24 MiB, `middle`
            // is 16 MiB and the step is 16320 / 15 = 1088 KiB: piece 0 starts at 4 MiB, right
            // after the head, and piece 15 at 20416 KiB, ending at 20 MiB where the tail begins.
            // Above 9 MiB the pieces never overlap.
            const auto at = headAndTailBytes + (middle - pieceBytes) * i / (numPieces - 1);
            if (! hashRange (in, digest.get(), at, pieceBytes, buffer, bufferSize))
                return std::nullopt;
        }

        if (! hashRange (in, digest.get(), size - headAndTailBytes, headAndTailBytes, buffer, bufferSize))
            return std::nullopt;
    }

    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLength = 0;
    if (EVP_DigestFinal_ex (digest.get(), out, &outLength) != 1)
        return std::nullopt;

    return juce::String::toHexString (out, (int) outLength, 0);
}
} // namespace

std::vector<juce::String> pathsIn (const juce::ValueTree& project)
{
    std::vector<juce::String> paths;
    // The set only filters repeats; the vector keeps the project's order, which decides what fits
    // when `manifest` reaches its file limit.
    std::set<juce::String> seen;

    ProjectSaver::forEachMediaItem (project, [&] (juce::ValueTree& item)
    {
        const auto path = item[IDs::filePath].toString();
        if (path.isNotEmpty() && seen.insert (path).second)
            paths.push_back (path);
    });

    return paths;
}

juce::String manifestPathOf (const juce::String& projectPath)
{
    const auto prefix = projectFolderPrefix();
    return projectPath.startsWith (prefix) ? projectPath.substring (prefix.length()) : projectPath;
}

juce::File locate (const juce::String& manifestPath, const juce::File& projectFolder)
{
    if (manifestPath.isEmpty())
        return {};

    if (juce::File::isAbsolutePath (manifestPath))
        return juce::File (manifestPath);

    // Comparing whole parts refuses "../take.wav" but still allows a name such as "take..2.wav".
    // Without a project folder a relative path has no place to start from.
    juce::StringArray parts;
    parts.addTokens (manifestPath, "/", {});

    if (parts.contains ("..") || projectFolder == juce::File())
        return {};

    return projectFolder.getChildFile (manifestPath);
}

std::optional<LinkMediaFile> HashCache::describe (const juce::String& manifestPath, const juce::File& file)
{
    if (! file.existsAsFile())
        return std::nullopt;

    const auto size = file.getSize();
    const auto modified = file.getLastModificationTime().toMilliseconds();
    // Creates the entry when the file is new. Its size of -1 matches no real file, so the test
    // below leads to a first hash.
    auto& entry = known[file.getFullPathName()];

    if (entry.size != size || entry.modified != modified || entry.hash.isEmpty())
    {
        const auto hash = hashOf (file, size);
        if (! hash.has_value())
        {
            // This drops the new or outdated entry, so the next call tries again. `entry` refers
            // to freed memory afterwards and must not be used.
            known.erase (file.getFullPathName());
            return std::nullopt;
        }
        entry = { size, modified, *hash };
    }

    return LinkMediaFile { manifestPath, (std::uint64_t) size, entry.hash };
}

LinkMediaManifest manifest (const std::vector<juce::String>& paths, const juce::File& projectFolder, HashCache& cache,
                            const std::atomic<bool>& stop)
{
    LinkMediaManifest m;

    for (const auto& path : paths)
    {
        // `stop` is looked at between files only, so a hash already under way runs to its end.
        if (stop.load() || m.files.size() >= LinkMediaManifest::maxFiles)
            break;

        const auto name = manifestPathOf (path);
        if (auto facts = cache.describe (name, locate (name, projectFolder)))
            m.files.push_back (std::move (*facts));
    }

    return m;
}

std::vector<LinkMediaEntry> compare (const LinkMediaManifest& mains, const juce::File& projectFolder, HashCache& cache,
                                     const std::atomic<bool>& stop)
{
    std::vector<LinkMediaEntry> report;

    for (const auto& file : mains.files)
    {
        if (stop.load())
            break;

        // A path that `locate` refuses comes back as `File()`, which does not exist and so is
        // reported missing.
        const auto here = locate (file.relativePath, projectFolder);

        if (! here.existsAsFile())
        {
            report.push_back ({ file.relativePath, LinkMediaState::missing, file.size, file.hash });
            continue;
        }

        // A size that differs needs no read.
        if ((std::uint64_t) here.getSize() != file.size)
        {
            // The hash stays empty because this file was not read.
            report.push_back ({ file.relativePath, LinkMediaState::different, (std::uint64_t) here.getSize(), {} });
            continue;
        }

        // No facts here means the file vanished or could not be read since the checks above, which
        // counts as missing.
        const auto facts = cache.describe (file.relativePath, here);

        if (! facts.has_value())
            report.push_back ({ file.relativePath, LinkMediaState::missing, file.size, file.hash });
        else if (facts->hash != file.hash)
            report.push_back ({ file.relativePath, LinkMediaState::different, facts->size, facts->hash });
    }

    // Matching files leave no entry. An empty report therefore means a full match only when `stop`
    // did not end the loop early.
    return report;
}
} // namespace MediaCheck
