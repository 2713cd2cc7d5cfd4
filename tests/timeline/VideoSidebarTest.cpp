/*
 * Checks how a sidebar lays out video previews and when it hides them. The layout tests build a
 * timeline from track nodes, size the sidebar and compare row bounds; nodes added or removed
 * afterwards have to show up in the rows with no further call. The overlay test puts the sidebar
 * into a real window beneath a movable dialog and repaints it before each look, since the
 * previews' visibility follows from painting.
 */
#include "tracks/TrackTestFixture.h"

#include "app/MainComponent.h"
#include "model/UserFolders.h"
#include "media/VideoTrack.h"
#include "timeline/VideoSidebar.h"
#include "ui/UiTestSupport.h"

#include "support/TestSupport.h"

using VideoSidebarTest = TrackTest;

namespace
{
juce::Rectangle<int> rowOf (TimelineTrack* track)
{
    // The cast to a reference throws for a track that is not a VideoTrack, so a wrong track fails
    // the test. The bounds are relative to the sidebar's content.
    return dynamic_cast<VideoTrack&> (*track).container.getBounds();
}
} // namespace

TEST_F (VideoSidebarTest, RowsStackAtSixteenByNineAndNarrowForTheScrollBar)
{
    for (int i = 0; i < 3; ++i)
        addTrackNode (IDs::videoTrackNode, "V" + juce::String (i));

    auto& t = buildTimeline();
    auto& sidebar = t.videoSidebar;
    sidebar.setSize (320, 500);

    ASSERT_EQ (t.visualMediaTracks.size(), 3u);
    EXPECT_EQ (sidebar.viewport.getBounds(), juce::Rectangle<int> (0, 0, 320, 500));

    // pitch 220, 660 high > 490: rows 308 wide, 198 high; content 300 x 660.
    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE (k);
        // The height is the 16:9 picture plus 25 px: 308 * 9 / 16 gives 173, and 173 + 25 = 198.
        // The pitch stays 220 even though the rows are narrower.
        EXPECT_EQ (rowOf (t.visualMediaTracks[(size_t) k]), juce::Rectangle<int> (0, k * 220, 308, 198));
        EXPECT_EQ (dynamic_cast<VideoTrack&> (*t.visualMediaTracks[(size_t) k]).container.getParentComponent(),
                   &sidebar.content);
    }

    EXPECT_EQ (sidebar.content.getWidth(), 300);
    EXPECT_EQ (sidebar.content.getHeight(), 660);

    // Removing two tracks lays the rest out again: one row of 205 fits, full width.
    for (int i = 0; i < 2; ++i)
        regular().removeChild (regular().getNumChildren() - 1, nullptr);

    ASSERT_EQ (t.visualMediaTracks.size(), 1u);
    // Without the scroll bar the row takes all 320 px: 320 * 9 / 16 = 180, plus 25 makes 205.
    EXPECT_EQ (rowOf (t.visualMediaTracks[0]), juce::Rectangle<int> (0, 0, 320, 205));
    EXPECT_EQ (sidebar.content.getBounds().getWidth(), 320);
    EXPECT_EQ (sidebar.content.getHeight(), 220);

    // A track added later gets its row at once, in list order.
    addTrackNode (IDs::videoTrackNode, "Late");
    ASSERT_EQ (t.visualMediaTracks.size(), 2u);
    // Two rows need 2 * 220 = 440 px, which still fits, so the width stays at 320.
    EXPECT_EQ (rowOf (t.visualMediaTracks[1]), juce::Rectangle<int> (0, 220, 320, 205));
}

TEST_F (VideoSidebarTest, WithoutVisualMediaTracksTheContentIsEmpty)
{
    addTrackNode (IDs::noteTrackNode, "Not a preview");
    auto& t = buildTimeline();
    t.videoSidebar.setSize (320, 500);

    EXPECT_TRUE (t.visualMediaTracks.empty());
    EXPECT_EQ (t.videoSidebar.content.getNumChildComponents(), 0);
    // With no rows the content keeps the full width and only its height drops to 0.
    EXPECT_EQ (t.videoSidebar.content.getWidth(), 320);
    EXPECT_EQ (t.videoSidebar.content.getHeight(), 0);
}

//==============================================================================
TEST (VideoSidebarOverlay, PreviewsHideWhileTheShellOverlayCoversTheSidebar)
{
    UserFolders::createAll();
    const auto path = testing_support::freshFolder ("Overlay").getChildFile ("Overlay.qvp").getFullPathName();

    juce::ValueTree root (IDs::masterNode);
    root.setProperty (IDs::projectName, "Overlay", nullptr);
    root.setProperty (IDs::quelvoVersion, "1.5.1", nullptr);
    root.setProperty (IDs::quelvoMinVersion, "1.5.0", nullptr);
    root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);

    MainComponent shell (root, path);
    ASSERT_NE (shell.mainTimeline, nullptr);
    shell.setSize (1200, 800);
    ui_test::DesktopHost host (shell);

    // The sidebar as the right panel shows it.
    auto& sidebar = shell.mainTimeline->videoSidebar;
    shell.addAndMakeVisible (sidebar);
    sidebar.setBounds (880, 100, 320, 500);

    juce::Component dialog;
    shell.overlay = std::make_unique<OverlayComponent> (&dialog);
    // Added without being made visible, so the first look below finds no overlay showing.
    shell.addChildComponent (*shell.overlay);

    // Whether the previews show once the window has painted the sidebar again.
    const auto paintAndLook = [&]
    {
        // The wait ends as soon as the visibility differs from this value. Where no change is due
        // it runs for the full 1000 ms, and the state is then returned as it stands.
        const bool before = sidebar.viewport.isVisible();
        sidebar.repaint();
        testing_support::runMessageLoopUntil ([&] { return sidebar.viewport.isVisible() != before; }, 1000);
        return sidebar.viewport.isVisible();
    };

    EXPECT_TRUE (paintAndLook()) << "no overlay showing";

    shell.overlay->setBounds (shell.getLocalBounds());   // the dialog is centred over the window
    shell.overlay->setVisible (true);
    shell.overlay->toFront (false);
    ASSERT_TRUE (dialog.getBounds().intersects (sidebar.getBounds()));
    // Confirms the setup, so that a failure in the next line points at the painting and not at the
    // dialog's position.
    ASSERT_TRUE (sidebar.isCoveredByOverlay());
    EXPECT_FALSE (paintAndLook()) << "the dialog covers the previews";

    // The overlay now ends at x 600, while the sidebar starts at 880.
    shell.overlay->setBounds (0, 0, 600, 800);            // the dialog moved away from the sidebar
    ASSERT_FALSE (shell.getLocalArea (&dialog, dialog.getLocalBounds()).intersects (sidebar.getBounds()));
    EXPECT_TRUE (paintAndLook());

    shell.overlay->setBounds (shell.getLocalBounds());
    EXPECT_FALSE (paintAndLook());
    // The bounds still cover the sidebar, so only the overlay's visibility can bring the previews
    // back.
    shell.overlay->setVisible (false);
    EXPECT_TRUE (paintAndLook()) << "a hidden overlay covers nothing";

    shell.removeChildComponent (&sidebar);
    // The dialog was declared after the shell and is destroyed before it, so the overlay that was
    // given its pointer has to go first.
    shell.overlay = nullptr;
}
