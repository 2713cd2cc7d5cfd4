// The pointer on a lane (hover marker, edit cursor, marked range, the one-entry menu)
// and the operations that add items, driven through a real window under Xvfb.

#include "tempo/RulerFixture.h"
#include "tracks/ClipTestFiles.h"

#include "support/TestSupport.h"

#include <juce_graphics/juce_graphics.h>

namespace
{
using testing_support::pump;

juce::StringArray propertyNames (const juce::ValueTree& node)
{
    juce::StringArray names;
    for (int i = 0; i < node.getNumProperties(); ++i)
        names.add (node.getPropertyName (i).toString());
    return names;
}

juce::File writePng (const juce::File& file)
{
    juce::Image image (juce::Image::RGB, 8, 8, true);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

juce::File writeRandomBytes (const juce::File& file)
{
    juce::MemoryBlock bytes (4096);
    juce::Random random (13);
    random.fillBitsRandomly (bytes.getData(), bytes.getSize());
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}
} // namespace

//==============================================================================
/**
    One lane of the main timeline (track area 1000 px wide, 120 bpm) in a window of
    its own: the lane lies along the top of a 1000 x 200 host (100 px tall, or its
    kind's height once laid out), so the host's lower half lies outside it. The musical axis at scale 100 shows 9999 ticks, so x maps
    to about 10 ticks a pixel and the ruler's grid lies on quarter notes (480 ticks).
*/
class LaneAddingTest : public RulerTest
{
protected:
    void SetUp() override
    {
        RulerTest::SetUp();
        savedSettings = globalProjectSettings;
        globalProjectSettings = projectSettings;
        savedNoteDefault = defaultNoteDuration;
        savedTriggerDefault = defaultTriggerDuration;
        folder = testing_support::freshFolder ("lane-adding");
    }

    void TearDown() override
    {
        host.reset();
        hostComponent.reset();
        shown.reset();
        globalProjectSettings = savedSettings;
        defaultNoteDuration = savedNoteDefault;
        defaultTriggerDuration = savedTriggerDefault;
        cursorTrack = nullptr;
        RulerTest::TearDown();
    }

    /** Shows the lane of `node` alone in the window, building the timeline first when
        it is not built yet (then with the snap mode `mode`). */
    TimelineTrack& show (const juce::ValueTree& node, int mode = 2)
    {
        if (timeline == nullptr)
        {
            build();
            snapMode = mode;
            showView (false, 0.0, 100.0f);
        }

        return show (lane (node));
    }

    TimelineTrack& show (std::shared_ptr<TimelineTrack> laneToShow)
    {
        host.reset();
        shown = std::move (laneToShow);
        hostComponent = std::make_unique<juce::Component>();
        hostComponent->setSize (1000, 200);
        hostComponent->addAndMakeVisible (*shown);
        shown->setBounds (0, 0, 1000, 100);
        host = std::make_unique<ui_test::DesktopHost> (*hostComponent);
        pump();
        undo.clearUndoHistory();
        return *shown;
    }

    /** A point on the lane (some kinds are laid out only 50 px tall). */
    static juce::Point<float> at (float x, float y = 20.0f) { return { x, y }; }

    /** A left-button drag from x0 to x1 on the lane, then a turn of the loop so the
        lane paints (which is where the marked range's bounds are taken). */
    void markRange (float x0, float x1)
    {
        host->dragFromTo (at (x0), at (x1));
        pump();
    }

    void rightClick (float x, float y = 20.0f)
    {
        host->click (at (x, y), juce::ModifierKeys::rightButtonModifier);
    }

    /** Runs the loop until the dialog service has been asked `count` times in all. */
    void waitForRequests (size_t count)
    {
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return scripted->getRequests().size() >= count; }, 2000));
        pump();
    }

    juce::ValueTree viewedSet (const juce::ValueTree& trackNode) const
    {
        for (const auto& set : trackNode.getChildWithName (IDs::contentSets))
            if ((int) set[IDs::setIndex] == (int) viewedSetIndex.load())
                return set;
        return {};
    }

    juce::ValueTree lastItem (const juce::ValueTree& trackNode) const
    {
        auto set = viewedSet (trackNode);
        return set.getChild (set.getNumChildren() - 1);
    }

    std::shared_ptr<TimelineTrack> shown;
    std::unique_ptr<juce::Component> hostComponent;
    std::unique_ptr<ui_test::DesktopHost> host;
    juce::File folder;
    juce::ValueTree savedSettings;
    DurationDefault savedNoteDefault, savedTriggerDefault;
};

//==============================================================================
// Pointer state

TEST_F (LaneAddingTest, HoverCursorAndRangeSnapByTheModeAndTheRangeEndAlwaysToTheGrid)
{
    auto node = addTrackNode (IDs::noteTrackNode);
    auto& laneRef = show (node);

    // x 130 is tick 1299 and x 260 tick 2599; the grid lines around them are 960/1440
    // and 2400/2880.
    struct Case { int mode; bool ctrl; float x0, x1; int hover, cursor, start, end; };
    const Case cases[] {
        { 0, false, 130.0f, 260.0f, 1440, 1440, 1440, 2880 }, // snapped; the end rounds up
        { 2, false, 130.0f, 260.0f, 1299, 1299, 1299, 2880 }, // snap off: only the end snaps
        { 2, false, 260.0f, 130.0f, 2599, 2599, 2599, 960 },  // leftwards: the end rounds down
        { 0, true, 130.0f, 260.0f, 1299, 1299, 1299, 2599 },  // Ctrl frees every tick
        { 1, false, 130.0f, 260.0f, 1299, 1299, 1299, 2880 }, // magnet without an edge
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("mode ") + juce::String (c.mode) + (c.ctrl ? " ctrl " : " ")
                      + juce::String (c.x0) + " -> " + juce::String (c.x1));
        snapMode = c.mode;
        host->holdKeys (c.ctrl ? juce::ModifierKeys::ctrlModifier : 0);

        host->move (at (c.x0));
        EXPECT_TRUE (laneRef.hoverActive);
        EXPECT_EQ (laneRef.hoverTick, c.hover);

        host->press (at (c.x0), juce::ModifierKeys::leftButtonModifier);
        EXPECT_EQ (cursorTrack.get(), &laneRef);
        EXPECT_EQ (cursorTick, c.cursor);

        host->drag (at (c.x1));
        host->release (at (c.x1));
        host->holdKeys ({});
        EXPECT_TRUE (laneRef.rangeActive);
        EXPECT_EQ (laneRef.rangeStartTick, c.start);
        EXPECT_EQ (laneRef.rangeEndTick, c.end);

        pump(); // painted: the range's bounds span it
        EXPECT_NEAR (laneRef.rangeBounds.getX(), ticksToX (juce::jmin (c.start, c.end)), 0.01);
        EXPECT_NEAR (laneRef.rangeBounds.getRight(), ticksToX (juce::jmax (c.start, c.end)), 0.01);
        EXPECT_EQ (laneRef.rangeBounds.getHeight(), 100.0);

        host->click (at (900.0f)); // outside the range: dropped
        EXPECT_FALSE (laneRef.rangeActive);
        pump();
    }

    EXPECT_FALSE (undo.canUndo()) << "pointing and marking are no edits";
}

TEST_F (LaneAddingTest, ARangeStartsAtThreePixelsAndNeverWithTheMiddleButton)
{
    auto node = addTrackNode (IDs::noteTrackNode);
    auto& laneRef = show (node);

    struct Case { float dx; juce::ModifierKeys buttons; bool marks; };
    const Case cases[] {
        { 2.0f, juce::ModifierKeys::leftButtonModifier, false },
        { -2.0f, juce::ModifierKeys::leftButtonModifier, false },
        { 2.4f, juce::ModifierKeys::leftButtonModifier, false }, // 2 px to the nearest pixel
        { 3.0f, juce::ModifierKeys::leftButtonModifier, true },
        { -3.0f, juce::ModifierKeys::leftButtonModifier, true },
        { 200.0f, juce::ModifierKeys::middleButtonModifier, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.dx) + (c.buttons.isMiddleButtonDown() ? " middle" : " left"));
        host->click (at (900.0f)); // drops any range
        pump();
        ASSERT_FALSE (laneRef.rangeActive);

        host->dragFromTo (at (400.0f), at (400.0f + c.dx), 2, c.buttons);
        EXPECT_EQ (laneRef.rangeActive, c.marks);
    }

    // A drag that leaves the lane drops the hover marker but goes on marking.
    host->move (at (100.0f));
    host->press (at (100.0f), juce::ModifierKeys::leftButtonModifier);
    host->drag (at (300.0f, 150.0f));
    EXPECT_FALSE (laneRef.hoverActive);
    EXPECT_TRUE (laneRef.rangeActive);
    EXPECT_EQ (laneRef.rangeEndTick, 3360); // tick 2999 rounded up to the grid
    host->release (at (300.0f, 150.0f));
}

TEST_F (LaneAddingTest, ARightClickInsideTheRangeAddsOverItAndOutsideAtTheClickWithTheDefaultLength)
{
    auto node = addTrackNode (IDs::noteTrackNode);
    auto& laneRef = show (node);

    // Inside a range dragged leftwards: from the smaller tick to the larger.
    scripted->addAnswer ("Add note");
    markRange (260.0f, 130.0f);
    ASSERT_EQ (laneRef.rangeStartTick, 2599);
    ASSERT_EQ (laneRef.rangeEndTick, 960);
    rightClick (200.0f);
    EXPECT_TRUE (laneRef.menuOpen);
    waitForRequests (1);

    const auto& menu = scripted->getRequests().back();
    EXPECT_EQ (menu.kind, "menu");
    EXPECT_EQ (menu.choices, juce::StringArray ("Add note"));

    auto note = lastItem (node);
    ASSERT_TRUE (note.hasType (IDs::noteNode));
    EXPECT_EQ ((int) note[IDs::startTicks], 960);
    EXPECT_EQ ((int) note[IDs::durationTick], 2599 - 960);
    EXPECT_FALSE (laneRef.rangeActive);
    EXPECT_FALSE (laneRef.hoverActive) << "the menu's close drops the marker";

    // Outside: the press drops the range and the note goes at the snapped press point
    // with the note default (a quarter note).
    snapMode = 0;
    scripted->addAnswer ("Add note");
    markRange (100.0f, 200.0f);
    host->move (at (700.0f));
    host->press (at (700.0f), juce::ModifierKeys::rightButtonModifier);
    EXPECT_FALSE (laneRef.rangeActive);
    host->release (at (700.0f));
    waitForRequests (2);

    note = lastItem (node);
    EXPECT_EQ ((int) note[IDs::startTicks], 7200); // tick 6999 to the nearer line
    EXPECT_EQ ((int) note[IDs::durationTick], 480);
    EXPECT_EQ (viewedSet (node).getNumChildren(), 2);
}

TEST_F (LaneAddingTest, TheMenuTakingThePointerKeepsTheRangeUntilItCloses)
{
    auto node = addTrackNode (IDs::noteTrackNode);
    auto& laneRef = show (node);

    scripted->addAnswer (ScriptedDialogService::dismissAnswer);
    markRange (100.0f, 300.0f);
    rightClick (200.0f);

    // The menu's window takes the pointer: the first exit only lowers the flag.
    host->move (at (200.0f, 150.0f));
    EXPECT_FALSE (laneRef.menuOpen);
    EXPECT_TRUE (laneRef.rangeActive);
    EXPECT_TRUE (laneRef.hoverActive);

    waitForRequests (1); // dismissed: nothing added, the range and the marker go
    EXPECT_FALSE (laneRef.rangeActive);
    EXPECT_FALSE (laneRef.hoverActive);
    EXPECT_FALSE (viewedSet (node).isValid());

    // Without a menu pending, leaving the lane drops marker and range at once.
    markRange (100.0f, 300.0f);
    ASSERT_TRUE (laneRef.rangeActive);
    host->move (at (200.0f, 150.0f));
    EXPECT_FALSE (laneRef.rangeActive);
    EXPECT_FALSE (laneRef.hoverActive);
    pump();
    EXPECT_TRUE (laneRef.rangeBounds.isEmpty()) << "the next paint forgets the range's bounds";
}

//==============================================================================
// Items of every kind

TEST_F (LaneAddingTest, EachKindAddsItsNodeWithItsDefaultsOrOverTheRange)
{
    // Triggers last two seconds (1920 ticks at 120 bpm); notes and shots a quarter note.
    defaultTriggerDuration = { 1, 2.0f };
    const auto wav = clip_test::writeTestWav (folder.getChildFile ("Kick.wav"), 1, 4410);
    const auto png = writePng (folder.getChildFile ("Logo.png"));

    struct Case
    {
        const juce::Identifier& laneType;
        bool range;             // over 1299..2880 (x 130 -> 260), else at x 700 = tick 6999
        juce::String entry;
        juce::String file;      // the chooser's answer, if the kind asks for one
        const juce::Identifier& itemType;
        juce::StringArray properties;
        juce::var duration;     // `durationTick`
        juce::var contentEnd;   // timecode items only
    };

    const juce::StringArray named { "name", "startTicks", "durationTick" };
    const Case cases[] {
        { IDs::noteTrackNode, false, "Add note", {}, IDs::noteNode, named, 480, {} },
        { IDs::noteTrackNode, true, "Add note", {}, IDs::noteNode, named, 1581, {} },
        { IDs::triggerTrackNode, false, "Add trigger", {}, IDs::triggerNodeType, named, 1920, {} },
        { IDs::cameraTrackNode, false, "Add shot", {}, IDs::cameraNode, { "startTicks", "durationTick" }, 480, {} },
        { IDs::cameraTrackNode, true, "Add shot", {}, IDs::cameraNode, { "startTicks", "durationTick" }, 1581, {} },
        { IDs::timecodeTrackNode, false, "Add timecode", {}, IDs::timecodeContentNode,
          { "name", "contentStart", "contentEnd", "startTicks", "durationTick" }, 576000, 600 },
        { IDs::timecodeTrackNode, true, "Add timecode", {}, IDs::timecodeContentNode,
          { "name", "contentStart", "contentEnd", "startTicks", "durationTick" }, 1581, 1581.0 / 960.0 },
        { IDs::videoTrackNode, false, "Add visual media file", png.getFullPathName(), IDs::videoFileNodeType,
          { "filePath", "name", "startTicks", "durationTick" }, 4800, {} },
        { IDs::videoTrackNode, true, "Add visual media file", png.getFullPathName(), IDs::videoFileNodeType,
          { "filePath", "name", "startTicks", "durationTick" }, 1581, {} },
        { IDs::audioTrackNode, true, "Add audio file", wav.getFullPathName(), IDs::audioFileNode,
          { "filePath", "name", "startTicks" }, 96, {} }, // the clip's own 0.1 s, not the range
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry + (c.range ? " over a range" : ""));
        regular().removeAllChildren (nullptr); // the new lane is laid out at the top
        auto node = addTrackNode (c.laneType);
        auto& laneRef = show (node);
        const auto asked = scripted->getRequests().size();

        scripted->addAnswer (c.entry);
        if (c.file.isNotEmpty())
            scripted->addAnswer (c.file);

        if (c.range)
        {
            markRange (130.0f, 260.0f);
            rightClick (200.0f);
        }
        else
        {
            rightClick (700.0f);
        }

        waitForRequests (asked + (c.file.isNotEmpty() ? 2 : 1));
        EXPECT_EQ (scripted->getRequests()[asked].choices, juce::StringArray (c.entry));

        auto set = viewedSet (node);
        ASSERT_EQ (set.getNumChildren(), 1);
        auto item = set.getChild (0);
        EXPECT_EQ (item.getType(), c.itemType);

        // The node's own properties come first, in this order; a lane may add more after.
        auto names = propertyNames (item);
        names.removeRange (c.properties.size(), names.size());
        EXPECT_EQ (names, c.properties);

        EXPECT_EQ ((int) item[IDs::startTicks], c.range ? 1299 : 6999);
        EXPECT_TRUE (item[IDs::durationTick].equalsWithSameType (c.duration)) << item[IDs::durationTick].toString();

        if (item.hasProperty (IDs::name) && c.file.isEmpty())
        {
            EXPECT_EQ (item[IDs::name].toString(), c.itemType == IDs::triggerNodeType || c.itemType == IDs::cameraNode ? "" : "Untitled");
        }

        if (c.file.isNotEmpty())
        {
            EXPECT_EQ (item[IDs::filePath].toString(), c.file);
            EXPECT_EQ (item[IDs::name].toString(), juce::File (c.file).getFileName());
        }

        if (c.itemType == IDs::timecodeContentNode)
        {
            EXPECT_TRUE (item[IDs::contentStart].equalsWithSameType (0));
            if (c.range)
            {
                EXPECT_TRUE (item[IDs::contentEnd].isDouble());
                EXPECT_NEAR ((double) item[IDs::contentEnd], (double) c.contentEnd, 1e-9);
            }
            else
            {
                EXPECT_TRUE (item[IDs::contentEnd].equalsWithSameType (c.contentEnd));
            }
        }

        EXPECT_FALSE (laneRef.rangeActive);
    }

    // The region lane is the timeline's own special lane.
    std::shared_ptr<TimelineTrack> regionLane;
    for (auto& special : timeline->specialTrackRows)
        if (special.get() == timeline->regionTrack)
            regionLane = special;

    ASSERT_NE (regionLane, nullptr);
    show (regionLane);
    const auto asked = scripted->getRequests().size();
    scripted->addAnswer ("Add region");
    rightClick (700.0f);
    waitForRequests (asked + 1);

    const auto regionNode = timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::regionTrackNode);
    auto region = lastItem (regionNode);
    ASSERT_TRUE (region.hasType (IDs::regionContentNode));
    auto names = propertyNames (region);
    names.removeRange (3, names.size());
    EXPECT_EQ (names, named);
    EXPECT_EQ (region[IDs::name].toString(), "Untitled");
    EXPECT_TRUE (region[IDs::startTicks].equalsWithSameType (6999));
    EXPECT_TRUE (region[IDs::durationTick].equalsWithSameType (5760));
}

TEST_F (LaneAddingTest, GroupAndClickLanesShowNoMenu)
{
    for (auto* type : { &IDs::groupTrackNode, &IDs::clickTrackNode })
    {
        SCOPED_TRACE (type->toString());
        regular().removeAllChildren (nullptr);
        auto node = addTrackNode (*type);
        auto& laneRef = show (node);

        markRange (130.0f, 260.0f);
        EXPECT_TRUE (laneRef.rangeActive) << "these lanes still mark ranges and the cursor";
        rightClick (200.0f);
        pump(100);

        EXPECT_TRUE (scripted->getRequests().empty());
        EXPECT_FALSE (undo.canUndo());
    }
}

TEST_F (LaneAddingTest, AMissingSetIsMadeWithTheItemAndOneUndoRemovesBoth)
{
    auto node = addTrackNode (IDs::noteTrackNode);
    auto& laneRef = show (node);
    masterSets().appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 3 } }), nullptr);
    masterSets().setProperty (IDs::selectedSetIndex, 3, nullptr);
    settle();
    ASSERT_EQ ((int) viewedSetIndex.load(), 3);
    undo.clearUndoHistory();

    auto sets = node.getChildWithName (IDs::contentSets);
    const int setsBefore = sets.getNumChildren();

    // Each adder, on this one lane, whatever its kind.
    const std::function<void()> adders[] {
        [&] { laneRef.addRegionContent (0, -1); },
        [&] { laneRef.addTriggerContent (0, 100); },
        [&] { laneRef.addTimecodeContent (0, -1); },
        [&] { laneRef.addCameraContent (0, -1); },
        [&] { laneRef.addNoteContent (0, -1); },
    };

    for (const auto& add : adders)
    {
        undo.beginNewTransaction();
        add();

        auto set = viewedSet (node);
        ASSERT_TRUE (set.isValid());
        EXPECT_EQ (set.getParent(), sets);
        EXPECT_TRUE (set[IDs::setIndex].equalsWithSameType (3));
        EXPECT_EQ (set.getNumChildren(), 1);

        ASSERT_TRUE (undo.undo());
        EXPECT_EQ (sets.getNumChildren(), setsBefore) << "the set went with its item";
        EXPECT_FALSE (viewedSet (node).isValid());
    }

    // A set that exists takes the item alone.
    undo.beginNewTransaction();
    laneRef.addRegionContent (0, -1);
    undo.beginNewTransaction();
    laneRef.addRegionContent (5760, -1);
    EXPECT_EQ (sets.getNumChildren(), setsBefore + 1);
    EXPECT_EQ (viewedSet (node).getNumChildren(), 2);
    EXPECT_EQ ((int) lastItem (node)[IDs::durationTick], 5760);
    undo.undo();
    EXPECT_EQ (viewedSet (node).getNumChildren(), 1);
}

//==============================================================================
// File choosers

TEST_F (LaneAddingTest, ChoosersRememberTheFolderAndACancelForgetsIt)
{
    auto node = addTrackNode (IDs::videoTrackNode);
    auto& laneRef = show (node);
    const auto quelvoDocuments = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getFullPathName() + "/Quelvo";
    const auto png = writePng (folder.getChildFile ("Stage.png"));
    const auto importPath = [this] { return projectSettings.getChildWithName (IDs::lastUsedPaths)[IDs::importPath].toString(); };

    // Nothing remembered: the audio chooser starts in the documents' "Quelvo" folder,
    // the video chooser nowhere.
    scripted->addAnswer (ScriptedDialogService::dismissAnswer);
    laneRef.insertAudioFile (0, -1);
    waitForRequests (1);

    const auto& audio = scripted->getRequests()[0];
    EXPECT_EQ (audio.kind, "file");
    EXPECT_EQ (audio.title, "Select a audio file");
    EXPECT_EQ (audio.message, "*.wav,*.mp3,*.aiff,*.aif,*.flac,*.m4a,*.ogg,*.mp4");
    EXPECT_EQ (audio.startFolder, quelvoDocuments);

    // A second chooser replaces the first before it answers: only its answer counts.
    scripted->addAnswer (writePng (folder.getChildFile ("First.png")).getFullPathName());
    scripted->addAnswer (png.getFullPathName());
    laneRef.insertVideoFile (0, -1);
    laneRef.rangeActive = true;
    laneRef.insertVideoFile (480, 960);
    EXPECT_FALSE (laneRef.rangeActive) << "dropped when the chooser opens";
    waitForRequests (3);

    const auto& video = scripted->getRequests()[1];
    EXPECT_EQ (video.title, "Select a video file");
    EXPECT_EQ (video.message, "*.mov,*.mp4,*.jpg,*.jpeg,*.png");
    EXPECT_EQ (video.startFolder, "");

    ASSERT_EQ (viewedSet (node).getNumChildren(), 1);
    EXPECT_EQ (lastItem (node)[IDs::filePath].toString(), png.getFullPathName());
    EXPECT_EQ ((int) lastItem (node)[IDs::startTicks], 480);
    EXPECT_EQ ((int) lastItem (node)[IDs::durationTick], 480);
    EXPECT_EQ (importPath(), folder.getFullPathName());

    // Remembered: the next chooser starts there. A cancel empties it and adds nothing.
    scripted->addAnswer (ScriptedDialogService::dismissAnswer);
    laneRef.insertVideoFile (0, -1);
    waitForRequests (4);
    EXPECT_EQ (scripted->getRequests()[3].startFolder, folder.getFullPathName());
    EXPECT_EQ (importPath(), "");
    EXPECT_EQ (viewedSet (node).getNumChildren(), 1);

    scripted->addAnswer (ScriptedDialogService::dismissAnswer);
    laneRef.insertVideoFile (0, -1);
    waitForRequests (5);
    scripted->addAnswer (ScriptedDialogService::dismissAnswer);
    laneRef.insertAudioFile (0, -1);
    waitForRequests (6);
    EXPECT_EQ (scripted->getRequests()[4].startFolder, "");
    EXPECT_EQ (scripted->getRequests()[5].startFolder, quelvoDocuments);

    // A remembered folder that is gone counts as none.
    projectSettings.getChildWithName (IDs::lastUsedPaths)
        .setProperty (IDs::importPath, folder.getChildFile ("gone").getFullPathName(), nullptr);
    scripted->addAnswer (ScriptedDialogService::dismissAnswer);
    laneRef.insertAudioFile (0, -1);
    waitForRequests (7);
    EXPECT_EQ (scripted->getRequests()[6].startFolder, quelvoDocuments);
    EXPECT_EQ (viewedSet (node).getNumChildren(), 1);
}

TEST_F (LaneAddingTest, AnUndecodableVideoIsRefusedAndFoldersOrMissingFilesAddNothing)
{
    auto node = addTrackNode (IDs::videoTrackNode);
    auto& laneRef = show (node);
    const auto mov = writeRandomBytes (folder.getChildFile ("Intro.MOV"));
    const auto subfolder = folder.getChildFile ("clips");
    ASSERT_TRUE (subfolder.createDirectory());

    const juce::String answers[] { mov.getFullPathName(), subfolder.getFullPathName(),
                                   folder.getChildFile ("missing.png").getFullPathName() };

    size_t asked = 0;
    for (const auto& answer : answers)
    {
        SCOPED_TRACE (answer);
        const bool probed = answer == mov.getFullPathName();
        scripted->addAnswer (answer);
        if (probed)
            scripted->addAnswer ("OK");

        laneRef.insertVideoFile (0, -1);
        waitForRequests (++asked);
        pump (100);

        if (probed)
        {
            ASSERT_EQ (scripted->getRequests().size(), ++asked);
            const auto& warning = scripted->getRequests().back();
            EXPECT_EQ (warning.kind, "message");
            EXPECT_EQ (warning.title, "Unsupported codec");
            EXPECT_EQ (warning.message, "The video could not be loaded because its codec is not supported.");
        }

        EXPECT_EQ (scripted->getRequests().size(), asked) << "no other message";
        EXPECT_FALSE (viewedSet (node).isValid());
        EXPECT_EQ (projectSettings.getChildWithName (IDs::lastUsedPaths)[IDs::importPath].toString(),
                   juce::File (answer).getParentDirectory().getFullPathName());
    }

    // A lane destroyed before the answer comes drops it.
    struct LoneLane : TimelineTrack
    {
        using TimelineTrack::TimelineTrack;
    };

    juce::ValueTree loneNode (IDs::videoTrackNode);
    auto lone = std::make_unique<LoneLane> (timeline.get(), loneNode, &undo);
    lone->trackType = TrackType::video;
    scripted->addAnswer (writePng (folder.getChildFile ("Late.png")).getFullPathName());
    lone->insertVideoFile (0, -1);
    lone.reset();
    waitForRequests (++asked);
    pump (100);
    EXPECT_EQ (loneNode.getChildWithName (IDs::contentSets).getNumChildren(), 0);
}
