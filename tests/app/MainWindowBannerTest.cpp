// The main/backup banner in the main window: with a project open, at the window's
// default and smallest sizes it stands at the foot, drawn on the screen, and no other
// part of the project (the transport bar above all) overlaps it; stand-alone, it is
// gone and the project's parts reach the foot again. On the start screen, where a
// backup waits for its main's project, it stands under the logo, clear of the list
// and the buttons.

#include "app/AppTestData.h"
#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "app/ProjectSelectorWizard.h"
#include "sync/TransportComponent.h"
#include "support/TestSupport.h"
#include "app/MachineBanner.h"
#include "app/MachineStateSource.h"
#include "model/UserFolders.h"

#include <gtest/gtest.h>

using testing_support::runMessageLoopUntil;

namespace
{
/** The children of `parent` that are shown and overlap `area`, `except` left out. */
juce::StringArray shownOver (juce::Component& parent, juce::Rectangle<int> area, const juce::Component& except)
{
    juce::StringArray found;
    for (auto* child : parent.getChildren())
        if (child != &except && child->isVisible() && child->getBounds().intersects (area))
            found.add (juce::String (typeid (*child).name()) + " " + child->getBounds().toString());
    return found;
}

struct ScopedBannerState
{
    ScopedBannerState()
    {
        // As the program's start does: a main window writes the preferences there at
        // once, and a failed write would leave an "Error" box waiting for later cases.
        UserFolders::createAll();
        MachineStateSource::set ([this] { return state; });
    }
    ~ScopedBannerState() { MachineStateSource::set ({}); }
    MachineState state;
};

MachineState mainInSync()
{
    MachineState s;
    s.role = MachineRole::main;
    s.active = true;
    s.numBackups = 2;
    s.syncErrorMs = 0.3;
    return s;
}
} // namespace

TEST (MainWindowBanner, StandsAtTheFootOfAnOpenProjectAtTheWindowsSizesAndNothingOverlapsIt)
{
    ScopedBannerState machine;
    machine.state = mainInSync();

    const juce::Point<int> sizes[] { { 1400, 1000 }, { 1024, 600 } };

    for (const auto size : sizes)
    {
        auto window = std::make_unique<MainWindow> ("Quelvo Director");
        ASSERT_TRUE (runMessageLoopUntil ([&] { return window->isVisible(); }));
        auto root = app_test::projectRoot ("Gala", "guid-1");
        root.setProperty (IDs::windowWidth, size.x, nullptr);
        root.setProperty (IDs::windowHeight, size.y, nullptr);
        auto project = std::make_unique<MainComponent> (root, app_test::projectPath());
        auto* component = project.get();
        window->installMainComponent (std::move (project));
        window->setVisible (true);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return component->isShowing() && component->transportBar != nullptr
                                                       && component->mainViewContent != nullptr; }, 10000));
        ASSERT_EQ (component->getWidth(), size.x);
        ASSERT_EQ (component->getHeight(), size.y);

        const auto& banner = component->machineBanner;
        const juce::Rectangle<int> foot (0, size.y - MachineBanner::height, size.x, MachineBanner::height);
        EXPECT_TRUE (banner.isVisible());
        EXPECT_EQ (banner.getBounds(), foot);
        EXPECT_EQ (banner.getLook().text, MachineBanner::describe (machine.state, juce::Time::getCurrentTime()).text);

        EXPECT_LE (component->transportBar->getBounds().getBottom(), foot.getY());
        EXPECT_EQ (shownOver (*component, foot, banner), juce::StringArray()) << size.x << "x" << size.y;

        // What the screen shows there is the banner.
        const auto shown = component->createComponentSnapshot (foot);
        EXPECT_EQ (shown.getPixelAt (3, 3), MachineBanner::backgroundOf (MachineBanner::Tone::main)) << size.x << "x" << size.y;

        // Stand-alone again: the banner goes and the main view reaches the foot.
        machine.state = MachineState();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! banner.isVisible(); }, 5000));
        EXPECT_EQ (component->mainViewContent->getBottom(), size.y);
        machine.state = mainInSync();
        window = nullptr;
    }
}

TEST (MainWindowBanner, OnTheStartScreenItStandsUnderTheLogoClearOfTheListAndButtons)
{
    ScopedBannerState machine;
    machine.state.role = MachineRole::backup;
    machine.state.mainName = "main-host";
    machine.state.outputsHeld = true;

    MainWindow window ("Quelvo Director");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.getProjectSelector() != nullptr && window.isVisible(); }, 10000));
    auto& selector = *window.getProjectSelector();
    const auto& banner = selector.machineBanner;

    const juce::Rectangle<int> strip (0, 162, selector.getWidth(), MachineBanner::height);
    EXPECT_TRUE (banner.isVisible());
    EXPECT_EQ (banner.getBounds(), strip);
    EXPECT_EQ (banner.getLook().tone, MachineBanner::Tone::warning);   // not linked
    EXPECT_EQ (shownOver (selector, strip, banner), juce::StringArray());
    EXPECT_EQ (selector.createComponentSnapshot (strip).getPixelAt (3, 3), MachineBanner::backgroundOf (MachineBanner::Tone::warning));

    machine.state.linkedToMain = true;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return banner.getLook().tone == MachineBanner::Tone::backupHeld; }, 5000));
    EXPECT_EQ (selector.createComponentSnapshot (strip).getPixelAt (3, 3), MachineBanner::backgroundOf (MachineBanner::Tone::backupHeld));

    machine.state = MachineState();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! banner.isVisible(); }, 5000));
}
