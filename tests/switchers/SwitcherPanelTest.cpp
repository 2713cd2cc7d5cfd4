/*
 * Clicks and types into the switcher settings through a real window, then checks the project node,
 * the undo history and the toggle's colour. The fixture publishes one undo manager, builds the
 * settings over an empty project tree and hosts them in a window. Label editors and link changes
 * take effect while the message loop runs, so the tests wait on conditions. The link test talks to
 * a fake switcher instead of a device.
 */
#include "switchers/VideoSwitcherSettings.h"

#include "FakeSwitchers.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

using testing_support::runMessageLoopUntil;

namespace
{
/** The settings panel of a fresh project in a real window. */
class SwitcherPanelFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        globalUndoManager = &undo;
        settings = std::make_unique<VideoSwitcherSettings> (projectSettings, &undo);
        settings->setSize (800, 600);
        host = std::make_unique<ui_test::DesktopHost> (*settings);
    }

    void TearDown() override
    {
        // The host was made around the settings component, so it goes first. The global undo
        // pointer is cleared only after the settings are gone.
        host.reset();
        settings.reset();
        globalUndoManager = nullptr;
        runMessageLoopUntil ([] { return false; }, 30); // the labels' one-shot timers
    }

    VideoSwitcherConfiguration& configuration() { return *settings->configurations.front(); }

    juce::Point<float> centreOf (juce::Component& c)
    {
        return settings->getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
    }

    // The component only serves to find its window. The characters go to the window's peer, which
    // passes them to whatever has the keyboard focus, so the editor must be open before this is
    // called.
    static void type (juce::Component& c, const juce::String& text)
    {
        for (auto ch : text)
            c.getPeer()->handleKeyPress (juce::KeyPress (0, 0, ch));
    }

    juce::UndoManager undo;
    juce::ValueTree projectSettings { IDs::projectSettings };
    std::unique_ptr<VideoSwitcherSettings> settings;
    std::unique_ptr<ui_test::DesktopHost> host;
};

class SwitcherPanelKeyboardTest : public SwitcherPanelFixture
{
};

class SwitcherLinkPanel : public SwitcherPanelFixture
{
};
} // namespace

TEST_F (SwitcherPanelKeyboardTest, TypedAddressesAreCheckedAndStoredAsEdits)
{
    auto& panel = configuration();
    auto node = panel.node;
    EXPECT_FALSE (undo.canUndo()) << "defaults are no edits";
    EXPECT_EQ (panel.getBounds(), settings->getLocalBounds());

    struct Case
    {
        const char* typed;
        const char* stored;
    };
    // 300 is above 255, so the first address is refused and both node and label show the default
    // again. The second is stored and is the edit undone below.
    for (const auto& c : std::vector<Case> { { "10.0.0.300", "127.0.0.1" }, { "192.168.1.20", "192.168.1.20" } })
    {
        SCOPED_TRACE (c.typed);
        host->click (centreOf (panel.ipLabel));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.ipLabel.getCurrentTextEditor() != nullptr; }));
        panel.ipLabel.getCurrentTextEditor()->selectAll();
        type (*settings, c.typed);
        host->key (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.ipLabel.getCurrentTextEditor() == nullptr; }));
        EXPECT_EQ (node[IDs::ip].toString(), c.stored);
        EXPECT_EQ (panel.ipLabel.getText(), c.stored);
    }
    EXPECT_TRUE (undo.canUndo());
    undo.undo();
    EXPECT_EQ (node[IDs::ip].toString(), "127.0.0.1");

    // The port field shows for a Sony model only and takes five digits at most.
    EXPECT_FALSE (panel.portLabel.isVisible());
    node.setProperty (IDs::videoSwitcherType, "Sony MLS-X1", nullptr);
    ASSERT_TRUE (panel.portLabel.isVisible());
    host->click (centreOf (panel.portLabel));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.portLabel.getCurrentTextEditor() != nullptr; }));
    panel.portLabel.getCurrentTextEditor()->selectAll();
    // The x is dropped, which leaves 250000, and the sixth digit no longer fits: 25000. The old
    // text was selected, so nothing of it remains in front.
    type (*settings, "2x50000");
    host->key (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.portLabel.getCurrentTextEditor() == nullptr; }));
    EXPECT_EQ ((int) node[IDs::port], 25000) << "letters refused, five digits kept";
}

TEST_F (SwitcherLinkPanel, TheEnableToggleConnectsAndItsColourFollowsTheLink)
{
    fake_switchers::FakeAtem fake;
    ASSERT_TRUE (fake.isBound());
    auto& panel = configuration();
    panel.node.setProperty (IDs::videoSwitcherType, "ATEM Mini", nullptr);
    const auto toggleColour = [&] { return panel.enableToggle.findColour (juce::TextButton::buttonOnColourId).getARGB(); };

    host->click (centreOf (panel.enableToggle));
    EXPECT_TRUE ((bool) panel.node[IDs::VideoSwitcherEnabled]);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return toggleColour() == 0xff289b28u; })) << "green once the switcher answers";

    // Turned off: the link goes down and the toggle says so.
    host->click (centreOf (panel.enableToggle));
    EXPECT_FALSE ((bool) panel.node[IDs::VideoSwitcherEnabled]);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return toggleColour() == 0xffc86428u; }));
    EXPECT_FALSE (undo.canUndo()) << "the toggle writes without undo";
}
