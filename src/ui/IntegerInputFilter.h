#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Lets a text editor take whole numbers only: digits (and, when allowed, minus
    signs anywhere) up to a maximum length. The number's range is the owner's business.
*/
class IntegerInputFilter : public juce::TextEditor::LengthAndCharacterRestriction
{
public:
    /** A maximum length of 0 or less means 1000000000 characters. */
    explicit IntegerInputFilter (int maxLength = 0, bool allowMinusSign = false);
};
