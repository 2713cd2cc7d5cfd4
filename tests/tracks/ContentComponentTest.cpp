/*
 * Checks how an item component is laid out, moved, trimmed and given default properties on a
 * timecode lane with a fixed scale. The fixture prepares the lane and view, then builds items from
 * loose nodes and lays them out at once. Tests change an item through its own methods and compare
 * the live values with the node, which a drag leaves alone until it is committed. Bounds depend on
 * the lane's position and visibility, so the lane must be set up before an item is placed.
 */
#include "tracks/ItemTestFixture.h"

#include "timeline/ViewStateSaver.h"
#include "tracks/ContentComponent.h"
#include "tracks/ViewAxis.h"

namespace
{
/** An item component that replays its node; `media` makes it a media item. */
class PlacedItem : public ContentComponent
{
public:
    PlacedItem (TimelineTrack* track, Timeline& timeline, juce::ValueTree node, bool isMedia)
        : ContentComponent (track, timeline, std::move (node)), media (isMedia)
    {
        // The node already holds its properties, so adding it sends no change messages; each one
        // is passed to the handler by hand to fill the live fields.
        for (int i = 0; i < item.getNumProperties(); ++i)
            valueTreePropertyChanged (item, item.getPropertyName (i));
    }

    bool hasMedia() const override { return media; }
    double getContentLengthSeconds() const override { return 1.5; }

    const bool media;
};

/** The timecode lane laid out at y 40, 50 px high, in a track area 1000 px wide that
    shows ticks 0..10000 (10 ticks per pixel). */
class ContentComponentTest : public ItemTest
{
protected:
    void SetUp() override
    {
        ItemTest::SetUp();
        // The reset comes before the view's end is set, or it could overwrite the 10000 that gives
        // the scale.
        resetViewState();
        viewEndTicks = 10000;
        // The area starts at x 200, but items are its children, so their expected x values count
        // from its own left edge.
        timeline->regularTrackArea.setBounds (200, 0, 1000, 600);
        laneObject = lane (timecodeTrack).get();
        laneObject->setBounds (0, 40, 1000, 50);
        laneObject->setVisible (true);
    }

    void TearDown() override
    {
        // Items hold references to the lane and timeline, so they go before the base class tears
        // those down.
        items.clear();
        resetViewState();
        ItemTest::TearDown();
    }

    PlacedItem& place (int set, int start, int duration, bool media)
    {
        auto node = addItemNode (looseItems, IDs::timecodeContentNode, set, start, duration);
        items.push_back (std::make_unique<PlacedItem> (laneObject, *timeline, node, media));
        auto& placed = *items.back();
        // Added without being shown: whether the item is visible is then decided by
        // updateBounds().
        timeline->regularTrackArea.addChildComponent (placed);
        placed.updateBounds();
        return placed;
    }

    // Item nodes outside the project: the lane builds no objects of its own for them.
    juce::ValueTree looseItems { IDs::timecodeTrackNode };
    TimelineTrack* laneObject = nullptr;
    // Held by pointer, so references returned by place() stay valid when the vector grows.
    std::vector<std::unique_ptr<PlacedItem>> items;
};
} // namespace

TEST_F (ContentComponentTest, PlacedOverItsLaneFromItsTicks)
{
    struct Case
    {
        const char* what;
        int set, start, duration;
        bool media, visible;
        juce::Rectangle<int> bounds;
        float startX, unclampedStartX;
    };

    // At 10 ticks per pixel, start 1000 and duration 2000 give x 100 and width 200. Start -500
    // gives x -50: the media item is cut at the view's left edge, leaving 200 - 50 = 150 px, while
    // the other keeps its full width and negative x. A duration of 30 would be 3 px and is widened
    // to 10.
    const Case cases[] {
        { "inside the view", 0, 1000, 2000, false, true, { 100, 40, 200, 50 }, 100.0f, 100.0f },
        { "narrower than 10 px", 0, 1000, 30, false, true, { 100, 40, 10, 50 }, 100.0f, 100.0f },
        { "media item begun before the view", 0, -500, 2000, true, true, { 0, 40, 150, 50 }, 0.0f, -50.0f },
        { "other item begun before the view", 0, -500, 2000, false, true, { -50, 40, 200, 50 }, -50.0f, -50.0f },
        { "wholly left of the view", 0, -3000, 1000, false, false, { -300, 40, 100, 50 }, -300.0f, -300.0f },
        { "wholly right of the view", 0, 12000, 1000, false, false, { 1200, 40, 100, 50 }, 1200.0f, 1200.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& item = place (c.set, c.start, c.duration, c.media);
        EXPECT_EQ (item.isVisible(), c.visible);
        EXPECT_EQ (item.getBounds(), c.bounds);
        EXPECT_FLOAT_EQ (item.startX, c.startX);
        EXPECT_FLOAT_EQ (item.unclampedStartX, c.unclampedStartX);
    }
}

TEST_F (ContentComponentTest, HiddenWhenItsSetIsNotShownOrItsLaneIsHidden)
{
    auto& otherSet = place (1, 1000, 2000, false);
    EXPECT_FALSE (otherSet.isVisible());

    auto& shown = place (0, 1000, 2000, false);
    ASSERT_TRUE (shown.isVisible());
    laneObject->setVisible (false);
    shown.updateBounds();
    EXPECT_FALSE (shown.isVisible());
}

TEST_F (ContentComponentTest, MovesWithTheLiveStartAndFollowsItsMedia)
{
    auto& item = place (0, 1000, 2000, true);
    item.moveToTick (-3000);
    EXPECT_EQ (item.startTicks, 0) << "never before tick 0";
    EXPECT_EQ (item.getX(), 0);
    // The argument is an offset from the start stored in the node, not from the live start: 1000 +
    // 500 = 1500, which is x 150. The earlier move to 0 has no effect on it.
    item.moveToTick (500);
    EXPECT_EQ (item.getX(), 150);
    EXPECT_EQ ((int) item.item.getProperty (IDs::startTicks), 1000) << "the tree waits for the drop";

    // 1.5 s of media from 0.5 s (tick 480 at 120 bpm) end at 2 s, tick 1920.
    auto& fitted = place (0, 480, 100, true);
    fitted.fitDurationToMedia();
    EXPECT_EQ ((int) fitted.item.getProperty (IDs::durationTick), 1440);
    EXPECT_FALSE (undo.canUndo()) << "written without undo";
}

TEST_F (ContentComponentTest, GivesAnItemWithoutThemAColourAndAGuidWithoutUndo)
{
    auto& item = place (0, 0, 960, false);
    EXPECT_EQ (item.item.getProperty (IDs::color).toString(), "ffd2d2d2");
    EXPECT_EQ (item.item.getProperty (IDs::guid).toString().length(), 32);
    EXPECT_FALSE (undo.canUndo());
    EXPECT_EQ (item.model, static_cast<ContentBase*> (&item));
    EXPECT_EQ (item.mediaLengthSeconds, 1.0);
    EXPECT_EQ (item.edgeHandleWidth, 3);

    auto node = addItemNode (looseItems, IDs::timecodeContentNode, 0, 0, 960,
                             { { IDs::color, "ff112233" }, { IDs::guid, "0123456789abcdef0123456789abcdef" } });
    PlacedItem kept (laneObject, *timeline, node, false);
    EXPECT_EQ (node.getProperty (IDs::color).toString(), "ff112233");
    EXPECT_EQ (node.getProperty (IDs::guid).toString(), "0123456789abcdef0123456789abcdef");
}

TEST_F (ContentComponentTest, TrimsOfAnItemWithoutMediaStopAtTickZeroAndThirtyTicksFromTheOtherEdge)
{
    struct Case { const char* what; bool end; int delta; int start, duration; };
    // The item spans ticks 1000 to 3000. A start trim keeps the end at 3000, so the start stops at
    // 0 or at 3000 - 30 = 2970; an end trim keeps the start, giving 30 at least or 2000 + 700 =
    // 2700.
    const Case cases[] {
        { "start before tick 0", false, -5000, 0, 3000 },
        { "start past the end", false, 5000, 2970, 30 },
        { "end before the start", true, -5000, 1000, 30 },
        { "end later", true, 700, 1000, 2700 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& item = place (0, 1000, 2000, false);
        // A deep copy, because a plain ValueTree copy shares its data and would change along with
        // the item.
        const auto before = item.item.createCopy();

        if (c.end)
        {
            item.trimEndDragging = true;
            item.dragEndTrim (c.delta, true);
        }
        else
        {
            item.trimStartDragging = true;
            item.dragStartTrim (c.delta, true);
        }

        EXPECT_EQ (item.startTicks, c.start);
        EXPECT_EQ (item.durationTicks, c.duration);
        EXPECT_EQ ((int) item.item[IDs::startTicks], 1000) << "live values only until the release";

        // Writes the live start and duration to the node and clears both trim flags; a single undo
        // must take back the two values together.
        item.commitDrag (false);
        EXPECT_EQ ((int) item.item[IDs::startTicks], c.start);
        EXPECT_EQ ((int) item.item[IDs::durationTick], c.duration);
        EXPECT_FALSE (item.trimStartDragging || item.trimEndDragging);

        undo.beginNewTransaction();
        undo.undo();
        EXPECT_TRUE (item.item.isEquivalentTo (before));
    }
}
