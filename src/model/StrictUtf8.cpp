/*
 * Walks the bytes one UTF-8 sequence at a time, letting the lead byte set how many bytes follow
 * and which range the first of them must lie in, so an empty input passes and nothing is decoded.
 */
#include "model/StrictUtf8.h"

bool isStrictUtf8 (const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*> (data);

    for (size_t i = 0; i < size;)
    {
        const auto lead = p[i];
        int continuations = 0;
        unsigned char low = 0x80, high = 0xbf; // the range of the first continuation byte

        // The narrowed ranges reject e0 80 80 (overlong), ed a0 80 (a surrogate) and f4 90 80 80
        // (above U+10FFFF).
        if (lead < 0x80)                        { ++i; continue; }
        else if (lead >= 0xc2 && lead <= 0xdf)  continuations = 1;
        else if (lead == 0xe0)                  { continuations = 2; low = 0xa0; }
        else if (lead == 0xed)                  { continuations = 2; high = 0x9f; }
        else if (lead >= 0xe1 && lead <= 0xef)  continuations = 2;
        else if (lead == 0xf0)                  { continuations = 3; low = 0x90; }
        else if (lead == 0xf4)                  { continuations = 3; high = 0x8f; }
        else if (lead >= 0xf1 && lead <= 0xf3)  continuations = 3;
        else                                    return false;

        // Tested before p[i + 1] is read: size 3, i 1 and two continuations give 2 <= 2, a cut
        // sequence.
        if (size - i <= (size_t) continuations || p[i + 1] < low || p[i + 1] > high)
            return false;

        for (int k = 2; k <= continuations; ++k)
            if ((p[i + (size_t) k] & 0xc0) != 0x80)
                return false;

        i += (size_t) continuations + 1;
    }

    return true;
}
