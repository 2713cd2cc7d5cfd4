/*
 * Exercises the strip shown at the head of each timeline lane, through a real timeline built over
 * a small value tree. A test adds track nodes, builds the timeline, fetches a lane's strip with
 * stripOf, then drives it with property changes, made-up mouse events or direct calls, and checks
 * the node's properties, its place in the tree and the strip's controls. The node is the shared
 * state: controls write to it and follow it, also after an undo. Button clicks and the timeline's
 * relayout arrive through the message loop, so those tests pump it before they check.
 */
#include "tracks/TrackTestFixture.h"

#include "support/TestSupport.h"
#include "tracks/TrackStrip.h"

using testing_support::runMessageLoopUntil;

namespace
{
// Builds an event whose event component and originator are both `c`, so `pos` is local to that
// component. With `dragged` set, the event reports a press 30 pixels above `pos`, whatever point
// an earlier mouseDown was given: a drag to y 300 claims a press at y 270. The drag distance is
// therefore 30 pixels each time and doesn't depend on the earlier press.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods, bool dragged = false)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    return juce::MouseEvent (source, pos, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(),
                             pos.translated (0.0f, dragged ? -30.0f : 0.0f), juce::Time::getCurrentTime(), 1, dragged);
}

const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
} // namespace

class TrackStripTest : public TrackTest
{
protected:
    // Needs a built timeline that has a lane for the node, as the result of lane() is dereferenced
    // unchecked. Each call also sizes the strip anew from the node's height, or 100 when none is
    // set, so it undoes a size given by hand and picks up a height changed in the meantime.
    TrackStrip& stripOf (const juce::ValueTree& node)
    {
        auto& strip = *lane (node)->strip;
        strip.setSize (300, (int) node.getProperty (IDs::height, 100));
        return strip;
    }

    /** Runs the timeline's deferred layout, which writes the lanes' y properties. */
    void layOut()
    {
        timeline->triggerRelayout();
        // The relayout is deferred, so the y properties hold the old positions until the message
        // loop has run it.
        runMessageLoopUntil ([this] { return ! timeline->isRelayoutPending(); });
    }

    // The position among siblings, counted from 0. It starts again inside a group, so the same
    // lane has another index once it enters or leaves one.
    static int index (const juce::ValueTree& n) { return n.getParent().indexOf (n); }
};

//==============================================================================
TEST_F (TrackStripTest, ControlsByLaneKind)
{
    struct Case
    {
        // A reference is enough here, since the identifiers in IDs outlive the table.
        const juce::Identifier& kind;
        juce::String output;
        bool volume, pan, muteSolo, block, fold;
    };

    const Case cases[] {
        { IDs::audioTrackNode, "Stereo 1", true, true, true, false, false },
        { IDs::audioTrackNode, "Mono 2", true, false, true, false, false },
        { IDs::clickTrackNode, "Stereo 1", true, true, true, false, false },
        { IDs::videoTrackNode, "Stereo 1", true, false, true, false, false },
        { IDs::noteTrackNode, {}, false, false, false, true, false },
        { IDs::cameraTrackNode, {}, false, false, false, true, false },
        { IDs::timecodeTrackNode, {}, false, false, false, false, false },
        { IDs::groupTrackNode, {}, false, false, false, true, true },
    };

    // The timeline is built while the regular list is still empty, so each lane below has to come
    // from the timeline's reaction to a node being added.
    buildTimeline();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind.toString() + " " + c.output);
        auto node = addTrackNode (c.kind);

        // Lanes with an empty output in the table keep the property unset instead of holding an
        // empty string.
        if (c.output.isNotEmpty())
            node.setProperty (IDs::audioOutput, c.output, nullptr);

        auto& strip = stripOf (node);
        // A control that was never created and one that is hidden both count as not shown, so the
        // table needn't tell them apart.
        const auto shown = [] (juce::Component* comp) { return comp != nullptr && comp->isVisible(); };

        EXPECT_EQ (shown (strip.volumeSlider.get()), c.volume);
        EXPECT_EQ (shown (strip.panKnob.get()), c.pan);
        EXPECT_EQ (shown (strip.muteButton.get()) && shown (strip.soloButton.get()), c.muteSolo);
        EXPECT_EQ (shown (strip.triggerBlockButton.get()), c.block);
        EXPECT_EQ (shown (strip.foldButton.get()), c.fold);
        // The strip has either an icon or a fold button: only the group, the one kind that folds,
        // goes without an icon.
        EXPECT_EQ (strip.kindIcon.isValid(), ! c.fold);

        if (c.volume)
        {
            // The test never sets a volume, and a missing property would read as 0, so 1.0 has to
            // be a value that was written to the node.
            EXPECT_DOUBLE_EQ ((double) node[IDs::volume], 1.0) << "a new sound lane starts at full volume";
        }
    }
}

TEST_F (TrackStripTest, SoundLaneLayoutByHeightAndOutput)
{
    auto node = addTrackNode (IDs::audioTrackNode);
    node.setProperty (IDs::audioOutput, "Mono 1", nullptr);
    buildTimeline();
    auto& strip = stripOf (node);

    // The rows are 20 high with a 1 pixel gap: the slider covers y 40 to 60 and the buttons start
    // at 61. Mute, gap and solo add up to the slider's width, 40 + 1 + 39 = 80.
    EXPECT_EQ (strip.volumeSlider->getBounds(), juce::Rectangle<int> (150, 40, 80, 20));
    EXPECT_EQ (strip.muteButton->getBounds(), juce::Rectangle<int> (150, 61, 40, 20));
    EXPECT_EQ (strip.soloButton->getBounds(), juce::Rectangle<int> (191, 61, 39, 20));

    // A stereo output shows the pan knob and moves the controls 5 pixels up.
    node.setProperty (IDs::audioOutput, "Stereo 1", nullptr);
    // No resize or message loop comes between the property change and these checks, so the strip
    // has to lay itself out again within setProperty.
    EXPECT_TRUE (strip.stereoOutput);
    EXPECT_EQ (strip.volumeSlider->getY(), 35);
    // With the slider at 35, two rows of 20 and two gaps of 1 put the knob at 35 + 20 + 1 + 20 + 1
    // = 77.
    EXPECT_EQ (strip.panKnob->getBounds(), juce::Rectangle<int> (150, 77, 80, 10));
    EXPECT_TRUE (strip.panKnob->isVisible());

    // Sized directly, because stripOf would bring back the node's height. At 60 only the slider is
    // left of the controls checked here, and at 50 it goes too, so the limit for the slider lies
    // between these two heights.
    strip.setSize (300, 60);
    EXPECT_TRUE (strip.volumeSlider->isVisible());
    EXPECT_EQ (strip.volumeSlider->getY(), 30);
    EXPECT_FALSE (strip.muteButton->isVisible());
    EXPECT_FALSE (strip.panKnob->isVisible());

    strip.setSize (300, 50);
    EXPECT_FALSE (strip.volumeSlider->isVisible());
}

TEST_F (TrackStripTest, ControlsEditTheirPropertiesWithUndo)
{
    auto audio = addTrackNode (IDs::audioTrackNode);
    auto group = addTrackNode (IDs::groupTrackNode);
    buildTimeline();
    auto& audioStrip = stripOf (audio);
    auto& groupStrip = stripOf (group);

    audioStrip.muteButton->triggerClick();
    // triggerClick only posts the click, so the property changes once the message loop delivers
    // it.
    runMessageLoopUntil ([&] { return (bool) audio[IDs::muteTrack]; });
    EXPECT_TRUE ((bool) audio[IDs::muteTrack]);

    // Starts a transaction of its own for the volume, so that the undo below takes back this edit
    // and not the mute click before it.
    undo.beginNewTransaction();
    audioStrip.volumeSlider->setValue (0.5);
    // Checked without running the message loop: the slider's value has to reach the node within
    // setValue.
    EXPECT_DOUBLE_EQ ((double) audio[IDs::volume], 0.5);
    undo.undo();
    EXPECT_DOUBLE_EQ ((double) audio[IDs::volume], 1.0);
    EXPECT_DOUBLE_EQ (audioStrip.volumeSlider->getValue(), 1.0) << "the slider follows the undo";

    // A new group starts unfolded, though the test never sets this property.
    EXPECT_TRUE ((bool) group[IDs::groupUnfold]);
    groupStrip.foldButton->triggerClick();
    runMessageLoopUntil ([&] { return ! (bool) group[IDs::groupUnfold]; });
    EXPECT_FALSE ((bool) group[IDs::groupUnfold]);
    // Now the other direction: the property is changed behind the button's back, and its toggle
    // state has to follow, with on meaning unfolded.
    group.setProperty (IDs::groupUnfold, true, nullptr);
    EXPECT_TRUE (groupStrip.foldButton->getToggleState());
}

TEST_F (TrackStripTest, BottomEdgeResizesWithinLimits)
{
    auto audio = addTrackNode (IDs::audioTrackNode);
    auto video = addTrackNode (IDs::videoTrackNode);
    buildTimeline();

    struct Case { juce::ValueTree node; float dragY; int expected; };

    // The new height is the pointer's y in the strip, held between 20 and 400 for audio and at
    // most 150 for video. The cases build on each other, since a ValueTree copy refers to the same
    // node: audio goes from 100 to 20, then to 400, then to 230. The last one shows that the 5
    // pixels between the press and the edge are not added, or it would end at 235.
    for (const auto& c : { Case { audio, 10.0f, 20 }, Case { audio, 1000.0f, 400 }, Case { video, 1000.0f, 150 },
                           Case { audio, 230.0f, 230 } })
    {
        auto& strip = stripOf (c.node);
        // The press is 5 pixels above the bottom edge, measured from the current height, so it
        // hits the resize zone in every case.
        strip.mouseDown (mouseAt (strip, { 10.0f, (float) strip.getHeight() - 5.0f }, leftButton));
        strip.mouseDrag (mouseAt (strip, { 10.0f, c.dragY }, leftButton, true));
        EXPECT_EQ ((int) c.node[IDs::height], c.expected);
        EXPECT_TRUE (strip.resizeHover);
        strip.mouseUp (mouseAt (strip, { 10.0f, c.dragY }, leftButton, true));
        EXPECT_FALSE (strip.resizeHover);
    }

    // A press above the resize zone moves instead of resizing.
    audio.setProperty (IDs::height, 100, nullptr);
    auto& strip = stripOf (audio);
    strip.mouseDown (mouseAt (strip, { 10.0f, 87.0f }, leftButton));
    strip.mouseDrag (mouseAt (strip, { 10.0f, 300.0f }, leftButton, true));
    EXPECT_EQ ((int) audio[IDs::height], 100);
    EXPECT_TRUE (strip.dragging);
}

TEST_F (TrackStripTest, DraggingMovesTheNodeAmongSiblingsAndGroups)
{
    auto a = addTrackNode (IDs::noteTrackNode, "a");
    auto group = addTrackNode (IDs::groupTrackNode, "g");
    auto inner = addTrackNode (IDs::noteTrackNode, "inner", group);
    auto b = addTrackNode (IDs::noteTrackNode, "b");
    buildTimeline();
    layOut(); // a 0..100, g 100..200, inner 200..300, b 300..400

    // b above the unfolded group's end: b enters the group as its last child.
    stripOf (b).moveTrackForDragY (250);
    EXPECT_EQ (b.getParent(), group);
    EXPECT_EQ (index (b), 1);
    EXPECT_EQ (lane (b)->parentTrack.load(), lane (group).get()) << "the lane object is kept and rejoins";
    layOut(); // inner 200..300, b 300..400

    // inner, first in the group, dragged above the group's mid-line leaves it, before the group.
    stripOf (inner).moveTrackForDragY (120);
    EXPECT_EQ (inner.getParent(), regular());
    EXPECT_EQ (index (inner), 1);
    EXPECT_EQ (index (group), 2);
    layOut(); // a, inner, g, b(in g)

    // b, last in the group, dragged below its own end leaves the group right after it.
    stripOf (b).moveTrackForDragY ((int) b[IDs::trackEndY] + 5);
    EXPECT_EQ (b.getParent(), regular());
    EXPECT_EQ (index (b), 3);
    layOut();

    // a dragged below inner's mid-line swaps with it; the last lane dragged down stays.
    stripOf (a).moveTrackForDragY ((int) inner[IDs::trackMidY] + 1);
    EXPECT_EQ (index (a), 1);
    layOut();
    // Far beyond either end there is no sibling to pass, so the index stays. No layout is needed
    // between these two calls, because b hasn't moved.
    stripOf (b).moveTrackForDragY (5000);
    EXPECT_EQ (index (b), 3);
    stripOf (inner).moveTrackForDragY (-5000);
    EXPECT_EQ (index (inner), 0) << "the first lane of the top level stays";

    EXPECT_EQ (timeline->tracks.size(), 4u) << "moves never build second lane objects";
}

TEST_F (TrackStripTest, PinnedLaneDoesNotMove)
{
    auto a = addTrackNode (IDs::noteTrackNode, "a");
    auto pinned = addTrackNode (IDs::noteTrackNode, "p");
    pinned.setProperty (IDs::pinToTop, true, nullptr);
    buildTimeline();
    layOut();

    auto& strip = stripOf (pinned);
    strip.mouseDown (mouseAt (strip, { 10.0f, 10.0f }, leftButton));
    // The drag ends 400 pixels above the strip's top, yet the node keeps its index behind a.
    strip.mouseDrag (mouseAt (strip, { 10.0f, -400.0f }, leftButton, true));
    EXPECT_EQ (index (pinned), 1);
    EXPECT_EQ (index (a), 0);
}

TEST_F (TrackStripTest, ClicksSelectLanes)
{
    auto a = addTrackNode (IDs::noteTrackNode, "a");
    auto b = addTrackNode (IDs::noteTrackNode, "b");
    buildTimeline();
    auto& stripA = stripOf (a);
    auto& stripB = stripOf (b);
    // Press and release at the same point, without a drag between them, and well above the bottom
    // edge that resizes.
    const auto click = [] (TrackStrip& s, juce::ModifierKeys mods)
    {
        s.mouseDown (mouseAt (s, { 20.0f, 30.0f }, mods));
        s.mouseUp (mouseAt (s, { 20.0f, 30.0f }, mods));
    };

    click (stripA, leftButton);
    click (stripB, leftButton);
    // The second plain click replaces the selection, so a is no longer in it.
    EXPECT_EQ (timeline->selectedTracks, std::vector<TimelineTrack*> { lane (b).get() });

    // withFlags keeps the left button and adds the command key, which JUCE maps to Ctrl outside
    // macOS. Such a click toggles one lane: the first adds a to b, the second takes it out again.
    const auto commandLeft = leftButton.withFlags (juce::ModifierKeys::commandModifier);
    click (stripA, commandLeft);
    EXPECT_EQ (timeline->selectedTracks.size(), 2u);
    click (stripA, commandLeft);
    EXPECT_EQ (timeline->selectedTracks, std::vector<TimelineTrack*> { lane (b).get() });
}

TEST_F (TrackStripTest, ContextMenuDuplicatesDeletesAndPins)
{
    auto source = addTrackNode (IDs::triggerTrackNode, "Hits");
    addItems (source, 0, IDs::triggerNodeType, 2);
    addItems (source, 3, IDs::triggerNodeType, 1);
    auto other = addTrackNode (IDs::noteTrackNode, "other");
    buildTimeline();

    const auto choose = [&] (const juce::ValueTree& node, const juce::String& item)
    {
        // The answer has to be queued before the click, as the menu request takes it from the
        // script. The number of requests is noted before the click too, so that the wait below
        // ends on this menu and not on an earlier one.
        scripted->addAnswer (item);
        const auto asked = scripted->getRequests().size();
        auto& strip = stripOf (node);
        const juce::ModifierKeys right { juce::ModifierKeys::rightButtonModifier };
        strip.mouseDown (mouseAt (strip, { 20.0f, 30.0f }, right));
        strip.mouseUp (mouseAt (strip, { 20.0f, 30.0f }, right));
        runMessageLoopUntil ([&] { return scripted->getRequests().size() > asked; });
        // The condition never holds, so the loop runs up to its limit of 30. The request is
        // recorded before the chosen item has necessarily been carried out, and this gives it
        // time.
        runMessageLoopUntil ([] { return false; }, 30);
    };

    choose (source, "Duplicate track");
    // The copy goes right after its source, ahead of the other lane.
    auto copy = regular().getChild (1);
    EXPECT_EQ (copy[IDs::name].toString(), "Hits 2");
    // Track and items all need guids of their own. The counts show that both sets, 0 and 3, were
    // copied with their items.
    EXPECT_NE (copy[IDs::guid], source[IDs::guid]);
    EXPECT_EQ (itemCount (copy, 0), 2);
    EXPECT_EQ (itemCount (copy, 3), 1);
    EXPECT_NE (copy.getChildWithName (IDs::contentSets).getChild (0).getChild (0)[IDs::guid],
               source.getChildWithName (IDs::contentSets).getChild (0).getChild (0)[IDs::guid]);
    EXPECT_NE (lane (copy), nullptr);

    choose (other, "Pin track to top");
    EXPECT_TRUE ((bool) other[IDs::pinToTop]);
    EXPECT_TRUE (scripted->getRequests().back().choices.contains ("Pin track to top"));

    // Separates the deletion from the duplicating and pinning before it, so that one undo brings
    // back the lane alone.
    undo.beginNewTransaction();
    choose (source, "Delete track");
    // `source` still refers to the node after its removal, which lets the test see it without a
    // parent and later back in the list.
    EXPECT_FALSE (source.getParent().isValid());
    EXPECT_EQ (lane (source), nullptr);
    undo.undo();
    EXPECT_EQ (source.getParent(), regular());
    EXPECT_EQ (itemCount (source, 0), 2) << "deleting is undone with the lane's items";
}

TEST_F (TrackStripTest, TimecodeReadout)
{
    struct Case { int frames, fpsIndex; const char* text; };

    // The last field counts frames, not hundredths. Index 1 runs at 25 per second: 90000 / 25 =
    // 3600 s, one hour. Index 2 counts 30: 90000 / 30 = 3000 s, or 50 minutes. Index 0 counts 24,
    // so 3661 s and 5 frames give 01:01:01.05. At index 7, 29 frames still don't fill a second.
    for (const auto& c : { Case { 90000, 1, "01:00:00.00" }, Case { 90000, 2, "00:50:00.00" },
                           Case { 24 * 3661 + 5, 0, "01:01:01.05" }, Case { 29, 7, "00:00:00.29" } })
        EXPECT_EQ (TrackStrip::timecodeText (c.frames, c.fpsIndex), c.text);
}

TEST_F (TrackStripTest, PaintsWithoutTouchingTheTree)
{
    auto node = addTrackNode (IDs::timecodeTrackNode);
    node.setProperty (IDs::color, "ff0a0a0a", nullptr);
    buildTimeline();
    auto& strip = stripOf (node);
    // Taken after the timeline and strip exist, so properties written while they are set up don't
    // count as changes made by painting.
    const auto before = node.toXmlString();

    juce::Image image (juce::Image::ARGB, 300, 100, true);
    juce::Graphics g (image);
    // Draws the strip with its children into the image, so no window is needed.
    strip.paintEntireComponent (g, true);

    EXPECT_EQ (strip.nameLabel.findColour (juce::Label::textColourId), juce::Colours::white)
        << "dark lane colours get white text";
    EXPECT_EQ (node.toXmlString(), before);
}

TEST_F (TrackStripTest, UndoingAMoveIntoAGroupRestoresTreeAndLanes)
{
    auto group = addTrackNode (IDs::groupTrackNode, "g");
    addTrackNode (IDs::noteTrackNode, "inner", group);
    auto b = addTrackNode (IDs::triggerTrackNode, "b");
    group.setProperty (IDs::triggersBlocked, true, nullptr);
    buildTimeline();
    layOut();

    undo.beginNewTransaction();
    // The lanes stand at g 0 to 100, inner 100 to 200 and b 200 to 300, so 150 is above the
    // group's end and b enters it.
    stripOf (b).moveTrackForDragY (150);
    // Stops here if the move failed, since the undo below would then have nothing to take back.
    ASSERT_EQ (b.getParent(), group);
    EXPECT_FALSE (lane (b)->areTriggersEnabled()) << "inside the blocked group";

    undo.undo();
    EXPECT_EQ (b.getParent(), regular());
    EXPECT_EQ (index (b), 1);
    ASSERT_NE (lane (b), nullptr);
    // The block comes from the parent group, so it has to be worked out again when the undo moves
    // the node back out.
    EXPECT_TRUE (lane (b)->areTriggersEnabled());
    EXPECT_EQ (timeline->tracks.size(), 3u) << "one lane per node after the undo";
    // Only inner is left: the group must not keep b among its children after the undo.
    EXPECT_EQ (lane (group)->childTracks.size(), 1u);
}
