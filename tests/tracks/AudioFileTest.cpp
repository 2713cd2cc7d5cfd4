// The audio clip as a component: its cached waveform image (drawn again only when
// what it shows changes), the waveform in the time view and in the musical view's
// slices, the vertical zoom, the marked tempo range's strip, and the clip's own
// context menu entries ("Locate file" relinks through the chooser, "Show in Finder").

#include "tracks/AudioFile.h"

#include "process/ProcessWideState.h"
#include "engine/AudioFileBufferThread.h"
#include "timeline/Timeline.h"
#include "tracks/ViewAxis.h"
#include "timeline/ViewStateSaver.h"
#include "tracks/AudioTrack.h"
#include "tracks/ClipTestFiles.h"
#include "tracks/TrackTestFixture.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace clip_test;

namespace
{
constexpr int laneHeight = 100;

/** Silent for its first 2 s, then a square wave of ±0.5 until 4 s (mono, 44.1 kHz). */
juce::File writeHalfLoudWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return writeTestFile (wav, file, 1, 4 * 44100, 44100.0, {}, [] (int, juce::int64 i)
    {
        if (i < 2 * 44100)
            return 0.0f;

        return (i / 50) % 2 == 0 ? 0.5f : -0.5f;
    });
}

/** The waveform's black (the box behind it is white at 0.3 opacity). */
bool isWaveform (juce::Colour c) { return c.getAlpha() > 200 && c.getRed() < 80; }

/** The topmost waveform pixel of a column between y0 and y1, or -1. */
int topOfWaveform (const juce::Image& image, int x, int y0, int y1)
{
    for (int y = y0; y < y1; ++y)
        if (isWaveform (image.getPixelAt (x, y)))
            return y;

    return -1;
}

/**
    An audio lane 100 px high on a headless main timeline whose track area is 1000 px
    wide, with one clip at 1 s (tick 960) playing the whole 4 s of writeHalfLoudWav.
    The lane is white, so the box is light and the black waveform stands out.
*/
class AudioFileTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        cache = std::make_shared<QuelvoThumbnailCache> (16);
        globalThumbnailCache = cache;
        globalAudioFileBufferThread = &readAhead;
        savedReveal = AudioFile::revealFile;

        auto tempoNode = juce::ValueTree (IDs::tempoTrackNode);
        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (tempoNode, nullptr);
        prepareTempo (tempoNode);

        folder = testing_support::freshFolder ("clipview");
        file = writeHalfLoudWav (folder.getChildFile ("half.wav"));
        buildTimeline();

        laneNode = addTrackNode (IDs::audioTrackNode, "Audio");
        laneNode.setProperty (IDs::color, "ffffffff", nullptr);
        audio = dynamic_cast<AudioTrack*> (lane (laneNode).get());
        ASSERT_NE (audio, nullptr);

        timeline->regularTrackArea.setBounds (200, 0, 1000, 600);
        audio->setBounds (0, 40, 1000, laneHeight);
        audio->setVisible (true);
        showSeconds (0.0, 10.0);
    }

    void TearDown() override
    {
        clip.reset();
        AudioFile::revealFile = savedReveal;
        globalWaveformZoom = 0;
        resetViewState();
        TrackTest::TearDown();
        testing_support::runMessageLoopUntil ([] { return false; }, 20);
        globalAudioFileBufferThread = nullptr;
        globalThumbnailCache = nullptr;
    }

    /** Adds to the tempo lane's node before the timeline is built (120 bpm without). */
    virtual void prepareTempo (juce::ValueTree) {}

    /** The clip at `startTicks`, its file loaded and its thumbnail complete. */
    AudioFile& addClip (const juce::File& clipFile, int startTicks = 960, double contentStart = 0.0, double contentEnd = 4.0)
    {
        juce::ValueTree node (IDs::audioFileNode, { { IDs::startTicks, startTicks }, { IDs::durationTick, 960 },
                                                   { IDs::contentStart, contentStart }, { IDs::contentEnd, contentEnd },
                                                   { IDs::filePath, clipFile.getFullPathName() } });
        contentSetOf (laneNode, 0).appendChild (node, nullptr);
        testing_support::runMessageLoopUntil ([this] { return ! audio->getItems (0).empty(); });
        EXPECT_EQ (audio->getItems (0).size(), 1u);
        clip = audio->getItems (0).front();
        waitForMedia (clipFile);
        return *clip;
    }

    /** Waits until the clip's load of `clipFile` is installed (or has failed, for a
        file that is not there) and its thumbnail is complete. */
    void waitForMedia (const juce::File& clipFile)
    {
        const auto there = clipFile.existsAsFile();
        const auto hash = clipFileHash (clipFile);

        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            auto& media = clip->clip;

            if (media.isLoading() || ! media.hasLoaderFinished())
                return false;

            if (! there)
                return media.mediaUnavailable.load();

            return ! media.mediaUnavailable.load() && media.fileHash == hash && media.thumbnail != nullptr
                && media.thumbnail->isFullyLoaded();
        }));
        // What the load posted besides (bounds, timer) has run.
        testing_support::runMessageLoopUntil ([] { return false; }, 30);
    }

    /** The time view from `start` to `end` seconds (100 px a second for 0..10). */
    void showSeconds (double start, double end)
    {
        resetViewState();
        absoluteTimeMode = 1;
        viewStartSeconds = start;
        viewEndSeconds = end;
        viewStartTicks = currentSecondsToTicks (-1, start);
        viewEndTicks = currentSecondsToTicks (-1, end);
        viewScale = (float) (1000.0 / (end - start));
        viewPixelsPerTick = viewScale * 0.001f;
        placeClip();
    }

    /** The musical view from `start` to `end` ticks. */
    void showTicks (int start, int end)
    {
        resetViewState();
        absoluteTimeMode = 0;
        viewStartTicks = start;
        viewEndTicks = end;
        viewStartSeconds = currentTicksToSeconds (start, -1);
        viewEndSeconds = currentTicksToSeconds (end, -1);
        viewPixelsPerTick = (float) (1000.0 / (end - start));
        viewScale = viewPixelsPerTick * 1000.0f;
        placeClip();
    }

    void placeClip()
    {
        if (clip != nullptr)
            clip->updateBounds();
    }

    juce::Image render() { return ui_test::render (*clip); }

    AudioFileBufferThread readAhead;
    std::shared_ptr<QuelvoThumbnailCache> cache;
    juce::File folder, file;
    juce::ValueTree laneNode;
    AudioTrack* audio = nullptr;
    std::shared_ptr<AudioFile> clip;
    std::function<void (const juce::File&)> savedReveal;
};

/** A tempo falling from 120 to 60 bpm over the first 3840 ticks. */
class AudioFileTempoTest : public AudioFileTest
{
protected:
    void prepareTempo (juce::ValueTree tempoNode) override
    {
        auto set = contentSetOf (tempoNode, 0);
        set.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 120.0 }, { IDs::startTicks, 0.0 } }), nullptr);
        set.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 60.0 }, { IDs::startTicks, 3840.0 } }), nullptr);
    }
};
} // namespace

//==============================================================================
TEST_F (AudioFileTest, WaveformImageIsDrawnAgainOnlyWhenWhatItShowsChanges)
{
    addClip (file);
    ASSERT_EQ (clip->getBounds().withY (0), juce::Rectangle<int> (100, 0, 400, laneHeight));

    render();
    const auto first = clip->getWaveformRenderCount();
    ASSERT_EQ (first, 1);

    // Repaints that change nothing it shows reuse the image: the play position passing,
    // the item selected, another hover state.
    timeline->setPlayHeadPositionS (2.5, true);
    render();
    clip->dragKind = 1;
    render();
    showSeconds (0.0, 10.0);
    render();
    EXPECT_EQ (clip->getWaveformRenderCount(), first);

    auto stereo = writeTestWav (folder.getChildFile ("stereo.wav"), 2, 4 * 44100);

    struct Change
    {
        const char* what;
        std::function<void()> make;
    };

    const Change changes[] {
        { "height", [&] { audio->setBounds (0, 40, 1000, 80); placeClip(); } },
        { "width (zoomed in)", [&] { showSeconds (0.0, 8.0); } },
        { "scrolled", [&] { showSeconds (1.5, 9.5); } },
        { "waveform zoom", [&] { globalWaveformZoom = 3; } },
        { "trim start", [&] { clip->item.setProperty (IDs::contentStart, 0.5, nullptr); } },
        { "trim end", [&] { clip->item.setProperty (IDs::contentEnd, 3.5, nullptr); } },
        { "channel layout (another file)", [&] { clip->item.setProperty (IDs::filePath, stereo.getFullPathName(), nullptr); waitForMedia (stereo); } },
        { "musical view", [&] { showTicks (0, 9600); } },
        { "tempo of the set recomputed", [&] { clip->recomputeSeconds(); } },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        const auto before = clip->getWaveformRenderCount();
        change.make();
        render();
        EXPECT_EQ (clip->getWaveformRenderCount(), before + 1);
        render();
        EXPECT_EQ (clip->getWaveformRenderCount(), before + 1) << "then reused";
    }

    // Scrolling while the whole clip stays in view only moves it on screen.
    const auto before = clip->getWaveformRenderCount();
    const auto x = clip->getX();
    showTicks (240, 9840);
    ASSERT_EQ (clip->getX(), x - 25);
    render();
    showSeconds (0.0, 10.0);
    render();
    showSeconds (0.25, 10.25);
    ASSERT_EQ (clip->getX(), x - 25);
    render();
    EXPECT_EQ (clip->getWaveformRenderCount(), before + 1) << "once for the time view, then neither moved it";
}

TEST_F (AudioFileTest, TimeViewDrawsTheVisiblePartOfTheTrimmedFile)
{
    addClip (file);
    const auto image = render();
    const int mid = 20 + (laneHeight - 20) / 2;

    // 100 px a second: the loud half of the file starts 200 px into the clip.
    EXPECT_EQ (topOfWaveform (image, 190, 21, mid - 2), -1);
    EXPECT_NE (topOfWaveform (image, 210, 21, mid - 2), -1);
    EXPECT_NE (topOfWaveform (image, 390, 21, mid - 2), -1);

    // Trimmed by 1 s at the start: the loud part starts 100 px into the clip.
    clip->item.setProperty (IDs::contentStart, 1.0, nullptr);
    placeClip();
    ASSERT_EQ (clip->getWidth(), 300);
    const auto trimmed = render();
    EXPECT_EQ (topOfWaveform (trimmed, 90, 21, mid - 2), -1);
    EXPECT_NE (topOfWaveform (trimmed, 110, 21, mid - 2), -1);

    // A clip running on past the view's right edge: 0..4 s at 250 px a second, the
    // clip from x 250 to 1250; the visible 3 s of the file take the visible 750 px,
    // so the loud part starts at 500.
    clip->item.setProperty (IDs::contentStart, 0.0, nullptr);
    showSeconds (0.0, 4.0);
    ASSERT_EQ (clip->getBounds().getX(), 250);
    ASSERT_EQ (clip->getWidth(), 1000);
    const auto pastTheEdge = render();
    EXPECT_EQ (topOfWaveform (pastTheEdge, 490, 21, mid - 2), -1);
    EXPECT_NE (topOfWaveform (pastTheEdge, 510, 21, mid - 2), -1);
    EXPECT_NE (topOfWaveform (pastTheEdge, 740, 21, mid - 2), -1);
}

TEST_F (AudioFileTest, VerticalZoomFollowsTheProjectSettingInEachView)
{
    addClip (file);

    // The square wave of ±0.5 reaches a quarter of the area's height times the zoom
    // above its middle (the area is y 20..100).
    const int areaHeight = laneHeight - 20;
    const int mid = 20 + areaHeight / 2;

    struct Case
    {
        int setting;
        bool musical;
        float zoom;
    };

    const Case cases[] {
        { 0, false, 0.8f }, { 1, false, 0.4f }, { 2, false, 0.6f }, { 3, false, 1.0f }, { 4, false, 1.2f },
        { 0, true, 0.8f },  { 1, true, 0.4f },  { 2, true, 0.6f },  { 3, true, 1.2f },  { 4, true, 1.6f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.setting) + (c.musical ? " musical" : " time"));
        EXPECT_FLOAT_EQ (AudioFile::waveformVerticalZoom (c.setting, c.musical), c.zoom);

        globalWaveformZoom = c.setting;

        if (c.musical)
            showTicks (0, 9600); // the same 100 px a second at 120 bpm
        else
            showSeconds (0.0, 10.0);

        const auto image = render();
        const auto top = topOfWaveform (image, 300, 0, mid);
        ASSERT_NE (top, -1);
        EXPECT_NEAR (mid - top, c.zoom * areaHeight / 4.0f, 2.0f);
    }
}

TEST_F (AudioFileTempoTest, MusicalViewSlicesFollowTheTempoMap)
{
    addClip (file);
    showTicks (0, 9600);

    // The loud half starts 2 s into the file: at the tick 3 s lie at on the timeline,
    // which a waveform stretched evenly over the clip's width would miss.
    const auto clipX = clip->getX();
    const auto loudX = (int) std::lround (ticksToX (currentSecondsToTicks (-1, clip->getStartSeconds() + 2.0))) - clipX;
    ASSERT_GT (std::abs (loudX - clip->getWidth() / 2), 15) << "the tempo map must bend the clip";

    const auto image = render();
    const int mid = 20 + (laneHeight - 20) / 2;
    EXPECT_EQ (topOfWaveform (image, loudX - 4, 21, mid - 2), -1);
    EXPECT_NE (topOfWaveform (image, loudX + 4, 21, mid - 2), -1);
    EXPECT_NE (topOfWaveform (image, clip->getWidth() - 5, 21, mid - 2), -1) << "to the clip's end";
}

TEST_F (AudioFileTest, MarkerStripShowsTheMarkedRangeAtTheBottom)
{
    // Markers at 0.5 and 2.5 s, shifted by 0.5 s: file 1..3 s, on the timeline
    // 2..4 s, 100..300 px into the clip.
    juce::ValueTree metadata (IDs::metadata, { { IDs::offsetSeconds, 0.5 } });
    metadata.appendChild (juce::ValueTree (IDs::metadataTempoMarkers, { { IDs::validStart, 0.5 }, { IDs::validEnd, 2.5 } }), nullptr);
    auto tempo = juce::ValueTree (IDs::metadataTempo);
    contentSetOf (tempo, 0);
    metadata.appendChild (tempo, nullptr);

    juce::ValueTree node (IDs::audioFileNode, { { IDs::startTicks, 960 }, { IDs::durationTick, 960 }, { IDs::contentStart, 0.0 },
                                               { IDs::contentEnd, 4.0 }, { IDs::filePath, file.getFullPathName() } });
    node.appendChild (metadata, nullptr);
    contentSetOf (laneNode, 0).appendChild (node, nullptr);
    testing_support::runMessageLoopUntil ([this] { return ! audio->getItems (0).empty(); });
    clip = audio->getItems (0).front();
    waitForMedia (file);
    placeClip();

    const auto isGreen = [] (juce::Colour inside, juce::Colour outside)
    {
        return inside.getGreen() >= outside.getGreen() && inside.getRed() + 40 < outside.getRed();
    };

    for (const bool musical : { false, true })
    {
        SCOPED_TRACE (musical ? "musical" : "time");

        if (musical)
            showTicks (0, 9600);
        else
            showSeconds (0.0, 10.0);

        const auto image = render();
        const int y = laneHeight - 9;

        EXPECT_TRUE (isGreen (image.getPixelAt (103, y), image.getPixelAt (97, y)));
        EXPECT_TRUE (isGreen (image.getPixelAt (297, y), image.getPixelAt (303, y)));
        EXPECT_TRUE (isGreen (image.getPixelAt (200, laneHeight - 2), image.getPixelAt (200, laneHeight - 12)))
            << "10 px high";

        // The waveform stops above the strip.
        const auto loud = [&] (int row) { return isWaveform (image.getPixelAt (350, row)); };
        bool anyInStrip = false;

        for (int row = laneHeight - 9; row < laneHeight; ++row)
            anyInStrip = anyInStrip || loud (row);

        EXPECT_FALSE (anyInStrip);
    }

    // 50 px high: no strip, the waveform reaches the bottom; 29 px: only the box.
    struct Case
    {
        int height;
        bool waveform, strip;
    };

    showSeconds (0.0, 10.0);

    for (const auto c : { Case { 51, true, true }, Case { 50, true, false }, Case { 29, false, false } })
    {
        SCOPED_TRACE (c.height);
        audio->setBounds (0, 40, 1000, c.height);
        placeClip();
        const auto before = clip->getWaveformRenderCount();
        const auto image = render();
        EXPECT_EQ (clip->getWaveformRenderCount() > before, c.waveform);

        const int y = c.height - 5;
        EXPECT_EQ (isGreen (image.getPixelAt (200, y), image.getPixelAt (50, y)), c.strip);
    }
}

//==============================================================================
TEST_F (AudioFileTest, MenuEntriesByMediaAndMarkedRange)
{
    const auto texts = [] (AudioFile& c)
    {
        juce::PopupMenu menu;
        c.addClipEntriesToMenu (menu);
        juce::StringArray all;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            all.add (it.getItem().text);

        return all;
    };

    addClip (folder.getChildFile ("gone.wav"));
    ASSERT_TRUE (clip->clip.mediaUnavailable.load());
    EXPECT_EQ (texts (*clip), juce::StringArray ({ "Edit tempo and signature", "Locate file" }));

    clip->item.setProperty (IDs::filePath, file.getFullPathName(), nullptr);
    waitForMedia (file);
    ASSERT_FALSE (clip->clip.mediaUnavailable.load());

    struct Case
    {
        double validStart, validEnd, offset;
        bool apply;
    };

    const Case cases[] { { 1.0, 1.3, 0.0, true }, { 1.0, 1.25, 0.0, false }, { 1.0, 1.3, 2.0, true }, { 2.0, 1.0, 0.0, false } };
    auto metadata = clip->item.getOrCreateChildWithName (IDs::metadata, nullptr);
    auto markers = metadata.getOrCreateChildWithName (IDs::metadataTempoMarkers, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.validStart) + ".." + juce::String (c.validEnd) + " + " + juce::String (c.offset));
        markers.setProperty (IDs::validStart, c.validStart, nullptr);
        markers.setProperty (IDs::validEnd, c.validEnd, nullptr);
        metadata.setProperty (IDs::offsetSeconds, c.offset, nullptr);
        EXPECT_EQ (texts (*clip), c.apply ? juce::StringArray ({ "Edit tempo and signature", "Apply tempo and signature", "Show in Finder" })
                                          : juce::StringArray ({ "Edit tempo and signature", "Show in Finder" }));
    }

    // The tempo entries wait for their work: chosen, they change nothing.
    const auto tree = clip->item.toXmlString();
    EXPECT_TRUE (clip->performClipMenuEntry (AudioFile::editTempoMenuId));
    EXPECT_TRUE (clip->performClipMenuEntry (AudioFile::applyTempoMenuId));
    EXPECT_FALSE (clip->performClipMenuEntry (21)) << "the item menu's own entries are not the clip's";
    testing_support::runMessageLoopUntil ([] { return false; }, 20);
    EXPECT_EQ (clip->item.toXmlString(), tree);
    EXPECT_TRUE (scripted->getRequests().empty());
}

TEST_F (AudioFileTest, LocateFileRelinksTheClipToTheChosenFile)
{
    addClip (folder.getChildFile ("gone.wav"));
    ASSERT_TRUE (clip->clip.mediaUnavailable.load());

    scripted->addAnswer ("Locate file");
    scripted->addAnswer (file.getFullPathName());

    juce::PopupMenu menu;
    clip->addClipEntriesToMenu (menu);
    DialogService::getInstance().showPopupMenu (menu, {}, [c = clip] (int id) { c->performClipMenuEntry (id); });

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return scripted->getRequests().size() == 2; }));
    EXPECT_EQ (clip->item.getProperty (IDs::filePath).toString(), file.getFullPathName());
    waitForMedia (file);

    EXPECT_FALSE (clip->clip.mediaUnavailable.load());
    EXPECT_DOUBLE_EQ (clip->clip.mediaLengthSeconds, 4.0);

    const auto& chooser = scripted->getRequests()[1];
    EXPECT_EQ (chooser.kind, "file");
    EXPECT_EQ (chooser.title, "Select a audio file");

    // Now it is there: the menu offers to show it instead.
    scripted->addAnswer ("Show in Finder");
    juce::File shown;
    AudioFile::revealFile = [&] (const juce::File& f) { shown = f; };
    juce::PopupMenu again;
    clip->addClipEntriesToMenu (again);
    DialogService::getInstance().showPopupMenu (again, {}, [c = clip] (int id) { c->performClipMenuEntry (id); });
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return shown != juce::File(); }));
    EXPECT_EQ (shown, file);
    EXPECT_TRUE (scripted->getRequests()[2].choices.contains ("Show in Finder"));
    EXPECT_FALSE (scripted->getRequests()[2].choices.contains ("Locate file"));
}

//==============================================================================
// A clip whose trim range is missing plays the whole file: it keeps its stored length
// until the file is read and then takes the file's; a trim of no length is never
// fitted. Every length the node was given on the way is recorded.
TEST_F (AudioFileTest, AMissingOrEmptyTrimKeepsTheStoredLengthUntilTheFileIsRead)
{
    struct Case
    {
        const char* name;
        juce::var start, end;
        bool fileThere;
        int durationTicks; // 960 ticks a second
        std::vector<int> written;
    };

    const Case cases[] {
        { "no trim, no file", {}, {}, false, 1920, {} },
        { "start only, no file", 1.0, {}, false, 1920, {} },
        { "empty trim, no file", 2.0, 2.0, false, 1920, {} },
        { "no trim, the file read", {}, {}, true, 3840, { 3840 } },
        { "2 to 3.5 s", 2.0, 3.5, true, 1440, { 1440 } },
    };

    struct DurationWrites : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
        {
            if (property == IDs::durationTick)
                values.push_back ((int) tree[IDs::durationTick]);
        }

        std::vector<int> values;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto clipFile = c.fileThere ? file : folder.getChildFile ("gone.wav");
        juce::ValueTree node (IDs::audioFileNode, { { IDs::startTicks, 960 }, { IDs::durationTick, 1920 },
                                                   { IDs::filePath, clipFile.getFullPathName() } });

        if (! c.start.isVoid())
            node.setProperty (IDs::contentStart, c.start, nullptr);

        if (! c.end.isVoid())
            node.setProperty (IDs::contentEnd, c.end, nullptr);

        DurationWrites writes;
        node.addListener (&writes);
        auto set = contentSetOf (laneNode, 0);
        set.removeAllChildren (nullptr);
        set.appendChild (node, nullptr);

        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            const auto& items = audio->getItems (0);
            return items.size() == 1 && items.front()->item == node;
        }));
        clip = audio->getItems (0).front();
        waitForMedia (clipFile);

        EXPECT_EQ ((int) node[IDs::durationTick], c.durationTicks);
        EXPECT_EQ (writes.values, c.written);
        node.removeListener (&writes);
    }
}

// Clips that arrive together (a set built at once) have their files read a slice of
// them per message: every one of them is read, the last as the first, and a clip
// whose file is gone is missing media while the others play theirs.
TEST_F (AudioFileTest, ClipsArrivingTogetherAllReadTheirFiles)
{
    constexpr int numClips = 120;
    const auto gone = folder.getChildFile ("gone.wav");
    auto set = contentSetOf (laneNode, 0);

    for (int i = 0; i < numClips; ++i)
        set.appendChild (juce::ValueTree (IDs::audioFileNode, { { IDs::startTicks, 960 * i }, { IDs::durationTick, 960 },
                                                               { IDs::filePath, (i == numClips / 2 ? gone : file).getFullPathName() } }),
                         nullptr);

    // A clip's file hash is set when its read starts; the read has ended once nothing
    // loads, and then only the clip of the missing file lacks its media.
    const auto allRead = [&, fileHash = clipFileHash (file), goneHash = clipFileHash (gone)]
    {
        const auto& items = audio->getItems (0);

        if (items.size() != (size_t) numClips)
            return false;

        for (const auto& item : items)
        {
            const bool isGone = item->filePath == gone.getFullPathName();
            const auto& media = item->clip;

            if (media.fileHash != (isGone ? goneHash : fileHash) || media.isLoading() || ! media.hasLoaderFinished()
                || media.mediaUnavailable.load() != isGone)
                return false;
        }

        return true;
    };

    EXPECT_TRUE (testing_support::runMessageLoopUntil (allRead, 20000));
}

// While the reads are held, clips arriving start no read of their own, however long the
// message loop runs: the holder starts them, in order, within the time it gives, and
// the queue goes on by itself with what is left once the last hold is released.
TEST_F (AudioFileTest, HeldReadsStartOnlyInTheHoldersSlicesUntilReleased)
{
    constexpr int numClips = 40;
    const auto gone = folder.getChildFile ("gone.wav"); // fails at once, as media that is away
    auto set = contentSetOf (laneNode, 0);

    // A clip's file hash is set when its read starts.
    const auto started = [this]
    {
        int count = 0;

        for (const auto& item : audio->getItems (0))
            count += item->clip.fileHash != 0 ? 1 : 0;

        return count;
    };

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([] { return ! AudioFile::hasFileReadsWaiting(); }));
    const auto clipsBefore = audio->getItems (0).size();
    const int before = started();
    AudioFile::holdFileReads();
    AudioFile::holdFileReads(); // holds count

    for (int i = 0; i < numClips; ++i)
        set.appendChild (juce::ValueTree (IDs::audioFileNode, { { IDs::startTicks, 960 * (i + 10) }, { IDs::durationTick, 960 },
                                                               { IDs::filePath, gone.getFullPathName() } }),
                         nullptr);

    ASSERT_EQ (audio->getItems (0).size(), clipsBefore + numClips);
    EXPECT_EQ (started(), before);

    // Posted after the clips arrived: the queue's own message, had it been posted, ran first.
    bool posted = false;
    juce::MessageManager::callAsync ([&] { posted = true; });
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return posted; }));
    EXPECT_EQ (started(), before);
    EXPECT_TRUE (AudioFile::hasFileReadsWaiting());

    // A deadline already past starts nothing; the holder's slice starts them all.
    EXPECT_FALSE (AudioFile::startWaitingFileReads (juce::Time::getMillisecondCounterHiRes() - 1.0));
    EXPECT_EQ (started(), before);
    EXPECT_TRUE (AudioFile::startWaitingFileReads (juce::Time::getMillisecondCounterHiRes() + 60000.0));
    EXPECT_EQ (started(), before + numClips);

    // Released: clips arriving later are read by the queue itself, once the last hold goes.
    AudioFile::releaseFileReads();
    set.appendChild (juce::ValueTree (IDs::audioFileNode, { { IDs::startTicks, 960 * 100 }, { IDs::durationTick, 960 },
                                                           { IDs::filePath, gone.getFullPathName() } }),
                     nullptr);
    posted = false;
    juce::MessageManager::callAsync ([&] { posted = true; });
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return posted; }));
    EXPECT_EQ (started(), before + numClips);

    AudioFile::releaseFileReads();
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return started() == before + numClips + 1; }));
    EXPECT_FALSE (AudioFile::hasFileReadsWaiting());
}
