/*
 * Hands the length limit and the permitted characters to JUCE's own restriction filter, which does
 * the filtering.
 */
#include "ui/IntegerInputFilter.h"

IntegerInputFilter::IntegerInputFilter (int maxLength, bool allowMinusSign)
    : juce::TextEditor::LengthAndCharacterRestriction (maxLength > 0 ? maxLength : 1000000000,
                                                       allowMinusSign ? "-0123456789" : "0123456789")
{
}
