/*
 * Covers quantizing and view zoom at two levels. Tables first check the pure calculations: the
 * description text, the nearest grid line, track height steps and the padded zoom range. The
 * fixture then runs the same rules through a real timeline, where items are added as tree nodes,
 * settled into live objects, selected and quantized, and the results are read back from the tree.
 * Those tests also pin down which changes can be undone and which settings are kept regardless.
 */
#include "engine/Quantize.h"
#include "engine/ViewZoom.h"

#include "tracks/ContentComponent.h"
#include "tracks/ItemLaneTestFixture.h"
#include "timeline/MasterSets.h"
#include "tracks/ViewAxis.h"

#include <gtest/gtest.h>

//==============================================================================
TEST (QuantizeDescription, NamesTypeAndDivision)
{
    struct Case
    {
        int type;
        float thNote;
        const char* text;
    };

    // The division counts lines per quarter note, so the denominator is four times it, rounded:
    // 4.0 gives 1/16 and 0.375 gives 1.5, hence 1/2. -1 stands for the grid length, and a type
    // other than 1 reads as "Start".
    const Case cases[] {
        { 1, -1.0f, "Start and end - Grid length" },
        { 0, -1.0f, "Start - Grid length" },
        { 1, 0.5f, "Start and end - 1/2" },
        { 0, 4.0f, "Start - 1/16" },
        { 1, 0.125f, "Start and end - 1/1" },  // 0.5 rounds away from zero
        { 1, 0.375f, "Start and end - 1/2" },  // 1.5
        { 7, 1.0f, "Start - 1/4" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Quantize::describe (c.type, c.thNote), c.text);
}

TEST (QuantizeNearestLine, TheNearerLineWinsAndATieGoesLater)
{
    // Rounds down or up to a multiple of 480 and leaves a tick already on a line where it is, so
    // 960 gives 960 both ways. Integer division makes this hold for ticks from zero up.
    const Quantize::SnapToGrid every480 = [] (int t, bool up) { return up ? (t + 479) / 480 * 480 : t / 480 * 480; };

    struct Case
    {
        int ticks, expected;
    };

    // 239 is 239 from 0 and 241 from 480, so it goes back; 240 is equally far from both and takes
    // the later line.
    for (const auto& c : { Case { 470, 480 }, Case { 239, 0 }, Case { 240, 480 }, Case { 960, 960 }, Case { 0, 0 } })
        EXPECT_EQ (Quantize::nearestGridLine (c.ticks, every480), c.expected) << c.ticks;
}

TEST (ViewZoomTables, TrackHeightStepsAndAutoZoomRanges)
{
    struct HeightCase
    {
        int height;
        bool zoomIn;
        int expected;
    };

    // A step is 5, and the result is held within 20 to 400. So 398 grows to 400 rather than 403,
    // and 18 "shrinks" to 20, because 13 is below the minimum.
    for (const auto& c : { HeightCase { 18, true, 23 }, HeightCase { 398, true, 400 }, HeightCase { 18, false, 20 },
                           HeightCase { 398, false, 393 }, HeightCase { 0, true, 20 }, HeightCase { 100, true, 105 } })
        EXPECT_EQ (ViewZoom::steppedHeight (c.height, c.zoomIn), c.expected) << c.height;

    struct RangeCase
    {
        int a, b;
        bool shown;
        int start, end;
    };

    // Each side gets a margin of 5% of the length: 9600 to 19200 adds 480. The start stops at
    // zero, and fractions are cut off, so 100 to 101 gives 99.95 and 101.05, hence 99 and 101.
    const RangeCase ranges[] {
        { 0, 19200, true, 0, 20160 },
        { 9600, 19200, true, 9120, 19680 },
        { 1410065408, 0, false, 0, 0 }, // no content at all
        { 4800, 4800, false, 0, 0 },    // zero length: the view stays
        { 0, 0, false, 0, 0 },
        { 100, 101, true, 99, 101 },
    };

    for (const auto& c : ranges)
    {
        const auto r = ViewZoom::autoZoomRange (c.a, c.b);
        ASSERT_EQ (r.has_value(), c.shown) << c.a << ".." << c.b;

        if (r)
        {
            EXPECT_EQ (r->start, c.start);
            EXPECT_EQ (r->end, c.end);
        }
    }
}

//==============================================================================
namespace
{
class QuantizeTest : public ItemLaneTest
{
protected:
    void SetUp() override
    {
        ItemLaneTest::SetUp();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    // Stores the selection in pointer order, so the order in which a test lists its items carries
    // no meaning.
    void select (std::vector<ContentBase*> items)
    {
        std::sort (items.begin(), items.end());
        timeline->selectedItems = items;
    }

    // The registry holds weak references, so the item must have been settled into a live object
    // that something else owns before this is called.
    ContentBase& objectOf (const juce::ValueTree& node)
    {
        auto live = contentRegistry[node.getProperty (IDs::guid).toString()].lock();
        EXPECT_NE (live, nullptr);
        return *live;
    }

    static int start (const juce::ValueTree& n) { return (int) n.getProperty (IDs::startTicks); }
    static int duration (const juce::ValueTree& n) { return (int) n.getProperty (IDs::durationTick); }
};
} // namespace

TEST_F (QuantizeTest, StartAndEndSnapToTheNearerLineMediaItemsKeepTheirLengthAndOneUndoRestores)
{
    notes().getTrackNode().setProperty (IDs::contentDurationType, 1, nullptr); // free lengths
    // The end, 950, snaps to 960, so the length stays 480. For the next item, start 240 ties and
    // goes to 480, and end 340 also lands on 480; the end then moves on to 960 so the item does
    // not become empty.
    auto a = addItemNode (noteTrack, IDs::noteNode, 0, 470, 480);   // 470..950
    auto b = addItemNode (noteTrack, IDs::noteNode, 0, 240, 100);   // midway; the end at least a line later
    auto clip = addItemNode (timecodeTrack, IDs::timecodeContentNode, 0, 500, 1000);
    settle (notes());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    select ({ &objectOf (a), &objectOf (b), &objectOf (clip) });
    // Puts the quantization in a transaction of its own, so that the single undo below takes back
    // all three items and nothing earlier.
    undo.beginNewTransaction();
    timeline->quantize (1, 1.0f); // a line every quarter: 480 ticks

    EXPECT_EQ (start (a), 480);
    EXPECT_EQ (duration (a), 480);
    EXPECT_EQ (start (b), 480);
    EXPECT_EQ (duration (b), 480);
    EXPECT_EQ (start (clip), 480);
    EXPECT_EQ (duration (clip), 1000) << "media keeps its length";

    const auto settings = timelineNode.getChildWithName (IDs::LatestQuantization);
    EXPECT_EQ ((int) settings.getProperty (IDs::quantizationType), 1);
    EXPECT_EQ ((float) settings.getProperty (IDs::quantizationThNote), 1.0f);
    EXPECT_EQ (timeline->getQuantizationDescription(), "Start and end - 1/4");

    undo.undo();
    EXPECT_EQ (start (a), 470);
    EXPECT_EQ (duration (a), 480);
    EXPECT_EQ (start (b), 240);
    EXPECT_EQ (duration (b), 100);
    EXPECT_EQ (start (clip), 500);
    EXPECT_TRUE (timelineNode.getChildWithName (IDs::LatestQuantization).isValid()) << "the setting is kept without undo";
}

TEST_F (QuantizeTest, StartOnlyAndTheLatestSettings)
{
    auto a = addItemNode (noteTrack, IDs::noteNode, 0, 1000, 300);
    settle (notes());

    EXPECT_FALSE (timelineNode.getChildWithName (IDs::LatestQuantization).isValid());
    // Asking for the description creates the settings node with its defaults, which is why the
    // node is missing before this call and present after it.
    EXPECT_EQ (timeline->getQuantizationDescription(), "Start and end - Grid length");
    EXPECT_TRUE (timelineNode.getChildWithName (IDs::LatestQuantization).isValid());

    select ({ &objectOf (a) });
    timeline->quantize (0, 0.5f); // half notes: 960 ticks apart
    EXPECT_EQ (start (a), 960);
    EXPECT_EQ (duration (a), 300);
    EXPECT_EQ (timeline->getQuantizationDescription(), "Start - 1/2");

    a.setProperty (IDs::startTicks, 1500, nullptr);
    timeline->quantizeWithLatestSettings();
    // The remembered half-note spacing applies: 1500 is 540 past 960 but 420 short of 1920.
    EXPECT_EQ (start (a), 1920);

    // A type of neither kind only remembers itself.
    a.setProperty (IDs::startTicks, 1500, nullptr);
    timeline->quantize (5, 1.0f);
    // A quarter-note grid would have moved 1500 to 1440, so an unchanged start shows that nothing
    // was quantized.
    EXPECT_EQ (start (a), 1500);
}

TEST_F (QuantizeTest, TrackHeightsStepWithoutUndoAndAutoZoomFitsTheSet)
{
    notes().getTrackNode().setProperty (IDs::height, 18, nullptr);
    triggers().getTrackNode().setProperty (IDs::height, 398, nullptr);
    // Starts from an empty history, so that canUndo below can be true only if zooming recorded
    // something.
    undo.clearUndoHistory();

    timeline->zoomTrackHeights (true);
    EXPECT_EQ ((int) noteTrack.getProperty (IDs::height), 23);
    EXPECT_EQ ((int) triggerTrack.getProperty (IDs::height), 400);
    // The heights are set back so that both directions start from the same values; stepping down
    // from 400 would give 395 instead of 393.
    notes().getTrackNode().setProperty (IDs::height, 18, nullptr);
    triggers().getTrackNode().setProperty (IDs::height, 398, nullptr);
    timeline->zoomTrackHeights (false);
    EXPECT_EQ ((int) noteTrack.getProperty (IDs::height), 20);
    EXPECT_EQ ((int) triggerTrack.getProperty (IDs::height), 393);
    EXPECT_FALSE (undo.canUndo());

    absoluteTimeMode = 0;
    // A reference, so the edits below change the timeline's own set. It spans 9600 to 19200, and
    // the 5% margin of 480 gives 9120 to 19680.
    auto& set = timeline->getSetList()[0];
    set.inUse = true;
    set.startTicks = 9600;
    set.durationTick = 9600;
    timeline->autoZoomOnSet();
    EXPECT_EQ (viewStartTicks, 9120);
    EXPECT_NEAR (viewEndTicks, 19680, 1);
    // The scale is pixels per 1000 ticks: a grid 1056 pixels wide showing these 10560 ticks would
    // give 100.
    EXPECT_FLOAT_EQ (viewScale, (float) (timeline->getGrid().getWidth() * 1000.0 / (19680 - 9120)));

    // An empty set leaves the view as it is.
    set.durationTick = 0;
    timeline->autoZoomOnSet();
    EXPECT_EQ (viewStartTicks, 9120);
    EXPECT_NEAR (viewEndTicks, 19680, 1);

    // The content: a note from 960 to 2880 fits 864..2976.
    addItemNode (noteTrack, IDs::noteNode, 0, 960, 1920);
    settle (notes());
    timeline->autoZoomOnContent();
    EXPECT_EQ (viewStartTicks, 864);
    EXPECT_NEAR (viewEndTicks, 2976, 1);
}
