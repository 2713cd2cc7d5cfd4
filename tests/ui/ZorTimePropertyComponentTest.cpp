/*
 * Drives two time rows by keyboard and checks the stored property, the shown text and the undo
 * count. One row splits a time in seconds into hours, minutes, seconds and frames; the other edits
 * it as a single text. The rows are bound to the tree through Value objects, which notify
 * asynchronously, so the tests pump messages between a change and its check. Setup writes pass no
 * undo manager, which leaves only the row's own edits to be counted.
 */
#include "PropertyRowTestSupport.h"

#include "model/SharedHelpers.h"
#include "ui/ZorSimpleTimePropertyComponent.h"
#include "ui/ZorTimePropertyComponent.h"

using namespace ui_test;

namespace
{
class ZorTimePropertyComponentKeyboardTest : public LookAndFeelTest
{
protected:
    ZorTimePropertyComponentKeyboardTest() : item ("timecodeContentNode") {}

    juce::StringArray fieldTexts (const ZorTimePropertyComponent& row)
    {
        return { row.hoursLabel.getText(), row.minutesLabel.getText(), row.secondsLabel.getText(),
                 row.framesLabel.getText() };
    }

    juce::UndoManager undo;
    juce::ValueTree item;
};

/** Types into a field and commits with Return; an empty text clears the field. */
void typeIntoField (DesktopHost& host, juce::Component& top, juce::Label& field, const juce::String& text)
{
    // On failure this leaves only the helper, and the calling test goes on to its own checks. A
    // Label selects its whole text when the editor opens, so typing replaces the old text and one
    // backspace clears it.
    ASSERT_TRUE (openEditor (host, top, field));

    if (text.isEmpty())
        pressKey (host, juce::KeyPress::backspaceKey);
    else
        typeText (host, text);

    pressKey (host, juce::KeyPress::returnKey);
}
} // namespace

TEST_F (ZorTimePropertyComponentKeyboardTest, EachFieldReplacesOnlyItsPartWhenInRange)
{
    enum Field { hours, minutes, seconds, frames };
    struct Case { double start; int fpsType; Field field; const char* typed; double stored; const char* shown; };
    // Frames are the rounded fraction: 0.5 s at 25 fps is 12.5, shown as 13. An edit to hours,
    // minutes or seconds drops the fraction, so hours 23 on 3723.5 gives 23 * 3600 + 123 = 82923.
    // The frame sums are written in float because the comparison is exact and 24 / 25 has no exact
    // binary form. Types 0, 1 and 2 mean 24, 25 and 30 fps here.
    const Case cases[] = {
        { 3723.5,  1, hours,   "24", 3723.5,  "01 02 03 13" },   // out of range: the stored time comes back
        { 3723.5,  1, hours,   "23", 82923.0, "23 02 03 00" },
        { 3723.0,  1, minutes, "",   3603.0,  "01 00 03 00" },   // an empty field reads 0
        { 3723.0,  1, minutes, "60", 3723.0,  "01 02 03 00" },
        { 3723.0,  1, seconds, "59", 3779.0,  "01 02 59 00" },
        { 10.48,   1, seconds, "11", 11.0,    "00 00 11 00" },   // the frame part goes
        { 10.0,    1, frames,  "25", 10.0,    "00 00 10 00" },
        { 10.0,    1, frames,  "24", (double) (10.0f + 24.0f / 25.0f), "00 00 10 24" },
        { 10.0,    0, frames,  "24", 10.0,    "00 00 10 00" },   // 24 fps: 0..23
        { 10.0,    0, frames,  "12", 10.5,    "00 00 10 12" },
        { 10.0,    2, frames,  "29", (double) (10.0f + 29.0f / 30.0f), "00 00 10 29" },
        { 10.0,    2, frames,  "30", 10.0,    "00 00 10 00" },
        { 25200.0, 1, hours,   "7",  25200.0, "7 00 00 00" },    // same time: no change to show
        { 90000.0, 1, seconds, "5",  90005.0, "25 00 05 00" },   // hours do not wrap
    };

    for (const auto& c : cases)
    {
        item.setProperty ("startSeconds", c.start, nullptr);
        // Type 3 does not occur in the table, so each case makes the row follow a real change of
        // frame rate.
        item.setProperty ("fpsType", 3, nullptr);

        auto* row = new ZorTimePropertyComponent ("Timecode Start", item.getPropertyAsValue ("startSeconds", &undo),
                                                  item.getPropertyAsValue ("fpsType", nullptr), true);
        PanelWindow window ({ row });

        // The frame rate changes after the row is built.
        item.setProperty ("fpsType", c.fpsType, nullptr);
        pump();

        undo.beginNewTransaction();
        // The order must match the Field enum, whose values index this array.
        juce::Label* fields[] = { &row->hoursLabel, &row->minutesLabel, &row->secondsLabel, &row->framesLabel };
        typeIntoField (*window.host, window.panel, *fields[c.field], c.typed);
        pump();

        const auto what = juce::String (c.start) + " fps " + juce::String (c.fpsType) + " field "
                          + juce::String ((int) c.field) + " '" + c.typed + "'";
        EXPECT_EQ ((double) item["startSeconds"], c.stored) << what;
        // The fields may be updated some time after the value, so this waits for the expected text
        // up to a limit. The check after it reports the actual text if the wait runs out.
        testing_support::runMessageLoopUntil ([&] { return fieldTexts (*row).joinIntoString (" ") == c.shown; }, 2000);
        EXPECT_EQ (fieldTexts (*row).joinIntoString (" "), juce::String (c.shown)) << what;
        // A rejected entry, or one equal to the stored time, must add no undo step.
        EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), c.stored != c.start ? 1 : 0) << what;
    }
}

TEST_F (ZorTimePropertyComponentKeyboardTest, ShowsTheStoredTimeAndFollowsUndo)
{
    item.setProperty ("startSeconds", 3723.5, nullptr);
    item.setProperty ("fpsType", 1, nullptr);
    auto* row = new ZorTimePropertyComponent ("Timecode Start", item.getPropertyAsValue ("startSeconds", &undo),
                                              item.getPropertyAsValue ("fpsType", nullptr), true);
    EXPECT_EQ (fieldTexts (*row).joinIntoString (" "), "01 02 03 13");
    EXPECT_EQ (row->getPreferredHeight(), 40);

    PanelWindow window ({ row });
    typeIntoField (*window.host, window.panel, row->minutesLabel, "30");
    // 3600 + 30 * 60 + 3 = 5403; the half second is gone from the stored value, and the undo below
    // has to bring it back.
    EXPECT_EQ ((double) item["startSeconds"], 5403.0);

    undo.undo();
    pump();
    EXPECT_EQ ((double) item["startSeconds"], 3723.5);
    EXPECT_EQ (fieldTexts (*row).joinIntoString (" "), "01 02 03 13");

    // No number at all reads as zero.
    item.setProperty ("startSeconds", "abc", nullptr);
    pump();
    EXPECT_EQ (fieldTexts (*row).joinIntoString (" "), "00 00 00 00");

    // Field geometry: 30 px wide, overlapping by 4 px, 20 px high and centred.
    row->setSize (400, 40);
    // Each field starts 30 - 4 = 26 px after the one before: 224, 250, 276 and 302, so the last
    // ends at 332. Vertically, (40 - 20) / 2 = 10.
    EXPECT_EQ (row->hoursLabel.getBounds(), juce::Rectangle<int> (224, 10, 30, 20));
    EXPECT_EQ (row->framesLabel.getBounds(), juce::Rectangle<int> (302, 10, 30, 20));
}

//==============================================================================
TEST_F (ZorTimePropertyComponentKeyboardTest, SingleFieldRowAcceptsTimesOfTheDayOnly)
{
    struct Case { const char* typed; int stored; };
    // Parts are read from the right, so a lone number is seconds: "1:02.6" is 62.6 and rounds to
    // 63. The largest accepted time is 86399, one second short of a day. Four parts, a minus sign,
    // letters and an empty text leave the stored 100.
    const Case cases[] = {
        { "1:02:03", 3723 }, { "62", 62 },       { "1:02.6", 63 },    { "23:59:59", 86399 },
        { "1:2:3:4", 100 },  { "-5", 100 },      { "24:00:00", 100 }, { "12a", 100 }, { "", 100 },
    };

    for (const auto& c : cases)
    {
        item.setProperty ("setStart", 100, nullptr);
        auto* row = new ZorSimpleTimePropertyComponent ("Timecode Start", item.getPropertyAsValue ("setStart", &undo), true);
        EXPECT_EQ (row->valueLabel.getText(), "00:01:40");

        PanelWindow window ({ row });
        undo.beginNewTransaction();
        ASSERT_TRUE (openEditor (*window.host, window.panel, row->valueLabel));
        if (juce::String (c.typed).isEmpty())
            pressKey (*window.host, juce::KeyPress::backspaceKey);
        // For an empty case this types nothing, and the backspace above has already cleared the
        // field.
        typeText (*window.host, c.typed);
        pressKey (*window.host, juce::KeyPress::returnKey);
        pump();

        EXPECT_EQ ((int) item["setStart"], c.stored) << c.typed;
        testing_support::runMessageLoopUntil ([&] { return row->valueLabel.getText() == formatTimecode (c.stored, 0, false); }, 2000);
        EXPECT_EQ (row->valueLabel.getText(), formatTimecode (c.stored, 0, false)) << c.typed;
        EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), c.stored != 100 ? 1 : 0) << c.typed;
        // The text has to be white after rejected entries as well as accepted ones.
        EXPECT_EQ (row->valueLabel.findColour (juce::Label::textColourId), juce::Colour (0xffffffff));
    }

    // Hours wrap at 24 here.
    item.setProperty ("setStart", 90000, nullptr);
    ZorSimpleTimePropertyComponent row ("Timecode Start", item.getPropertyAsValue ("setStart", nullptr), true);
    // 90000 s is 25 hours and shows as 01, whereas the row with four fields shows 25 for the same
    // hours.
    EXPECT_EQ (row.valueLabel.getText(), "01:00:00");
}
