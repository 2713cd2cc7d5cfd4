#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The 7-bit value of a MIDI action at `fade` (0 start, 1 end): 127 times the
    blend of the start and end values (fractions of 127), rounded to the nearest
    integer with ties to even, within 0..127. */
int midiActionValue (float startValue, float endValue, float fade) noexcept;

/** The message of a MIDI action, built without allocating: `type` 1 note on,
    2 note off, 4 control change (with `value`), 3 program change and 5 channel
    pressure (carrying `number`, not the value); any other type gives the two
    bytes F0 F7. Channel 1..15 is nibble channel - 1, 16 and above 15, 0 and
    below 0. */
juce::MidiMessage midiActionMessage (int type, int channel, int number, int value) noexcept;
