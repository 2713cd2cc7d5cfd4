#pragma once

// A python3 process that sends ArtTimeCode at 25 fps from 01:00:00:00 to
// 127.0.0.1:6454, one frame every 40 ms on its own clock, for a given time.

#include "support/TestSupport.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <memory>

namespace app_test
{
inline std::unique_ptr<juce::ChildProcess> startArtNetSender (double seconds)
{
    static constexpr const char* script = R"PY(
import socket, struct, sys, time
seconds = float(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
start = time.monotonic()
i = 0
while time.monotonic() - start < seconds:
    due = start + i / 25.0
    while time.monotonic() < due:
        time.sleep(0.0005)
    frame = 25 * 3600 + i
    sec, ff = divmod(frame, 25)
    mins, ss = divmod(sec, 60)
    hh, mm = divmod(mins, 60)
    s.sendto(b'Art-Net\x00' + struct.pack('<HBBBBBBBBB', 0x9700, 0, 14, 0, 0, ff, ss, mm, hh, 1), ('127.0.0.1', 6454))
    i += 1
)PY";

    const auto file = testing_support::freshFolder ("artnet_sender").getChildFile ("send.py");
    file.replaceWithText (script);
    auto process = std::make_unique<juce::ChildProcess>();
    // The system interpreter (python3, scripts/install-deps.sh): a version manager's
    // shim found first on PATH can take seconds to start, longer than a stream lasts.
    EXPECT_TRUE (process->start (juce::StringArray { "/usr/bin/python3", file.getFullPathName(), juce::String (seconds) }))
        << "/usr/bin/python3 could not be started";
    return process;
}
} // namespace app_test
