#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

//==============================================================================
/**
    One signature part of a set: from bar `bars` on, bars of numerator/denominator.
    Bound to its `signaturePoint` node; owned by the SignatureTrack's array of its set.

    The Values notify asynchronously, so the cached ints may lag a property write by
    one message-loop turn; when they catch up, the part announces itself with the
    pseudo-property "refresh" on its `contentSet`, which rebuilds the map again.

    Message thread only.
*/
class SignaturePoint : public juce::ValueTree::Listener,
                       public juce::Value::Listener
{
public:
    SignaturePoint (juce::ValueTree pointNode, juce::UndoManager* undoManagerToUse);
    ~SignaturePoint() override;

    /** A signature a bar length can be computed from: numerator 1..32 and a
        denominator that is a power of two from 1 to 32.
    */
    static bool isValidSignature (int numerator, int denominator) noexcept;

    /** Start tick of the part: startBeat x 480, truncated and held within the int range. */
    int startTick() const noexcept;

    /** Ticks of one bar of this part (integer arithmetic). */
    int ticksPerBar() const noexcept { return numerator * 1920 / denominator; }

    juce::UndoManager* undoManager = nullptr;
    juce::Value barsValue, numeratorValue, denominatorValue;

    int bars = 0;
    int numerator = 4;      // a stored signature that is not valid is read as 4/4
    int denominator = 4;

    double startBeat = 0.0; // quarter notes from the set's start; set by the rebuild

    juce::Rectangle<float> labelBounds; // the part's box as last painted

    juce::ValueTree node;

    void valueChanged (juce::Value& value) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}

private:
    void readSignature();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SignaturePoint)
};
