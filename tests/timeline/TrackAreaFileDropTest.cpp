/*
 * Checks that a media file dropped in the zone of the main track area becomes a new track with one
 * item, and that other drops leave the track list as it was. The tests call the drop target in the
 * framework's order: interest test, enter, moves, then drop or exit. Until the drop they read the
 * hint (kind, length, tick, visibility), and afterwards the track tree. Kinds are 0 for refused, 1
 * for audio, 2 for video and 3 for a still image. Modifier keys and the viewed set index outlive a
 * test, so the fixture resets them.
 */
#include "timeline/TrackAreaFileDrop.h"

#include "tempo/RulerFixture.h"
#include "tracks/ClipTestFiles.h"

#include <chrono>
#include <future>
#include <sys/stat.h>

namespace
{
/** Media files on disk and a drop target over a main track area of 1000 x 600 (its drop
    zone below y 400) on a real main timeline at 120 bpm (480 ticks a beat); the view
    shows about 5 ticks a pixel, so x 101 lies between the grid lines of ticks 480 and
    720. */
class TrackAreaFileDropTest : public RulerTest
{
protected:
    void SetUp() override
    {
        RulerTest::SetUp();
        // The current modifiers are a JUCE global that the drop target's snapping depends on: a
        // Ctrl left over from elsewhere would turn snapping off, so each test starts with no key
        // held.
        savedModifiers = juce::ModifierKeys::currentModifiers;
        juce::ModifierKeys::currentModifiers = {};
        folder = testing_support::freshFolder ("track-area-drops");

        // The timeline has to exist before the drop target is built on it, and the zoom set here
        // fixes the pixel positions in the tests: 5 ticks a pixel puts x 101 near tick 505.
        build();
        showView (false, 0.0, 200.0f);
        area.setSize (1000, 600);
        drop = std::make_unique<TrackAreaFileDrop> (*timeline, area);
    }

    void TearDown() override
    {
        // The drop target was built on the timeline, so it goes before the base fixture is torn
        // down.
        drop.reset();
        juce::ModifierKeys::currentModifiers = savedModifiers;
        viewedSetIndex = 0;
        RulerTest::TearDown();
    }

    // The default of 44100 samples makes a clip of one second, and 22050 samples make half a
    // second. The name is used as given, so a test can put real wav data behind any extension or
    // none.
    juce::File wav (const juce::String& name, int samples = 44100)
    {
        return clip_test::writeTestWav (folder.getChildFile (name), 1, samples);
    }

    // Writes PNG data whatever the name says, so "Photo.JPEG" holds PNG bytes too.
    juce::File png (const juce::String& name)
    {
        juce::Image image (juce::Image::ARGB, 8, 8, true);
        juce::MemoryOutputStream bytes;
        juce::PNGImageFormat().writeImageToStream (image, bytes);
        auto file = folder.getChildFile (name);
        // A fatal ASSERT needs a void function; this one returns the file, so a failed write is
        // only recorded.
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getDataSize()));
        return file;
    }

    /** Enter, one move and a drop at (x, y), as the framework calls them. */
    void dragAndDrop (const juce::StringArray& files, int x, int y)
    {
        // A refused drag gets no enter or move, yet the drop is still sent: filesDropped has to
        // turn the files down by itself.
        if (drop->isInterestedInFileDrag (files))
        {
            drop->fileDragEnter (files, x, y);
            drop->fileDragMove (files, x, y);
        }

        drop->filesDropped (files, x, y);
        // The condition is never true, so the loop runs for the full 50 ms and work posted by the
        // drop gets its turn.
        testing_support::runMessageLoopUntil ([] { return false; }, 50);
    }

    // With no tracks the index is -1 and getChild returns an invalid tree, so later checks fail
    // rather than crash.
    juce::ValueTree lastRegularTrack() { return regular().getChild (regular().getNumChildren() - 1); }

    // Takes the first item of the first content set. A missing level yields an invalid tree down
    // the chain; that there is just one item is not checked here.
    static juce::ValueTree onlyItem (const juce::ValueTree& track)
    {
        return track.getChildWithName (IDs::contentSets).getChildWithName (IDs::contentSet).getChild (0);
    }

    juce::Component area;
    // Declared after the area, so it is destroyed first even if TearDown did not reset it.
    std::unique_ptr<TrackAreaFileDrop> drop;
    juce::File folder;
    juce::ModifierKeys savedModifiers;
};
} // namespace

//==============================================================================
TEST_F (TrackAreaFileDropTest, AWavDroppedInTheZoneBecomesAnAudioTrackAtTheSnappedTick)
{
    // A track already there shows that the new one goes to the end, and set 2 differs from the
    // default 0, so an item put in the default set would be noticed.
    regular().appendChild (juce::ValueTree (IDs::noteTrackNode), nullptr);
    viewedSetIndex = 2;
    const auto file = wav ("Kick.wav", 22050);
    const juce::StringArray files { file.getFullPathName() };

    ASSERT_TRUE (drop->isInterestedInFileDrag (files));
    // Enters at y 100, above the zone: the file is classified on entry, but the hint stays hidden
    // until a move reaches the zone.
    drop->fileDragEnter (files, 101, 100);
    ASSERT_NE (drop->getDropHint(), nullptr);
    EXPECT_EQ (drop->getDropHint()->kind, 1);
    EXPECT_DOUBLE_EQ (drop->getDropHint()->durationSeconds, 0.5);
    EXPECT_FALSE (drop->getDropHint()->visible) << "not moved into the zone yet";

    drop->fileDragMove (files, 101, 450);
    EXPECT_TRUE (drop->getDropHint()->visible);
    EXPECT_EQ (drop->getDropHint()->tick, 480) << "the pointer's tick snaps to the beat";

    drop->filesDropped (files, 101, 450);
    EXPECT_EQ (drop->getDropHint(), nullptr);

    ASSERT_EQ (regular().getNumChildren(), 2);
    auto track = lastRegularTrack();
    EXPECT_TRUE (track.hasType (IDs::audioTrackNode)) << "appended after the existing track";
    auto set = track.getChildWithName (IDs::contentSets).getChildWithName (IDs::contentSet);
    EXPECT_EQ ((int) set[IDs::setIndex], 2) << "the viewed set";
    ASSERT_EQ (set.getNumChildren(), 1);
    auto item = set.getChild (0);
    EXPECT_TRUE (item.hasType (IDs::audioFileNode));
    EXPECT_EQ (item[IDs::filePath].toString(), file.getFullPathName());
    EXPECT_EQ (item[IDs::name].toString(), "Kick.wav");
    EXPECT_EQ ((int) item[IDs::startTicks], 480);
    // No message loop has run since the drop, so the lane must have been built during the
    // filesDropped call itself.
    EXPECT_NE (timeline->findTrack (track), nullptr) << "the timeline built the lane";
}

TEST_F (TrackAreaFileDropTest, EachKindOfMediaMakesItsTrackAndItem)
{
    // Fault mended: an .mp4 whose picture does not decode is announced (and dropped)
    // as what the interest test took it for, audio, not as a video.
    const auto fixtures = testing_support::testSourceDir().getChildFile ("fixtures");

    // A negative length means that the exact duration is not checked, only that it is above zero.
    struct Case { const char* what; juce::File file; int kind; double seconds; juce::Identifier track, item; };
    const Case cases[] = {
        { "png", png ("Logo.png"), 3, 0.0, IDs::videoTrackNode, IDs::videoFileNodeType },
        { "jpeg in capitals", png ("Photo.JPEG"), 3, 0.0, IDs::videoTrackNode, IDs::videoFileNodeType },
        { "wav in capitals", wav ("X.WAV"), 1, 1.0, IDs::audioTrackNode, IDs::audioFileNode },
        { "mp4 with video", fixtures.getChildFile ("media/video_2s.mp4"), 2, 2.0, IDs::videoTrackNode,
          IDs::videoFileNodeType },
        { "mp4 with sound only", fixtures.getChildFile ("audio/clip_stereo_aac.mp4"), 1, -1.0, IDs::audioTrackNode,
          IDs::audioFileNode },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const juce::StringArray files { c.file.getFullPathName() };
        ASSERT_TRUE (drop->isInterestedInFileDrag (files));
        drop->fileDragEnter (files, 101, 450);
        ASSERT_NE (drop->getDropHint(), nullptr);
        EXPECT_EQ (drop->getDropHint()->kind, c.kind);

        if (c.seconds >= 0.0)
            EXPECT_NEAR (drop->getDropHint()->durationSeconds, c.seconds, 0.05);
        else
            EXPECT_GT (drop->getDropHint()->durationSeconds, 0.0);

        // Tracks from earlier cases stay in the list, so the count is compared with the one just
        // before this drop.
        const int before = regular().getNumChildren();
        drop->fileDragMove (files, 101, 450);
        drop->filesDropped (files, 101, 450);
        ASSERT_EQ (regular().getNumChildren(), before + 1);

        auto track = lastRegularTrack();
        auto item = onlyItem (track);
        EXPECT_EQ (track.getType(), c.track);
        EXPECT_EQ (item.getType(), c.item);
        EXPECT_EQ (item[IDs::name].toString(), c.file.getFileName());

        if (c.kind == 3)
        {
            // A still image has no length of its own and gets 4800 ticks, ten beats of 480.
            EXPECT_EQ ((int) item[IDs::durationTick], 4800);
        }
    }
}

TEST_F (TrackAreaFileDropTest, CtrlHeldLeavesTheTickOffTheGrid)
{
    const juce::StringArray files { wav ("Pad.wav").getFullPathName() };
    const int underPointer = xToTicks (101);
    ASSERT_NE (underPointer % 240, 0) << "the pointer lies between grid lines";
    drop->fileDragEnter (files, 101, 450);

    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    drop->fileDragMove (files, 101, 450);
    EXPECT_EQ (drop->getDropHint()->tick, underPointer);

    juce::ModifierKeys::currentModifiers = {};
    drop->fileDragMove (files, 101, 450);
    EXPECT_EQ (drop->getDropHint()->tick, 480);

    // The last move, without Ctrl, left the hint at 480. With Ctrl held only at the drop, the item
    // starts at the unsnapped tick, so the drop works out its position anew instead of using the
    // hint's.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    drop->filesDropped (files, 101, 450);
    EXPECT_EQ ((int) onlyItem (lastRegularTrack())[IDs::startTicks], underPointer);
}

TEST_F (TrackAreaFileDropTest, AboveTheZoneOrWithTwoFilesNothingIsMade)
{
    const auto kick = wav ("Kick.wav").getFullPathName();
    const auto snare = wav ("Snare.wav").getFullPathName();

    // Above the zone: the hint is hidden, and the drop removes it and makes nothing.
    drop->fileDragEnter ({ kick }, 101, 450);
    drop->fileDragMove ({ kick }, 101, 450);
    drop->fileDragMove ({ kick }, 101, 400);
    EXPECT_FALSE (drop->getDropHint()->visible) << "y 400 is the zone's edge, outside it";
    drop->filesDropped ({ kick }, 101, 400);
    EXPECT_EQ (drop->getDropHint(), nullptr);
    EXPECT_EQ (regular().getNumChildren(), 0);

    // Two files: refused, given no hint, and a drop of them makes nothing.
    const juce::StringArray both { kick, snare };
    EXPECT_FALSE (drop->isInterestedInFileDrag (both));
    // Enter is called although the files were refused, because it must check them itself and not
    // rely on the interest test.
    drop->fileDragEnter (both, 101, 450);
    EXPECT_EQ (drop->getDropHint(), nullptr);
    dragAndDrop (both, 101, 450);
    EXPECT_EQ (regular().getNumChildren(), 0);

    // Leaving the area drops the hint.
    drop->fileDragEnter ({ kick }, 101, 450);
    drop->fileDragExit ({ kick });
    EXPECT_EQ (drop->getDropHint(), nullptr);
}

TEST_F (TrackAreaFileDropTest, OneUndoRemovesTheWholeNewTrack)
{
    const auto file = wav ("Loop.wav");
    // Starts a fresh transaction, so the single undo below covers the drop and nothing before it.
    undo.beginNewTransaction();
    dragAndDrop ({ file.getFullPathName() }, 101, 450);

    ASSERT_EQ (regular().getNumChildren(), 1);
    auto track = lastRegularTrack();
    ASSERT_NE (timeline->findTrack (track), nullptr);

    ASSERT_TRUE (undo.undo());
    // The lane goes after the tree change, so the loop runs before it is looked up. The tree held
    // in `track` stays valid after removal and can still serve as the key.
    testing_support::runMessageLoopUntil ([] { return false; }, 50);
    EXPECT_EQ (regular().getNumChildren(), 0);
    EXPECT_EQ (timeline->findTrack (track), nullptr);

    ASSERT_TRUE (undo.redo());
    EXPECT_EQ (onlyItem (lastRegularTrack())[IDs::filePath].toString(), file.getFullPathName())
        << "the track comes back with its item";
}

TEST_F (TrackAreaFileDropTest, FilesThatAreNoUsableMediaAreRefusedWithoutBlocking)
{
    // Fault mended: the extension is compared whole with the list entries and only a
    // regular file is taken. Every file below holds data a reader would accept where
    // that matters, so only its name or its type refuses it.
    juce::Random random (99);
    juce::MemoryBlock noise (4096);
    // The fixed seed gives the same bytes on every run, so the verdict on this file cannot vary.
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    auto noiseMp4 = folder.getChildFile ("noise.mp4");
    ASSERT_TRUE (noiseMp4.replaceWithData (noise.getData(), noise.getSize()));

    auto emptyWav = folder.getChildFile ("empty.wav");
    ASSERT_TRUE (emptyWav.create().wasOk());
    auto folderWav = folder.getChildFile ("x.wav");
    ASSERT_TRUE (folderWav.createDirectory().wasOk());
    auto fifoWav = folder.getChildFile ("fifo.wav");
    // Opening a FIFO for reading blocks until a writer opens it, which is the hang the probe below
    // looks for. Mode 0600 lets this process be that writer.
    ASSERT_EQ (::mkfifo (fifoWav.getFullPathName().toRawUTF8(), 0600), 0);
    // A folder whose name ends in .wav: the file "clip" inside has no extension, although its full
    // path contains one.
    auto dotted = folder.getChildFile ("take.wav");
    ASSERT_TRUE (dotted.createDirectory().wasOk());

    const juce::File files[] = {
        emptyWav, noiseMp4, folderWav, fifoWav,
        wav ("NoExtension"), wav ("ends.m"), png ("ends.pn"), wav ("wav"), wav ("take.wav/clip"),
    };

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        const auto path = file.getFullPathName();

        // A blocked open would hang the message thread: probe once where a hang only
        // fails the case (a writer opened afterwards releases the stuck thread).
        auto probe = std::async (std::launch::async, [path] { return TrackAreaFileDrop::classify (path).kind; });
        const bool finished = probe.wait_for (std::chrono::seconds (5)) == std::future_status::ready;

        // The future from std::async waits for its thread when destroyed, so without this writer
        // the failing ASSERT below would itself hang on leaving the test.
        if (! finished)
            juce::FileOutputStream { file };

        ASSERT_TRUE (finished) << "classifying waited on the file";
        EXPECT_EQ (probe.get(), 0);

        EXPECT_FALSE (drop->isInterestedInFileDrag ({ path }));
        drop->fileDragEnter ({ path }, 101, 450);
        EXPECT_EQ (drop->getDropHint(), nullptr);
        dragAndDrop ({ path }, 101, 450);
        EXPECT_EQ (regular().getNumChildren(), 0);
    }
}

TEST_F (TrackAreaFileDropTest, TheHintBoxSpansTheMediaAndCarriesItsPathWhenWide)
{
    // Paints into a new transparent image each time, so any alpha above zero was drawn by the drop
    // target.
    auto coverage = [this] (int x, int y)
    {
        juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics g (image);
        drop->paint (g);
        return image.getPixelAt (x, y);
    };

    // An image lasts 4800 ticks: 960 px from x 96 (tick 480) at this zoom.
    const juce::StringArray image { png ("Slide.png").getFullPathName() };
    drop->fileDragEnter (image, 101, 450);
    EXPECT_EQ (coverage (300, 425).getAlpha(), 0) << "nothing before the pointer reaches the zone";

    drop->fileDragMove (image, 101, 450);
    EXPECT_GT (coverage (98, 425).getAlpha(), 0);
    // The box would end at 96 + 960 = 1056, past the area's width of 1000, so even the last column
    // is covered.
    EXPECT_GT (coverage (999, 425).getAlpha(), 0);
    EXPECT_EQ (coverage (94, 425).getAlpha(), 0);
    EXPECT_EQ (coverage (300, 460).getAlpha(), 0) << "50 px high from the zone's top";

    // A half-second clip at 120 bpm is 480 ticks, 96 px; zoomed far out it is too
    // narrow for its label.
    const juce::StringArray clip { wav ("Hit.wav", 22050).getFullPathName() };
    // Entering again with no drop or exit between replaces the image's hint: the box now ends at
    // 96 + 96 = 192, between the two columns checked.
    drop->fileDragEnter (clip, 101, 450);
    drop->fileDragMove (clip, 101, 450);
    EXPECT_GT (coverage (96 + 94, 425).getAlpha(), 0);
    EXPECT_EQ (coverage (96 + 98, 425).getAlpha(), 0);

    // The label is opaque grey; the box alone is nearly transparent.
    auto labelPixels = [this] (int x0, int w)
    {
        juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics g (image);
        drop->paint (g);
        int grey = 0;
        // Rows 402 to 421 lie near the top of the box, which starts at 400; alpha above 0x80
        // counts the label and leaves out the faint fill.
        for (int x = x0; x < x0 + w; ++x)
            for (int y = 402; y < 422; ++y)
                if (image.getPixelAt (x, y).getAlpha() > 0x80)
                    ++grey;
        return grey;
    };

    EXPECT_GT (labelPixels (96 + 15, 76), 0) << "the path is written in a wide box";

    showView (false, 0.0, 2.0f); // 500 ticks a pixel: the clip is about 1 px wide
    // The move after the zoom brings the hint up to date: 480 ticks at 500 a pixel are 0.96 px.
    // The box has also shifted, so the check scans the whole width.
    drop->fileDragMove (clip, 101, 450);
    EXPECT_EQ (labelPixels (0, 1000), 0) << "no label in a box of 20 px or less";
}
