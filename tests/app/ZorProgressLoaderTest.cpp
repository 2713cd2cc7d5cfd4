/*
 * Drives the loading window by hand, calling its timer callback directly and reading back text,
 * progress and size. Bar geometry is checked through a static function without a window.
 * Cancelling is the one path that needs the message loop, because the click arrives there.
 */
#include "app/ZorProgressLoader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST (ZorProgressLoader, ShowsCentredWithItsNameAndAnimatesDotsEveryTenTicks)
{
    ZorProgressLoader loader ("Gala", 2.0f);

    EXPECT_TRUE (loader.isVisible());
    EXPECT_EQ (loader.getWidth(), 500);
    EXPECT_EQ (loader.getHeight(), 160);
    EXPECT_EQ (loader.getName(), "Gala");
    EXPECT_FLOAT_EQ (loader.progress, 0.1f);
    EXPECT_EQ (loader.getLoadingText(), "Loading Gala.");

    // Starting from one dot, thirty ticks go through two and three dots and wrap to one.
    const char* expected[] = { "Loading Gala..", "Loading Gala...", "Loading Gala." };
    for (const auto* text : expected)
    {
        for (int tick = 0; tick < 10; ++tick)
            loader.timerCallback();
        EXPECT_EQ (loader.getLoadingText(), text);
    }

    // Shortly after the start the curve is near 0 and never reaches 0.75.
    EXPECT_GE (loader.progress, 0.0f);
    EXPECT_LT (loader.progress, 0.75f);
}

TEST (ZorProgressLoader, ASizeOfZeroPutsTheBarAtItsCeilingAtOnce)
{
    // One tick suffices here, while size 2.0 stays below 0.75 after thirty.
    ZorProgressLoader loader ("Big", 0.0f);
    loader.timerCallback();
    EXPECT_FLOAT_EQ (loader.progress, 0.75f);
}

TEST (ZorProgressLoader, BarLengthFollowsProgressWithAFloorOfFourPixels)
{
    struct Case { int width; float progress; float length; };
    // At width 500 the lengths fit 10 + 380 × progress, so 0.1 gives 48; the narrow window hits
    // the floor.
    const Case cases[] = {
        { 500, 0.1f, 48.0f },
        { 500, 1.0f, 390.0f },
        { 500, 0.0f, 10.0f },
        { 100, 0.5f, 4.0f },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (ZorProgressLoader::barLength (c.width, c.progress), c.length) << c.width << " " << c.progress;
}

TEST (ZorProgressLoader, CancelRaisesTheFlagRunsTheActionAndMayReleaseTheWindow)
{
    auto loader = std::make_unique<ZorProgressLoader> ("Gala", 1.0f);
    ASSERT_NE (loader->getCancelButton(), nullptr);
    EXPECT_EQ (loader->getCancelButton()->getBounds(), juce::Rectangle<int> (200, 118, 100, 24));

    int runs = 0;
    // Counts first, since releasing the window may destroy this closure.
    loader->onCancel = [&] { ++runs; loader = nullptr; };
    // triggerClick only posts the click, so runs is still 0 until messages are dispatched.
    loader->getCancelButton()->triggerClick();
    testing_support::runMessageLoopUntil ([&] { return runs > 0; });

    EXPECT_EQ (runs, 1);
    EXPECT_EQ (loader, nullptr);
}
