#include "link/MediaCheck.h"

#include "model/Identifiers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using testing_support::freshFolder;

/** `size` bytes of a repeating pattern, with `changedAt` (when given) flipped. */
juce::MemoryBlock patternBytes (size_t size, std::optional<size_t> changedAt = {})
{
    juce::MemoryBlock block (size);
    auto* bytes = static_cast<unsigned char*> (block.getData());
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (unsigned char) ((i * 31 + i / 4093) & 0xff);
    if (changedAt.has_value())
        bytes[*changedAt] ^= 0x5a;
    return block;
}

void writeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << file.getFullPathName();
}

juce::ValueTree mediaLane (const juce::Identifier& laneType, const juce::Identifier& itemType, const juce::StringArray& paths)
{
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
    for (const auto& path : paths)
        set.appendChild (juce::ValueTree (itemType, { { IDs::filePath, path } }), nullptr);
    juce::ValueTree sets (IDs::contentSets);
    sets.appendChild (set, nullptr);
    juce::ValueTree lane (laneType);
    lane.appendChild (sets, nullptr);
    return lane;
}
} // namespace

// Every clip and video the project plays, inside groups too, each once, in the
// project's own form; a note lane's items name no media.
TEST (MediaCheck, ThePathsAreTheMediaLanesItemsEachOnce)
{
    juce::ValueTree project (IDs::masterNode);
    juce::ValueTree timeline (IDs::timelineNode);
    juce::ValueTree regular (IDs::regularTracksNode);
    regular.appendChild (mediaLane (IDs::audioTrackNode, IDs::audioFileNode, { "[(media)]/Media/intro.wav", "/srv/show/click.wav" }), nullptr);
    juce::ValueTree group (IDs::groupTrackNode);
    group.appendChild (mediaLane (IDs::videoTrackNode, IDs::videoFileNodeType, { "[(media)]/Media/loop.mov", "[(media)]/Media/intro.wav" }), nullptr);
    regular.appendChild (group, nullptr);
    regular.appendChild (mediaLane (IDs::noteTrackNode, IDs::noteNode, { "not media" }), nullptr);
    timeline.appendChild (regular, nullptr);
    project.appendChild (timeline, nullptr);

    EXPECT_EQ (MediaCheck::pathsIn (project),
               (std::vector<juce::String> { "[(media)]/Media/intro.wav", "/srv/show/click.wav", "[(media)]/Media/loop.mov" }));
    EXPECT_EQ (MediaCheck::manifestPathOf ("[(media)]/Media/intro.wav"), "Media/intro.wav");
    EXPECT_EQ (MediaCheck::manifestPathOf ("/srv/show/click.wav"), "/srv/show/click.wav");
}

// The main's list against the backup's disk: what is the same is not reported,
// everything else is, with the reason; a path that climbs out of the project
// folder is never looked up.
TEST (MediaCheck, TheBackupReportsWhatItLacksOrHoldsInAnotherForm)
{
    const auto mainFolder = freshFolder ("main-show");
    const auto backupFolder = freshFolder ("backup-copy");
    const auto shared = freshFolder ("shared-media");

    // Large enough that only samples of it are hashed: a change in a sample shows.
    const size_t large = 12 * 1024 * 1024;
    const struct Case
    {
        juce::String path;
        std::optional<juce::MemoryBlock> onMain, onBackup;
        std::optional<LinkMediaState> reported;
    } cases[] = {
        { "Media/same.wav", patternBytes (1000), patternBytes (1000), std::nullopt },
        { "Media/missing.wav", patternBytes (1000), std::nullopt, LinkMediaState::missing },
        { "Media/shorter.wav", patternBytes (1000), patternBytes (999), LinkMediaState::different },
        { "Media/one byte.wav", patternBytes (1000), patternBytes (1000, 500), LinkMediaState::different },
        { "Media/large same.mov", patternBytes (large), patternBytes (large), std::nullopt },
        { "Media/large head.mov", patternBytes (large), patternBytes (large, 10), LinkMediaState::different },
        { "Media/large tail.mov", patternBytes (large), patternBytes (large, large - 10), LinkMediaState::different },
        { shared.getChildFile ("absolute.wav").getFullPathName(), patternBytes (200), std::nullopt, std::nullopt },
        { "../backup-copy-outside.wav", patternBytes (300), patternBytes (300), LinkMediaState::missing },
    };

    std::vector<juce::String> projectPaths;

    for (const auto& c : cases)
    {
        const bool absolute = juce::File::isAbsolutePath (c.path);
        projectPaths.push_back (absolute ? c.path : "[(media)]/" + c.path);

        if (absolute)
            writeFile (juce::File (c.path), *c.onMain);
        else if (c.path.startsWith (".."))
        {
            // The same bytes beside both folders: only a climbing lookup would find them.
            writeFile (mainFolder.getParentDirectory().getChildFile (c.path.fromFirstOccurrenceOf ("/", false, false)), *c.onMain);
        }
        else
        {
            writeFile (mainFolder.getChildFile (c.path), *c.onMain);
            if (c.onBackup.has_value())
                writeFile (backupFolder.getChildFile (c.path), *c.onBackup);
        }
    }

    std::atomic<bool> stop { false };
    MediaCheck::HashCache mainCache, backupCache;
    const auto manifest = MediaCheck::manifest (projectPaths, mainFolder, mainCache, stop);

    // The climbing path is no file of the main's project either: it is not listed.
    ASSERT_EQ (manifest.files.size(), std::size (cases) - 1);
    EXPECT_EQ (manifest.files[0].relativePath, "Media/same.wav");
    EXPECT_EQ (manifest.files[0].size, 1000u);
    EXPECT_EQ (manifest.files[0].hash.length(), 64) << "SHA-256 in hex";

    // Listed by hand, the climbing path is reported missing, never looked up.
    auto withClimb = manifest;
    withClimb.files.push_back ({ "../backup-copy-outside.wav", 300, manifest.files[0].hash });
    const auto report = MediaCheck::compare (withClimb, backupFolder, backupCache, stop);

    std::map<juce::String, LinkMediaState> reported;
    for (const auto& entry : report)
        reported[entry.relativePath] = entry.state;

    for (const auto& c : cases)
    {
        const auto found = reported.find (c.path);
        if (c.reported.has_value())
        {
            ASSERT_NE (found, reported.end()) << c.path;
            EXPECT_EQ (found->second, *c.reported) << c.path;
        }
        else
        {
            EXPECT_EQ (found, reported.end()) << c.path;
        }
    }

    EXPECT_EQ (report.size(), 6u);
}

// A file rewritten with other bytes of the same size is hashed again: the cache
// goes by size and modification time.
TEST (MediaCheck, TheCacheReadsAFileAgainOnceItChanged)
{
    const auto folder = freshFolder ("cache");
    const auto file = folder.getChildFile ("take.wav");
    writeFile (file, patternBytes (4096));

    MediaCheck::HashCache cache;
    const auto before = cache.describe ("take.wav", file);
    ASSERT_TRUE (before.has_value());
    EXPECT_EQ (cache.describe ("take.wav", file)->hash, before->hash);

    writeFile (file, patternBytes (4096, 7));
    file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));
    const auto after = cache.describe ("take.wav", file);
    ASSERT_TRUE (after.has_value());
    EXPECT_NE (after->hash, before->hash);
    EXPECT_EQ (after->hash, MediaCheck::HashCache().describe ("take.wav", file)->hash);

    ASSERT_TRUE (file.deleteFile());
    EXPECT_FALSE (cache.describe ("take.wav", file).has_value());
}
