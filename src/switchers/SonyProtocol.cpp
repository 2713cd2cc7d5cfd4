/*
 * Builds outgoing Sony messages and turns the received byte stream into report calls. The parser
 * appends each read to its buffer, splits off acknowledge bytes and whole messages, and picks a
 * callback from a message's length and leading bytes. An unfinished message stays buffered until a
 * later read completes it, and callbacks run inside feed, on the caller's thread.
 */
#include "switchers/SonyProtocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace SonyProtocol
{
Message makeMessage (std::initializer_list<std::uint8_t> bytes) noexcept
{
    Message m;
    // A list longer than the 15-byte record is cut to fit.
    m.length = (std::uint8_t) std::min (bytes.size(), m.bytes.size());
    std::copy_n (bytes.begin(), m.length, m.bytes.begin());
    return m;
}

void forEachQuery (const std::function<void (const Message&)>& send)
{
    for (std::uint8_t bus = 0; bus <= 5; ++bus)
    {
        send (makeMessage ({ 0x02, bus, 0x40 }));
        send (makeMessage ({ 0x02, bus, 0x41 }));
    }

    for (std::uint8_t bus = 0x30; bus <= 0x3F; ++bus)
        send (makeMessage ({ 0x02, bus, 0x40 }));

    send (makeMessage ({ 0x03, 0x02, 0x26, 0x01 }));
}

int frameCount (double x) noexcept
{
    // Positive infinity gives 999; negative infinity and NaN give 1, as NaN fails the comparison.
    if (! std::isfinite (x))
        return x > 0 ? 999 : 1;

    const double rounded = std::round (x); // halves away from zero
    if (rounded <= 1.0)
        return 1;
    // The limit is tested before the cast, because converting a double too large for int is
    // undefined. 2.5 gives 3.
    return rounded > 999.0 ? 999 : (int) rounded;
}

void StreamParser::feed (const std::uint8_t* data, int n, const Reports& reports)
{
    if (data == nullptr || n <= 0)
        return;

    // At most 255 bytes are left from earlier reads, so 1024 more always fit the buffer. Anything
    // past maxRead is not taken.
    n = std::min (n, maxRead);
    std::memcpy (buffer.data() + used, data, (size_t) n);
    used += n;

    int at = 0;

    while (at < used)
    {
        // Tested before the length, or the byte would be read as the start of a 132-byte message.
        if (buffer[(size_t) at] == acknowledge)
        {
            ++at;
            if (reports.acknowledged)
                reports.acknowledged();
            continue;
        }

        const int size = buffer[(size_t) at] + 1;

        if (used - at < size)
            break;

        handleMessage (buffer.data() + at, size, reports);
        at += size;
    }

    // What is left is part of one message: fewer than 256 bytes.
    std::memmove (buffer.data(), buffer.data() + at, (size_t) (used - at));
    used -= at;
}

void StreamParser::handleMessage (const std::uint8_t* m, int size, const Reports& r)
{
    const int n = m[0];

    if (n == 4)
    {
        const int b1 = m[1], b2 = m[2];

        if (b1 <= 5 && (b2 == 0xC0 || b2 == 0xC1))
        {
            // The source has nine bits, the top one in the low bit of the byte before: 1 and 2
            // give 258.
            const int source = (m[3] & 0x01) * 256 + m[4];
            const auto& callback = b2 == 0xC0 ? r.program : r.preview;
            if (callback)
                callback (b1, source);
        }
        else if (b1 >= 48 && b1 <= 95 && b2 == 0xC0)
        {
            if (r.aux)
                r.aux (b1 - 48, (m[3] << 8) | m[4]);
        }
        else if (b1 == 0x26 && b2 == 0x81)
        {
            if (r.stateB)
                r.stateB (m[3], m[4] == 1);
        }
        else if (b1 == 0x26 && b2 == 0x80)
        {
            // Here 0 means on, the reverse of the branch above.
            if (r.stateA)
                r.stateA (m[3], m[4] == 0);
        }
        return;
    }

    // The length test comes first so that bytes 4 and 5 exist. The name runs from byte 6 to a zero
    // or the message's end, and an empty name is not reported.
    if (n >= 5 && m[1] == 0x20 && m[2] == 0x70 && m[3] == 0x50)
    {
        const int number = (m[4] << 8) | m[5];
        int end = 6;
        while (end < size && m[end] != 0)
            ++end;

        if (end > 6 && r.sourceName)
            r.sourceName (number, juce::String::fromUTF8 (reinterpret_cast<const char*> (m + 6), end - 6));
    }
    juce::ignoreUnused (size);
}
} // namespace SonyProtocol
