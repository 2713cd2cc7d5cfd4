// The main component's reactions once built: the window layout at several sizes
// with the session strip, the view modes and right-panel choices, undo grouping by
// the 1 Hz tick and the long press.

#include "app/MainComponent.h"
#include "process/ProcessWideState.h"
#include "model/UserFolders.h"
#include "timeline/MainTimeline.h"
#include "timeline/MarkerTableContainer.h"
#include "timeline/RegionsView.h"
#include "model/Identifiers.h"
#include "session/SynchronizerClass.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace
{
/** A panel standing in for the views other parts of the shell build. */
struct StandInPanel : public juce::Component
{
    explicit StandInPanel (int t) : type (t) {}
    // Events are kept by value so that a test can inspect them after the handler has returned.
    void mouseDown (const juce::MouseEvent& e) override { presses.push_back (e); }
    void mouseUp (const juce::MouseEvent& e) override { releases.push_back (e); }
    int type;
    std::vector<juce::MouseEvent> presses, releases;
};

// Holds a real MainComponent on a minimal project tree, with five recording panels in place of the
// views it would otherwise ask for. The fixture puts it in no window, so the tests check
// visibility flags and bounds, not whether something is showing on screen.
class MainComponentEvents : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserFolders::createAll();
        juce::ValueTree root (IDs::masterNode);
        root.setProperty (IDs::projectName, "Layout", nullptr);
        root.setProperty (IDs::quelvoVersion, "1.5.1", nullptr);
        root.setProperty (IDs::quelvoMinVersion, "1.5.0", nullptr);
        root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);
        const auto path = testing_support::freshFolder ("Layout").getChildFile ("Layout.qvp").getFullPathName();

        // Panel types count from 1 and the array from 0: type 1 sits at index 0, type 5 at index
        // 4.
        for (int i = 0; i < 5; ++i)
            panels[(size_t) i] = std::make_unique<StandInPanel> (i + 1);

        component = std::make_unique<MainComponent> (root, path);
        // If construction opened an audio device, this stops it, so no audio callback runs
        // alongside the test.
        component->deviceManager.closeAudioDevice();
        component->panelProvider = [this] (int type) -> juce::Component*
        {
            // The range check comes before the index: type 0 would otherwise wrap round to a huge
            // index. Types such as 0 and 9 get a null panel, which RightPanelChoices relies on.
            return type >= 1 && type <= 5 ? panels[(size_t) type - 1].get() : nullptr;
        };
        component->setSize (1024, 768);
    }

    void TearDown() override
    {
        // The component goes first, while the panels it was lent are still alive.
        component = nullptr;
    }

    // Unlike the provider, this does not check its argument: type must be 1 to 5.
    juce::Component* panel (int type) { return panels[(size_t) type - 1].get(); }
    juce::ValueTree project() { return component->project; }

    // Writes without an undo manager, so it adds no undo step. Tree listeners are called before
    // setProperty returns, so the tests can check the reaction at once without running the message
    // loop. Writing a value equal to the present one notifies nobody.
    void set (const juce::Identifier& property, const juce::var& value) { project().setProperty (property, value, nullptr); }

    // Declared before the component, so that member destruction also ends the component first.
    std::array<std::unique_ptr<StandInPanel>, 5> panels;
    std::unique_ptr<MainComponent> component;
};
} // namespace

//==============================================================================
TEST_F (MainComponentEvents, LayoutAtSeveralSizesWithAndWithoutSidebars)
{
    set (IDs::rightSidebarType, 2);

    struct Case { int w, h; bool left, right; };
    const Case cases[] = { { 1024, 768, true, true }, { 1024, 768, false, true }, { 1400, 900, true, false },
                           { 800, 600, false, false }, { 1920, 1080, true, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h) + (c.left ? " left" : "") + (c.right ? " right" : ""));
        set (IDs::leftSidebarVisible, c.left);
        set (IDs::rightSidebarVisible, c.right);
        component->setSize (c.w, c.h);
        // setSize does not trigger a layout when the size is unchanged, as in the first two cases,
        // which keep the 1024 x 768 of SetUp; the explicit call makes each case lay out afresh.
        component->resized();

        // The left sidebar has the same width at each tested size, so only the flag decides it.
        const int left = c.left ? 315 : 0;
        EXPECT_EQ (component->leftSidebarWidth, left);

        // Toolbar.
        EXPECT_EQ (component->timelineViewButton->getBounds(), juce::Rectangle<int> (c.w - 194, 25, 33, 30));
        // The view and right-panel buttons are measured from the right edge. At width 1024 this
        // one spans 864 to 897 and the menu button below ends at 991, 33 pixels short of the edge,
        // mirroring the left button's fixed x of 33.
        EXPECT_EQ (component->tableViewButton->getBounds(), juce::Rectangle<int> (c.w - 160, 25, 33, 30));
        EXPECT_EQ (component->rightSidebarButton->getBounds(), juce::Rectangle<int> (c.w - 100, 25, 33, 30));
        EXPECT_EQ (component->rightSidebarMenuButton->getBounds(), juce::Rectangle<int> (c.w - 66, 25, 33, 30));
        EXPECT_EQ (component->leftSidebarButton->getBounds(), juce::Rectangle<int> (33, 25, 33, 30));
        EXPECT_FALSE (component->backButton->isVisible());
        EXPECT_TRUE (component->timelineViewButton->isVisible());

        const auto main = component->mainTimeline->getBounds();
        EXPECT_EQ (main.getX(), left);
        EXPECT_EQ (main.getY(), 80);
        // The main area runs to the bottom edge, so the session strip lies over it instead of
        // shortening it: at height 768 the strip spans 728 to 758.
        EXPECT_EQ (main.getHeight(), c.h - 80);

        // The session strip sits in the main timeline's column, above the bottom edge.
        ASSERT_NE (component->getSynchronizer(), nullptr);
        EXPECT_EQ (component->getSynchronizer()->getBounds(), juce::Rectangle<int> (left + 10, c.h - 40, 100, 30));

        if (c.right)
        {
            // Main area, resizer bar and right panel share the width right of the left sidebar.
            const auto bar = component->sidebarResizer.getBounds();
            // Panel 2 is the one to measure because type 2 was chosen before the loop.
            const auto right = panel (2)->getBounds();
            EXPECT_TRUE (component->sidebarResizer.isVisible());
            EXPECT_TRUE (panel (2)->isVisible());
            EXPECT_EQ (bar.getX(), main.getRight());
            EXPECT_EQ (bar.getWidth(), 5);
            EXPECT_EQ (right.getX(), bar.getRight());
            EXPECT_EQ (right.getRight(), c.w);
            EXPECT_EQ (right.getY(), 80);
            EXPECT_EQ (right.getHeight(), c.h - 80);
            // The minimum bounds the main area too: at 1024 with the left sidebar, 709 pixels are
            // shared, so after 300 for the panel and 5 for the bar at most 404 remain.
            EXPECT_GE (right.getWidth(), 300);
            // The ratio is taken of the whole width right of the left sidebar, resizer bar
            // included, so the shares of main area and panel add up to slightly less than 1.
            EXPECT_NEAR (component->mainWidthRatio, (float) main.getWidth() / (float) (c.w - left), 1e-6);
            EXPECT_EQ (component->rightSidebarPixels, right.getWidth());
        }
        else
        {
            // Without the panel the bar's 5 pixels go to the main area as well: at 1400 x 900 with
            // the left sidebar it is 1085 wide and 820 high.
            EXPECT_EQ (main, juce::Rectangle<int> (left, 80, c.w - left, c.h - 80));
            EXPECT_FALSE (component->sidebarResizer.isVisible());
            EXPECT_FALSE (panel (2)->isVisible());
        }
    }
}

TEST_F (MainComponentEvents, ViewModesChooseTheMainAreaAndTheToggles)
{
    set (IDs::rightSidebarVisible, true);
    // Type 2 keeps panel 1 out of the right sidebar, leaving it free to be the main area in table
    // mode.
    set (IDs::rightSidebarType, 2);
    auto* timeline = component->mainTimeline.get();

    struct Case { const char* mode; juce::Component* main; bool timelineOn, notesOn, tableOn; };
    // The rows run in order on one component and each starts from the state the last one left.
    // That is why "notes" appears twice, once after the table and once after the timeline, and why
    // "other" still expects the notes toggle on.
    const Case cases[] = {
        { "table",    panel (1), false, false, true },
        { "notes",    panel (1), false, true,  false }, // the main area stays
        { "timeline", timeline,  true,  false, false },
        { "notes",    timeline,  false, true,  false },
        { "other",    timeline,  false, true,  false }, // unknown text: nothing changes
        { "table",    panel (1), false, false, true },
        { "timeline", timeline,  true,  false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        set (IDs::viewMode, c.mode);
        EXPECT_EQ (component->mainViewContent, c.main);
        EXPECT_TRUE (c.main->isVisible());
        EXPECT_EQ (c.main->getBounds().getY(), 80);
        EXPECT_EQ (component->timelineViewButton->getToggleState(), c.timelineOn);
        EXPECT_EQ (component->notesViewButton->getToggleState(), c.notesOn);
        EXPECT_EQ (component->tableViewButton->getToggleState(), c.tableOn);
        EXPECT_EQ (timeline->isVisible(), c.main == timeline);
    }

    // Clicking a view button sets the mode.
    component->tableViewButton->triggerClick();
    // triggerClick only posts a message, so the loop has to run before the mode changes. The last
    // row left the mode at "timeline", so this cannot pass on an old value.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return project()[IDs::viewMode].toString() == "table"; }));
    EXPECT_EQ (component->mainViewContent, panel (1));
}

TEST_F (MainComponentEvents, TheTableViewTakesTheMarkerTableFromTheRightPanel)
{
    set (IDs::rightSidebarVisible, true);
    set (IDs::rightSidebarType, 1);
    ASSERT_EQ (component->rightSidebarContent, panel (1));

    set (IDs::viewMode, "table");
    // One panel cannot stand in both places, so the component closes the sidebar by writing to the
    // project itself.
    EXPECT_FALSE ((bool) project()[IDs::rightSidebarVisible]);
    EXPECT_EQ (component->rightSidebarContent, nullptr);
    EXPECT_EQ (component->mainViewContent, panel (1));
    EXPECT_EQ (panel (1)->getBounds(), juce::Rectangle<int> (0, 80, 1024, 688));

    // Asking for the marker table while it is the main area gives the regions view.
    set (IDs::rightSidebarVisible, true);
    // If the type is still 1 this write is no change, and the correction must already have come
    // from showing the sidebar; otherwise it comes from here. Both ways must end at type 2.
    set (IDs::rightSidebarType, 1);
    EXPECT_EQ ((int) project()[IDs::rightSidebarType], 2);
    EXPECT_EQ (component->rightSidebarContent, panel (2));
    EXPECT_TRUE (panel (2)->isVisible());
}

TEST_F (MainComponentEvents, RightPanelChoices)
{
    set (IDs::rightSidebarVisible, true);

    struct Case { int type; int shown; };
    // Types 0 and 9 have no panel, so the one from the row before, 5, stays. The closing 3 shows
    // that a valid choice still works after them.
    const Case cases[] = { { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 }, { 5, 5 }, { 0, 5 }, { 9, 5 }, { 3, 3 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        set (IDs::rightSidebarType, c.type);
        EXPECT_EQ (component->rightSidebarContent, panel (c.shown));

        for (int t = 1; t <= 5; ++t)
            EXPECT_EQ (panel (t)->isVisible(), t == c.shown) << "panel " << t;
    }

    // Hiding the sidebar hides the panel; showing it again brings the same one back.
    set (IDs::rightSidebarVisible, false);
    // Panel 3 is the choice left by the last row.
    EXPECT_FALSE (panel (3)->isVisible());
    EXPECT_EQ (component->mainTimeline->getWidth(), 1024);
    set (IDs::rightSidebarVisible, true);
    EXPECT_TRUE (panel (3)->isVisible());
    EXPECT_LT (component->mainTimeline->getWidth(), 1024);
}

TEST (MainComponentRightSidebar, UntilAPanelIsChosenItShowsTheTableOrTheRegionsViewBesideTheTable)
{
    UserFolders::createAll();

    for (const juce::String mode : { "timeline", "table" })
    {
        SCOPED_TRACE (mode);
        // The view mode is in the tree before construction and the sidebar type is absent, so the
        // component has to pick a default. No provider is set here, hence the real table and
        // regions view.
        juce::ValueTree root (IDs::masterNode, { { IDs::projectName, "Fresh" }, { IDs::quelvoVersion, "1.5.1" },
                                                 { IDs::quelvoMinVersion, "1.5.0" }, { IDs::viewMode, mode } });
        root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);
        MainComponent component (root, testing_support::freshFolder ("Fresh").getChildFile ("Fresh.qvp").getFullPathName());
        component.setSize (1024, 768);

        component.project.setProperty (IDs::rightSidebarVisible, true, nullptr);
        // In table mode the marker table is already the main area, so the regions view is
        // expected. The cast gives both branches a common pointer type.
        juce::Component* const expected = mode == "table" ? static_cast<juce::Component*> (component.regionsView.get())
                                                           : component.markerTable.get();
        EXPECT_EQ (component.rightSidebarContent, expected);
        // Two null pointers would pass the comparison above; this rules that out and guards the
        // dereferences below.
        ASSERT_NE (expected, nullptr);
        EXPECT_TRUE (expected->isVisible());
        EXPECT_EQ (expected->getRight(), 1024);
        EXPECT_FALSE (component.project.hasProperty (IDs::rightSidebarType)) << "no choice is stored for the operator";
    }
}

//==============================================================================
TEST_F (MainComponentEvents, EditsBetweenTwoTicksAreOneUndoStep)
{
    auto& undo = component->undoManager;
    // Steps left from construction would upset the canUndo checks, so the history starts empty.
    undo.clearUndoHistory();
    undo.beginNewTransaction();
    auto node = project();
    ASSERT_FALSE (component->hasUnsavedChanges());

    // A tick without edits closes nothing and leaves the project clean.
    component->timerCallback();
    // The callback is called directly, so the test sets the ticks itself instead of waiting for
    // the timer.
    EXPECT_FALSE (component->hasUnsavedChanges());
    EXPECT_FALSE (undo.canUndo());

    // These edits pass the undo manager, unlike those made through set(), since they have to be
    // recorded.
    node.setProperty ("cueA", 1, &undo);
    node.setProperty ("cueB", 2, &undo);
    component->timerCallback();
    EXPECT_TRUE (component->hasUnsavedChanges()) << "the first closed step marks the project edited";

    node.setProperty ("cueC", 3, &undo);
    component->timerCallback();

    // Takes back only cueC, because the tick before it closed the step holding cueA and cueB.
    ASSERT_TRUE (undo.undo());
    EXPECT_FALSE (node.hasProperty ("cueC"));
    EXPECT_TRUE (node.hasProperty ("cueB"));

    ASSERT_TRUE (undo.undo());
    EXPECT_FALSE (node.hasProperty ("cueA"));
    EXPECT_FALSE (node.hasProperty ("cueB"));
    EXPECT_FALSE (undo.canUndo());
}

//==============================================================================
TEST_F (MainComponentEvents, ALongPressIsJudgedByTheEventsOwnTimesAndResentAsARightClick)
{
    // Index 1 is the panel of type 2.
    auto* target = panels[1].get();
    component->addAndMakeVisible (*target);
    target->setBounds (400, 100, 200, 200);
    auto source = juce::Desktop::getInstance().getMainMouseSource();

    // Builds a left-button event with a made-up time, so long holds need no waiting. Each has a
    // click count of 1 and no drag, which the re-sent events are compared with.
    const auto event = [&] (juce::Component* origin, juce::int64 atMs, juce::Point<float> where)
    {
        return juce::MouseEvent (source, where, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, origin, origin, juce::Time (atMs), where, juce::Time (1000000), 1, false);
    };

    struct Case { juce::int64 heldMs; bool resent; };
    // The limit is exclusive: 1000 ms is still a click, 1001 ms is a long press.
    const Case cases[] = { { 200, false }, { 1000, false }, { 1001, true }, { 5000, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.heldMs);
        target->presses.clear();
        target->releases.clear();
        // The handlers are called on the main component with the panel as the event's origin, so
        // anything the panel records was re-sent to it.
        component->mouseDown (event (target, 1000000, { 10.0f, 20.0f }));
        component->mouseUp (event (target, 1000000 + c.heldMs, { 12.0f, 21.0f }));

        // Asserted, not merely expected, because the checks below index element 0.
        ASSERT_EQ (target->presses.size(), c.resent ? 1u : 0u);
        ASSERT_EQ (target->releases.size(), c.resent ? 1u : 0u);

        if (c.resent)
        {
            for (const auto& e : { target->presses[0], target->releases[0] })
            {
                EXPECT_TRUE (e.mods.isRightButtonDown());
                EXPECT_FALSE (e.mods.isLeftButtonDown());
                EXPECT_EQ (e.getNumberOfClicks(), 2);
                // Both re-sent events carry the place and time of the release, not of the press at
                // (10, 20); a 1001 ms hold gives 1001001 for each.
                EXPECT_EQ (e.getPosition(), juce::Point<int> (12, 21));
                EXPECT_EQ (e.eventComponent, target);
                EXPECT_EQ (e.originalComponent, target);
                EXPECT_EQ (e.eventTime.toMilliseconds(), 1000000 + c.heldMs);
                EXPECT_FALSE (e.mouseWasDraggedSinceMouseDown());
            }
        }
    }

    // A gesture that started on the main component itself is never re-sent.
    target->presses.clear();
    // The 3000 ms hold is well over the limit, so only the gesture's origin can keep it from being
    // re-sent.
    component->mouseDown (event (component.get(), 0, { 1.0f, 1.0f }));
    component->mouseUp (event (component.get(), 3000, { 1.0f, 1.0f }));
    EXPECT_TRUE (target->presses.empty());
}
