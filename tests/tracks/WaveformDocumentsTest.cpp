#include "tracks/WaveformDocuments.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "tracks/ClipMetadata.h"
#include "tracks/ClipTestFiles.h"
#include "tracks/FfmpegAudioFormat.h"
#include "tracks/QuelvoThumbnailCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace clip_test;

namespace
{
class WaveformDocumentsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = testing_support::freshFolder ("waveforms");
        std::lock_guard<std::mutex> lock (thumbnailsDocument.documentMutex);
        thumbnailsDocument.thumbnails = nlohmann::json::object();
        thumbnailsDocument.thumbnailsChanged = false;
        sessionDocumentsActive = true;
        thumbnailCacheDirty = false;
    }

    void TearDown() override { sessionDocumentsActive = false; }

    /** A finished thumbnail of `file` on `cache`. */
    std::shared_ptr<juce::AudioThumbnail> finishedThumbnail (const juce::File& file)
    {
        auto thumbnail = std::make_shared<juce::AudioThumbnail> (512, (*sharedClipFormats()), cache);
        thumbnail->setReader ((*sharedClipFormats()).createReaderFor (file), clipFileHash (file));
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return thumbnail->isFullyLoaded(); }));
        return thumbnail;
    }

    nlohmann::json entry (juce::int64 hash)
    {
        std::lock_guard<std::mutex> lock (thumbnailsDocument.documentMutex);
        const auto key = std::to_string ((long long) hash);
        return thumbnailsDocument.thumbnails.contains (key) ? thumbnailsDocument.thumbnails[key] : nlohmann::json();
    }

    juce::File folder;
    // Stands in for the session document keeper's thumbnails document.
    std::mutex documentMutex;
    nlohmann::json thumbnails;
    std::atomic<bool> thumbnailsChanged { false };
    ThumbnailsDocument thumbnailsDocument { documentMutex, thumbnails, thumbnailsChanged };
    QuelvoThumbnailCache cache { 16 };
};
} // namespace

//==============================================================================
TEST (ThumbnailLevel, MeanOfLoudestAndAverageClampedToAByte)
{
    struct Case { std::vector<float> maxima; int expected; };
    const Case cases[] {
        { { 1.0f, 0.5f }, 223 },
        { { 0.5f }, 127 },
        { { 0.0f, 0.0f }, 0 },
        { { 2.0f, 1.5f }, 255 },   // above full scale: 255, not a wrapped value
        { { -0.5f, -0.25f }, 0 },  // a window below zero: 0, not a wrapped value
        { { std::numeric_limits<float>::quiet_NaN() }, 0 },
        { { 1.0f }, 255 },
    };

    for (const auto& c : cases)
        EXPECT_EQ ((int) thumbnailLevel (c.maxima.data(), (int) c.maxima.size()), c.expected) << c.maxima[0];
}

// A 2.5-second stereo file: 125 levels and a final 0, "refCount" 1, the changed flag
// raised and the item told its hash; a second publication of the same file only counts.
TEST_F (WaveformDocumentsTest, FirstPublicationMakesTheEntryLaterOnesCount)
{
    const auto file = writeTestFile (*(*sharedClipFormats()).findFormatForFileExtension ("wav"),
                                     folder.getChildFile ("two-and-a-half.wav"), 2, 110250, 44100.0, {},
                                     [] (int channel, juce::int64) { return channel == 0 ? 0.9f : 0.45f; });
    const auto thumbnail = finishedThumbnail (file);
    const auto hash = clipFileHash (file);

    juce::ValueTree first (IDs::audioFileNode), second (IDs::audioFileNode);
    ASSERT_TRUE (publishThumbnail (thumbnailsDocument, thumbnail.get(), hash, first));

    const auto made = entry (hash);
    ASSERT_TRUE (made.is_object());
    ASSERT_EQ (made["data"].size(), 126u);
    EXPECT_EQ (made["data"][125], 0);
    EXPECT_EQ (made["refCount"], 1);
    EXPECT_TRUE (thumbnailsDocument.thumbnailsChanged.exchange (false));
    EXPECT_EQ ((juce::int64) first.getProperty (IDs::thumbnailHash), hash);

    // Both channels are flat: every level is the same, from the thumbnail's own peaks.
    float low = 0.0f, maxima[2] {};
    thumbnail->getApproximateMinMax (1.0, 1.02, 0, low, maxima[0]);
    thumbnail->getApproximateMinMax (1.0, 1.02, 1, low, maxima[1]);
    EXPECT_EQ (made["data"][50], (int) thumbnailLevel (maxima, 2));
    EXPECT_GT ((int) made["data"][50], 150);

    ASSERT_TRUE (publishThumbnail (thumbnailsDocument, thumbnail.get(), hash, second));
    EXPECT_EQ (entry (hash)["refCount"], 2);
    EXPECT_EQ (entry (hash)["data"], made["data"]);
    EXPECT_FALSE (thumbnailsDocument.thumbnailsChanged.load());
    EXPECT_EQ ((juce::int64) second.getProperty (IDs::thumbnailHash), hash);
}

// Nothing is written without a finished thumbnail or before sharing was ever on; the
// key of a negative hash starts with "-".
TEST_F (WaveformDocumentsTest, NothingWithoutAFinishedThumbnailOrSharing)
{
    const auto file = writeTestWav (folder.getChildFile ("short.wav"), 1, 200); // shorter than 1/50 s
    juce::ValueTree item (IDs::audioFileNode);

    EXPECT_FALSE (publishThumbnail (thumbnailsDocument, nullptr, 1, item));

    // Still being built on the cache's thread (a long file, asked at once).
    juce::AudioThumbnail building (512, (*sharedClipFormats()), cache);
    const auto longFile = writeTestWav (folder.getChildFile ("long.wav"), 2, 44100 * 30);
    building.setReader ((*sharedClipFormats()).createReaderFor (longFile), clipFileHash (longFile));

    if (! building.isFullyLoaded())
    {
        EXPECT_FALSE (publishThumbnail (thumbnailsDocument, &building, 1, item));
    }

    const auto thumbnail = finishedThumbnail (file);
    sessionDocumentsActive = false;
    EXPECT_FALSE (publishThumbnail (thumbnailsDocument, thumbnail.get(), -42, item));
    EXPECT_FALSE (item.hasProperty (IDs::thumbnailHash));
    EXPECT_TRUE (entry (-42).is_null());

    sessionDocumentsActive = true;
    ASSERT_TRUE (publishThumbnail (thumbnailsDocument, thumbnail.get(), -42, item));
    std::lock_guard<std::mutex> lock (thumbnailsDocument.documentMutex);
    ASSERT_TRUE (thumbnailsDocument.thumbnails.contains ("-42"));
    EXPECT_EQ (thumbnailsDocument.thumbnails["-42"]["data"], nlohmann::json::array ({ 0 }));
}

// Without a target, a thumbnail goes to the document the session server handed in, and
// nowhere while none is: a server that goes forgets its own document only, not that of
// a newer server.
TEST_F (WaveformDocumentsTest, PublishesIntoTheDocumentHandedInWhileItIsThere)
{
    const auto file = writeTestWav (folder.getChildFile ("handed.wav"), 2, 22050);
    const auto thumbnail = finishedThumbnail (file);
    const auto hash = clipFileHash (file);
    juce::ValueTree item (IDs::audioFileNode);
    const auto key = std::to_string ((long long) hash);
    const int older = 0, newer = 0;
    // A failed check leaves no document of this case handed in for the next ones.
    struct ForgetBoth
    {
        const int &older, &newer;
        ~ForgetBoth() { forgetSessionThumbnails (&older); forgetSessionThumbnails (&newer); }
    } forgetBoth { older, newer };

    EXPECT_FALSE (publishThumbnail (thumbnail.get(), hash, item));
    EXPECT_TRUE (entry (hash).is_null());

    useSessionThumbnails (&older, thumbnailsDocument);
    ASSERT_TRUE (publishThumbnail (thumbnail.get(), hash, item));
    EXPECT_EQ (entry (hash)["refCount"], 1);
    EXPECT_EQ ((juce::int64) item[IDs::thumbnailHash], hash);

    std::mutex otherMutex;
    nlohmann::json otherThumbnails = nlohmann::json::object();
    std::atomic<bool> otherChanged { false };
    useSessionThumbnails (&newer, { otherMutex, otherThumbnails, otherChanged });
    forgetSessionThumbnails (&older);
    ASSERT_TRUE (publishThumbnail (thumbnail.get(), hash, item));
    EXPECT_EQ (entry (hash)["refCount"], 1) << "the older server's document is not written any more";
    EXPECT_TRUE (otherThumbnails.contains (key));
    EXPECT_TRUE (otherChanged.load());

    forgetSessionThumbnails (&newer);
    EXPECT_FALSE (publishThumbnail (thumbnail.get(), hash, item));
    EXPECT_EQ (otherThumbnails[key]["refCount"], 1);
}

// The cache's thread raises the dirty flag when it finishes a thumbnail.
TEST_F (WaveformDocumentsTest, FinishedThumbnailMarksTheCacheDirty)
{
    ASSERT_FALSE (thumbnailCacheDirty.load());
    finishedThumbnail (writeTestWav (folder.getChildFile ("dirty.wav"), 2, 30000));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([] { return thumbnailCacheDirty.load(); }));
    // And the finished thumbnail is in the cache the save writes.
    juce::AudioThumbnail fromCache (512, (*sharedClipFormats()), cache);
    EXPECT_TRUE (cache.loadThumb (fromCache, clipFileHash (folder.getChildFile ("dirty.wav"))));
}
