/*
 * Types text into a JUCE text editor through IntegerInputFilter and compares what remains,
 * covering digits, minus signs, length limits and replaced selections.
 */
#include "ui/IntegerInputFilter.h"

#include <gtest/gtest.h>

namespace
{
/** Inserts text into an editor holding `start` with [selStart, selEnd) selected, through the filter. */
juce::String insert (IntegerInputFilter& filter, const juce::String& start, juce::Range<int> selection,
                     const juce::String& typed)
{
    juce::TextEditor editor;
    editor.setText (start, false);
    // False leaves ownership with the caller, whose filter lives on the stack.
    editor.setInputFilter (&filter, false);
    editor.setHighlightedRegion (selection);
    editor.insertTextAtCaret (typed);
    return editor.getText();
}
} // namespace

TEST (IntegerInputFilterTest, KeepsDigitsUpToTheMaximumLength)
{
    struct Case { int maxLength; bool minus; const char* start; int selStart, selEnd; const char* typed; const char* result; };
    // Replaced text frees room: with limit 5, selecting 2 of "1234" leaves 2 characters, so 3
    // digits fit and give "56734". Limits 0 and -3 cut nothing off.
    const Case cases[] = {
        { 0, false, "",     0, 0, "12a3",  "123" },
        { 0, false, "12",   2, 2, "-.",    "12" },
        { 5, false, "1234", 4, 4, "56",    "12345" },
        { 5, false, "1234", 0, 2, "567",   "56734" },
        { 0, true,  "1",    1, 1, "-2-",   "1-2-" },
        { -3, false, "",    0, 0, "123456789012", "123456789012" },
    };

    for (const auto& c : cases)
    {
        IntegerInputFilter filter (c.maxLength, c.minus);
        EXPECT_EQ (insert (filter, c.start, { c.selStart, c.selEnd }, c.typed), juce::String (c.result))
            << c.start << " + " << c.typed;
    }
}
