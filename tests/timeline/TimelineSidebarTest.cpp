/*
 * Right-clicks the header areas of a real timeline, answers the menus from a script and checks
 * which tracks are offered, where the chosen one lands in the tree and which y it carries at that
 * moment. Track nodes are added first; show() then builds the timeline, puts it in a window and
 * waits for the layout, since the clicks are aimed at laid-out strips. The answer is queued before
 * each click, and the tree, the lanes and the undo history are read after the menu has been dealt
 * with.
 */
#include "tracks/TrackTestFixture.h"

#include "timeline/TimelineSidebar.h"
#include "tracks/TrackStrip.h"
#include "ui/UiTestSupport.h"

#include "support/TestSupport.h"

namespace
{
// Maps a menu text to the type of node it should create. The match is exact, including the space
// that ends "Add group ". It returns a reference, so the table and the fallback are static. An
// unknown text gives a type that none of the listed tracks has, so the caller's check fails with a
// message.
const juce::Identifier& typeOfOption (const juce::String& text)
{
    static const std::pair<const char*, juce::Identifier> options[] {
        { "Add audio track", IDs::audioTrackNode },       { "Add visual media track", IDs::videoTrackNode },
        { "Add note track", IDs::noteTrackNode },         { "Add trigger track", IDs::triggerTrackNode },
        { "Add timecode track", IDs::timecodeTrackNode }, { "Add video switcher track", IDs::cameraTrackNode },
        { "Add click track", IDs::clickTrackNode },       { "Add group ", IDs::groupTrackNode },
    };

    for (const auto& [entry, type] : options)
        if (text == entry)
            return type;

    static const juce::Identifier none { "none" };
    return none;
}

/** The `trackY` a track node carried when it was added (the lane layout rewrites it). */
struct YAtInsertion : juce::ValueTree::Listener
{
    // JUCE ties a listener to the particular ValueTree object it was added to, so the object is
    // held as a member for as long as the listener is registered.
    explicit YAtInsertion (juce::ValueTree parent) : watched (parent) { watched.addListener (this); }
    ~YAtInsertion() override { watched.removeListener (this); }

    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override
    {
        // The callback also arrives for nodes added deeper in the tree, so other parents are
        // ignored. A node without the property leaves a void value.
        if (parent == watched)
            trackY = child.getProperty (IDs::trackY);
    }

    juce::ValueTree watched;
    juce::var trackY;
};
} // namespace

/** A main timeline in a window, its header columns beside the track areas as the
    timeline lays them out. Menus are answered from a script. */
class TimelineSidebarTest : public TrackTest
{
protected:
    void TearDown() override
    {
        host.reset(); // the window goes before the timeline it shows
        TrackTest::TearDown();
    }

    // Call it once the tracks are in the tree; it returns after the first layout.
    MainTimeline& show()
    {
        auto& t = buildTimeline();
        host = std::make_unique<ui_test::DesktopHost> (t);
        layOut();
        return t;
    }

    // The relayout runs later from the message loop, so strip positions are stale until it is no
    // longer pending. A timeout fails the test but only leaves this function.
    void layOut()
    {
        timeline->setSize (1200, 900);
        timeline->triggerRelayout();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return ! timeline->isRelayoutPending(); }));
    }

    /** Right-clicks at `p` (timeline coordinates), answering the menu with `answer`;
        returns the texts the menu offered. */
    juce::StringArray rightClick (juce::Point<float> p, const juce::String& answer)
    {
        // The answer must be waiting before the click, because the menu asks for it as soon as it
        // opens.
        scripted->addAnswer (answer);
        // Counting the earlier requests tells this menu apart from one shown by a previous click.
        const auto asked = scripted->getRequests().size();
        host->move (p);
        host->click (p, juce::ModifierKeys::rightButtonModifier);
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return scripted->getRequests().size() > asked; }))
            << "no menu at " << p.toString();
        // The request is recorded before its answer has taken effect, so the loop gets a little
        // longer for the chosen action to run.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
        // When no menu came, an empty list is returned, so that the choices of an older menu are
        // not taken for this one's.
        return scripted->getRequests().size() > asked ? scripted->getRequests().back().choices : juce::StringArray();
    }

    /** A point on a lane's header strip clear of its controls, in timeline coordinates. */
    juce::Point<float> onStrip (const juce::ValueTree& node)
    {
        // Five pixels in from the strip's own left edge, so the point moves along with the
        // indentation of a nested track.
        auto* strip = lane (node)->getStrip();
        return timeline->getLocalPoint (strip, juce::Point<int> (5, strip->getHeight() / 2)).toFloat();
    }

    std::unique_ptr<ui_test::DesktopHost> host;
};

//==============================================================================
TEST_F (TimelineSidebarTest, ColumnAndHeaderAreaAppendEveryKindAfterTheLastTrack)
{
    for (int i = 0; i < 3; ++i)
        addTrackNode (IDs::noteTrackNode, "N" + juce::String (i));

    show();
    const auto belowStrips = juce::Point<float> (100.0f, 650.0f);   // in the column, under every strip
    const auto headerArea = juce::Point<float> (20.0f, 20.0f);      // the timeline's own header area

    const int count = regular().getNumChildren();
    // Attached after the starting tracks are in place, so it sees only what the menus add.
    YAtInsertion inserted (regular());

    for (const auto& text : TimelineSidebar::optionTexts())
    {
        for (auto where : { belowStrips, headerArea })
        {
            SCOPED_TRACE (text + " at " + where.toString());
            // Starts a fresh undo step, so that the undo below removes this one track and not
            // those of earlier rounds.
            undo.beginNewTransaction();
            const auto offered = rightClick (where, text);
            EXPECT_EQ (offered, TimelineSidebar::optionTexts()) << "every kind, the group included, in order";

            ASSERT_EQ (regular().getNumChildren(), count + 1);
            auto added = regular().getChild (count);
            EXPECT_TRUE (added.hasType (typeOfOption (text)));

            const bool takesY = added.hasType (IDs::audioTrackNode) || added.hasType (IDs::videoTrackNode);
            // Audio and visual media tracks are inserted with a y of 10000; the other kinds carry
            // no y at all, which reads as a void value.
            EXPECT_EQ (inserted.trackY, takesY ? juce::var (10000) : juce::var());
            EXPECT_NE (lane (added), nullptr) << "the lane is built for the new node";

            // One undo step takes the added track away again.
            undo.undo();
            EXPECT_EQ (regular().getNumChildren(), count);
            // The handle still refers to the node after it has left the tree, so it can be used to
            // check that its lane is gone too.
            EXPECT_EQ (lane (added), nullptr);
        }
    }

    // A dismissed menu adds nothing.
    rightClick (belowStrips, ScriptedDialogService::dismissAnswer);
    EXPECT_EQ (regular().getNumChildren(), count);
}

TEST_F (TimelineSidebarTest, StripMenuInsertsRightAfterItsTrack)
{
    std::vector<juce::ValueTree> nodes;
    for (int i = 0; i < 5; ++i)
        nodes.push_back (addTrackNode (IDs::triggerTrackNode, "T" + juce::String (i)));

    show();
    const auto third = nodes[2];
    // Worked out before the click, because the insertion can move the strips; the same point is
    // needed afterwards to check the recorded y.
    const auto press = onStrip (third);
    YAtInsertion inserted (regular());
    const auto offered = rightClick (press, "Add audio track");

    EXPECT_TRUE (offered.contains ("Delete track"));
    EXPECT_TRUE (offered.contains ("Add group "));
    ASSERT_EQ (regular().getNumChildren(), 6);
    EXPECT_EQ (regular().indexOf (third), 2);
    auto added = regular().getChild (3);
    EXPECT_TRUE (added.hasType (IDs::audioTrackNode)) << "the new track is the fourth child";
    // The press is in timeline coordinates while trackY counts within the track area, so the point
    // is converted before the two are compared.
    const auto inArea = timeline->regularTrackArea.getLocalPoint (timeline.get(), press.toInt());
    EXPECT_EQ (inserted.trackY, juce::var (inArea.y)) << "the press y in the track area";

    // After the last track: appended.
    rightClick (onStrip (nodes[4]), "Add note track");
    EXPECT_TRUE (regular().getChild (regular().getNumChildren() - 1).hasType (IDs::noteTrackNode));
}

TEST_F (TimelineSidebarTest, GroupEntryNestsGroupsAtMostTwoDeep)
{
    auto outer = addTrackNode (IDs::groupTrackNode, "Outer");
    auto inOuter = addTrackNode (IDs::noteTrackNode, "In outer", outer);
    auto inner = addTrackNode (IDs::groupTrackNode, "Inner", outer);
    auto inInner = addTrackNode (IDs::noteTrackNode, "In inner", inner);
    auto top = addTrackNode (IDs::noteTrackNode, "Top");
    show();

    // The depth counts the enclosing groups. Nesting stops at two levels, so a track directly
    // inside Outer still offers a group, while Inner and the track within it do not.
    struct Case { const char* label; juce::ValueTree node; bool offersGroup; int depth; };
    const Case cases[] = {
        { "top-level track", top, true, 0 },
        { "top-level group", outer, true, 0 },
        { "track in a top-level group", inOuter, true, 1 },
        { "group in a group", inner, false, 1 },
        { "track in a group in a group", inInner, false, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto* strip = lane (c.node)->getStrip();
        ASSERT_NE (strip, nullptr);
        EXPECT_EQ (strip->getParentComponent(), timeline->regularHeaderColumn.get());
        // Only the left edge moves, while the right edge stays at 200: at depth 2 the strip starts
        // at 40 and is 160 wide.
        EXPECT_EQ (strip->getX(), 20 * c.depth) << "indented per enclosing group";
        EXPECT_EQ (strip->getRight(), 200);
        EXPECT_EQ (strip->getY(), lane (c.node)->getY()) << "level with its lane";

        // The menu is dismissed, so the tree stays the same for the cases that follow.
        const auto offered = rightClick (onStrip (c.node), ScriptedDialogService::dismissAnswer);
        EXPECT_EQ (offered.contains ("Add group "), c.offersGroup);
        EXPECT_TRUE (offered.contains ("Add click track"));
    }

    // A new group chosen from a track directly inside the top-level group lands in it.
    rightClick (onStrip (inOuter), "Add group ");
    // The new group comes directly after the clicked track, as a child of Outer and ahead of
    // Inner.
    EXPECT_TRUE (outer.getChild (outer.indexOf (inOuter) + 1).hasType (IDs::groupTrackNode));
}
