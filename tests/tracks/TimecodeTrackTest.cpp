/*
 * Exercises the timecode lane from its settings to its output: item lists, time inserted and
 * removed, LTC sample rings and the text in its header. The tests write to the lane's ValueTree
 * nodes or call the lane, then read what it made of that: its atomics, its per-set lists, its item
 * objects. Items added or removed reach the lists at handleUpdateNowIfNeeded, so a test calls it
 * between a change in the tree and a look at the lists. The lane and the undo manager are shared
 * with the fixture, and later checks in a test often build on the state earlier ones left.
 */
#include "tracks/TimecodeTestFixture.h"

#include "timeline/MainTimeline.h"
#include "tracks/TrackStrip.h"
#include "ui/UiTestSupport.h"

namespace
{
// Keeps the order of the list, so comparing the result with an expected vector checks the sorting
// and the number of items along with their ticks.
std::vector<int> startsOf (const TimecodeTrack::ItemList& items)
{
    std::vector<int> starts;

    for (auto& item : items)
        starts.push_back (item->startTicks);

    return starts;
}
} // namespace

//==============================================================================
TEST_F (TimecodeTest, FactoryBuildsTheLaneWithItsDefaultsAndRates)
{
    EXPECT_EQ (tc->getTrackType(), TrackType::timecode);
    EXPECT_EQ (tc->laneHeight, 50);
    EXPECT_EQ (timecodeTrack.getProperty (IDs::fpsType).toString(), "1");
    EXPECT_EQ (tc->fpsIndex.load(), 0);
    EXPECT_EQ (tc->getArtNetAddressText(), "127.0.0.1");
    EXPECT_FALSE (undo.canUndo()) << "defaults are written without undo";

    struct Case
    {
        juce::var fpsType;
        int fpsIndex;
        bool dropFrame;
    };

    // The index is the stored type less one, so 3 gives 2, and of the types tried only 3 sets drop
    // frame. The text "2" has to read like the number 2.
    for (const auto& c : { Case { 3, 2, true }, Case { 4, 3, false }, Case { "2", 1, false }, Case { 1, 0, false } })
    {
        setLaneProperty (IDs::fpsType, c.fpsType);
        EXPECT_EQ (tc->fpsIndex.load(), c.fpsIndex) << c.fpsType.toString();
        EXPECT_EQ (tc->dropFrame.load(), c.dropFrame) << c.fpsType.toString();
        EXPECT_EQ (tc->getTimecodeFpsIndex(), c.fpsIndex);
    }

    // A lane loaded with its settings takes them at construction.
    juce::ValueTree stored (IDs::timecodeTrackNode, { { IDs::name, "Stored" }, { IDs::fpsType, 3 },
                                                     { IDs::artnetEnabled, true }, { IDs::ip, "10.0.0.7" } });
    regular().appendChild (stored, nullptr);
    auto* loaded = dynamic_cast<TimecodeTrack*> (lane (stored).get());
    ASSERT_NE (loaded, nullptr);
    EXPECT_TRUE (loaded->dropFrame.load());
    EXPECT_TRUE (loaded->artnetEnabled.load());
    EXPECT_EQ (loaded->getArtNetAddressText(), "10.0.0.7");
}

TEST_F (TimecodeTest, InvalidIpIsSetBackToTheLastValidAddress)
{
    setLaneProperty (IDs::ip, "192.168.1.20");
    EXPECT_EQ (tc->getArtNetAddressText(), "192.168.1.20");

    for (const char* bad : { "192.168.1.256", "10.0.0", "01.2.3.4", "host.example", "" })
    {
        // The addresses fail, in turn, for an octet above 255, a missing octet, a leading zero, a
        // name in place of numbers and no text at all. The property itself is written back, so
        // tree and lane agree again after each of them.
        setLaneProperty (IDs::ip, bad);
        EXPECT_EQ (timecodeTrack.getProperty (IDs::ip).toString(), "192.168.1.20") << bad;
        EXPECT_EQ (tc->getArtNetAddressText(), "192.168.1.20") << bad;
    }
}

TEST_F (TimecodeTest, ItemsKeepTheirObjectAcrossDeleteAndUndo)
{
    // Holding this pointer keeps the object alive through the removal. A new object can therefore
    // not turn up at the same address and pass the identity checks below.
    auto item = addItem (960, 960);
    auto node = item->item;
    // Taken before the removal, because a removed node no longer knows its parent.
    auto set = node.getParent();

    // Removed and brought back before the lane's update: never left the lists.
    set.removeChild (node, &undo);
    undo.undo();
    tc->handleUpdateNowIfNeeded();
    EXPECT_EQ (itemOf (node), item);
    // One entry, not two: a removal and a return within one update must not list the item twice.
    EXPECT_EQ (tc->getItemsByStart (0).size(), 1u);

    // Removed for good: out of the lists at the update, the same object after undo.
    set.removeChild (node, &undo);
    tc->handleUpdateNowIfNeeded();
    EXPECT_TRUE (tc->getItemsByStart (0).empty());
    EXPECT_TRUE (tc->getItemsByEnd (0).empty());
    EXPECT_FALSE (item->isVisible());

    undo.undo();
    tc->handleUpdateNowIfNeeded();
    EXPECT_EQ (itemOf (node), item);
    EXPECT_EQ (tc->getItemsByEnd (0).size(), 1u);
    EXPECT_TRUE (item->isVisible());

    // What the event thread reads after the lane's update.
    const auto* published = tc->takeItems (0, TimecodeTrack::eventReader);
    ASSERT_NE (published, nullptr);
    ASSERT_EQ (published->size(), 1u);
    EXPECT_EQ ((*published)[0], item);
    // Ends the read begun by takeItems, with the same set and reader. The pointer in published is
    // not used after this.
    tc->dropItems (0, TimecodeTrack::eventReader);
}

TEST_F (TimecodeTest, TurningLtcOnRestartsEveryItem)
{
    auto a = addItem (0, 960);
    // Placed in set 3 so that the restart is seen to reach items outside the viewed set.
    auto b = addItem (960, 960, 0.0, 3);
    // Taking a request also clears it. These two calls drop whatever adding the items raised, so
    // the checks below see only what the LTC switch does.
    a->takeRestartRequest();
    b->takeRestartRequest();

    setLaneProperty (IDs::ltcEnabled, true);
    EXPECT_TRUE (a->takeRestartRequest());
    EXPECT_TRUE (b->takeRestartRequest());

    // Switching the output off must raise nothing. The request of a was taken just above, so a
    // true here could only come from this change.
    setLaneProperty (IDs::ltcEnabled, false);
    EXPECT_FALSE (a->takeRestartRequest());
}

TEST_F (TimecodeTest, ItemsAreShownWithTheirSetAndFadedWhileTheLaneFollowsTheSet)
{
    auto inSet0 = addItem (960, 960);
    auto inSet1 = addItem (960, 960, 0.0, 1);
    EXPECT_TRUE (inSet0->isVisible());
    EXPECT_FALSE (inSet1->isVisible());

    timeline->setViewedSet (1);
    EXPECT_FALSE (inSet0->isVisible());
    EXPECT_TRUE (inSet1->isVisible());

    // Set directly and not through setLaneProperty: no message loop runs here, so the flag and the
    // alpha have to follow within the property change itself.
    timecodeTrack.setProperty (IDs::timecodeFromSetEnabled, true, nullptr);
    EXPECT_TRUE (tc->timecodeFromSet.load());
    EXPECT_NEAR (inSet1->getAlpha(), 0.5f, 0.01f) << "half transparent";
    timecodeTrack.setProperty (IDs::timecodeFromSetEnabled, false, nullptr);
    EXPECT_FLOAT_EQ (inSet1->getAlpha(), 1.0f);
}

TEST_F (TimecodeTest, InsertTimeMovesOnlyItemsStartingAfterTheTick)
{
    auto a = addItem (480, 480);
    auto b = addItem (960, 480);
    auto c = addItem (1920, 480);

    // With 240 ticks inserted at 960, only the item at 1920 moves, to 2160. The startTicks of the
    // objects is read without a lane update, so it has to follow the node at once, on undo as
    // well.
    tc->insertTime (0, 960, 240);
    EXPECT_EQ (a->startTicks, 480);
    EXPECT_EQ (b->startTicks, 960) << "an item starting at the tick stays";
    EXPECT_EQ (c->startTicks, 2160);
    undo.undo();
    EXPECT_EQ (c->startTicks, 1920);
}

TEST_F (TimecodeTest, RemoveTimeShiftsTrimsSplitsAndDeletes)
{
    // Set 0 at 120 bpm: seconds(t) = t / 960. The range removed is 1000..2000.
    struct Case
    {
        const char* what;
        int start, duration;
        double contentStart;
        std::vector<int> starts;      // the set's items afterwards, by start
        std::vector<int> durations;
        std::vector<double> contentStarts, timecodeStarts;
        double contentEnd;            // of the first item, NaN when not written
    };

    const double nan = std::nan ("");
    // In the first row the item covers 500..3000. The left piece keeps 500 ticks and its content
    // ends at 500 / 960 s. The right piece keeps 3000 - 2000 = 1000 ticks, moves to 1000 and
    // starts its content 2000 - 500 = 1500 ticks in, with timecodeStart moved by the same time. An
    // item that only loses its head gets a later contentStart, while its timecodeStart stays at
    // 100.
    const Case cases[] {
        { "spans the range", 500, 2500, 0.0, { 500, 1000 }, { 500, 1000 }, { 0.0, 1500.0 / 960 },
          { 100.0, 100.0 + 1500.0 / 960 }, 500.0 / 960 },
        { "spans it with a content start", 500, 2500, 2.0, { 500, 1000 }, { 500, 1000 }, { 2.0, 2.0 + 1500.0 / 960 },
          { 100.0, 100.0 + 1500.0 / 960 }, 2.0 + 500.0 / 960 },
        { "starts at its end", 2000, 500, 0.0, { 1000 }, { 500 }, { 0.0 }, { 100.0 }, nan },
        { "starts after it", 2500, 500, 0.0, { 1500 }, { 500 }, { 0.0 }, { 100.0 }, nan },
        { "lies inside it", 1000, 1000, 0.0, {}, {}, {}, {}, nan },
        { "starts inside it", 1500, 1000, 0.0, { 1000 }, { 500 }, { 500.0 / 960 }, { 100.0 }, nan },
        { "ends inside it", 500, 1000, 0.0, { 500 }, { 500 }, { 0.0 }, { 100.0 }, 500.0 / 960 },
        { "ends at its end", 500, 1500, 0.0, { 500 }, { 500 }, { 0.0 }, { 100.0 }, 500.0 / 960 },
        { "ends at its start", 500, 500, 0.0, { 500 }, { 500 }, { 0.0 }, { 100.0 }, nan },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto node = addItemNode (timecodeTrack, IDs::timecodeContentNode, 0, c.start, c.duration,
                                 { { IDs::timecodeStart, 100.0 }, { IDs::contentStart, c.contentStart },
                                   { IDs::guid, juce::Uuid().toString() } });
        tc->handleUpdateNowIfNeeded();

        // Touching the range at an edge is not overlap: an item ending at 1000 stays whole, and
        // one starting at 2000 moves to 1000 whole. An item covering exactly 1000..2000 goes.
        tc->removeTime (0, 1000, 2000);
        tc->handleUpdateNowIfNeeded();

        const auto& items = tc->getItemsByStart (0);
        // Stops the test on a wrong count, because the loop below uses the same index for the
        // items and the expected vectors.
        ASSERT_EQ (startsOf (items), c.starts);

        for (size_t i = 0; i < items.size(); ++i)
        {
            const auto& n = items[i]->item;
            EXPECT_EQ (items[i]->durationTicks, c.durations[i]) << i;
            EXPECT_NEAR ((double) n.getProperty (IDs::contentStart, 0.0), c.contentStarts[i], 1e-9) << i;
            EXPECT_NEAR ((double) n.getProperty (IDs::timecodeStart), c.timecodeStarts[i], 1e-9) << i;
        }

        if (! items.empty())
        {
            const auto end = items.front()->item.getProperty (IDs::contentEnd);
            // An absent property reads as a void var, which tells a contentEnd that was not
            // written from one written as 0.
            EXPECT_EQ (end.isVoid(), std::isnan (c.contentEnd));

            if (! std::isnan (c.contentEnd))
            {
                EXPECT_NEAR ((double) end, c.contentEnd, 1e-9);
            }
        }

        // Undo leaves the set as it was.
        while (undo.canUndo())
            undo.undo();

        tc->handleUpdateNowIfNeeded();
        ASSERT_EQ (startsOf (tc->getItemsByStart (0)), std::vector<int> { c.start });
        // itemOf searches by node, so it is the original node that must be back at its full
        // length, not a new one in the same place.
        EXPECT_EQ (itemOf (node)->durationTicks, c.duration);

        // Removed without undo, and the history cleared after it, so the next row starts from an
        // empty set and its undo loop cannot reach this row's edits.
        contentSetOf (timecodeTrack, 0).removeChild (node, nullptr);
        tc->handleUpdateNowIfNeeded();
        undo.clearUndoHistory();
    }
}

TEST_F (TimecodeTest, ContentRangeCoversTheViewedSetsItems)
{
    EXPECT_EQ (tc->getContentRange().start, TimelineTrack::ContentRange().start);
    addItem (960, 3000);
    addItem (480, 480);
    // Counting this item of set 1 would give 0..9000. Set 0 alone runs from the earlier start,
    // 480, to 960 + 3000 = 3960.
    addItem (0, 9000, 0.0, 1);
    const auto range = tc->getContentRange();
    EXPECT_EQ (range.start, 480);
    EXPECT_EQ (range.end, 3960);
}

TEST_F (TimecodeTest, LtcThreadTopsUpTheRingsOfThePlayedSetsItems)
{
    auto played = addItem (0, 960, 3600.0);
    auto other = addItem (0, 960, 3600.0, 1);

    // The "smpte" thread of the main timeline finds the lane once the list is published,
    // and skips its passes while a locate's jump flag is up: without an audio callback
    // here, nothing else lowers the flag the timeline's first locate raised.
    timeline->jumpFlag = false;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return played->ltc.getNumReady() > 40000; }));
    EXPECT_TRUE (played->ltc.isPrimed());
    // Checked once the other ring has filled, so the thread has been at work on the lane and still
    // left the item of set 1 alone.
    EXPECT_EQ (other->ltc.getNumReady(), 0);

    juce::AudioBuffer<float> buffer (2, 512);
    // A new AudioBuffer holds undefined samples, so the check that channel 1 stays at zero needs
    // this.
    buffer.clear();
    EXPECT_EQ (played->readLtcSamples (buffer, 1000), 512);
    // LTC switches between two levels, so the first sample is at full scale with either sign.
    EXPECT_EQ (std::abs (buffer.getSample (0, 0)), 1.0f);
    EXPECT_EQ (buffer.getSample (1, 0), 0.0f) << "channel 0 only";
}

// The lane's header in a window: the lane's rate beside its running timecode, and "no
// timecode item" while an output is on and the played set gives the lane nothing to send.
TEST_F (TimecodeTest, TheHeaderNamesTheRateAndSaysWhenAnOutputHasNoItemToSend)
{
    auto& strip = *tc->strip;
    strip.setSize (300, 50);
    ui_test::DesktopHost host (strip);
    playedSetIndex = 0;
    const auto shows = [&] (const juce::String& text)
    {
        // The row's text may change only after messages have run, so this waits for it and returns
        // false if it never appears.
        return testing_support::runMessageLoopUntil ([&] { return strip.getTimecodeRowText() == text; });
    };
    ASSERT_TRUE (shows ("24 fps")) << strip.getTimecodeRowText();

    struct Case { juce::Identifier property; juce::var value; const char* text; };
    // The rows build on each other. LTC stays on from the fifth row to the end of the test, which
    // is why the last row and the checks after the loop can still expect the "no timecode item"
    // text.
    const Case cases[] {
        { IDs::artnetEnabled, true, "no timecode item" }, { IDs::artnetEnabled, false, "24 fps" },
        { IDs::midiEnabled, true, "no timecode item" }, { IDs::midiEnabled, false, "24 fps" },
        { IDs::ltcEnabled, true, "no timecode item" },
        { IDs::timecodeFromSetEnabled, true, "24 fps" }, // the set's own timecode goes out
        { IDs::timecodeFromSetEnabled, false, "no timecode item" },
    };

    for (const auto& c : cases)
    {
        timecodeTrack.setProperty (c.property, c.value, nullptr);
        EXPECT_TRUE (shows (c.text)) << c.property.toString() << " " << c.value.toString() << ": " << strip.getTimecodeRowText();
    }

    // An item of another set leaves the played one empty; one of the played set sends.
    addItem (960, 960, 0.0, 1);
    EXPECT_TRUE (shows ("no timecode item"));
    addItem (960, 960);
    EXPECT_TRUE (shows ("24 fps"));
    timecodeTrack.setProperty (IDs::fpsType, 3, nullptr);
    EXPECT_TRUE (shows ("29.97 DF"));
    // Set 2 has no items, so the change of the played set alone must bring the message back.
    playedSetIndex = 2;
    EXPECT_TRUE (shows ("no timecode item"));
    playedSetIndex = 0;
}

TEST_F (TimecodeTest, ASetStartEditedWhileStoppedShowsInTheHeaderAtOnce)
{
    transportState = 1;
    playedSetIndex = 0;
    timecodeTrack.setProperty (IDs::timecodeFromSetEnabled, true, nullptr);
    auto set = timeline->masterSets.getChildWithProperty (IDs::setIndex, 0);
    ASSERT_TRUE (set.isValid());

    // At the set's start (nothing located yet), at 24 fps.
    for (const auto& [start, text] : { std::pair { 3600.0, "01:00:00.00 24 fps" }, std::pair { 7200.0, "02:00:00.00 24 fps" } })
    {
        // Makes each start an undo step of its own, so the single undo at the end goes from 7200
        // back to 3600 seconds.
        undo.beginNewTransaction();
        set.setProperty (IDs::timecodeStart, start, &undo);
        // Read straight after the write with no message loop in between, so a refresh merely
        // posted for later would fail here.
        EXPECT_EQ (tc->strip->getTimecodeRowText(), text) << "without a play or a locate";
    }

    undo.undo();
    EXPECT_EQ (tc->strip->getTimecodeRowText(), "01:00:00.00 24 fps") << "an undone start too";
}
