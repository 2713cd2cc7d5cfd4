#include "TempoFixture.h"

#include "tempo/GridComponent.h"
#include "tempo/GridSnapping.h"
#include "timeline/ViewStateSaver.h"

using tempo_test::ProjectTree;
using tempo_test::TimelineWithMaps;

namespace
{
using Parts = std::vector<std::tuple<int, int, int>>;   // bars, numerator, denominator

/** A signature map of one set built through the lane's tree, as stored in a project. */
struct SignatureSet
{
    ProjectTree tree;
    std::unique_ptr<TimelineWithMaps> maps;

    explicit SignatureSet (const Parts& parts)
    {
        if (! parts.empty())
            tree.storeSignatures (0, parts);
        tree.storeTempo (0, { { 120.0, 0 } });
        maps = std::make_unique<TimelineWithMaps> (tree);
    }

    const juce::OwnedArray<SignaturePoint>& parts() const { return maps->signatures->partsOf (0); }
};

const Parts fourFour { { 0, 4, 4 } };
} // namespace

//==============================================================================
TEST (GridSnapping, TicksToGrid)
{
    struct Case { Parts parts; int ticks; bool roundUp; bool adaptive; double steps; int expected; };
    const Case cases[] = {
        { fourFour, 500, false, false, 4.0, 480 },
        { fourFour, 500, true, false, 4.0, 600 },
        { fourFour, 170, false, false, 3.0, 161 },              // triplet step at 160, raised to 43/128 quarter
        { fourFour, -1, true, false, 4.0, 0 },
        { fourFour, 500, true, false, 0.5, 960 },               // two quarters as given
        { fourFour, 500, true, false, -1.0, 1920 },             // the ruler's 0.5, widened to the bar
        { fourFour, 500, true, true, 0.05, 7680 },              // five bars rounded to four
        { fourFour, 500, false, true, 4.0, 480 },               // a sixteenth stays a sixteenth
        { { { 0, 3, 4 }, { 3, 4, 4 } }, 4300, true, false, 0.25, 4320 },   // never past the next part
        { { { 0, 3, 4 }, { 3, 4, 4 } }, 4400, false, false, 1.0, 4320 },  // measured from that part
        { { { 0, 6, 8 } }, 700, false, false, 2.0, 480 },
        { {}, 500, true, false, 4.0, 600 },                     // no parts: 4/4 from bar 0
    };

    for (const auto& c : cases)
    {
        SignatureSet set (c.parts);
        EXPECT_EQ (GridSnapping::snapTicksToGrid (set.parts(), c.ticks, c.roundUp, c.adaptive, c.steps, 0.5), c.expected)
            << c.ticks << (c.roundUp ? " up" : " down") << " steps " << c.steps;
    }
}

TEST (GridSnapping, NearestBar)
{
    struct Case { Parts parts; int ticks; int expected; };
    const Case cases[] = {
        { fourFour, 1000, 1920 },       // 920 away rather than 1000
        { fourFour, 960, 0 },           // half way: the earlier line
        { fourFour, 1919, 1920 },
        { { { 0, 3, 4 } }, 2000, 1440 },
        { { { 0, 2, 16 } }, 1000, 960 },    // a bar shorter than a quarter: lines a quarter apart
        { { { 0, 2, 16 } }, 1439, 960 },    // truncated to whole quarters before the search
        { { { 0, 3, 4 }, { 2, 4, 4 } }, 2900, 2880 },
    };

    for (const auto& c : cases)
    {
        SignatureSet set (c.parts);
        EXPECT_EQ (GridSnapping::snapToNearestBar (set.parts(), c.ticks), c.expected) << c.ticks;
        EXPECT_EQ (set.maps->signatures->snapToNearestBar (c.ticks), c.expected) << c.ticks;
    }
}

TEST (GridSnapping, MusicalPositionText)
{
    struct Case { Parts parts; int ticks; const char* text; };
    const Case cases[] = {
        { fourFour, 0, "1.1.1.1" },
        { { { 0, 6, 8 } }, 240, "1.2.1.1" },            // one eighth into 6/8
        { fourFour, 120, "1.1.2.1" },                   // one sixteenth
        { fourFour, 30, "1.1.1.2" },
        { fourFour, 4 * 1920 + 2 * 480, "5.3.1.1" },
        { { { 0, 3, 4 }, { 4, 4, 4 } }, 5760, "5.1.1.1" },
        { { { 0, 3, 4 }, { 4, 4, 4 } }, 5760 + 480, "5.2.1.1" },
        { {}, 1920, "2.1.1.1" },
    };

    for (const auto& c : cases)
    {
        SignatureSet set (c.parts);
        EXPECT_EQ (GridSnapping::formatMusicalPosition (set.parts(), c.ticks), c.text) << c.ticks;
    }
}

TEST (GridSnapping, BarPositions)
{
    struct Case { Parts parts; int ticks; int bar; float fraction; };
    const Case cases[] = {
        { fourFour, 1915, 1, 1915.0f / 1920.0f },   // 10-tick allowance on the bar only
        { fourFour, 1920, 1, 0.0f },
        { fourFour, 960, 0, 0.5f },
        { { { 0, 3, 4 }, { 4, 4, 4 } }, 5760 + 960, 4, 0.5f },
        { { { 4, 3, 4 } }, 1440, 1, 0.0f },         // an only part counts from bar 0, tick 0
        { {}, 3 * 1920 + 480, 3, 0.25f },            // no parts: 4/4 from bar 0, not bar 0 everywhere
    };

    for (const auto& c : cases)
    {
        SignatureSet set (c.parts);
        const auto position = GridSnapping::barPositionAtTick (set.parts(), c.ticks);
        EXPECT_EQ (position.bar, c.bar) << c.ticks;
        EXPECT_FLOAT_EQ (position.fraction, c.fraction) << c.ticks;
    }
}

TEST (GridSnapping, PositionsInSecondsGoThroughTheTempoMaps)
{
    ProjectTree tree;
    tree.storeTempo (0, { { 120.0, 0 }, { 60.0, 3840 } });
    tree.storeSignatures (0, { { 0, 4, 4 } });
    TimelineWithMaps maps (tree);
    auto& view = *maps.timeline;
    const auto& tempo = *maps.tempo;

    // Triplet step at 160 ticks, raised to 161.25 and truncated before going back to seconds.
    EXPECT_EQ (snapSecondsToGrid (view, false, false, 0, tempo.ticksToSeconds (170, 0), 3.0), tempo.ticksToSeconds (161, 0));
    // Bars, rounding down, in the set viewed.
    EXPECT_EQ (snapSecondsToGrid (view, false, true, -1, tempo.ticksToSeconds (4000, 0), 1.0), tempo.ticksToSeconds (3840, 0));
    EXPECT_EQ (snapSecondsToGrid (view, true, false, 0, tempo.ticksToSeconds (3841, 0), 1.0), tempo.ticksToSeconds (4320, 0));

    // The texts and bar positions are the view's ruler's, on its owner's signature parts.
    const ViewStateSaver savedView;
    const GridComponent ruler (&view, juce::ValueTree (IDs::gridComponentNode));
    const double fifthBarThirdBeat = tempo.ticksToSeconds (4 * 1920 + 2 * 480, 0);
    EXPECT_EQ (ruler.formatMusicalPosition (-1, fifthBarThirdBeat + 0.0001), "5.3.1.1");
    const auto bar = ruler.secondsToBarPosition (0, tempo.ticksToSeconds (1915, 0));
    EXPECT_EQ (bar.bar, 1);

    // Without the active timeline's tempo track: 0.0, and the texts read from tick 0.
    auto* shown = currentTimeline;
    currentTimeline = nullptr;
    EXPECT_EQ (snapSecondsToGrid (view, true, false, 0, 3.0, 1.0), 0.0);
    EXPECT_EQ (ruler.formatMusicalPosition (0, 3.0), "1.1.1.1");
    EXPECT_EQ (ruler.secondsToBarPosition (0, 3.0).bar, 0);
    currentTimeline = shown;
    savedView.restore();
}
