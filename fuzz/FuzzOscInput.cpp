// Arbitrary datagrams as OSC remote control input: the OSC 1.0 decoder, then the
// address grammar acting on a recorded show. The first byte picks the prefix and the
// show's state, so prefixed addresses, both transport states and the input-trigger
// gate are all reached.

#include "triggers/OscCommandInterpreter.h"
#include "triggers/RecordingRemoteTarget.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;

    const auto choice = data[0];
    ++data;
    --size;

    OscInputMessage message;

    if (decodeOscDatagram (data, size, message) != OscDatagramKind::message)
        return 0;

    RecordingRemoteTarget show;
    show.setOrder = { 2, 0, 1 };
    show.setNames = { { 0, "A" }, { 1, "b" }, { 2, "C" } };
    show.setStarts = { { 0, 0.0 }, { 1, 50.0 }, { 2, 90000.0 } };
    show.regions[0] = { { 0.0, "x" }, { 3.0, "y" } };
    show.regions[2] = { { -5.0, "neg" }, { 100000.0, "far" } };
    show.trackNames = { "t" };
    show.cameraNames = { "c" };
    show.transport = choice & 1;
    show.playhead = (choice & 2) != 0 ? 86400.0 : 1.0;
    show.playedSet = show.viewedSet = (choice >> 2) % 3;
    show.inputSettings.onlineInputTriggerEnabled = show.inputSettings.offlineInputTriggerEnabled = (choice & 16) != 0;
    show.inputSettings.oscOnline = show.inputSettings.oscOffline = { 1, 2 };
    show.hasExternalSyncNode = (choice & 32) != 0;

    OscCommandInterpreter interpreter (show);
    interpreter.setPrefix (OscCommandInterpreter::sanitisePrefix ((choice & 64) != 0 ? "show" : ""));
    interpreter.handle (message);
    return 0;
}
