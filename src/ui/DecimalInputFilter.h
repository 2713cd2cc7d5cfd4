#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Text input filter of number fields: keeps only the digits, '.' and, when
    negative numbers are allowed, '-'. With a positive maximum length it looks at
    no more than that many typed characters and keeps the field one character
    short of the maximum.
*/
class DecimalInputFilter : public juce::TextEditor::InputFilter
{
public:
    /** `maxLength` -1 (or 0) for no limit. */
    DecimalInputFilter (bool allowNegative, int maxLength);

    juce::String filterNewText (juce::TextEditor&, const juce::String& newInput) override;

    /** The filter's arithmetic: what of `typed` goes into a field that holds
        `keptLength` characters outside the replaced selection. */
    juce::String filter (const juce::String& typed, int keptLength) const;

    const bool allowNegative;
    const int maxLength;
};
