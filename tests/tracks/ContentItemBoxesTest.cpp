#include "tracks/ContentItemBoxes.h"

#include "tracks/ItemLaneTestFixture.h"
#include "tracks/RegionTrack.h"
#include "timeline/ViewStateSaver.h"
#include "tracks/ViewAxis.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace
{
/** A box by the index of its item in start order. */
struct ExpectedBox
{
    size_t item;
    int x, width;

    bool operator== (const ExpectedBox&) const = default;
};

std::ostream& operator<< (std::ostream& out, const ExpectedBox& b)
{
    return out << "{ item " << b.item << ", x " << b.x << ", w " << b.width << " }";
}

/** The boxes of a layout by item index, in drawing order. */
template <typename Item>
std::vector<ExpectedBox> boxesOf (const std::vector<std::shared_ptr<Item>>& items, int laneWidth, int durationType)
{
    std::vector<ExpectedBox> boxes;

    for (const auto& box : layoutContentItems (items, laneWidth, viewEndTicks, durationType))
    {
        const auto found = std::find_if (items.begin(), items.end(), [&] (const auto& i) { return i.get() == box.item; });
        boxes.push_back ({ (size_t) (found - items.begin()), box.x, box.width });
    }

    return boxes;
}

/**
    The lane as it should look with these boxes: its background, then each item's own
    drawing at its box in drawing order, an earlier box kept off the later ones with
    free lengths, and then the highlighted box, if any, over all of them.
*/
template <typename Item>
juce::Image drawnBoxes (TimelineTrack& lane, const std::vector<std::shared_ptr<Item>>& items,
                        const std::vector<ExpectedBox>& boxes, bool freeLengths, std::optional<ExpectedBox> highlighted = {})
{
    return ui_test::draw (lane.getWidth(), lane.getHeight(), [&] (juce::Graphics& g)
    {
        lane.paintLaneBackground (g);
        g.saveState();

        for (const auto& b : boxes)
        {
            items[b.item]->drawLabel (g, b.x, b.width, lane.getHeight(), false);

            if (freeLengths)
                g.excludeClipRegion ({ b.x, 0, b.width, lane.getHeight() });
        }

        g.restoreState();

        if (highlighted)
            items[highlighted->item]->drawLabel (g, highlighted->x, highlighted->width, lane.getHeight(), true);
    });
}

/** A hover view that stays where it is put: the region lane highlights the region it shows. */
struct ResidentHoverView : ContentItemView
{
    void updateBounds() override {}
    void itemDeleted() override {}
};

/** The number of pixels that differ between two images of one size. */
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int n = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

    return n;
}
} // namespace

//==============================================================================
/** The note lane "Lead", the trigger lane "FX" and the region lane, each 1000 x 60 px
    under a view of ticks 0..10000: 10 ticks a pixel. */
class ContentItemBoxesTest : public ItemLaneTest
{
protected:
    void SetUp() override
    {
        ItemLaneTest::SetUp();
        regionNode = timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::regionTrackNode);
        ASSERT_TRUE (regionNode.isValid());
        regions = dynamic_cast<RegionTrack*> (timeline->regionTrack);
        ASSERT_NE (regions, nullptr);
    }

    void TearDown() override
    {
        resetViewState();
        ItemLaneTest::TearDown();
    }

    static void setView (juce::Component& lane)
    {
        absoluteTimeMode = 0;
        viewStartTicks = 0;
        viewEndTicks = 10000;
        lane.setSize (1000, 60);
    }

    /** Sets the stored contentDurationType of every lane and lets them re-time their items. */
    void setMode (int stored)
    {
        for (auto node : { noteTrack, triggerTrack, regionNode })
            node.setProperty (IDs::contentDurationType, stored, nullptr);

        settleAll();
    }

    void settleAll()
    {
        settle (notes());
        settle (triggers());
        regions->handleUpdateNowIfNeeded();
    }

    juce::ValueTree regionNode;
    RegionTrack* regions = nullptr;
};

//==============================================================================
TEST_F (ContentItemBoxesTest, NoteTriggerAndRegionLanesDrawTheSameBoxesInEveryMode)
{
    // {start, length} in ticks, in start order: one left of the view, a crowded group
    // (the one at 1060 is thinned out behind the box at 1090), two items 2 px apart,
    // one reaching past the view's end and one starting after it.
    const std::pair<int, int> items[] { { -3000, 1000 }, { 1000, 3000 }, { 1030, 10 }, { 1060, 10 }, { 1090, 10 },
                                        { 2000, 500 },   { 2020, 5 },     { 6000, 100 }, { 9950, 1000 }, { 20000, 100 } };

    for (size_t i = 0; i < std::size (items); ++i)
    {
        const auto [start, length] = items[i];
        const auto colour = juce::String::toHexString ((juce::int64) (0xff203040u + 0x140000u * i));
        addItemNode (noteTrack, IDs::noteNode, 0, start, length, { { IDs::color, colour }, { IDs::name, "Note " + juce::String (i) } });
        addItemNode (triggerTrack, IDs::triggerNodeType, 0, start, length, { { IDs::name, "Cue " + juce::String (i) } });
        addItemNode (regionNode, IDs::regionContentNode, 0, start, length, { { IDs::color, colour }, { IDs::name, "Part " + juce::String (i) } });
    }

    settleAll();
    timeline->selectedItems.clear(); // new items select themselves

    struct Case
    {
        int stored; // 1 free lengths, 2 one tick, 3 span (switched in this order: span, then one tick)
        std::vector<ExpectedBox> boxes;
        int highlightWidth; // of item 2 (x 103) under the mouse
    };

    const Case cases[] {
        // Own lengths, at least 8 px; the first item ends left of the lane.
        { 1, { { 8, 995, 100 }, { 7, 600, 10 }, { 6, 202, 8 }, { 5, 200, 50 }, { 4, 109, 8 }, { 2, 103, 8 }, { 1, 100, 300 } }, 8 },
        // Up to the next start, at least 8 px, cut at the box drawn before; the highlight
        // reaches the next start, without minimum or cut.
        { 3, { { 8, 995, 6 }, { 7, 600, 395 }, { 6, 202, 398 }, { 5, 200, 2 }, { 4, 109, 91 }, { 2, 103, 6 }, { 1, 100, 3 },
               { 0, -300, 400 } }, 3 },
        // Up to the next start (also one past the view's end), at least 4 px; the
        // highlight reaches the lane's right edge.
        { 2, { { 8, 995, 1005 }, { 7, 600, 395 }, { 6, 202, 398 }, { 5, 200, 4 }, { 4, 109, 91 }, { 2, 103, 4 }, { 1, 100, 4 },
               { 0, -300, 400 } }, 897 },
    };

    for (const auto& c : cases)
    {
        setMode (c.stored);
        const int mode = c.stored - 1;
        const bool freeLengths = mode == ContentDuration::freeLength;

        const auto check = [&] (const char* what, TimelineTrack& lane, const auto& list)
        {
            SCOPED_TRACE (juce::String (what) + ", stored mode " + juce::String (c.stored));
            ASSERT_EQ (lane.contentDurationType, mode);
            ASSERT_EQ (list.size(), std::size (items));
            setView (lane);

            EXPECT_EQ (boxesOf (list, 1000, mode), c.boxes);

            const auto painted = ui_test::render (lane);
            setView (lane);
            EXPECT_EQ (differingPixels (painted, drawnBoxes (lane, list, c.boxes, freeLengths)), 0)
                << "the lane paints exactly these boxes";
        };

        check ("notes", notes(), notes().getItemsByStart (0));
        check ("triggers", triggers(), triggers().getItemsByStart (0));
        check ("regions", *regions, regions->getRegions (0));

        // The region under the hover view once more, highlighted over the others.
        SCOPED_TRACE ("highlighted region, stored mode " + juce::String (c.stored));
        const auto& list = regions->getRegions (0);
        ResidentHoverView hover;
        list[2]->view = &hover;
        const auto painted = ui_test::render (*regions);
        list[2]->view = nullptr;
        setView (*regions);
        EXPECT_EQ (differingPixels (painted, drawnBoxes (*regions, list, c.boxes, freeLengths, ExpectedBox { 2, 103, c.highlightWidth })), 0);
    }
}
