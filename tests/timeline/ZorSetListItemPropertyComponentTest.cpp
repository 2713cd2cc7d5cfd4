/*
 * Builds set-list rows over small hand-made value trees and checks their layout, painted colours
 * and clicks. A row takes its name, colour and index from its node, is shaded differently when its
 * index equals the process-wide viewedSetIndex, and reports clicks through an optional callback.
 * The click tests size the row and host it on the desktop before clicking.
 */
#include "ui/CallOutTestSupport.h"

#include "timeline/MainTimeline.h"
#include "timeline/ZorSetListItemPropertyComponent.h"

#include <vector>

using namespace ui_test;

namespace
{
class ZorSetListItemPropertyComponentTest : public LookAndFeelTest
{
protected:
    // viewedSetIndex outlives each test: the shading test leaves it at 2, while the click test
    // without a callback expects 0.
    ~ZorSetListItemPropertyComponentTest() override { viewedSetIndex = 0; }

    static juce::ValueTree set (int index, const char* colour)
    {
        juce::ValueTree s (IDs::masterSet);
        s.setProperty (IDs::setIndex, index, nullptr);
        s.setProperty (IDs::name, "Set " + juce::String (index), nullptr);
        if (colour != nullptr)
            s.setProperty (IDs::color, colour, nullptr);
        return s;
    }
};
} // namespace

TEST_F (ZorSetListItemPropertyComponentTest, BarButtonAndShadingOfTheViewedSet)
{
    viewedSetIndex = 2;

    struct Case { int index; const char* colour; juce::uint32 bar; juce::uint32 button; };
    // Both spellings of the colour must give the same bar. The viewed button averages each channel
    // with 0x1e: 0x32 gives 0x28, 0x64 gives 0x41 and 0xc8 gives 0x73.
    const Case cases[] = {
        { 1, "ff3264c8", 0xff3264c8, 0xff23232d },
        { 2, "#FF3264C8", 0xff3264c8, 0xff284173 },   // viewed: halfway toward 0xff1e1e1e
        { 3, nullptr, 0x00000000, 0xff23232d },
    };

    for (const auto& c : cases)
    {
        ZorSetListItemPropertyComponent row (set (c.index, c.colour));
        EXPECT_EQ (row.getName(), "set");
        EXPECT_EQ (row.getPreferredHeight(), 40);
        row.setSize (200, 40);
        EXPECT_EQ (row.nameButton.getBounds(), juce::Rectangle<int> (25, 0, 170, 35));
        EXPECT_EQ (row.nameButton.getButtonText(), "Set " + juce::String (c.index));
        EXPECT_EQ (row.getBarColour().getARGB(), c.bar) << c.index;
        EXPECT_TRUE (colourNear (row.nameButton.findColour (juce::TextButton::buttonColourId), juce::Colour (c.button), 1)) << c.index;

        const auto image = render (row);
        EXPECT_TRUE (colourNear (image.getPixelAt (10, 20), juce::Colour (c.bar))) << c.index;
        EXPECT_EQ (image.getPixelAt (2, 20).getAlpha(), 0);
    }
}

TEST_F (ZorSetListItemPropertyComponentTest, FollowsRenamesAndRecolours)
{
    // Tree copies share one node, so edits made here reach the row. No message loop runs before
    // the checks, so the row must update synchronously.
    auto node = set (0, "ff3264c8");
    ZorSetListItemPropertyComponent row (node);
    node.setProperty (IDs::name, "Encore", nullptr);
    EXPECT_EQ (row.nameButton.getButtonText(), "Encore");
    node.setProperty (IDs::color, "ff00ff00", nullptr);
    EXPECT_EQ (row.getBarColour().getARGB(), 0xff00ff00u);
}

TEST_F (ZorSetListItemPropertyComponentTest, AClickWithNothingHandedInDoesNothing)
{
    auto node = set (4, "ff3264c8");
    ZorSetListItemPropertyComponent row (node);
    row.setSize (200, 40);
    DesktopHost host (row);
    // At this size the button spans x 25 to 195 and y 0 to 35, so the point hits it.
    host.click ({ 100.0f, 15.0f });
    EXPECT_EQ ((int) viewedSetIndex.load(), 0);
}

// A click on the name asks for the row's set, as its node names it when clicked.
TEST_F (ZorSetListItemPropertyComponentTest, AClickOnTheNameAsksForTheRowsSet)
{
    auto node = set (4, "ff3264c8");
    std::vector<int> asked;
    ZorSetListItemPropertyComponent row (node, [&asked] (int setIndex) { asked.push_back (setIndex); });
    row.setSize (200, 40);
    DesktopHost host (row);
    host.click ({ 100.0f, 15.0f });
    // Changing the index between clicks proves a live read; a cached index would give 4, 4.
    node.setProperty (IDs::setIndex, 7, nullptr);
    host.click ({ 100.0f, 15.0f });
    EXPECT_EQ (asked, (std::vector<int> { 4, 7 }));
}
