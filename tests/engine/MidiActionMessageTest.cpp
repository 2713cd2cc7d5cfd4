/*
 * Checks how a MIDI action becomes a message: first the fade between two normalised levels to a
 * 7-bit value, then the raw bytes built from type, channel, number and value. Both tests run
 * tables that include out-of-range input.
 */
#include "engine/MidiActionMessage.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

TEST (MidiActionMessage, ValueBlendsStartAndEndRoundingTiesToEven)
{
    // The blend start + (end - start) × fade is scaled by 127, rounded and held to 0..127; NaN
    // gives 0. From 0.2 to 0.8 at fade 1, 0.8 × 127 = 101.6 becomes 102.
    const struct { float start, end, fade; int expected; } cases[] = {
        { 1.0f, 0.0f, 0.5f, 64 },   // 63.5 goes to the even 64
        { 0.0f, 1.0f, 0.0f, 0 },
        { 0.0f, 1.0f, 1.0f, 127 },
        { 0.2f, 0.8f, 0.0f, 25 },   // 25.4
        { 0.2f, 0.8f, 1.0f, 102 },  // 101.6
        { 0.5f, 0.5f, 0.3f, 64 },   // 63.5 again
        { 1.5f, 2.0f, 0.5f, 127 },  // above the range
        { -1.0f, 0.0f, 0.0f, 0 },   // below it
        { std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (midiActionValue (c.start, c.end, c.fade), c.expected) << c.start << " " << c.end << " " << c.fade;
}

TEST (MidiActionMessage, BytesByTypeAndChannel)
{
    // Channels count from 1 and are held to 1..16, so 17 sends on 16 (low nibble f) and -3 on 1
    // (low nibble 0). Numbers keep their low seven bits: 200 becomes 72. Types outside 1..5 give
    // an empty system exclusive message.
    const struct { int type, channel, number, value; std::vector<int> bytes; } cases[] = {
        { 1, 1, 60, 100, { 0x90, 60, 100 } },
        { 1, 16, 60, 100, { 0x9f, 60, 100 } },
        { 1, 17, 60, 100, { 0x9f, 60, 100 } },
        { 1, 0, 60, 100, { 0x90, 60, 100 } },
        { 1, -3, 60, 100, { 0x90, 60, 100 } },
        { 2, 10, 200, 0, { 0x89, 200 & 0x7f, 0 } },
        { 3, 2, 5, 99, { 0xc1, 5 } },                // carries the number, not the value
        { 4, 15, 7, 64, { 0xbe, 7, 64 } },
        { 5, 3, 90, 12, { 0xd2, 90 } },
        { 0, 1, 60, 100, { 0xf0, 0xf7 } },
        { 6, 1, 60, 100, { 0xf0, 0xf7 } },
    };

    for (const auto& c : cases)
    {
        const auto message = midiActionMessage (c.type, c.channel, c.number, c.value);
        std::vector<int> bytes (message.getRawData(), message.getRawData() + message.getRawDataSize());
        EXPECT_EQ (bytes, c.bytes) << "type " << c.type << " channel " << c.channel;
    }
}
