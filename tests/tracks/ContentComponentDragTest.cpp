// Moving and trimming media items in a real window, driven through the window's peer:
// the hover zones, start and end trims against the media file and the floors, grid
// and magnet snapping (playhead, own lane, lanes of the same group), Ctrl bypass,
// Alt (the Option role) moving by seconds, the drop onto another lane of the same
// kind that keeps the item objects, and the double-click editor. After each gesture
// one undo step restores the exact tree.

#include "tracks/ContentComponent.h"

#include "engine/AudioFileBufferThread.h"
#include "media/VideoTrack.h"
#include "tempo/RulerFixture.h"
#include "tracks/AudioTrack.h"
#include "tracks/ClipTestFiles.h"
#include "tracks/TimecodeContent.h"
#include "tracks/ItemLaneTrack.h"
#include "tracks/QuelvoThumbnailCache.h"
#include "tracks/TimecodeTrack.h"
#include "ui/SimpleContentEditor.h"
#include "support/TestSupport.h"

namespace
{
using testing_support::pump;

/**
    A main timeline in a real window (1200 x 1500) with 120 bpm (480 ticks are 0.5 s)
    up to tick 7680 (8 s) and 60 bpm from the tick after it. The main area holds a group "G" with the audio
    lane "A1" and the note lane "N", then the audio lane "A2", the note lane "Far", the
    timecode lanes "T" (24 fps) and "T2" (30 fps) and the visual media lanes "V1" and "V2". The view shows ticks from 0 at 10 ticks per pixel.

    `clip` lies on A1 at tick 1920 (2 s) and plays 1 s to 3 s of a 4 s file: the file
    begins at tick 960 and ends at tick 4800; the clip ends at tick 3840.
*/
class MediaDragTest : public RulerTest
{
protected:
    void SetUp() override
    {
        RulerTest::SetUp();
        cache = std::make_shared<QuelvoThumbnailCache> (16);
        globalThumbnailCache = cache;
        globalAudioFileBufferThread = &readAhead;

        auto tempo = timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::tempoTrackNode);
        // Between two points the tempo ramps: 120 bpm holds up to tick 7680 and falls
        // to 60 bpm within the next tick.
        for (auto [tick, bpm] : { std::pair { 0, 120.0 }, std::pair { 7680, 120.0 }, std::pair { 7681, 60.0 } })
            contentSetOf (tempo, 0).appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, bpm }, { IDs::startTicks, tick } }),
                                                 nullptr);

        folder = testing_support::freshFolder ("mediadrag");
        file = clip_test::writeTestWav (folder.getChildFile ("four.wav"), 1, 4 * 44100);

        group = addTrackNode (IDs::groupTrackNode, "G");
        a1 = addTrackNode (IDs::audioTrackNode, "A1", group);
        note = addTrackNode (IDs::noteTrackNode, "N", group);
        a2 = addTrackNode (IDs::audioTrackNode, "A2");
        far = addTrackNode (IDs::noteTrackNode, "Far");
        tc = addTrackNode (IDs::timecodeTrackNode, "T");
        tc.setProperty (IDs::fpsType, 1, nullptr);
        tc2 = addTrackNode (IDs::timecodeTrackNode, "T2");
        tc2.setProperty (IDs::fpsType, 4, nullptr);
        v1 = addTrackNode (IDs::videoTrackNode, "V1");
        v2 = addTrackNode (IDs::videoTrackNode, "V2");

        auto& t = build();
        t.setSize (1200, 1500);
        host = std::make_unique<ui_test::DesktopHost> (t);
        showView (false, 0.0, 100.0f);
        snapMode = 2;
        pump (60);

        clip = addClip (a1, 1920, 1.0, 3.0);
        pump (60);
        undo.clearUndoHistory();
    }

    void TearDown() override
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pump();
        host.reset();
        timeline.reset();
        RulerTest::TearDown();
        testing_support::runMessageLoopUntil ([] { return false; }, 20);
        globalAudioFileBufferThread = nullptr;
        globalThumbnailCache = nullptr;
    }

    AudioTrack& audioLane (const juce::ValueTree& node) { return dynamic_cast<AudioTrack&> (*lane (node)); }

    /** A clip on an audio lane with its file read. */
    AudioFile* addClip (const juce::ValueTree& laneNode, int start, double contentStart, double contentEnd)
    {
        juce::ValueTree node (IDs::audioFileNode, { { IDs::guid, juce::Uuid().toString() }, { IDs::startTicks, start },
                                                   { IDs::durationTick, 960 }, { IDs::contentStart, contentStart },
                                                   { IDs::contentEnd, contentEnd }, { IDs::filePath, file.getFullPathName() } });
        contentSetOf (laneNode, 0).appendChild (node, nullptr);
        auto& laneObject = audioLane (laneNode);
        AudioFile* made = nullptr;

        for (auto& c : laneObject.getItems (0))
            if (c->item == node)
                made = c.get();

        EXPECT_NE (made, nullptr);
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([made] { return made->mediaLengthSeconds == 4.0; }));
        pump();
        // A new item selects itself; as after loading, nothing is selected to begin with.
        timeline->selectedItems.clear();
        return made;
    }

    TriggerNoteBase* addNote (const juce::ValueTree& laneNode, int start, int duration)
    {
        juce::ValueTree n (IDs::noteNode, { { IDs::guid, juce::Uuid().toString() }, { IDs::startTicks, start },
                                            { IDs::durationTick, duration } });
        contentSetOf (laneNode, 0).appendChild (n, nullptr);
        auto& l = dynamic_cast<ItemLaneTrack&> (*lane (laneNode));
        l.handleUpdateNowIfNeeded();

        for (auto& item : l.getItemsByStart (0))
            if (item->item == n)
                return item.get();

        return nullptr;
    }

    /** A point of an item (or lane) in the window's coordinates. */
    juce::Point<float> on (juce::Component& c, float x, float y) { return timeline->getLocalPoint (&c, juce::Point<float> (x, y)); }

    /** A left-button drag on `item` from its local (x, y) by (dx, dy) pixels in four
        steps; `keysWhileDragging` are held from the first step to the release (Ctrl at
        the press itself would take the item out of the selection). */
    void dragItem (ContentComponent& item, float x, float y, float dx, float dy = 0.0f,
                   juce::ModifierKeys keysWhileDragging = {})
    {
        const auto from = on (item, x, y);
        host->move (from);
        host->press (from, juce::ModifierKeys::leftButtonModifier);
        host->holdKeys (keysWhileDragging);

        for (int i = 1; i <= 4; ++i)
            host->drag (from + juce::Point<float> (dx, dy) * ((float) i / 4.0f));

        host->release (from + juce::Point<float> (dx, dy));
        host->holdKeys ({});
        pump();
    }

    /** Closes the transaction as the application's 1 Hz timer does. */
    void closeTransaction()
    {
        if (undo.getNumActionsInCurrentTransaction() > 0)
            undo.beginNewTransaction();
    }

    /** One undo step brings back `before` exactly; the lanes have caught up afterwards. */
    void expectOneUndoRestores (const juce::ValueTree& before)
    {
        closeTransaction();
        ASSERT_TRUE (undo.canUndo());
        undo.undo();
        pump();
        EXPECT_TRUE (root.isEquivalentTo (before)) << "one undo step restores the tree";
    }

    int prop (const juce::Identifier& id) const { return (int) clip->item.getProperty (id); }

    std::shared_ptr<QuelvoThumbnailCache> cache;
    AudioFileBufferThread readAhead;
    juce::File folder, file;
    juce::ValueTree group, a1, note, a2, far, tc, tc2, v1, v2;
    std::unique_ptr<ui_test::DesktopHost> host;
    AudioFile* clip = nullptr;
};
} // namespace

//==============================================================================
TEST_F (MediaDragTest, HoverChoosesTheDragByZone)
{
    // The clip's box is 192 px wide; a timecode item of 500 ticks on T is 50 px.
    auto tcNode = juce::ValueTree (IDs::timecodeContentNode, { { IDs::startTicks, 500 }, { IDs::durationTick, 500 },
                                                              { IDs::contentEnd, 0.5 } });
    contentSetOf (tc, 0).appendChild (tcNode, nullptr);
    pump();
    auto* timecode = dynamic_cast<ContentComponent*> (
        dynamic_cast<TimecodeTrack&> (*lane (tc)).getItemsByStart (0).front().get());
    ASSERT_NE (timecode, nullptr);
    ASSERT_EQ (clip->getWidth(), 192);

    struct Case { const char* what; bool onTimecode; float x, y; int kind; };
    const Case cases[] {
        { "left edge of the body", false, 1.0f, 50.0f, 2 },
        { "left edge of the header", false, 1.0f, 10.0f, 2 },
        { "inside", false, 3.0f, 50.0f, 1 },
        { "right edge", false, 190.0f, 50.0f, 3 },
        { "just left of the right zone", false, 189.0f, 50.0f, 1 },
        { "timecode left edge: no start trim", true, 1.0f, 30.0f, 1 },
        { "timecode right edge", true, 49.0f, 30.0f, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& item = c.onTimecode ? *timecode : static_cast<ContentComponent&> (*clip);
        host->move (on (item, c.x, c.y));
        EXPECT_EQ (item.dragKind, c.kind);
        host->move (on (*lane (far), 500.0f, 50.0f));
        EXPECT_EQ (item.dragKind, 0) << "leaving the item clears it";
    }
}

TEST_F (MediaDragTest, TrimsStopAtTheMediaFileAndTheFloors)
{
    struct Case { const char* what; bool end; float dx; int start, duration; double contentStart, contentEnd; };
    const Case cases[] {
        // 1 s of file lies before the clip: the start stops at tick 960.
        { "start far left", false, -150.0f, 960, 2880, 0.0, 3.0 },
        { "start a little left", false, -48.0f, 1440, 2400, 0.5, 3.0 },
        // Never closer than 60 ticks to the end (3840).
        { "start past the end", false, 250.0f, 3780, 60, 2.9375, 3.0 },
        // 1 s of file lies after the clip: the end stops at tick 4800.
        { "end far right", true, 300.0f, 1920, 2880, 1.0, 4.0 },
        { "end a little right", true, 48.0f, 1920, 2400, 1.0, 3.5 },
        { "end past the start", true, -250.0f, 1920, 60, 1.0, 1.0625 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = root.createCopy();
        dragItem (*clip, c.end ? 190.5f : 1.0f, 50.0f, c.dx);

        EXPECT_EQ (prop (IDs::startTicks), c.start);
        EXPECT_EQ (prop (IDs::durationTick), c.duration);
        EXPECT_DOUBLE_EQ ((double) clip->item[IDs::contentStart], c.contentStart);
        EXPECT_DOUBLE_EQ ((double) clip->item[IDs::contentEnd], c.contentEnd);
        EXPECT_EQ (clip->getX(), c.start / 10);
        EXPECT_FALSE (clip->trimStartDragging || clip->trimEndDragging) << "mouse-up ends the drag";

        expectOneUndoRestores (before);
        EXPECT_EQ (clip->startTicks, 1920);
        EXPECT_EQ (clip->durationTicks, 1920);
        EXPECT_DOUBLE_EQ (clip->contentStartSeconds.load(), 1.0);
    }
}

// While a start trim runs the item's end stays put: the live start and duration reach
// the audio callback as one record.
TEST_F (MediaDragTest, StartTrimMovesStartAndDurationTogether)
{
    const auto end = clip->getEndSeconds();
    ASSERT_DOUBLE_EQ (clip->getStartSeconds(), 2.0);

    clip->trimStartDragging = true;

    for (const auto& [delta, start] : { std::pair { -480, 1.5 }, std::pair { 480, 2.5 }, std::pair { -960, 1.0 } })
    {
        clip->dragStartTrim (delta, true);
        const auto times = clip->getTimes();
        EXPECT_DOUBLE_EQ (times.start, start) << delta;
        EXPECT_DOUBLE_EQ (times.end(), end) << delta;
        EXPECT_DOUBLE_EQ (clip->getEndSeconds(), end) << delta;
    }

    clip->commitDrag (false);
    EXPECT_DOUBLE_EQ (clip->getStartSeconds(), 1.0);
    EXPECT_DOUBLE_EQ (clip->getEndSeconds(), end);
}

TEST_F (MediaDragTest, StartTrimStopsAtTheSetStartWhenTheFileBeginsEarlier)
{
    // 0.5 s into the set, playing from 2 s of the file: the file would begin at -1.5 s.
    auto* early = addClip (a2, 480, 2.0, 3.0);
    undo.clearUndoHistory();
    const auto before = root.createCopy();

    dragItem (*early, 1.0f, 50.0f, -100.0f);
    EXPECT_EQ ((int) early->item[IDs::startTicks], 0);
    EXPECT_DOUBLE_EQ ((double) early->item[IDs::contentStart], 1.5);
    expectOneUndoRestores (before);
}

TEST_F (MediaDragTest, TimecodeEndTrimHasNoFileToStopAt)
{
    juce::ValueTree node (IDs::timecodeContentNode, { { IDs::startTicks, 960 }, { IDs::durationTick, 480 },
                                                      { IDs::contentEnd, 0.5 } });
    contentSetOf (tc, 0).appendChild (node, nullptr);
    pump();
    auto& item = dynamic_cast<ContentComponent&> (*dynamic_cast<TimecodeTrack&> (*lane (tc)).getItemsByStart (0).front());
    undo.clearUndoHistory();
    const auto before = root.createCopy();

    dragItem (item, 47.0f, 30.0f, 192.0f);
    EXPECT_EQ ((int) node[IDs::durationTick], 2400);
    EXPECT_DOUBLE_EQ ((double) node[IDs::contentEnd], 2.5) << "the length in seconds follows";
    EXPECT_EQ (item.getWidth(), 240);
    expectOneUndoRestores (before);
    EXPECT_EQ (item.durationTicks, 480);
}

TEST_F (MediaDragTest, MovesSnapToTheGridTheMagnetOrNothingWithCtrl)
{
    // A note on N (same group as A1) from 2500 to 2600, one on "Far" (no group) at
    // 3300, a clip on A1 from 5000; the playhead at 3 s (tick 2880) of the played set.
    addNote (note, 2500, 100);
    addNote (far, 3300, 100);
    addClip (a1, 5000, 0.0, 1.0);
    timeline->positionSeconds.store (3.0);
    pump();
    undo.clearUndoHistory();

    struct Case { const char* what; int mode; bool ctrl; float dx; int start; };
    const Case cases[] {
        { "grid: the nearer beat line", 0, false, 50.0f, 2400 },
        { "grid: an edge at least as near as the line", 0, false, 53.0f, 2500 },
        { "grid with Ctrl: free", 0, true, 50.0f, 2420 },
        { "magnet: the playhead 3 px away", 1, false, 93.0f, 2880 },
        { "magnet: a note of a lane in the group", 1, false, 55.0f, 2500 },
        { "magnet: the end of that note", 1, false, 67.0f, 2600 },
        { "magnet: no lane outside the group", 1, false, 137.0f, 3290 },
        { "magnet: an edge of the own lane", 1, false, 306.0f, 5000 },
        { "magnet with Ctrl: free", 1, true, 93.0f, 2850 },
        { "snap off", 2, false, 93.0f, 2850 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        snapMode = c.mode;
        const auto before = root.createCopy();
        dragItem (*clip, 96.0f, 50.0f, c.dx, 0.0f, c.ctrl ? juce::ModifierKeys::ctrlModifier : 0);

        EXPECT_EQ (prop (IDs::startTicks), c.start);
        EXPECT_EQ (&audioLane (a1), clip->track) << "a level move stays on its lane";
        expectOneUndoRestores (before);
        EXPECT_EQ (clip->startTicks, 1920);
    }
}

TEST_F (MediaDragTest, AltMovesTheSelectionBySecondsAndPlainMovesByTicks)
{
    // A second clip after the tempo change (60 bpm from tick 7680, 8 s): 480 ticks a second there.
    auto* later = addClip (a1, 8640, 0.0, 1.0);
    undo.clearUndoHistory();

    host->click (on (*clip, 96.0f, 50.0f));
    host->holdKeys (juce::ModifierKeys::ctrlModifier);
    host->click (on (*later, 20.0f, 50.0f));
    host->holdKeys (0);
    pump();
    ASSERT_EQ (timeline->selectedItems.size(), 2u);

    for (bool alt : { false, true })
    {
        SCOPED_TRACE (alt ? "Alt" : "plain");
        const auto before = root.createCopy();
        // +96 px is +960 ticks, one second at 120 bpm.
        dragItem (*clip, 96.0f, 50.0f, 96.0f, 0.0f, alt ? juce::ModifierKeys::altModifier : 0);

        EXPECT_EQ (prop (IDs::startTicks), 2880);
        // By seconds: one second later at 60 bpm, about 480 ticks.
        auto* tempo = timeline->bpmTrack;
        const int bySeconds = tempo->secondsToTicks (0, tempo->ticksToSeconds (8640, 0) + 1.0);
        ASSERT_NEAR (bySeconds, 8640 + 480, 2);
        EXPECT_EQ ((int) later->item[IDs::startTicks], alt ? bySeconds : 8640 + 960);
        expectOneUndoRestores (before);
        EXPECT_EQ ((int) later->item[IDs::startTicks], 8640);
    }
}

TEST_F (MediaDragTest, DropOntoALaneOfTheSameKindKeepsTheItemObjects)
{
    auto* second = addClip (a1, 5000, 0.0, 1.0);
    undo.clearUndoHistory();
    auto& first = audioLane (a1);
    auto& target = audioLane (a2);
    const auto has = [] (AudioTrack& l, AudioFile* c)
    {
        for (auto& item : l.getItems (0))
            if (item.get() == c)
                return true;
        return false;
    };

    host->click (on (*clip, 96.0f, 50.0f));
    host->holdKeys (juce::ModifierKeys::ctrlModifier);
    host->click (on (*second, 50.0f, 50.0f));
    host->holdKeys (0);
    pump();
    ASSERT_EQ (timeline->selectedItems.size(), 2u);

    const auto before = root.createCopy();
    const auto from = on (*clip, 96.0f, 50.0f);
    dragItem (*clip, 96.0f, 50.0f, 0.0f, on (target, 0.0f, 50.0f).y - from.y);

    for (auto* c : { clip, second })
    {
        EXPECT_EQ (getParentTrackNode (c->item), a2);
        EXPECT_EQ (c->track, &target);
        EXPECT_TRUE (has (target, c)) << "the same object on the new lane";
        EXPECT_FALSE (has (first, c));
        EXPECT_EQ (c->getY(), target.getY());
    }

    EXPECT_EQ (prop (IDs::startTicks), 1920);

    expectOneUndoRestores (before);
    for (auto* c : { clip, second })
    {
        EXPECT_EQ (c->track, &first);
        EXPECT_TRUE (has (first, c)) << "undo brings back the same object";
        EXPECT_FALSE (has (target, c));
        EXPECT_EQ (c->getY(), first.getY());
    }

    undo.redo();
    pump();
    for (auto* c : { clip, second })
    {
        EXPECT_EQ (c->track, &target);
        EXPECT_TRUE (has (target, c)) << "and redo";
        EXPECT_FALSE (has (first, c));
        EXPECT_EQ (c->getY(), target.getY());
    }
}

TEST_F (MediaDragTest, DropKeepsTimecodeAndVisualMediaItemsAndTheyFollowTheirLane)
{
    struct Case { const char* what; juce::ValueTree from, to; juce::Identifier type; };
    const Case cases[] {
        { "timecode", tc, tc2, IDs::timecodeContentNode },
        { "visual media", v1, v2, IDs::videoFileNodeType },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::ValueTree node (c.type, { { IDs::guid, juce::Uuid().toString() }, { IDs::startTicks, 960 },
                                        { IDs::durationTick, 960 }, { IDs::contentEnd, 1.0 } });
        contentSetOf (c.from, 0).appendChild (node, nullptr);
        pump();
        auto live = contentRegistry[node[IDs::guid].toString()].lock();
        auto* item = dynamic_cast<ContentComponent*> (live.get());
        ASSERT_NE (item, nullptr);
        auto* source = lane (c.from).get();
        auto* target = lane (c.to).get();
        timeline->selectedItems.clear();
        undo.clearUndoHistory();

        const auto before = root.createCopy();
        const auto from = on (*item, 48.0f, 30.0f);
        dragItem (*item, 48.0f, 30.0f, 0.0f, on (*target, 0.0f, 30.0f).y - from.y);

        // On the lane: in its tree, in its item list, placed over it and the same object.
        const auto isOn = [&] (TimelineTrack* l)
        {
            bool listed = false;

            if (auto* t = dynamic_cast<TimecodeTrack*> (l))
                for (auto& i : t->getItemsByStart (0))
                    listed = listed || i.get() == item;

            if (auto* v = dynamic_cast<VideoTrack*> (l))
                for (auto& i : v->getItems (0))
                    listed = listed || i.get() == item;

            return listed && getParentTrackNode (node) == l->getTrackNode() && item->track == l && item->getY() == l->getY()
                && item->isVisible() && contentRegistry[node[IDs::guid].toString()].lock().get() == item;
        };

        EXPECT_TRUE (isOn (target));
        if (auto* timecode = dynamic_cast<TimecodeContent*> (item))
        {
            EXPECT_EQ (timecode->fpsIndex.load(), 3) << "the item runs at its new lane's rate";
        }

        expectOneUndoRestores (before);
        EXPECT_TRUE (isOn (source));
        if (auto* timecode = dynamic_cast<TimecodeContent*> (item))
        {
            EXPECT_EQ (timecode->fpsIndex.load(), 0);
        }

        undo.redo();
        pump();
        EXPECT_TRUE (isOn (target));
    }
}

TEST_F (MediaDragTest, DropOntoALaneOfAnotherKindIsRefused)
{
    host->click (on (*clip, 96.0f, 50.0f));
    const auto before = root.createCopy();
    const auto from = on (*clip, 96.0f, 50.0f);
    // N lies right below A1 in the group.
    dragItem (*clip, 96.0f, 50.0f, 0.0f, on (*lane (note), 0.0f, 50.0f).y - from.y);

    EXPECT_EQ (getParentTrackNode (clip->item), a1);
    EXPECT_EQ (clip->track, lane (a1).get());
    EXPECT_EQ (itemCount (note, 0), 0);
    closeTransaction();
    EXPECT_TRUE (root.isEquivalentTo (before)) << "nothing changed, not even the start";
}

TEST_F (MediaDragTest, DoubleClickOpensTheEditorInACallOutOverTheItem)
{
    const auto p = on (*clip, 40.0f, 50.0f);
    host->click (p);
    host->click (p);
    pump();

    juce::CallOutBox* box = nullptr;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* b = dynamic_cast<juce::CallOutBox*> (juce::Desktop::getInstance().getComponent (i)))
            box = b;

    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->isAlwaysOnTop());
    auto* editor = dynamic_cast<SimpleContentEditor*> (box->getChildComponent (0));
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 300);
    EXPECT_EQ (editor->getHeight(), 180);
    box->dismiss();
    pump();
}

//==============================================================================
// The media items' context menu: the clip's own entries, then the shared item entries.

TEST_F (MediaDragTest, ClipMenuEndsWithTheItemEntriesAndEachRunsItsAction)
{
    // The quantize entry names the latest setting, whose node the first reading makes
    // without undo: made here, it stays out of the comparisons.
    timeline->getQuantizationDescription();

    scripted->addAnswer ("Delete item");
    const auto before = root.createCopy();
    host->click (on (*clip, 40.0f, 50.0f), juce::ModifierKeys::rightButtonModifier);
    pump (100);

    ASSERT_FALSE (scripted->getRequests().empty());
    const auto asked = scripted->getRequests().back();
    EXPECT_EQ (asked.kind, "menu");
    const juce::StringArray expected { "Edit tempo and signature", "Show in Finder", "Quantize",
                                       timeline->getQuantizationDescription(), "Start and End" };
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (asked.choices[i], expected[i]) << i;
    EXPECT_EQ (asked.choices[asked.choices.size() - 2], "Create region");
    EXPECT_EQ (asked.choices[asked.choices.size() - 1], "Delete item");

    EXPECT_EQ (contentSetOf (a1, 0).getNumChildren(), 0) << "the clip is deleted";
    expectOneUndoRestores (before);
}

TEST_F (MediaDragTest, ItemMenuActsOnTheWholeSelectionAndQuantizes)
{
    auto* other = addClip (a2, 4800, 1.0, 3.0);
    timeline->getQuantizationDescription();

    // Both selected: the plural entries act on the selection.
    timeline->selectedItems = { clip, other };
    scripted->addAnswer ("Delete items");
    const auto before = root.createCopy();
    host->click (on (*clip, 40.0f, 50.0f), juce::ModifierKeys::rightButtonModifier);
    pump (100);

    ASSERT_FALSE (scripted->getRequests().empty());
    EXPECT_TRUE (scripted->getRequests().back().choices.contains ("Create regions"));
    EXPECT_EQ (contentSetOf (a1, 0).getNumChildren() + contentSetOf (a2, 0).getNumChildren(), 0);
    expectOneUndoRestores (before);
}

TEST_F (MediaDragTest, TimecodeItemMenuCreatesARegionAtTheItem)
{
    auto special = timelineNode.getChildWithName (IDs::specialTracksNode);
    if (! special.getChildWithName (IDs::regionTrackNode).isValid())
        special.appendChild (juce::ValueTree (IDs::regionTrackNode), nullptr);

    juce::ValueTree node (IDs::timecodeContentNode, { { IDs::guid, juce::Uuid().toString() }, { IDs::startTicks, 2400 },
                                                      { IDs::durationTick, 960 } });
    contentSetOf (tc, 0).appendChild (node, nullptr);
    pump (60);

    const auto& items = dynamic_cast<TimecodeTrack&> (*lane (tc)).getItemsByStart (0);
    ASSERT_EQ (items.size(), 1u);
    auto* item = items.front().get();
    timeline->getQuantizationDescription();
    const auto regions = contentSetOf (special.getChildWithName (IDs::regionTrackNode), 0);
    undo.clearUndoHistory();

    scripted->addAnswer ("Create region");
    const auto before = root.createCopy();
    host->click (on (*item, 20.0f, 30.0f), juce::ModifierKeys::rightButtonModifier);
    pump (100);

    ASSERT_FALSE (scripted->getRequests().empty());
    EXPECT_EQ (scripted->getRequests().back().choices[0], "Quantize") << "a timecode item has no entries of its own";

    ASSERT_EQ (regions.getNumChildren(), 1);
    EXPECT_EQ ((int) regions.getChild (0)[IDs::startTicks], 2400);
    EXPECT_TRUE (timeline->selectedItems.empty());
    expectOneUndoRestores (before);
}
