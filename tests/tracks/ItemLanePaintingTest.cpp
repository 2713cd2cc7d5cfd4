#include "tracks/ItemLanePainting.h"

#include "tracks/ItemLaneTestFixture.h"
#include "tracks/ViewAxis.h"
#include "ui/UiTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr juce::uint32 blue = 0xff2060c0u; // dark: white text and envelope
constexpr juce::uint32 red = 0xffc02020u;

/** An item's colour under its fade envelope (white on dark colours, black on light ones). */
juce::Colour tinted (juce::uint32 argb)
{
    const juce::Colour c (argb);
    return c.overlaidWith (juce::Colour (ItemLanePainting::wantsBlackText (c) ? 0x20000000u : 0x20ffffffu));
}

using testing_support::pump;
} // namespace

//==============================================================================
/** The note lane "Lead" 1000 x 100 px under a view of ticks 0..10000: 10 ticks a pixel. */
class ItemLanePaintingTest : public ItemLaneTest
{
protected:
    void SetUp() override
    {
        ItemLaneTest::SetUp();
        pump();
        setView();
    }

    void TearDown() override
    {
        cursorTrack = nullptr;
        ItemLaneTest::TearDown();
    }

    static void setView()
    {
        absoluteTimeMode = 0;
        viewStartTicks = 0;
        viewEndTicks = 10000;
        viewScale = 100.0f;
        viewPixelsPerTick = 0.1f;
    }

    /** contentDurationType as stored: 1 free, 2 one tick, 3 span. */
    void setMode (juce::ValueTree trackNode, int stored)
    {
        trackNode.setProperty (IDs::contentDurationType, stored, nullptr);
        settle (laneOf (trackNode));
    }

    juce::ValueTree addNote (int start, int duration, juce::uint32 colour = blue, juce::String name = "Cue")
    {
        auto node = addItemNode (noteTrack, IDs::noteNode, 0, start, duration,
                                 { { IDs::color, juce::String::toHexString ((juce::int64) colour) }, { IDs::name, name } });
        settle (notes());
        return node;
    }

    TriggerNoteBase& itemOf (const juce::ValueTree& node)
    {
        for (auto& item : laneOf (getParentTrackNode (node)).getItemsByStart (0))
            if (item->item == node)
                return *item;

        ADD_FAILURE() << "no item for the node";
        static TriggerNoteBase* none = nullptr;
        return *none;
    }

    juce::Image paintLane (ItemLaneTrack& l)
    {
        setView(); // the ruler may have recalculated meanwhile
        return ui_test::render (l);
    }

    /** drawLabel of an item alone at x = 100 into a 300 x `height` image. */
    juce::Image drawAlone (TriggerNoteBase& item, int width, int height)
    {
        setView();
        return ui_test::draw (300, height, [&] (juce::Graphics& g) { item.drawLabel (g, 100, width, height, false); });
    }
};

//==============================================================================
// Colours

TEST (ItemLaneColours, HighlightBrightensShadowDarkensAndTextFollowsBrightness)
{
    using namespace ItemLanePainting;

    struct Case
    {
        juce::uint32 c, brighter, darker;
        bool blackText;
    };

    const Case cases[] {
        { 0xff000000u, 0xff494949u, 0xff000000u, false },
        { 0xffffffffu, 0xffffffffu, 0xffb6b6b6u, true },
        { 0x80ff0000u, 0x80ff4949u, 0x80b60000u, false }, // alpha kept; pure red is dark
        { 0xff00ff00u, 0xff49ff49u, 0xff00b600u, true },  // green weighs most
        { blue, 0xff608ed2u, 0xff164489u, false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (brighten (juce::Colour (c.c)).getARGB(), c.brighter) << std::hex << c.c;
        EXPECT_EQ (darken (juce::Colour (c.c)).getARGB(), c.darker) << std::hex << c.c;
        EXPECT_EQ (wantsBlackText (juce::Colour (c.c)), c.blackText) << std::hex << c.c;
    }

    EXPECT_EQ (flattenLineBreaks ("a\nb\r\nc"), "a     b     c");
}

//==============================================================================
// Boxes by width

TEST_F (ItemLanePaintingTest, BoxWidthsGiveRectangleRoundedBoxAndOneOrTwoLineBoxes)
{
    setMode (noteTrack, 1);
    auto& note = itemOf (addNote (1000, 5000));
    note.item.setProperty (IDs::contentComment, "second line", nullptr);
    // A fade-in over the whole box: the envelope's slope leaves the lower left corner
    // free above its bottom strip.
    note.item.setProperty (IDs::fadeIn, 5000, nullptr);
    settle (notes());
    timeline->selectedItems.clear(); // a new item selects itself
    const juce::Colour c (blue);

    // 5 px: a plain filled rectangle, its outline dark grey at the edge, square corners.
    {
        const auto image = drawAlone (note, 5, 100);
        EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (102, 50), c));
        EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (100, 50), juce::Colour (ItemLanePainting::darkGrey)));
        EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (100, 0), juce::Colour (ItemLanePainting::darkGrey)));
        EXPECT_EQ (image.getPixelAt (106, 50).getAlpha(), 0);
    }

    // 15 px: a rounded box (its corner stays empty), no fade envelope.
    {
        const auto image = drawAlone (note, 15, 100);
        EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (107, 50), c));
        EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (107, 95), c));
        EXPECT_EQ (image.getPixelAt (100, 0).getAlpha(), 0);
    }

    // Wider boxes: the envelope's bottom strip starts 5 px above the bottom, or 17 px
    // above it when the box has room for two text lines (41 px and a lane of 51 px).
    struct Case
    {
        int width, height;
        bool twoLines;
    };

    for (const auto& k : { Case { 40, 100, false }, Case { 41, 100, true }, Case { 41, 50, false }, Case { 80, 51, true } })
    {
        const auto image = drawAlone (note, k.width, k.height);
        const auto underStrip = image.getPixelAt (102, k.height - 12);
        EXPECT_TRUE (ui_test::colourNear (underStrip, k.twoLines ? tinted (blue) : c)) << k.width << " x " << k.height;
        EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (100 + k.width - 2, k.height / 2 + 5), tinted (blue)));
    }
}

TEST_F (ItemLanePaintingTest, SelectedBoxesGetAWhiteOutlineAndRecordingItemsAreGold)
{
    setMode (noteTrack, 1);
    auto node = addNote (1000, 400);
    auto& note = itemOf (node);

    timeline->selectedItems = { static_cast<ContentBase*> (&note) };
    auto image = paintLane (notes());
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (100, 50), juce::Colour (ItemLanePainting::white)));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (120, 50), tinted (blue)));

    // Not selected: a thin grey outline (half a pixel over the box's edge).
    timeline->selectedItems.clear();
    image = paintLane (notes());
    const auto edge = image.getPixelAt (100, 50);
    EXPECT_FALSE (ui_test::colourNear (edge, juce::Colour (ItemLanePainting::white), 60));
    EXPECT_FALSE (ui_test::colourNear (edge, tinted (blue), 6));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (120, 50), tinted (blue)));

    // A recording note is drawn gold; it reaches the play position (2 s: tick 1920).
    timeline->positionSeconds = 2.0;
    notes().recordingItem = node;
    image = paintLane (notes());
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (120, 50), tinted (ItemLanePainting::gold)));
    notes().recordingItem = {};
}

TEST_F (ItemLanePaintingTest, FreeModeKeepsLaterItemsOnTopAndSkipsItemsOutsideTheView)
{
    setMode (noteTrack, 1);
    addNote (1000, 3000, blue);   // x 100..400
    addNote (2000, 3000, red);    // x 200..500, drawn over the first
    addNote (20000, 1000, red);   // past the view's end
    addNote (9950, 1000, blue);   // from x 995 to beyond the lane

    const auto image = paintLane (notes());
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (150, 50), tinted (blue)));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (300, 50), tinted (red))) << "the later item stays on top";
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (450, 50), tinted (red)));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (998, 50), tinted (blue)));
}

TEST_F (ItemLanePaintingTest, SpanModeCutsEachBoxAtTheNextItem)
{
    setMode (noteTrack, 3);
    addNote (1000, 10, blue);
    addNote (1050, 10, red); // 5 px later: the first box is only 5 px wide
    addNote (3000, 10, blue);

    const auto boxes = ItemLanePainting::layoutItems (notes().getItemsByStart (0), 1000, viewEndTicks, 2);
    ASSERT_EQ (boxes.size(), 3u);
    // Drawn last first; the last item reaches its own end (at least 8 px).
    EXPECT_EQ (boxes[0].x, 300);
    EXPECT_EQ (boxes[1].x, 105);
    EXPECT_EQ (boxes[1].width, 195);
    EXPECT_EQ (boxes[2].x, 100);
    EXPECT_EQ (boxes[2].width, 5);

    const auto image = paintLane (notes());
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (102, 50), juce::Colour (blue)));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (150, 50), tinted (red)));
}

//==============================================================================
// Flags of one-tick items

TEST_F (ItemLanePaintingTest, FlagsAreAsWideAsTheirNameWhenThereIsRoomElseTheGap)
{
    setMode (noteTrack, 2);
    const juce::String longName ("A rather long cue name");
    auto& crowded = itemOf (addNote (1000, 1, blue, longName)); // the next note 30 px later
    auto& free = itemOf (addNote (1300, 1, blue, longName));    // 870 px to the lane's end
    auto& narrow = itemOf (addNote (9900, 1, blue, "x"));      // 10 px wide: the whole width
    narrow.item.setProperty (IDs::startTicks, 9990, nullptr);
    settle (notes());

    const int textWidth = (int) std::ceil (juce::Font (16.0f).getStringWidthFloat (longName));
    const auto image = paintLane (notes());

    EXPECT_EQ (crowded.labelX, 100);
    EXPECT_EQ (crowded.labelWidth, 30);
    EXPECT_EQ (free.labelX, 130);
    EXPECT_EQ (free.labelWidth, textWidth + 15);
    EXPECT_EQ (narrow.labelX, 999);
    EXPECT_EQ (narrow.labelWidth, 4) << "a width below 5 becomes 4";

    // The stem in the darkened colour below the flag, the flag 30 px high.
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (131, 60), ItemLanePainting::darken (juce::Colour (blue))));
    EXPECT_LT (image.getPixelAt (140, 60).getAlpha(), 0x40) << "nothing but the background right of the stem";
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (127, 15), juce::Colour (blue)));
}

//==============================================================================
// Edit cursor, empty lane

TEST_F (ItemLanePaintingTest, TheCursorLineCrossesTheItemsBelowTheirTopBand)
{
    auto emptyLane = paintLane (notes());
    cursorTrack = &notes();
    cursorTick = 5000;
    EXPECT_NE (paintLane (notes()).getPixelAt (500, 50), emptyLane.getPixelAt (500, 50));
    EXPECT_EQ (paintLane (notes()).getPixelAt (520, 50), emptyLane.getPixelAt (520, 50));

    setMode (noteTrack, 1);
    addNote (4000, 2000); // x 400..600
    timeline->selectedItems.clear();
    cursorTrack = &triggers();
    const auto before = paintLane (notes());

    cursorTrack = &notes();
    const auto image = paintLane (notes());
    EXPECT_NE (image.getPixelAt (500, 50), before.getPixelAt (500, 50)) << "over the item";
    EXPECT_EQ (image.getPixelAt (500, 10), before.getPixelAt (500, 10)) << "the line starts at y 20";
    EXPECT_EQ (image.getPixelAt (520, 50), before.getPixelAt (520, 50));
}

//==============================================================================
// Recording

TEST_F (ItemLanePaintingTest, ARecordingGrowsLiveOnRepaintsAndIsWrittenOnceAtRelease)
{
    for (auto* trackNode : { &noteTrack, &triggerTrack })
    {
        SCOPED_TRACE (trackNode->getType().toString());
        setMode (*trackNode, 1);
        auto& l = laneOf (*trackNode);

        l.inputPressed (960, 0, false);
        settle (l);
        ASSERT_TRUE (l.recordingItem.isValid());
        auto node = l.recordingItem;
        auto& item = itemOf (node);
        undo.clearUndoHistory();
        const auto stored = node.getProperty (IDs::durationTick);

        // 120 bpm: 2 s is tick 1920, 3 s tick 2880.
        for (double seconds : { 2.0, 3.0 })
        {
            timeline->positionSeconds = seconds;
            paintLane (l);
            paintLane (l);
        }

        EXPECT_FALSE (undo.canUndo()) << "painting writes nothing";
        EXPECT_EQ (node.getProperty (IDs::durationTick), stored);
        EXPECT_EQ (item.durationTicks, 2880 - 960);
        EXPECT_FLOAT_EQ (item.endS.load(), 3.0f) << "the event thread sees the growing end";

        // Shorter than 40 ticks: 40.
        timeline->positionSeconds = 0.0;
        paintLane (l);
        EXPECT_EQ (item.durationTicks, 40);

        l.inputReleased (2400);
        EXPECT_EQ ((int) node.getProperty (IDs::durationTick), 2400 - 960);
        EXPECT_TRUE (undo.canUndo());
        undo.undo();
        EXPECT_EQ (node.getProperty (IDs::durationTick), stored) << "one undo step";
        node.getParent().removeChild (node, nullptr);
        settle (l);
    }
}
