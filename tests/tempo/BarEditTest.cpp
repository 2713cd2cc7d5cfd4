/*
 * Checks how removing and inserting bars on the ruler changes the project tree: note items, tempo
 * points, signature parts and the viewed set. Two tests go the whole way, from a shift-drag that
 * leaves a tick selection in the grid, through a right click and a scripted menu answer, to the
 * edited tree and back by one undo. The others call the grid directly with tick ranges. They all
 * share the project built in SetUp, whose undo history starts empty, so that what can be undone
 * comes from the test's own edit.
 */
#include "RulerFixture.h"

#include "tempo/SignatureTrack.h"
#include "support/TestSupport.h"

#include <functional>

namespace
{
using testing_support::pump;

/** A copy without what layout and solo state write outside the undo history. */
juce::ValueTree withoutLayout (const juce::ValueTree& tree)
{
    // The copy is deep, so stripping it leaves the live project alone. A ValueTree passed by value
    // still refers to the same node, which is why the recursion below can take its argument by
    // value and yet change the copy.
    auto copy = tree.createCopy();
    std::function<void (juce::ValueTree)> strip = [&] (juce::ValueTree node)
    {
        for (auto id : { IDs::trackY, IDs::trackEndY, IDs::trackMidY, IDs::soloInTimeline })
            node.removeProperty (id, nullptr);

        for (auto child : node)
            strip (child);
    };
    strip (copy);
    return copy;
}
} // namespace

/** A 4/4 project with a 3/4 part at bar 6 (tick 11520), a note lane with an item
    every quarter from 0 to 5280, a tempo point at 4800 and the viewed set at 0 for
    ten bars; the ruler on a musical view of ticks 0..9999 (a tick every 0.1 px). */
class BarEditTest : public RulerTest
{
protected:
    void SetUp() override
    {
        RulerTest::SetUp();
        storeSignatures ({ { 0, 4, 4 }, { 6, 3, 4 } });
        notes = addTrackNode (IDs::noteTrackNode, "Notes");
        addItems (notes, 0, IDs::noteNode, 12);

        auto tempoNode = timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::tempoTrackNode);
        auto tempoSet = contentSetOf (tempoNode, 0);
        // Written without an undo manager, like the set's range below, so no undo in a test can
        // take the starting content away.
        tempoSet.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 120.0 }, { IDs::startTicks, 0.0 } }), nullptr);
        tempoSet.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 90.0 }, { IDs::startTicks, 4800.0 } }), nullptr);
        tempoPoint = tempoSet.getChild (1);

        build();
        set = masterSets().getChild (0);
        set.setProperty (IDs::startTicks, 0, nullptr);
        set.setProperty (IDs::durationTick, 19200, nullptr);
        showView (false, 0.0, 100.0f);
        settle();
        // Has to come last: the exact-tree comparisons and the final canUndo check count on
        // nothing from the setup being left in the history.
        undo.clearUndoHistory();
    }

    // The index is the part's place among the track's children, not its bar. Past the last child
    // JUCE gives an invalid tree whose properties read as 0, the same as a part at bar 0, so check
    // the number of children where a part may have gone.
    juce::ValueTree signaturePart (int i)
    {
        auto special = timelineNode.getChildWithName (IDs::specialTracksNode);
        return contentSetOf (special.getChildWithName (IDs::signatureTrackNode), 0).getChild (i);
    }

    std::vector<int> itemStarts()
    {
        std::vector<int> starts;
        for (const auto& item : contentSetOf (notes, 0))
            starts.push_back ((int) item[IDs::startTicks]);
        // Sorted because child order need not be time order; tests can then take starts[4] as the
        // fifth earliest item.
        std::sort (starts.begin(), starts.end());
        return starts;
    }

    // These are handles to live nodes, so they show each edit without being fetched again. A
    // removed node stays readable through its handle but has no parent, which is how the loss of
    // the tempo point is detected.
    juce::ValueTree notes, set, tempoPoint;
};

TEST_F (BarEditTest, AShiftDragAndTheBarMenuRemoveBarsAsOneUndoableEdit)
{
    auto& t = *timeline;
    ui_test::DesktopHost host (t);
    pump();
    const auto before = withoutLayout (root);

    // Bars 2 and 3 (ticks 1920..5760): the ends snap to the nearest bar lines.
    host.holdKeys (juce::ModifierKeys::shiftModifier);
    // At ten ticks a pixel the drag runs from tick 2000 to 5700, which snaps outwards to 1920 and
    // 5760.
    host.dragFromTo (onRuler (200.0f, 75.0f), onRuler (570.0f, 75.0f));
    host.holdKeys ({});
    ASSERT_EQ (grid().selectionStartTick, 1920);
    ASSERT_EQ (grid().selectionEndTick, 5760);

    // Outside the selection a right click does nothing, and never seeks.
    const double playheadBefore = playhead();
    host.click (onRuler (800.0f, 75.0f), juce::ModifierKeys::rightButtonModifier);
    pump();
    EXPECT_TRUE (scripted->getRequests().empty());
    EXPECT_DOUBLE_EQ (playhead(), playheadBefore);

    // The answer is queued before the click that opens the menu. Pixel 300 is tick 3000, inside
    // the selection.
    scripted->addAnswer ("Remove 2 bars");
    host.click (onRuler (300.0f, 75.0f), juce::ModifierKeys::rightButtonModifier);
    pump();
    ASSERT_EQ (scripted->getRequests().size(), 1u);
    EXPECT_EQ (scripted->getRequests()[0].choices, (juce::StringArray { "Insert 2 bars", "Remove 2 bars" }));
    settle();

    EXPECT_EQ (itemStarts(), (std::vector<int> { 0, 480, 960, 1440 })) << "the items inside the bars go";
    EXPECT_FALSE (tempoPoint.getParent().isValid()) << "a tempo point inside the range goes";
    EXPECT_EQ ((int) signaturePart (1)[IDs::bars], 4) << "the 3/4 part moves two bars earlier";
    EXPECT_EQ ((int) set[IDs::startTicks], 0);
    EXPECT_EQ ((int) set[IDs::durationTick], 19200 - 3840);
    EXPECT_EQ (grid().selectionStartTick, -1);
    EXPECT_EQ (grid().selectionEndTick, -1);
    EXPECT_DOUBLE_EQ (playhead(), playheadBefore);

    undo.beginNewTransaction();
    ASSERT_TRUE (undo.undo());
    settle();
    EXPECT_TRUE (withoutLayout (root).isEquivalentTo (before)) << "one undo brings back the exact tree";
    // With the history empty at the start, nothing left after one undo means that items, tempo,
    // signature and set changed in a single transaction.
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (BarEditTest, InsertingBarsMovesLaterContentPartsAndTheSet)
{
    auto& t = *timeline;
    ui_test::DesktopHost host (t);
    pump();
    const auto before = withoutLayout (root);

    host.holdKeys (juce::ModifierKeys::shiftModifier);
    // Ticks 1920 to 3840, exactly one 4/4 bar, so later content moves by 1920.
    host.dragFromTo (onRuler (192.0f, 75.0f), onRuler (384.0f, 75.0f));
    host.holdKeys ({});
    scripted->addAnswer ("Insert 1 bar");
    host.click (onRuler (250.0f, 75.0f), juce::ModifierKeys::rightButtonModifier);
    pump();
    ASSERT_EQ (scripted->getRequests().size(), 1u);
    EXPECT_EQ (scripted->getRequests()[0].choices, (juce::StringArray { "Insert 1 bar", "Remove 1 bar" }));
    settle();

    const auto starts = itemStarts();
    ASSERT_EQ (starts.size(), 12u);
    EXPECT_EQ (starts[4], 1920) << "an item at the insert point stays";
    EXPECT_EQ (starts[5], 2400 + 1920);
    EXPECT_EQ ((double) tempoPoint[IDs::startTicks], 4800.0 + 1920.0);
    EXPECT_EQ ((int) signaturePart (1)[IDs::bars], 7);
    EXPECT_EQ ((int) signaturePart (0)[IDs::bars], 0);
    EXPECT_EQ ((int) set[IDs::durationTick], 19200 + 1920);

    undo.beginNewTransaction();
    ASSERT_TRUE (undo.undo());
    settle();
    EXPECT_TRUE (withoutLayout (root).isEquivalentTo (before));
}

TEST_F (BarEditTest, TheViewedSetMovesByTheCasesOfTheRange)
{
    // The set at 7680 for 7680 ticks (bars 4 to 8).
    struct Case { bool insert; int min, max; int start, duration; };
    // Removing takes from the set's length only the part that overlaps it: for 3840..9600 that is
    // 7680..9600, so 7680 - 1920 = 5760, and the start falls back to 3840.
    const Case cases[] = {
        { false, 3840, 9600, 3840, 5760 },    // begins before the set, ends inside it
        { false, 7680, 9600, 7680, 5760 },    // inside
        { false, 13440, 17280, 7680, 5760 },  // begins inside, ends after it
        { false, 1920, 3840, 5760, 7680 },    // before it
        { false, 0, 19200, 7680, 7680 },      // covers it: unchanged
        { false, 1920, 7680, 7680, 7680 },    // ends exactly at its start: unchanged
        { false, 17280, 19200, 7680, 7680 },  // after it
        { true, 7680, 9600, 7680, 9600 },     // at its start: it grows
        { true, 15360, 17280, 7680, 9600 },   // at its end: it grows
        { true, 1920, 3840, 9600, 7680 },     // before it: it moves
        { true, 17280, 19200, 7680, 7680 },   // after it
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.insert ? "insert " : "remove ") + juce::String (c.min) + ".." + juce::String (c.max));
        // Reset outside the history for every case; the undo at the end of the loop brings back
        // the rest of the project, so the cases don't build on each other.
        set.setProperty (IDs::startTicks, 7680, nullptr);
        set.setProperty (IDs::durationTick, 7680, nullptr);

        if (c.insert)
            grid().insertBars (c.min, c.max);
        else
            grid().removeBars (c.min, c.max);

        EXPECT_EQ ((int) set[IDs::startTicks], c.start);
        EXPECT_EQ ((int) set[IDs::durationTick], c.duration);

        undo.beginNewTransaction();
        undo.undo();
        settle();
    }
}

TEST_F (BarEditTest, BarsAreCountedFromTheBarLines)
{
    struct Case { int from, to, bars; };
    // An end slightly short of a bar line still completes the bar: 3831 is 9 ticks below 3840 and
    // counts, 3820 is 20 below and doesn't. The range 0..14400 crosses the signature change: six
    // bars of 1920 and two of 1440 make 8.
    const Case cases[] = {
        { 1920, 3840, 1 }, { 1920, 1920, 0 }, { 1910, 5750, 2 }, { 0, 11520 + 1440 * 2, 8 }, { 1930, 3820, 0 }, { 1930, 3831, 1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (grid().countBars (c.from, c.to), c.bars) << c.from << ".." << c.to;

    // No whole bar still gives the texts for one bar.
    EXPECT_EQ (GridComponent::barMenuTexts (0), (juce::StringArray { "Insert 1 bar", "Remove 1 bar" }));
    EXPECT_EQ (GridComponent::barMenuTexts (1), (juce::StringArray { "Insert 1 bar", "Remove 1 bar" }));
    EXPECT_EQ (GridComponent::barMenuTexts (3), (juce::StringArray { "Insert 3 bars", "Remove 3 bars" }));
}

TEST_F (BarEditTest, RemovingBarsTakesThePartsInsideThem)
{
    // Bars 5..7 hold the 3/4 part at bar 6: it goes; a part after moves.
    signaturePart (1).getParent().appendChild (
        juce::ValueTree (IDs::signaturePoint, { { IDs::bars, 9 }, { IDs::numerator, 5 }, { IDs::denominator, 8 } }), nullptr);
    settle();
    // Bar 5 is 4/4 and bar 6 is 3/4, so the range is 9600..12960, or 1920 + 1440 ticks.
    const int from = 5 * 1920, to = 11520 + 1440; // bar 5 to bar 7
    ASSERT_EQ (grid().countBars (from, to), 2);

    grid().removeBars (from, to);
    settle();

    const auto partsSet = signaturePart (0).getParent();
    ASSERT_EQ (partsSet.getNumChildren(), 2);
    EXPECT_EQ ((int) partsSet.getChild (0)[IDs::bars], 0);
    // The 5/8 part moves by the number of bars removed, 9 - 2 = 7, although those bars differ in
    // length.
    EXPECT_EQ ((int) partsSet.getChild (1)[IDs::bars], 7);
}
