#include "tracks/AudioClipMedia.h"

#include "process/ProcessWideState.h"
#include "engine/AudioFileBufferThread.h"
#include "model/Identifiers.h"
#include "tracks/ClipTestFiles.h"
#include "tracks/FfmpegAudioFormat.h"

#include <gtest/gtest.h>

#include <thread>

using namespace clip_test;

namespace
{
// Fourteen bytes that made the framework's MP3 reader write out of bounds while it
// detected the format.
const unsigned char shortMp3Bytes[] = { 0xff, 0xfb, 0x90, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 };

class AudioClipMediaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = testing_support::freshFolder ("clips");
        cache = std::make_shared<QuelvoThumbnailCache> (16);
        globalThumbnailCache = cache;
        globalAudioFileBufferThread = &readAhead;
    }

    void TearDown() override
    {
        // Posted results of loads still in flight find their clip gone.
        testing_support::runMessageLoopUntil ([] { return false; }, 50);
        globalAudioFileBufferThread = nullptr;
        globalThumbnailCache = nullptr;
    }

    static juce::ValueTree makeItem()
    {
        juce::ValueTree item (IDs::audioFileNode);
        item.setProperty (IDs::guid, "0123456789abcdef0123456789abcdef", nullptr);
        return item;
    }

    /** Loads `file` into a new clip and waits until the load ends (installed or not). */
    std::unique_ptr<AudioClipMedia> load (const juce::File& file, juce::ValueTree item = makeItem())
    {
        auto clip = std::make_unique<AudioClipMedia> (item);
        clip->readFile (file, 48000.0, 512.0);
        testing_support::runMessageLoopUntil ([&] { return ! clip->isLoading(); });
        return clip;
    }

    static std::vector<int> routes (const juce::ValueTree& item)
    {
        std::vector<int> result;

        for (auto channel : item.getChildWithName (IDs::channelConfiguration))
            result.push_back ((int) channel.getProperty (IDs::routeChannel));

        return result;
    }

    AudioFileBufferThread readAhead;
    juce::File folder;
    std::shared_ptr<QuelvoThumbnailCache> cache;
};
} // namespace

//==============================================================================
// Every format of the chooser's pattern, from real files: the clip becomes playable
// with its file's length and channels, and its trim is set from the file.
TEST_F (AudioClipMediaTest, LoadsEveryFormat)
{
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    const std::vector<juce::File> files {
        writeTestWav (folder.getChildFile ("a.wav"), 2, 22050),
        writeTestFile (aiff, folder.getChildFile ("a.aiff"), 2, 22050),
        writeTestFile (aiff, folder.getChildFile ("a.aif"), 2, 22050),
        writeTestFile (flac, folder.getChildFile ("a.flac"), 2, 22050),
        writeTestFile (ogg, folder.getChildFile ("a.ogg"), 2, 22050, 44100.0, {}, [] (int, juce::int64 i) { return 0.3f * std::sin ((float) i * 0.05f); }),
        audioFixture ("clip_stereo.mp3"),
        audioFixture ("clip_stereo_alac.m4a"),
        audioFixture ("clip_stereo_aac.mp4"),
    };

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        ASSERT_TRUE (file.existsAsFile());
        auto item = makeItem();
        item.setProperty (IDs::knownInvalid, true, nullptr);
        auto clip = load (file, item);

        EXPECT_FALSE (clip->mediaUnavailable.load());
        EXPECT_TRUE (clip->transport.hasSource());
        EXPECT_EQ (clip->numChannels.load(), 2);
        EXPECT_NEAR (clip->mediaLengthSeconds, 0.5, 0.06);
        EXPECT_FALSE ((bool) item.getProperty (IDs::knownInvalid));
        EXPECT_EQ ((double) item.getProperty (IDs::contentStart), 0.0);
        EXPECT_EQ ((double) item.getProperty (IDs::contentEnd), clip->mediaLengthSeconds);
        EXPECT_EQ (routes (item), (std::vector<int> { 1, 2 }));
        EXPECT_EQ (clip->fileHash, (juce::int64) file.getFullPathName().hashCode());
    }
}

// The channel configuration the load leaves, by the file's channels and what the
// item had before.
TEST_F (AudioClipMediaTest, ChannelConfigurationFollowsTheFile)
{
    struct Case { int fileChannels; int childrenBefore; std::vector<int> expected; };
    const Case cases[] {
        { 2, 0, { 1, 2 } },
        { 1, 0, { 1 } },
        { 6, 0, { 1, 2, -1, -1, -1, -1 } },
        { 12, 0, { 1, 2, -1, -1, -1, -1, -1, -1, -1, -1 } },
        { 1, 4, { 7 } },          // a routed channel keeps its route; the rest go
        { 3, 2, { 7, 8, -1 } },   // and missing ones are added behind
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileChannels * 100 + c.childrenBefore);
        auto item = makeItem();

        if (c.childrenBefore > 0)
        {
            juce::ValueTree configuration (IDs::channelConfiguration);

            for (int i = 0; i < c.childrenBefore; ++i)
                configuration.appendChild (juce::ValueTree (IDs::fileChannel).setProperty (IDs::routeChannel, 7 + i, nullptr), nullptr);

            item.appendChild (configuration, nullptr);
        }

        auto clip = load (writeTestWav (folder.getNonexistentChildFile ("ch", ".wav"), c.fileChannels, 1000), item);
        EXPECT_EQ (routes (item), c.expected);
        EXPECT_EQ (clip->numChannels.load(), std::min (c.fileChannels, 10));

        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ (clip->channelRouting[i].load(), c.expected[i] - 1);
    }
}

// The stored trim is clamped into the file; a value inside it stays.
TEST_F (AudioClipMediaTest, TrimIsClampedToTheFile)
{
    const auto file = writeTestWav (folder.getChildFile ("one-second.wav"), 1, 44100);
    struct Case { juce::var start, end; double expectedStart, expectedEnd; };
    const Case cases[] {
        { -2.0, 400.0, 0.0, 1.0 },
        { 0.25, 0.75, 0.25, 0.75 },
        { juce::var(), juce::var(), 0.0, 1.0 },
    };

    for (const auto& c : cases)
    {
        auto item = makeItem();
        if (! c.start.isVoid()) item.setProperty (IDs::contentStart, c.start, nullptr);
        if (! c.end.isVoid()) item.setProperty (IDs::contentEnd, c.end, nullptr);
        load (file, item);
        EXPECT_EQ ((double) item.getProperty (IDs::contentStart), c.expectedStart);
        EXPECT_EQ ((double) item.getProperty (IDs::contentEnd), c.expectedEnd);
    }
}

// Cue points and their tempo labels, from a WAV file's cue and label chunks; the
// reader's own "SmpteOffset" (sampler chunk) is no cue.
TEST_F (AudioClipMediaTest, CueMarkersFromCueAndLabelChunks)
{
    juce::StringPairArray metadata;
    metadata.set ("NumCuePoints", "3");
    metadata.set ("Cue0Identifier", "1");
    metadata.set ("Cue0Offset", "96000");
    metadata.set ("Cue1Identifier", "2");
    metadata.set ("Cue1Offset", "24000");
    metadata.set ("Cue2Identifier", "3");
    metadata.set ("Cue2Offset", "48000");
    metadata.set ("NumCueLabels", "2");
    metadata.set ("CueLabel0Identifier", "1");
    metadata.set ("CueLabel0Text", "Tempo: 120");
    metadata.set ("CueLabel1Identifier", "2");
    metadata.set ("CueLabel1Text", "Verse");
    metadata.set ("MidiUnityNote", "60");
    metadata.set ("SmpteOffset", "0");

    auto clip = load (writeTestWav (folder.getChildFile ("cues.wav"), 1, 100000, 48000.0, metadata));
    ASSERT_FALSE (clip->mediaUnavailable.load());
    ASSERT_EQ (clip->cueMarkers.size(), 3u);
    EXPECT_EQ (clip->cueMarkers[0].seconds, 0.5);
    EXPECT_EQ (clip->cueMarkers[0].bpm, 0.0f);
    EXPECT_EQ (clip->cueMarkers[1].seconds, 1.0);
    EXPECT_EQ (clip->cueMarkers[2].seconds, 2.0);
    EXPECT_EQ (clip->cueMarkers[2].bpm, 120.0f);

    // A relink replaces the markers with the new file's (none).
    clip->readFile (writeTestWav (folder.getChildFile ("plain.wav"), 1, 1000), 48000.0, 512.0);
    testing_support::runMessageLoopUntil ([&] { return ! clip->isLoading(); });
    EXPECT_TRUE (clip->cueMarkers.empty());
}

TEST (ClipMetadata, CueKeysAreCueDigitsOffsetOnly)
{
    juce::StringPairArray metadata;
    metadata.set ("SmpteOffset", "0");
    metadata.set ("CueOffset", "10");
    metadata.set ("Cue12Offset", "88200");
    metadata.set ("CueLabel12Text", "Tempo: 98.5");
    metadata.set ("CueRegion1Offset", "5");
    metadata.set ("Cue1xOffset", "7");
    metadata.set ("Cue3Offset", "44100");
    metadata.set ("CueLabel3Text", "Tempo: fast");

    const auto markers = readCueMarkers (metadata, 44100.0);
    ASSERT_EQ (markers.size(), 2u);
    EXPECT_EQ (markers[0].seconds, 1.0);
    EXPECT_EQ (markers[0].bpm, 0.0f);
    EXPECT_EQ (markers[1].seconds, 2.0);
    EXPECT_EQ (markers[1].bpm, 98.5f);

    EXPECT_TRUE (readCueMarkers (metadata, 0.0).empty());
}

// A file that cannot be opened: registered for the relinking question once per load
// unless the operator declined before, in which case the box keeps its stored length.
TEST_F (AudioClipMediaTest, MissingAndUnreadableFiles)
{
    const auto missing = folder.getChildFile ("gone.wav");

    {
        int asked = 0;
        auto clip = std::make_unique<AudioClipMedia> (makeItem());
        clip->onMissing = [&] { ++asked; };
        clip->readFile (missing, 48000.0, 512.0);
        clip->readFile (missing, 48000.0, 512.0);
        EXPECT_EQ (asked, 2);
        EXPECT_TRUE (clip->mediaUnavailable.load());
    }

    {
        int asked = 0;
        auto item = makeItem();
        item.setProperty (IDs::knownInvalid, true, nullptr);
        item.setProperty (IDs::duration, 12.5, nullptr);
        auto clip = std::make_unique<AudioClipMedia> (item);
        clip->onMissing = [&] { ++asked; };
        clip->readFile (missing, 48000.0, 512.0);
        EXPECT_EQ (asked, 0);
        EXPECT_EQ (clip->mediaLengthSeconds, 12.5);
        EXPECT_TRUE (clip->mediaUnavailable.load());
    }

    // Bytes no format reads: nothing is registered, the clip stays unavailable. The
    // 14 bytes named ".mp3" made the framework's MP3 reader write out of bounds.
    const std::pair<const char*, juce::MemoryBlock> junkFiles[] {
        { "junk.wav", juce::MemoryBlock ("not audio at all", 16) },
        { "short.mp3", juce::MemoryBlock (shortMp3Bytes, sizeof (shortMp3Bytes)) },
    };

    for (const auto& [name, bytes] : junkFiles)
    {
        SCOPED_TRACE (name);
        const auto junk = folder.getChildFile (name);
        junk.replaceWithData (bytes.getData(), bytes.getSize());
        int asked = 0, installed = 0;
        auto clip = std::make_unique<AudioClipMedia> (makeItem());
        clip->onMissing = [&] { ++asked; };
        clip->onInstalled = [&] { ++installed; };
        clip->readFile (junk, 48000.0, 512.0);
        testing_support::runMessageLoopUntil ([] { return false; }, 200);
        EXPECT_EQ (asked + installed, 0);
        EXPECT_TRUE (clip->mediaUnavailable.load());
    }

    {
        // The empty path opens nothing.
        int asked = 0;
        auto clip = std::make_unique<AudioClipMedia> (makeItem());
        clip->onMissing = [&] { ++asked; };
        clip->readFile (juce::File(), 48000.0, 512.0);
        EXPECT_EQ (asked, 0);
        EXPECT_FALSE (clip->isLoading());
    }
}

// A project whose clip names a FIFO (or a device): the load returns at once and the
// clip is missing media, as for a file that is not there.
TEST_F (AudioClipMediaTest, AFifoNamedByAClipIsMissingMediaAndNeverBlocks)
{
    ScopedFifo fifo (folder.getChildFile ("take.wav"));
    ASSERT_TRUE (fifo.created);

    int asked = 0, installed = 0;
    auto clip = std::make_unique<AudioClipMedia> (makeItem());
    clip->onMissing = [&] { ++asked; };
    clip->onInstalled = [&] { ++installed; };

    const auto started = juce::Time::getMillisecondCounter();
    clip->readFile (fifo.file, 48000.0, 512.0);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1000u) << "the open waited for a writer";

    testing_support::runMessageLoopUntil ([&] { return ! clip->isLoading() && clip->hasLoaderFinished(); }, 5000);
    EXPECT_EQ (asked, 1);
    EXPECT_EQ (installed, 0);
    EXPECT_TRUE (clip->mediaUnavailable.load());
    EXPECT_FALSE (clip->isLoading());
}

// Two relinks in quick succession: the first load's result (posted before the second
// started) is never installed, not even for a moment.
TEST_F (AudioClipMediaTest, QuickRelinksInstallOnlyTheNewestLoad)
{
    const auto mono = writeTestWav (folder.getChildFile ("mono.wav"), 1, 4000);
    const auto six = writeTestWav (folder.getChildFile ("six.wav"), 6, 8000);

    auto item = makeItem();
    AudioClipMedia clip (item);
    std::vector<int> installedChannels;
    clip.onInstalled = [&] { installedChannels.push_back (clip.numChannels.load()); };

    clip.readFile (mono, 48000.0, 512.0);

    while (! clip.hasLoaderFinished())
        std::this_thread::yield();

    clip.readFile (six, 48000.0, 512.0); // the first load's result is already posted
    testing_support::runMessageLoopUntil ([&] { return ! clip.isLoading(); });
    testing_support::runMessageLoopUntil ([] { return false; }, 50);

    EXPECT_EQ (installedChannels, (std::vector<int> { 6 }));
    EXPECT_EQ (clip.fileHash, clipFileHash (six));
    EXPECT_EQ (item.getChildWithName (IDs::channelConfiguration).getNumChildren(), 6);
}

// A clip destroyed while its load runs (even rounds) or once its loader has posted
// its result (odd rounds): the loader is joined, and the result, delivered later,
// finds nothing to install into: the item stays as it was, and the file is closed
// once the result (holding its readers) is gone.
TEST_F (AudioClipMediaTest, ClipDestroyedWhileLoading)
{
    const auto file = writeTestWav (folder.getChildFile ("long.wav"), 2, 44100 * 5);

    // Descriptors of this process open on `file`.
    const auto openOnFile = [&file]
    {
        int count = 0;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*", juce::File::findFiles))
            if (entry.getFile().getLinkedTarget() == file)
                ++count;

        return count;
    };

    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE (i);
        auto item = makeItem();
        const auto before = item.createCopy();
        auto clip = std::make_unique<AudioClipMedia> (item);
        clip->readFile (file, 48000.0, 512.0);
        ASSERT_TRUE (clip->isLoading());

        // The message loop does not run here: a finished loader's result waits in the queue.
        if (i % 2 == 1)
        {
            const auto deadline = juce::Time::getMillisecondCounter() + 10000;

            while (! clip->hasLoaderFinished() && juce::Time::getMillisecondCounter() < deadline)
                std::this_thread::yield();

            ASSERT_TRUE (clip->hasLoaderFinished());
        }

        clip = nullptr;

        // Whatever the loader posted runs before this.
        bool delivered = false;
        juce::MessageManager::callAsync ([&delivered] { delivered = true; });
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return delivered; }, 10000));

        EXPECT_TRUE (item.isEquivalentTo (before)) << item.toXmlString();
        EXPECT_EQ (openOnFile(), 0) << "the readers went with the result";
    }
}

// Clips of the same file share one thumbnail, which outlives either of them.
TEST_F (AudioClipMediaTest, ClipsOfOneFileShareTheirThumbnail)
{
    const auto file = writeTestWav (folder.getChildFile ("shared.wav"), 2, 22050);
    auto first = load (file);
    auto second = load (file);
    auto other = load (writeTestWav (folder.getChildFile ("other.wav"), 2, 22050));

    ASSERT_NE (first->thumbnail, nullptr);
    EXPECT_EQ (first->thumbnail, second->thumbnail);
    EXPECT_NE (first->thumbnail, other->thumbnail);

    std::weak_ptr<juce::AudioThumbnail> shared = first->thumbnail;
    first = nullptr;
    ASSERT_FALSE (shared.expired());
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return second->thumbnail->isFullyLoaded(); }));
    EXPECT_NEAR (second->thumbnail->getTotalLength(), 0.5, 1e-9);

    second = nullptr;
    EXPECT_TRUE (shared.expired());
}

// Once its read-ahead has filled, the player hands out the file's samples exactly,
// from the start and after a seek, at the file's own rate.
TEST_F (AudioClipMediaTest, PlayerGivesTheFileSamplesExactly)
{
    auto clip = load (writeTestWav (folder.getChildFile ("exact.wav"), 2, 100000, 48000.0));
    ASSERT_TRUE (clip->transport.hasSource());

    const auto* stream = clip->transport.getPublished();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return stream->getBufferedAhead() >= 4096; }));

    juce::AudioBuffer<float> out (10, 1000);
    const auto* taken = clip->transport.take();
    ASSERT_EQ (taken, stream);
    taken->pull (out, 1000);

    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_EQ (out.getSample (0, i), testSample (0, i)) << i;
        ASSERT_EQ (out.getSample (1, i), testSample (1, i)) << i;
    }

    EXPECT_EQ (taken->getNextReadPosition(), 1000);
    taken->setNextReadPosition (70000);
    clip->transport.drop();

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return stream->getBufferedAhead() >= 4096; }));
    clip->transport.take()->pull (out, 512);
    clip->transport.drop();

    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (out.getSample (1, i), testSample (1, 70000 + i)) << i;
}
