/*
 * Tests a label that shows a tick count, at 480 ticks to the quarter note, as whole notes plus a
 * reduced fraction. One test reads the text right after construction, the other changes the bound
 * tree property and waits for the label to follow.
 */
#include "UiTestSupport.h"

#include "support/TestSupport.h"
#include "ui/QuarterNoteLabel.h"

using namespace ui_test;

TEST (QuarterNoteLabelTest, TicksReadAsQuarterNotesWithAReducedFraction)
{
    struct Case { int ticks; const char* text; };
    // Zero and negative counts give an empty text. 1000 is 2 x 480 with 40 left over, and 40/480
    // reduces to 1/12.
    const Case cases[] = {
        { 0, "" },          { -120, "" },            { -480, "" },      { -960, "" },
        { 479, "479/480 qn" }, { 480, "1 qn" },      { 960, "2 qn" },
        { 240, "1/2 qn" },  { 120, "1/4 qn" },       { 160, "1/3 qn" }, { 100, "5/24 qn" },
        { 720, "1 1/2 qn" }, { 1000, "2 1/12 qn" },  { 481, "1 1/480 qn" },
    };

    for (const auto& c : cases)
    {
        juce::Value ticks { juce::var (c.ticks) };
        QuarterNoteLabel label (ticks);
        EXPECT_EQ (label.textLabel.getText(), juce::String (c.text)) << c.ticks;
    }
}

TEST (QuarterNoteLabelTest, FollowsATreePropertyAndFillsItsBounds)
{
    juce::ValueTree item ("noteNode");
    item.setProperty ("fadeIn", 720, nullptr);

    QuarterNoteLabel label (item.getPropertyAsValue ("fadeIn", nullptr));
    label.setSize (80, 20);
    EXPECT_EQ (label.textLabel.getText(), "1 1/2 qn");
    EXPECT_EQ (label.textLabel.getBounds(), label.getLocalBounds());
    EXPECT_TRUE (label.textLabel.isVisible());

    // The bound value reports changes asynchronously, so the new text is awaited.
    item.setProperty ("fadeIn", 960, nullptr);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return label.textLabel.getText() == "2 qn"; }));

    item.setProperty ("fadeIn", 0, nullptr);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return label.textLabel.getText().isEmpty(); }));
}
