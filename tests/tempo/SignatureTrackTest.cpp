/*
 * Tests how stored time signatures become a bar map and how the signature lane edits them. Most
 * cases write signature points into a ProjectTree, build a TimelineWithMaps on it and compare the
 * track's cached parts with expected values; the lane cases then paint, send mouse events and pick
 * menu entries. Edits land in the tree and the cached parts follow on the message loop, so
 * settle() runs between an edit and the check of its parts. Lane cases paint first, because
 * painting lays out the part boxes, and they put the shared view globals back afterwards.
 */
#include "TempoFixture.h"

#include "app/ScopedScriptedDialogs.h"
#include "model/StoredNumbers.h"
#include "timeline/ViewStateSaver.h"
#include "tempo/GridSnapping.h"
#include "tempo/SignatureMap.h"
#include "ui/UiTestSupport.h"

#include <limits>

using tempo_test::ProjectTree;
using tempo_test::TimelineWithMaps;

namespace
{
// The values of a part, copied out of the track so that a comparison does not hold on to part
// objects across a rebuild. startBeat counts quarter notes, so a bar of 6/8 adds 3 to it.
struct StoredPart { int bars, numerator, denominator; double startBeat; };

// Keeps the track's own order, so comparing whole vectors also checks the sorting and the number
// of parts.
std::vector<StoredPart> partsOfSet (const SignatureTrack& track, int setIndex)
{
    std::vector<StoredPart> parts;
    for (const auto* p : track.partsOf (setIndex))
        parts.push_back ({ p->bars, p->numerator, p->denominator, p->startBeat });
    return parts;
}

// Comparing vectors finds this operator through the namespace of StoredPart. The beats expected
// here are whole numbers, so comparing the doubles exactly is sound.
bool operator== (const StoredPart& a, const StoredPart& b)
{
    return a.bars == b.bars && a.numerator == b.numerator && a.denominator == b.denominator && a.startBeat == b.startBeat;
}

// Lets a failed vector comparison print readable parts instead of raw bytes.
std::ostream& operator<< (std::ostream& os, const StoredPart& p)
{
    return os << "{bar " << p.bars << ", " << p.numerator << "/" << p.denominator << ", beat " << p.startBeat << "}";
}

/** Counts "refresh" notifications on `contentSet` nodes below a node. */
struct RefreshCounter : juce::ValueTree::Listener
{
    // JUCE ties a listener to the ValueTree object it was added to, so the handle is kept as a
    // member and the same one is used to remove the listener.
    explicit RefreshCounter (juce::ValueTree n) : node (n) { node.addListener (this); }
    ~RefreshCounter() override { node.removeListener (this); }

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        // Changes anywhere below the node arrive here too, so both the property and the node type
        // have to match before one is counted.
        if (property == IDs::refresh && tree.hasType (IDs::contentSet))
            ++count;
    }

    juce::ValueTree node;
    int count = 0;
};
} // namespace

//==============================================================================
TEST (SignatureMap, PartsAreTimedAndCounted)
{
    ProjectTree tree;
    tree.storeSignatures (0, { { 4, 4, 4 }, { 0, 3, 4 } });   // stored out of order
    TimelineWithMaps maps (tree);
    const auto& track = *maps.signatures;

    // Bars of 3/4 last three quarter notes, so bar 4 starts at beat 4 * 3 = 12, which is tick 12 *
    // 480 = 5760.
    EXPECT_EQ (partsOfSet (track, 0), (std::vector<StoredPart> { { 0, 3, 4, 0.0 }, { 4, 4, 4, 12.0 } }));
    EXPECT_EQ (track.partsOf (0)[1]->startTick(), 5760);

    struct Case { int ticks; int bar; };
    // A tick up to 10 before a bar line already counts as the new bar: with a line at 1440, tick
    // 1430 is bar 1 and 1429 is still bar 0. The same holds at 5760, where the change to 4/4 lies.
    // From there a bar is 1920 ticks long, and a negative tick reads as bar 0.
    for (auto c : { Case { 0, 0 }, Case { 1430, 1 }, Case { 1429, 0 }, Case { 5749, 3 }, Case { 5750, 4 },
                    Case { 5760 + 1920, 5 }, Case { -480, 0 } })
        EXPECT_EQ (track.barAtTick (c.ticks), c.bar) << c.ticks;

    // The formatter prints the numbers as given; replacing an unusable signature with 4/4 happens
    // when parts are read, not here.
    EXPECT_EQ (signatureToString (4, 4), "4/4");
    EXPECT_EQ (signatureToString (-3, 8), "-3/8");
}

TEST (SignatureMap, UnusableSignaturesReadAs44)
{
    ProjectTree tree;
    // Four ways to be unusable: zeros, a denominator of 7, a numerator of 33 and a negative
    // numerator. The 3/4 part at bar 2 shows that a bad part does not spoil the ones after it.
    tree.storeSignatures (0, { { 0, 0, 0 }, { 2, 3, 4 } });
    tree.storeSignatures (1, { { 0, 3, 7 } });
    tree.storeSignatures (2, { { 0, 33, 4 } });
    tree.storeSignatures (3, { { 0, -2, 4 } });
    TimelineWithMaps maps (tree);
    const auto& track = *maps.signatures;

    // The whole signature is replaced, not just the bad number: 3/7 becomes 4/4 and not 3/4. Two
    // bars of the replacement put the next part at beat 2 * 4 = 8.
    EXPECT_EQ (partsOfSet (track, 0), (std::vector<StoredPart> { { 0, 4, 4, 0.0 }, { 2, 3, 4, 8.0 } }));
    for (int s : { 1, 2, 3 })
        EXPECT_EQ (partsOfSet (track, s), (std::vector<StoredPart> { { 0, 4, 4, 0.0 } })) << "set " << s;

    // Tick 3830 lies ten before the line at 3840, so it already belongs to bar 2.
    EXPECT_EQ (track.barAtTick (1920 * 2 - 10), 2);

    // A set without parts reads 4/4 from bar 0 as well.
    const juce::OwnedArray<SignaturePoint> none;
    EXPECT_EQ (SignatureMap::barAtTick (none, 1920 * 3), 3);
}

TEST (SignatureMap, DamagedStoredNumbersReadWithinRange)
{
    constexpr int intMax = std::numeric_limits<int>::max();
    ProjectTree tree;
    auto set = ProjectTree::contentSetOf (tree.signatureNode, 0);
    // Takes juce::var so that a property can hold a value of the wrong type or far out of range,
    // which a point built from ints could not.
    auto addPart = [&set] (juce::var bars, juce::var numerator, juce::var denominator) {
        juce::ValueTree point (IDs::signaturePoint);
        point.setProperty (IDs::bars, bars, nullptr);
        point.setProperty (IDs::numerator, numerator, nullptr);
        point.setProperty (IDs::denominator, denominator, nullptr);
        set.appendChild (point, nullptr);
    };

    addPart (0, 3, 4);
    addPart (std::numeric_limits<double>::quiet_NaN(), 4, 4);      // a bar that is no number: 0
    addPart (2, std::numeric_limits<double>::infinity(), "abc");   // no usable signature: 4/4
    addPart (1.0e300, 32, 1);                                       // a bar beyond every tick
    addPart (-1.0e20, 5, 4);                                        // before the first bar: 0
    TimelineWithMaps maps (tree);
    const auto& track = *maps.signatures;

    // Three parts end up at bar 0 in their stored order, and the last of them, 5/4, sets the
    // length of the bars that follow. Bar 2 therefore starts at beat 2 * 5 = 10, and the 4/4 part
    // there runs for maxStoredTick - 2 bars of four beats.
    const double farBeat = 10.0 + 4.0 * (maxStoredTick - 2);
    EXPECT_EQ (partsOfSet (track, 0), (std::vector<StoredPart> { { 0, 3, 4, 0.0 }, { 0, 4, 4, 0.0 }, { 0, 5, 4, 0.0 },
                                                           { 2, 4, 4, 10.0 }, { maxStoredTick, 32, 1, farBeat } }));

    // The far part starts at the last tick; lookups around it stay in range.
    EXPECT_EQ (track.partsOf (0)[4]->startTick(), intMax);
    EXPECT_EQ (track.barAtTick (intMax), maxStoredTick);
    EXPECT_EQ (track.barAtTick (4800 + 1920), 3);
    EXPECT_EQ (GridSnapping::barPositionAtTick (track.partsOf (0), intMax).bar, maxStoredTick);
    EXPECT_EQ (GridSnapping::formatMusicalPosition (track.partsOf (0), 4800), "3.1.1.1");
    EXPECT_TRUE (GridSnapping::formatMusicalPosition (track.partsOf (0), -480).isNotEmpty());
    // Rounding up to a bar line this close to the largest int must not wrap round to a negative
    // tick.
    EXPECT_GE (track.snapToNearestBar (intMax - 100), 0);

    // A viewed set beyond the last reads as the last; one that is no number as set 0.
    tree.masterSets.setProperty (IDs::selectedSetIndex, 1.0e20, nullptr);
    maps.settle();
    // Both tracks follow the same stored index, so they must limit it alike; otherwise signatures
    // and tempo would come from different sets.
    EXPECT_EQ (maps.signatures->shownSetIndex, 255);
    EXPECT_EQ (maps.tempo->shownSetIndex, 255);

    tree.masterSets.setProperty (IDs::selectedSetIndex, std::numeric_limits<double>::quiet_NaN(), nullptr);
    maps.settle();
    EXPECT_EQ (maps.signatures->shownSetIndex, 0);
    EXPECT_EQ (maps.tempo->shownSetIndex, 0);
}

//==============================================================================
TEST (SignatureUpkeep, ViewedSetGetsA44PartWithoutUndo)
{
    ProjectTree tree (3);
    TimelineWithMaps maps (tree);

    EXPECT_EQ (partsOfSet (*maps.signatures, 0), (std::vector<StoredPart> { { 0, 4, 4, 0.0 } }));
    // Upkeep fills only the set in view, so set 2 has no part until it is selected below.
    EXPECT_TRUE (maps.signatures->partsOf (2).isEmpty());

    tree.masterSets.setProperty (IDs::selectedSetIndex, 2, nullptr);
    maps.settle();
    EXPECT_EQ (partsOfSet (*maps.signatures, 2), (std::vector<StoredPart> { { 0, 4, 4, 0.0 } }));
    EXPECT_EQ (ProjectTree::contentSetOf (tree.signatureNode, 2).getNumChildren(), 1);
    // The default part is written past the undo manager. If it were not, merely looking at an
    // empty set would leave the user a step to undo.
    EXPECT_FALSE (maps.undoManager.canUndo());
}

TEST (SignatureUpkeep, EditsRebuildThroughTheTreeAndUndo)
{
    ProjectTree tree;
    tree.storeSignatures (0, { { 0, 4, 4 }, { 2, 3, 4 }, { 5, 6, 8 } });
    TimelineWithMaps maps (tree);
    auto& track = *maps.signatures;
    RefreshCounter refreshes (tree.signatureNode);
    int mapChanges = 0;
    track.onSignatureMapChanged = [&] { ++mapChanges; };

    // A numerator written through the part's Value: the cached value follows one
    // loop turn later and "refresh" brings a rebuild with it.
    maps.undoManager.beginNewTransaction();
    track.setPartNumerator (track.partsOf (0)[1]->node, 2);
    maps.settle();
    EXPECT_EQ (refreshes.count, 1);
    EXPECT_GE (mapChanges, 1);
    // Two 4/4 bars end at beat 8 and three bars of 2/4 add 6, so the 6/8 part moves from beat 17
    // to beat 14 while its bar number stays 5.
    EXPECT_EQ (partsOfSet (track, 0), (std::vector<StoredPart> { { 0, 4, 4, 0.0 }, { 2, 2, 4, 8.0 }, { 5, 6, 8, 14.0 } }));

    // Deleting the first of three parts: it takes the second's signature, the second goes.
    maps.undoManager.beginNewTransaction();
    track.deletePart (track.partsOf (0)[0]->node);
    maps.settle();
    // Something must always start at bar 0, so the first node stays and takes over the 2/4. Five
    // bars of 2/4 then put the 6/8 part at beat 10.
    EXPECT_EQ (partsOfSet (track, 0), (std::vector<StoredPart> { { 0, 2, 4, 0.0 }, { 5, 6, 8, 10.0 } }));

    // Each edit opened its own transaction, so this takes back the deletion alone and the
    // numerator written before it stays 2.
    maps.undoManager.undo();
    maps.settle();
    EXPECT_EQ (partsOfSet (track, 0), (std::vector<StoredPart> { { 0, 4, 4, 0.0 }, { 2, 2, 4, 8.0 }, { 5, 6, 8, 14.0 } }));

    // Deleting a later part removes it; deleting the only part makes it 4/4.
    track.deletePart (track.partsOf (0)[2]->node);
    track.deletePart (track.partsOf (0)[1]->node);
    maps.settle();
    // The part was 4/4 already, so it gets another signature first; otherwise the reset by the
    // deletion below could not be seen.
    track.setPartNumerator (track.partsOf (0)[0]->node, 7);
    maps.settle();
    track.deletePart (track.partsOf (0)[0]->node);
    maps.settle();
    EXPECT_EQ (partsOfSet (track, 0), (std::vector<StoredPart> { { 0, 4, 4, 0.0 } }));

    // Moving the only part away from bar 0 is taken back by an undoable write.
    maps.undoManager.beginNewTransaction();
    // A ValueTree is a shared handle, so the node can still be read after the rebuild, without
    // going through the part object again.
    auto onlyNode = track.partsOf (0)[0]->node;
    onlyNode.setProperty (IDs::bars, 3, &maps.undoManager);
    maps.settle();
    EXPECT_EQ ((int) onlyNode.getProperty (IDs::bars), 0);
    EXPECT_TRUE (maps.undoManager.canUndo());
}

TEST (SignatureUpkeep, DuplicateContentSetsArePrunedAtLoad)
{
    ProjectTree tree;
    auto sets = tree.signatureNode.getOrCreateChildWithName (IDs::contentSets, nullptr);
    // Appends a new node on every call, so that two nodes can carry the same setIndex.
    auto addSet = [&] (int setIndex, std::vector<std::tuple<int, int, int>> parts) {
        juce::ValueTree set (IDs::contentSet);
        set.setProperty (IDs::setIndex, setIndex, nullptr);
        for (auto [bars, num, den] : parts)
            set.appendChild (ProjectTree::makeSignaturePoint (bars, num, den), nullptr);
        sets.appendChild (set, nullptr);
    };

    addSet (0, { { 0, 3, 4 } });
    addSet (0, { { 0, 5, 4 } });                    // one part: passed over
    addSet (1, { { 0, 3, 4 } });
    addSet (1, { { 0, 6, 8 }, { 1, 7, 8 } });       // two parts: replaces the first
    TimelineWithMaps maps (tree);

    // The duplicates leave the stored tree itself, not just the map: one node remains for each of
    // the two indices.
    EXPECT_EQ (sets.getNumChildren(), 2);
    EXPECT_EQ (maps.signatures->partsOf (0)[0]->numerator, 3);
    EXPECT_EQ (maps.signatures->partsOf (1).size(), 2);
    EXPECT_EQ (maps.signatures->partsOf (1)[0]->numerator, 6);
}

TEST (SignatureUpkeep, ClearSetGoesThroughUndo)
{
    ProjectTree tree;
    tree.storeSignatures (0, { { 0, 3, 4 }, { 4, 5, 4 } });
    TimelineWithMaps maps (tree);

    maps.undoManager.beginNewTransaction();
    maps.signatures->clearSet (0);
    // The cached list empties at once, before the message loop runs; the default part arrives only
    // with the rebuild.
    EXPECT_TRUE (maps.signatures->partsOf (0).isEmpty());
    maps.settle();
    // The viewed set is never left without a part.
    EXPECT_EQ (partsOfSet (*maps.signatures, 0), (std::vector<StoredPart> { { 0, 4, 4, 0.0 } }));

    maps.undoManager.undo();
    maps.settle();
    // Two restored parts plus the 4/4 part from the rebuild, which was written without undo and so
    // is not taken away by it.
    EXPECT_EQ (maps.signatures->partsOf (0).size(), 3);

    // The undo brought the old `contentSet` back beside the one the rebuild made; the
    // redo takes it away again, and the map keeps every part still stored.
    maps.undoManager.redo();
    maps.settle();
    int storedParts = 0;
    for (const auto& set : tree.signatureNode.getChildWithName (IDs::contentSets))
        if ((int) set[IDs::setIndex] == 0)
            storedParts += set.getNumChildren();
    EXPECT_EQ (maps.signatures->partsOf (0).size(), storedParts);
    EXPECT_EQ (partsOfSet (*maps.signatures, 0), (std::vector<StoredPart> { { 0, 4, 4, 0.0 } }));

    // The set list's clear command clears the viewed set's signatures and tempo.
    tree.storeTempo (1, { { 90.0, 0 } });
    tree.storeSignatures (1, { { 0, 5, 4 } });
    tree.masterSets.setProperty (IDs::selectedSetIndex, 1, nullptr);
    maps.settle();
    // Only the change message is sent and no value is written: the property serves as a command,
    // and the listeners act on the notification itself.
    tree.masterSets.sendPropertyChangeMessage (IDs::clearSet);
    maps.settle();
    EXPECT_EQ (partsOfSet (*maps.signatures, 1), (std::vector<StoredPart> { { 0, 4, 4, 0.0 } }));
    EXPECT_EQ (maps.tempo->ticksToSeconds (480, 1), 0.5);
}

//==============================================================================
namespace
{
// Builds an event for calling a handler directly. The mouse-down position equals the current one,
// so the event itself shows no drag distance; a drag gets its starting edge from an earlier
// mouseMove.
juce::MouseEvent mouseAt (juce::Component& c, float x, float y, bool dragged = false,
                          juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, { x, y }, now, 1, dragged);
}

/** The lane 1000 px wide showing ticks 0..19200 (ten 4/4 bars, 100 px each). */
struct LaneFixture : ::testing::Test
{
    ProjectTree tree;
    std::unique_ptr<TimelineWithMaps> maps;
    // Constructed with the fixture, so it holds the view from before build() changes it.
    ViewStateSaver savedRange;

    void build()
    {
        // The maps are built from the tree as it stands, so a case stores its signatures before
        // calling build().
        maps = std::make_unique<TimelineWithMaps> (tree);
        maps->timeline->setSize (1200, 400);
        maps->signatures->setBounds (0, 0, 1000, 50);
        absoluteTimeMode = 0;
        viewStartTicks = 0;
        // 19200 ticks over 1000 px make 19.2 ticks a pixel, the figure behind the x positions in
        // the cases.
        viewEndTicks = 19200;
    }

    void TearDown() override
    {
        // The timeline goes first, so that it cannot touch the view globals once they have been
        // restored.
        maps.reset();
        savedRange.restore();
    }

    void paintLane()
    {
        // The image is thrown away; the paint is run for the labelBounds it leaves on the parts.
        juce::Image image (juce::Image::ARGB, 1000, 50, true);
        juce::Graphics g (image);
        maps->signatures->paintEntireComponent (g, false);
    }

    SignatureTrack& lane() { return *maps->signatures; }
};
} // namespace

TEST_F (LaneFixture, BoxesFollowThePartsInView)
{
    tree.storeSignatures (0, { { 0, 4, 4 }, { 4, 3, 4 }, { 6, 4, 4 } });
    build();
    paintLane();

    const auto& parts = lane().partsOf (-1);
    // Four 4/4 bars are 7680 ticks or 400 px, and two 3/4 bars add 2880 ticks or 150 px. The last
    // part has no successor, so its box runs to the right edge of the lane.
    EXPECT_EQ (parts[0]->labelBounds, juce::Rectangle<float> (0.0f, 0.0f, 400.0f, 50.0f));
    EXPECT_EQ (parts[1]->labelBounds, juce::Rectangle<float> (400.0f, 0.0f, 150.0f, 50.0f));   // two 3/4 bars
    EXPECT_EQ (parts[2]->labelBounds, juce::Rectangle<float> (550.0f, 0.0f, 450.0f, 50.0f));

    // Scrolled past the first part: it gets no box.
    viewStartTicks = 7680;
    viewEndTicks = 7680 + 19200;
    paintLane();
    EXPECT_TRUE (parts[0]->labelBounds.isEmpty());
    EXPECT_EQ (parts[1]->labelBounds.getX(), 0.0f);
}

TEST_F (LaneFixture, HoverGrabAndExit)
{
    tree.storeSignatures (0, { { 0, 4, 4 }, { 4, 3, 4 } });
    build();
    paintLane();
    const auto& parts = lane().partsOf (-1);

    // The part's edge is at x 400. Two pixels away it can be grabbed, while 50 pixels away the
    // part is only hovered.
    lane().mouseMove (mouseAt (lane(), 402.0f, 25.0f));
    EXPECT_EQ (lane().hoveredPart, parts[1]);
    EXPECT_TRUE (lane().edgeGrabbed);
    EXPECT_TRUE (lane().hoverActive);
    EXPECT_EQ (lane().hoverTick, 7680);         // the nearest bar line

    lane().mouseMove (mouseAt (lane(), 450.0f, 25.0f));
    EXPECT_EQ (lane().hoveredPart, parts[1]);
    EXPECT_FALSE (lane().edgeGrabbed);

    // A drag without a grabbed edge does nothing.
    lane().mouseDrag (mouseAt (lane(), 600.0f, 25.0f, true));
    EXPECT_FALSE (lane().dragging);

    lane().mouseExit (mouseAt (lane(), 1200.0f, 25.0f));
    EXPECT_EQ (lane().hoveredPart, nullptr);
    EXPECT_FALSE (lane().hoverActive);
}

TEST_F (LaneFixture, EdgeDragsMovePartsAndUndo)
{
    tree.storeSignatures (0, { { 0, 4, 4 }, { 4, 4, 4 } });
    build();
    paintLane();

    // The second part's edge to bar 6.
    maps->undoManager.beginNewTransaction();
    // Hovering near the edge is what grabs it, so this has to come before the drag. x 590 is tick
    // 11328, which is nearest to the bar line at 11520, bar 6.
    lane().mouseMove (mouseAt (lane(), 401.0f, 25.0f));
    lane().mouseDrag (mouseAt (lane(), 590.0f, 25.0f, true));
    EXPECT_TRUE (lane().dragging);
    EXPECT_EQ (lane().dragTargetTick, 11520);
    EXPECT_EQ (lane().dragTargetBar, 6);
    EXPECT_TRUE (maps->timeline->itemDragInProgress);
    lane().mouseUp (mouseAt (lane(), 590.0f, 25.0f, true));
    EXPECT_FALSE (lane().dragging);
    maps->settle();
    EXPECT_EQ (partsOfSet (lane(), 0), (std::vector<StoredPart> { { 0, 4, 4, 0.0 }, { 6, 4, 4, 24.0 } }));

    // The first part's edge to bar 8 makes a new part; the first stays at bar 0.
    paintLane();
    maps->undoManager.beginNewTransaction();
    // The first part's edge can be grabbed as well, but some part must remain at bar 0, so the
    // drag adds a part instead of moving this one. x 800 is tick 15360, bar 8.
    lane().mouseMove (mouseAt (lane(), 2.0f, 25.0f));
    ASSERT_TRUE (lane().edgeGrabbed);
    lane().mouseDrag (mouseAt (lane(), 800.0f, 25.0f, true));
    lane().mouseUp (mouseAt (lane(), 800.0f, 25.0f, true));
    maps->settle();
    EXPECT_EQ (partsOfSet (lane(), 0),
               (std::vector<StoredPart> { { 0, 4, 4, 0.0 }, { 6, 4, 4, 24.0 }, { 8, 4, 4, 32.0 } }));

    // Onto a bar that already starts a part: nothing.
    paintLane();
    // The part at bar 6 now has its edge at x 600. No transaction is opened, since this drop
    // should write nothing.
    lane().mouseMove (mouseAt (lane(), 601.0f, 25.0f));
    lane().mouseDrag (mouseAt (lane(), 800.0f, 25.0f, true));
    lane().mouseUp (mouseAt (lane(), 800.0f, 25.0f, true));
    maps->settle();
    EXPECT_EQ (lane().partsOf (0).size(), 3);

    // The refused drop left no step behind, so the first undo removes the part at bar 8 and the
    // second moves the other part back to bar 4.
    maps->undoManager.undo();
    maps->settle();
    maps->undoManager.undo();
    maps->settle();
    EXPECT_EQ (partsOfSet (lane(), 0), (std::vector<StoredPart> { { 0, 4, 4, 0.0 }, { 4, 4, 4, 16.0 } }));
}

TEST_F (LaneFixture, MenuOffersThePartsChoices)
{
    tree.storeSignatures (0, { { 0, 6, 8 } });
    build();
    paintLane();

    // No part is hovered yet, so the entries that edit a part are left out.
    EXPECT_EQ (lane().buildContextMenu().getNumItems(), 1);   // only "Add new signature part"

    lane().mouseMove (mouseAt (lane(), 350.0f, 25.0f));
    auto menu = lane().buildContextMenu();

    std::vector<juce::String> ticked;
    juce::StringArray texts;
    // The true makes the iterator enter submenus as well, so choices nested below the top level
    // are found.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        texts.add (it.getItem().text);
        if (it.getItem().isTicked)
            ticked.push_back (it.getItem().text);
    }

    for (auto text : { "Add new signature part", "Delete Signature part", "Numerator", "> 10", "32", "Denominator" })
        EXPECT_TRUE (texts.contains (text)) << text;
    EXPECT_EQ (ticked, (std::vector<juce::String> { "6", "8" }));

    // "Add new signature part" adds a 4/4 part at the hovered bar: x 350 is tick 6720,
    // nearest to the 6/8 bar line of bar 5 (tick 7200).
    maps->undoManager.beginNewTransaction();
    lane().performMenuChoice (SignatureTrack::addPartChoice, {});
    maps->settle();
    lane().performMenuChoice (SignatureTrack::addPartChoice, {});   // that bar has a part now
    // The choice id is the base plus the denominator itself, so this turns 6/8 into 6/4.
    lane().performMenuChoice (SignatureTrack::denominatorChoiceBase + 4, lane().partsOf (0)[0]->node);
    maps->settle();
    // Parts are kept by bar and not by time: bar 5 lay at beat 15 in 6/8 and moves to beat 5 * 6 =
    // 30 once the bars before it are 6/4. All three choices fall into one transaction, so a single
    // undo takes them back.
    EXPECT_EQ (partsOfSet (lane(), 0), (std::vector<StoredPart> { { 0, 6, 4, 0.0 }, { 5, 4, 4, 30.0 } }));

    maps->undoManager.undo();
    maps->settle();
    EXPECT_EQ (partsOfSet (lane(), 0), (std::vector<StoredPart> { { 0, 6, 8, 0.0 } }));
}

TEST_F (LaneFixture, RightClickAsksThroughTheDialogService)
{
    tree.storeSignatures (0, { { 0, 6, 8 }, { 4, 3, 4 } });   // the second part's box starts at x 300
    build();
    ScopedScriptedDialogs dialogs;
    ui_test::DesktopHost host (lane());
    paintLane();

    // Plays one right click on the second part and waits until its menu has asked for an answer.
    // The answer is queued before the click so that it is ready when the menu opens. The final
    // repaint brings the boxes up to date for the next click.
    const auto rightClick = [&] (const juce::String& answer)
    {
        dialogs->addAnswer (answer);
        const auto asked = dialogs->getRequests().size();
        const juce::Point<float> onSecondPart { 500.0f, 25.0f };
        host.move (onSecondPart);
        host.press (onSecondPart, juce::ModifierKeys::rightButtonModifier);
        host.release (onSecondPart);
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return dialogs->getRequests().size() > asked; }, 2000))
            << "the menu for \"" << answer << "\" was not asked through the dialog service";
        maps->settle();
        paintLane();
    };

    rightClick ("7");
    EXPECT_EQ (partsOfSet (lane(), 0), (std::vector<StoredPart> { { 0, 6, 8, 0.0 }, { 4, 7, 4, 12.0 } }));

    // Dismissing the menu still counts as a request, but it must leave both parts as they were.
    rightClick (ScriptedDialogService::dismissAnswer);
    EXPECT_EQ (partsOfSet (lane(), 0), (std::vector<StoredPart> { { 0, 6, 8, 0.0 }, { 4, 7, 4, 12.0 } }));

    rightClick ("Delete Signature part");
    EXPECT_EQ (partsOfSet (lane(), 0), (std::vector<StoredPart> { { 0, 6, 8, 0.0 } }));

    ASSERT_EQ (dialogs->getRequests().size(), 3u);
    for (const auto& request : dialogs->getRequests())
    {
        EXPECT_EQ (request.kind, "menu");
        EXPECT_TRUE (request.choices.contains ("Add new signature part"));
        EXPECT_TRUE (request.choices.contains ("Delete Signature part"));
    }
}
