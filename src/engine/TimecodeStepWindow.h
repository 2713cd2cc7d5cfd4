#pragma once

#include <juce_core/juce_core.h>

class MidiOutputSet;

//==============================================================================
/**
    What the event thread hands each timecode lane in the first walk of a main
    pass: the window of set positions the pass covers (start exclusive, end
    inclusive), the set being played, the play rate, and the MIDI outputs, which
    may be used only while the event thread holds the MIDI lock.
*/
struct TimecodeStepWindow
{
    double windowStart = 0.0;
    double windowEnd = 0.0;
    juce::uint8 playedSet = 0;
    float playRate = 1.0f;
    bool holdsMidiLock = false;
    MidiOutputSet* midiOutputs = nullptr;
};
