#include "sync/TimecodeTransportDisplay.h"

#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
/** The clock display in a window of its own, noting the area of each paint. */
struct PaintedAreasDisplay : TimecodeTransportDisplay
{
    PaintedAreasDisplay() : TimecodeTransportDisplay (0) {}

    void paint (juce::Graphics& g) override
    {
        painted.push_back (g.getClipBounds());
        TimecodeTransportDisplay::paint (g);
    }

    std::vector<juce::Rectangle<int>> painted;
};

/** Waits until every paint asked for so far is done, the window's own included: the
    display server's events so far are taken in, and a whole repaint asked for after
    them is waited for. */
void settle (ui_test::DesktopHost& host, PaintedAreasDisplay& display)
{
    ASSERT_NO_FATAL_FAILURE (host.takeInDisplayEvents());
    display.painted.clear();
    display.repaint();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return std::any_of (display.painted.begin(), display.painted.end(),
                            [&] (auto area) { return area.contains (display.getLocalBounds()); });
    }));
}
} // namespace

//==============================================================================
TEST (TimecodeTransportDisplay, AsThePositionMovesOnlyTheColumnsWhoseDigitsChangedAreDrawnAgain)
{
    PaintedAreasDisplay display;
    display.setSize (165, 70);
    display.positionValue = 1.0;
    ui_test::DesktopHost host (display);

    // Columns (hours, minutes, seconds, milliseconds) at x 0, 40, 80 and 120.
    struct Case { const char* what; double from, to; int leftmostChanged; };
    const Case cases[] = {
        { "milliseconds", 1.0, 1.033, 120 },
        { "seconds", 1.99, 2.023, 80 },
        { "minutes", 59.99, 60.023, 40 },
        { "hours", 3599.99, 3600.023, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        display.positionValue = c.from;
        const auto fromColumns = TransportDisplayText::clockTimeColumns (c.from);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return display.getColumns() == fromColumns; }));
        ASSERT_NO_FATAL_FAILURE (settle (host, display));
        display.painted.clear();

        display.positionValue = c.to;
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! display.painted.empty(); }));
        testing_support::pump (50);

        // Two pixels around the columns for the glyphs' edges.
        const auto expected = juce::Rectangle<int> (c.leftmostChanged - 2, 0, 160 + 2 - (c.leftmostChanged - 2), 42)
                                  .getIntersection (display.getLocalBounds());

        for (const auto& area : display.painted)
            EXPECT_TRUE (expected.contains (area)) << area.toString() << " painted, " << expected.toString() << " changed";

        EXPECT_TRUE (display.painted.front().contains ({ 120, 0, 40, 38 })) << "the milliseconds are drawn";
        EXPECT_TRUE (display.painted.front().contains ({ c.leftmostChanged, 0, 35, 38 }));
    }
}
