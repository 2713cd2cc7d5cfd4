/*
 * Reduces typed or pasted text to number characters that fit the room left in the field.
 */
#include "ui/DecimalInputFilter.h"

DecimalInputFilter::DecimalInputFilter (bool negative, int maximum)
    : allowNegative (negative), maxLength (maximum)
{
}

juce::String DecimalInputFilter::filterNewText (juce::TextEditor& editor, const juce::String& newInput)
{
    return filter (newInput, editor.getTotalNumChars() - editor.getHighlightedRegion().getLength());
}

juce::String DecimalInputFilter::filter (const juce::String& typed, int keptLength) const
{
    auto text = maxLength > 0 ? typed.substring (0, maxLength) : typed;
    text = text.retainCharacters (allowNegative ? "0123456789.-" : "0123456789.");

    // With a maximum of 8 and 3 characters kept, 8 - 1 - 3 = 4 more fit; a full field accepts
    // none.
    if (maxLength > 0)
        text = text.substring (0, juce::jmax (0, maxLength - 1 - keptLength));

    return text;
}
