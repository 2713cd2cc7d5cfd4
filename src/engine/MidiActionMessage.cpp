/*
 * Turns a MIDI action's fade position into a 7-bit value, and an action's type, channel, number
 * and value into a short MIDI message. Both functions bring odd input into range instead of
 * failing.
 */
#include "engine/MidiActionMessage.h"

#include <cmath>

int midiActionValue (float startValue, float endValue, float fade) noexcept
{
    const float blend = (1.0f - fade) * startValue + fade * endValue;
    // From 0 to 1 at fade 0.5 the blend is 0.5, scaled to 63.5, and the tie goes to the even 64.
    const float scaled = std::nearbyint (127.0f * blend); // the default rounding mode breaks ties to even

    if (! (scaled > 0.0f)) // also NaN
        return 0;

    // Tested before the cast, since converting a float too large for int is undefined.
    return scaled >= 127.0f ? 127 : static_cast<int> (scaled);
}

juce::MidiMessage midiActionMessage (int type, int channel, int number, int value) noexcept
{
    const int nibble = channel >= 16 ? 15 : (channel >= 1 ? channel - 1 : 0);
    // The number wraps (128 becomes 0), while the value below is clamped (200 becomes 127).
    const auto data1 = static_cast<juce::uint8> (number & 0x7f);
    const auto data2 = static_cast<juce::uint8> (juce::jlimit (0, 127, value));

    auto message = [] (std::initializer_list<juce::uint8> bytes)
    {
        // Up to three bytes are kept inside the message object: no allocation.
        return juce::MidiMessage (bytes.begin(), static_cast<int> (bytes.size()));
    };

    switch (type)
    {
        case 1: return message ({ static_cast<juce::uint8> (0x90 + nibble), data1, data2 });
        case 2: return message ({ static_cast<juce::uint8> (0x80 + nibble), data1, data2 });
        case 3: return message ({ static_cast<juce::uint8> (0xc0 + nibble), data1 });
        case 4: return message ({ static_cast<juce::uint8> (0xb0 + nibble), data1, data2 });
        case 5: return message ({ static_cast<juce::uint8> (0xd0 + nibble), data1 });
        default: return message ({ 0xf0, 0xf7 });
    }
}
