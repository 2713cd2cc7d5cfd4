// Arbitrary pasted text as a time to seek to, at each frame rate: the reading is
// either "no time" or a finite time of at least zero.

#include "sync/TransportDisplayText.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    for (int fpsIndex = 0; fpsIndex < 4; ++fpsIndex)
    {
        const auto seconds = TransportDisplayText::parseClipboardTime (
            text, TransportDisplayText::displayFramesPerSecond (fpsIndex));

        if (seconds && (! std::isfinite (*seconds) || *seconds < 0.0))
            std::abort();
    }

    return 0;
}
