/*
 * Keeps a label in step with a shared tick value, shown as whole quarter notes plus a reduced
 * fraction.
 */
#include "ui/QuarterNoteLabel.h"

#include "model/StoredNumbers.h"

#include <numeric>

QuarterNoteLabel::QuarterNoteLabel (juce::Value ticks)
{
    addAndMakeVisible (textLabel);
    textLabel.onTextChange = [] {};
    ticksValue.referTo (ticks);
    ticksValue.addListener (this);
    // Adding a listener does not report the current value, so the first text is set by hand.
    valueChanged (ticksValue);
}

QuarterNoteLabel::~QuarterNoteLabel()
{
    ticksValue.removeListener (this);
}

void QuarterNoteLabel::paint (juce::Graphics&) {}

void QuarterNoteLabel::resized()
{
    textLabel.setBounds (getLocalBounds());
}

juce::String QuarterNoteLabel::formatTicks (int n)
{
    const int whole = n / ticksPerQuarterNote;
    const int rest = n % ticksPerQuarterNote;

    // Division truncates towards zero, so -100 leaves -100 here; -480 leaves 0 and gets its empty
    // text below.
    if (rest < 0)
        return {};

    if (rest == 0)
        return n >= ticksPerQuarterNote ? juce::String (whole) + " qn" : juce::String();

    // For 720 the rest is 240 and the divisor 240, giving 1/2.
    const int divisor = std::gcd (ticksPerQuarterNote, rest);
    const auto fraction = juce::String (rest / divisor) + "/" + juce::String (ticksPerQuarterNote / divisor);

    return n >= ticksPerQuarterNote ? juce::String (whole) + " " + fraction + " qn"
                                    : fraction + " qn";
}

void QuarterNoteLabel::valueChanged (juce::Value& v)
{
    if (! v.refersToSameSourceAs (ticksValue))
        return;

    textLabel.setText (formatTicks (readStoredTicks (ticksValue.getValue())),
                       juce::dontSendNotification);
}
