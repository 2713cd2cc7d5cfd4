// The main/backup banner in the main window: at the window's default and smallest
// sizes it stands at the foot, drawn on the screen, and no other part of the open
// project (the transport bar above all) overlaps it; stand-alone, it is gone and the
// project's parts reach the foot again.

#include "app/AppTestData.h"
#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "sync/TransportComponent.h"
#include "support/TestSupport.h"
#include "app/MachineBanner.h"
#include "app/MachineStateSource.h"

#include <gtest/gtest.h>

using testing_support::runMessageLoopUntil;

namespace
{
struct ScopedBannerState
{
    ScopedBannerState() { MachineStateSource::set ([this] { return state; }); }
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

TEST (MainComponentBanner, StandsAtTheFootOfTheWindowAtItsSizesAndNothingOverlapsIt)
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
        for (auto* child : component->getChildren())
        {
            if (child != &banner && child->isVisible())
            {
                EXPECT_FALSE (child->getBounds().intersects (foot))
                    << size.x << "x" << size.y << ": " << typeid (*child).name() << " " << child->getBounds().toString();
            }
        }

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
