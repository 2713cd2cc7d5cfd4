/*
 * Checks a sliding switch bound to a juce::Value. Its position runs from 0 (off, knob left) to 1
 * (on, knob right). A click changes the value and toggle state at once, while the knob follows in
 * timer steps. Tests call timerCallback by hand where exact positions matter and run the message
 * loop where the real timer or a value notification has to arrive.
 */
#include "UiTestSupport.h"

#include "support/TestSupport.h"
#include "ui/ZorButtonSlider.h"

using namespace ui_test;

namespace
{
class ZorButtonSliderTest : public LookAndFeelTest
{
protected:
    juce::Value value { juce::var (true) };
};

const juce::Colour offPill (0xff555555), onPill (0xff3264c8), knob (0xffd3d3d3);
} // namespace

TEST_F (ZorButtonSliderTest, StartsAtRestOnTheSideOfItsValue)
{
    ZorButtonSlider on (value);
    on.setSize (40, 20);
    EXPECT_TRUE (on.getToggleState());
    EXPECT_EQ (on.position, 1.0f);
    EXPECT_FALSE (on.isTimerRunning());

    // Knob on the right, full blue pill to its left.
    auto image = render (on);
    EXPECT_TRUE (colourNear (image.getPixelAt (8, 10), onPill));
    EXPECT_TRUE (colourNear (image.getPixelAt (30, 10), knob));

    juce::Value offValue { juce::var (false) };
    ZorButtonSlider off (offValue);
    off.setSize (40, 20);
    EXPECT_EQ (off.position, 0.0f);
    image = render (off);
    EXPECT_TRUE (colourNear (image.getPixelAt (10, 10), knob));
    EXPECT_TRUE (colourNear (image.getPixelAt (32, 10), offPill));
}

TEST_F (ZorButtonSliderTest, ClickWritesTheValueAndTheKnobSwingsInFourSteps)
{
    ZorButtonSlider button (value);
    button.setSize (40, 20);
    DesktopHost host (button);

    host.click ({ 20.0f, 10.0f });

    EXPECT_FALSE ((bool) value.getValue());
    EXPECT_FALSE (button.getToggleState());
    EXPECT_EQ (button.position, 1.0f);
    EXPECT_TRUE (button.isTimerRunning());
    EXPECT_EQ (button.getTimerInterval(), 33);

    // Each step moves 0.3. The fourth would go from 0.1 to -0.2, so it is clamped to exactly 0 and
    // the timer stops.
    for (float expected : { 0.7f, 0.4f, 0.1f, 0.0f })
    {
        button.timerCallback();
        EXPECT_NEAR (button.position, expected, 1e-5f);
    }

    EXPECT_FALSE (button.isTimerRunning());
}

TEST_F (ZorButtonSliderTest, ClickDuringASwingTurnsItAround)
{
    ZorButtonSlider button (value);
    button.setSize (40, 20);
    DesktopHost host (button);

    host.click ({ 20.0f, 10.0f });
    button.timerCallback();
    button.timerCallback();
    ASSERT_NEAR (button.position, 0.4f, 1e-5f);

    // The second click arrives with the knob at 0.4, so the swing must reverse from there and end
    // at exactly 1.
    host.click ({ 20.0f, 10.0f });
    EXPECT_TRUE ((bool) value.getValue());

    // The real timer brings it home.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! button.isTimerRunning(); }, 2000));
    EXPECT_EQ (button.position, 1.0f);
}

TEST_F (ZorButtonSliderTest, ValueChangedElsewhereSetsTheToggleState)
{
    ZorButtonSlider button (value);
    // juce::Value tells its listeners asynchronously, so the toggle state can only be expected to
    // follow once the message loop runs.
    value.setValue (false);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! button.getToggleState(); }, 2000));
}
