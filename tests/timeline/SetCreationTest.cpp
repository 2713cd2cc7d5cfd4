/*
 * Checks how a new or duplicated set gets its name, its start time and its place in the project.
 * Tables of plain values test the naming and placing functions by themselves, without a timeline.
 * The fixture tests then run the same choices through a live timeline and read back the set list,
 * the lanes, the viewed set and the undo history. They also change the viewed set from a second
 * thread, where the write to the tree has to wait for the message loop.
 */
#include "timeline/SetCreation.h"

#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tracks/ViewAxis.h"
#include "tracks/ItemLaneTestFixture.h"
#include "ui/UiTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using testing_support::pump;
} // namespace

//==============================================================================
TEST (SetCreationNames, NewAndDuplicatedSetsTakeTheFirstFreeName)
{
    struct NewCase { juce::StringArray taken; std::optional<juce::String> expected; };

    // The plain name and the numbers 2 to 255 use up every candidate, so the result is empty.
    // There is no number 1, because the plain name stands for it.
    juce::StringArray allNumbered { "Untitled Set" };
    for (int n = 2; n <= 255; ++n)
        allNumbered.add ("Untitled Set " + juce::String (n));

    // The lowest free number wins, so gaps are filled: with the plain name, 2 and 4 taken, the
    // answer is 3.
    const NewCase newCases[] {
        { { "Main set" }, "Untitled Set" },
        { { "Main set", "Untitled Set" }, "Untitled Set 2" },
        { { "Untitled Set", "Untitled Set 2", "Untitled Set 4" }, "Untitled Set 3" },
        { allNumbered, std::nullopt },
    };

    for (const auto& c : newCases)
        EXPECT_EQ (makeNewSetName (c.taken), c.expected) << c.taken.joinIntoString ("|");

    // An empty source stands for a set without a name, which is then numbered as an untitled one.
    struct DuplicateCase { std::optional<juce::String> source; juce::StringArray taken; std::optional<juce::String> expected; };

    juce::StringArray introsTaken { "Intro" };
    for (int n = 2; n <= 255; ++n)
        introsTaken.add ("Intro " + juce::String (n));

    // Only digits after a space count as a number to raise: "Song 3" moves on past the taken 4 to
    // 5, while "12" and "Mix2" get a number appended. A space at the end is dropped first, and
    // what remains is not read as a number again, hence "Song 3 2". Counting starts no lower than
    // 2, so "Take 0" becomes "Take 2".
    const DuplicateCase duplicateCases[] {
        { "Song 3", { "Song 3", "Song 4" }, "Song 5" },
        { "Intro", { "Intro" }, "Intro 2" },
        { "Song 3 ", { "Song 3 " }, "Song 3 2" },
        { "12", { "12" }, "12 2" },
        { "Song 1", { "Song 1" }, "Song 2" },
        { "Take 0", { "Take 0" }, "Take 2" },
        { "Mix2", { "Mix2" }, "Mix2 2" },
        { std::nullopt, { "Untitled set" }, "Untitled Set 2" },
        { "Intro", introsTaken, std::nullopt },
        { "Song 99999999999999999999", { "Song 99999999999999999999" }, "Song 999999999999999" }, // cut to 15 digits
    };

    for (const auto& c : duplicateCases)
        EXPECT_EQ (makeDuplicateSetName (c.source, c.taken), c.expected) << c.source.value_or ("(none)");
}

TEST (SetCreationStarts, TheLargestMarginThatFitsNearTheViewedSet)
{
    // All values are seconds of the day. The viewed set is given by its start and not by its
    // index, and an expected -1 means that no place was found.
    struct Case { std::vector<int> starts; int viewed, expected; };

    std::vector<int> crowded;
    // A start every 40 s through all 86400 s of the day, 2160 in total, leaves no gap that the
    // search accepts.
    for (int s = 0; s < 86400; s += 40)
        crowded.push_back (s);

    // An hour from every start is preferred even when that leads away from the viewed set: with 0,
    // 2000, 4000 and 6000 the result is 6000 + 3600 = 9600, not a nearer gap. The third case lists
    // its starts out of order, so the search must not rely on sorted input.
    const Case cases[] {
        { { 0 }, 0, 3600 },
        { { 0, 3600 }, 0, 7200 },
        { { 7200, 0, 3600 }, 3600, 10800 },
        { { 0, 3600 }, 3600, 7200 },
        { { 0, 1800, 3600 }, 0, 7200 },
        { { 0, 2000, 4000, 6000 }, 2000, 9600 },
        { { 0, 600 }, 0, 4200 },
        { crowded, 0, -1 },
    };

    // Sets of no length, placing one of no length: only their starts count.
    for (const auto& c : cases)
    {
        std::vector<TimecodeSpan> spans;

        for (const int start : c.starts)
            spans.push_back ({ start, start });

        EXPECT_EQ (chooseNewSetTimecodeStart (spans, c.viewed, 0), c.expected);
    }

    struct SpanCase { std::vector<TimecodeSpan> sets; int viewed, length, expected; const char* why; };

    // The margin is measured between starts, while the length only has to fit without running into
    // the next set. At 3600 a set of 600 s ends at 4200, clear of the one at 7200; a set of 4000 s
    // would end at 7600 and overlap it, so it goes to 7200 + 3600 = 10800. The new set must also
    // end within the day: 82800 + 600 fits, 86000 + 600 does not.
    const SpanCase spanCases[] {
        { { { 0, 600 } }, 0, 600, 3600, "an hour after the ten-minute set's start" },
        { { { 0, 600 }, { 3600, 4200 } }, 3600, 600, 7200, "then the next hour" },
        { { { 3600, 4200 } }, 3600, 600, 7200, "an hour either side: the later one" },
        { { { 0, 600 }, { 7200, 7800 } }, 0, 600, 3600, "the hour between them holds ten minutes" },
        { { { 0, 600 }, { 7200, 7800 } }, 0, 4000, 10800, "but not an hour and more: the hour after the last" },
        { { { 0, 4200 } }, 0, 600, 4200, "a set longer than the margin: just after its end" },
        { { { 0, 600 }, { 4000, 4600 } }, 0, 3000, 7600, "an hour from every start" },
        { { { 0, 82800 } }, 0, 600, 82800, "after a long set, at its end" },
        { { { 0, 86000 } }, 0, 600, -1, "ten minutes do not fit in the 400 s the day has left" },
        { { { 0, 86400 } }, 0, 600, -1, "a set through the whole day" },
    };

    for (const auto& c : spanCases)
        EXPECT_EQ (chooseNewSetTimecodeStart (c.sets, c.viewed, c.length), c.expected) << c.why;

    // Fractions are cut off, not rounded, and negative starts become 0. A NaN has to be caught
    // before the conversion, since casting it to int is undefined in C++.
    EXPECT_EQ (wholeSecondOfSetStart (3599.9), 3599);
    EXPECT_EQ (wholeSecondOfSetStart (-0.5), 0);
    EXPECT_EQ (wholeSecondOfSetStart (std::numeric_limits<double>::quiet_NaN()), 0);
}

//==============================================================================
class SetCreationTest : public ItemLaneTest
{
protected:
    // Goes through the timeline, so it cannot be called once a test has destroyed it.
    juce::ValueTree masterSets() { return timeline->masterSets; }

    // Looks a set up by its index property, since its position in the list may differ. A missing
    // set gives an invalid tree, whose properties read as empty or 0, so tests that depend on the
    // set check isValid first.
    juce::ValueTree setNode (int setIndex)
    {
        for (auto set : masterSets())
            if (set.hasType (IDs::masterSet) && (int) set[IDs::setIndex] == setIndex)
                return set;

        return {};
    }
};

TEST_F (SetCreationTest, NewSetsTakeTheNextSlotAnHourApartAndBecomeTheViewedSet)
{
    setNode (0).setProperty (IDs::name, "Main set", nullptr);
    pump(); // the sets are timed through the tempo map once it is built

    // The next set starts on the next free hour: the set in slot 0 runs ten minutes
    // (120 bpm), the one in slot 1 twenty (its tempo lane says 60 bpm).
    struct Step { int slot, start; juce::String name; };
    for (const auto& step : { Step { 1, 3600, "Untitled Set" }, Step { 2, 7200, "Untitled Set 2" } })
    {
        // With no name given, one is generated. Each addition also moves the viewed set, so the
        // second round looks for a place near the set made by the first.
        timeline->addNewSet ({});
        const auto set = setNode (step.slot);
        ASSERT_TRUE (set.isValid());
        EXPECT_EQ ((int) set[IDs::timecodeStart], step.start);
        EXPECT_EQ (set[IDs::name].toString(), step.name);
        EXPECT_EQ ((int) viewedSetIndex.load(), step.slot);
        EXPECT_EQ ((int) masterSets()[IDs::selectedSetIndex], step.slot);
    }

    timeline->addNewSet ("Encore");
    EXPECT_EQ (setNode (3)[IDs::name].toString(), "Encore");
    EXPECT_EQ ((int) setNode (3)[IDs::timecodeStart], 10800) << "an hour after the viewed set (slot 2 at 7200) starts";

    // One step takes back the last addition only, which shows that each set is added in a
    // transaction of its own.
    undo.undo();
    EXPECT_FALSE (setNode (3).isValid()) << "the set is added with undo";
}

TEST_F (SetCreationTest, ADuplicateCopiesEveryLaneButTheRegionsWithNewGuidsAndANumberedName)
{
    setNode (0).setProperty (IDs::name, "Song 3", nullptr);
    masterSets().appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 1 }, { IDs::name, "Song 4" },
                                                                   { IDs::timecodeStart, 7200 } }),
                              nullptr);
    // The handle is kept so that the copy's guid can be compared with the original's.
    const auto note = addItemNode (noteTrack, IDs::noteNode, 0, 960, 480, { { IDs::name, "Verse" } });
    addItemNode (triggerTrack, IDs::triggerNodeType, 0, 1920, 480);

    juce::ValueTree regionLane (IDs::regionTrackNode);
    timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (regionLane, nullptr);
    addItemNode (regionLane, IDs::regionContentNode, 0, 0, 1920);
    // Clears away the preparation, so the undo loop at the end takes back the duplication alone.
    undo.clearUndoHistory();
    pump(); // the sets are timed through the tempo map once it is built

    timeline->setViewedSet (0);
    timeline->duplicateViewedSet();

    const auto copy = setNode (2);
    ASSERT_TRUE (copy.isValid());
    // The source is "Song 3" and "Song 4" is taken by the other set. The copy gets index 2, the
    // first one free.
    EXPECT_EQ (copy[IDs::name].toString(), "Song 5");
    EXPECT_EQ ((int) copy[IDs::timecodeStart], 3600) << "the hour between the sets at 0 and 7200 holds the ten-minute copy";
    EXPECT_NE (copy[IDs::guid].toString(), setNode (0)[IDs::guid].toString());
    EXPECT_EQ ((int) viewedSetIndex.load(), 2);

    EXPECT_EQ (itemCount (noteTrack, 2), 1);
    EXPECT_EQ (itemCount (triggerTrack, 2), 1);
    EXPECT_EQ (itemCount (regionLane, 2), 0) << "regions stay with their set";
    const auto copiedNote = contentSetOf (noteTrack, 2).getChild (0);
    EXPECT_EQ (copiedNote[IDs::name].toString(), "Verse");
    // The copied items need guids of their own, or two notes in the project would answer to the
    // same one.
    EXPECT_NE (copiedNote[IDs::guid].toString(), note[IDs::guid].toString());

    // Steps back through the whole history without assuming how many steps a duplication takes.
    // The set and its copied items must both be gone at the end, or items would be left behind for
    // a set that does not exist.
    while (undo.canUndo())
        undo.undo();

    EXPECT_FALSE (setNode (2).isValid());
    EXPECT_EQ (itemCount (noteTrack, 2), 0);
}

TEST_F (SetCreationTest, With256SetsNeitherOperationChangesAnything)
{
    // With the fixture's set 0 this fills indices 0 to 255. The last start is 255 x 300 = 76500 s,
    // which leaves more than two hours of the day, so it is the number of sets that stops both
    // operations and not a lack of time.
    for (int i = 1; i < 256; ++i)
        masterSets().appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, i }, { IDs::timecodeStart, i * 300 } }),
                                  nullptr);
    addItemNode (noteTrack, IDs::noteNode, 0, 0, 480);
    undo.clearUndoHistory();

    // A deep copy taken beforehand, because another handle to the same tree would change along
    // with it and compare equal regardless.
    const auto before = root.createCopy();
    timeline->addNewSet ("More");
    timeline->duplicateViewedSet();
    EXPECT_TRUE (root.isEquivalentTo (before));
    // Not even an empty step may be left in the history.
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (SetCreationTest, AViewedSetChosenOnAnotherThreadArrivesWithTheNextMessageLoopTurn)
{
    // A handle of its own keeps the node alive and readable after the timeline is destroyed
    // further down.
    auto sets = masterSets();
    sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 4 }, { IDs::timecodeStart, 3600 } }), nullptr);
    timeline->setViewedSet (0);

    // Joining the thread before the check means the call has returned, while the message loop has
    // not run yet. The old index must therefore still be there: a ValueTree is not thread-safe, so
    // the write is left to the message thread.
    std::thread audio ([this] { timeline->setViewedSet (4); });
    audio.join();
    EXPECT_EQ ((int) masterSets()[IDs::selectedSetIndex], 0) << "posted, not written";
    pump();
    EXPECT_EQ ((int) masterSets()[IDs::selectedSetIndex], 4);

    // Gone before the posted call runs: nothing happens.
    std::thread late ([this] { timeline->setViewedSet (0); });
    late.join();
    // The timeline goes while its posted call is still queued. The call has to notice this when it
    // runs, or it would use a destroyed object; the index staying at 4 shows that it did nothing.
    timeline.reset();
    pump();
    EXPECT_EQ ((int) sets[IDs::selectedSetIndex], 4);
}

TEST_F (SetCreationTest, ThePlayheadIsScrolledIntoViewOnlyWhenOutsideIt)
{
    ui_test::DesktopHost host (*timeline);
    pump();
    absoluteTimeMode = 1;

    struct Case { double playhead; bool showing; bool scrolls; };
    // The visible range is 0 to 20 s, so a playhead at 5 needs no scrolling and one at 500 does,
    // but only while the timeline is showing.
    for (const auto& c : { Case { 5.0, true, false }, Case { 500.0, true, true }, Case { 500.0, false, false } })
    {
        timeline->setVisible (c.showing);
        // Set again for each case, because the case that scrolls moves the range.
        viewStartSeconds = 0.0;
        viewEndSeconds = 20.0;
        timeline->positionSeconds = c.playhead;

        // From the second case on this names the set that is already viewed, so the playhead check
        // must not depend on the set actually changing.
        timeline->setViewedSet (0);
        pump();
        // Any start other than 0 counts as a scroll; where the view ends up is left open.
        EXPECT_EQ (viewStartSeconds != 0.0, c.scrolls) << c.playhead << (c.showing ? " showing" : " hidden");
    }

    timeline->setVisible (true);
}
