// Feeds the switcher reply parsers arbitrary input: ATEM datagrams of any length
// through the receive step (with the link state it keeps, and the hello answer
// check), and Sony stream chunks of any size through the stream parser.
//
// - Nothing may crash or read beyond the bytes given (the sanitizers watch).
// - Callbacks get in-range fields only: ATEM indices 0..255, sources 0..65535,
//   positions 0..6.5535; Sony program and preview buses 0..5 with 9-bit sources,
//   aux indices 0..47, non-empty names.
// - The Sony parser never keeps more than one unfinished message (< 256 bytes).

#include "switchers/AtemProtocol.h"
#include "switchers/SonyProtocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
void check (bool ok, const char* what)
{
    if (! ok)
    {
        std::fprintf (stderr, "fuzz_switcher_replies: %s\n", what);
        std::abort();
    }
}

AtemProtocol::Reports atemChecks()
{
    AtemProtocol::Reports r;
    const auto report = [] (int index, int value) {
        check (index >= 0 && index <= 255, "ATEM index out of range");
        check (value >= 0 && value <= 65535, "ATEM value out of range");
    };
    r.program = report;
    r.preview = report;
    r.aux = report;
    r.transitionPosition = [] (int index, float p) {
        check (index >= 0 && index <= 255, "ATEM index out of range");
        check (p >= 0.0f && p <= 6.5536f, "ATEM position out of range");
    };
    return r;
}

SonyProtocol::Reports sonyChecks()
{
    SonyProtocol::Reports r;
    r.acknowledged = [] {};
    const auto crosspoint = [] (int bus, int source) { check (bus >= 0 && bus <= 5 && source >= 0 && source <= 511, "Sony crosspoint out of range"); };
    r.program = crosspoint;
    r.preview = crosspoint;
    r.aux = [] (int index, int source) { check (index >= 0 && index <= 47 && source >= 0 && source <= 65535, "Sony aux out of range"); };
    r.sourceName = [] (int n, const juce::String& name) { check (n >= 0 && n <= 65535 && name.isNotEmpty(), "Sony name"); };
    r.stateA = [] (int item, bool) { check (item >= 0 && item <= 255, "Sony state"); };
    r.stateB = r.stateA;
    return r;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input (data, size);
    const auto atem = atemChecks();
    const auto sony = sonyChecks();
    AtemProtocol::LinkState link;
    link.session = input.ConsumeIntegral<std::uint8_t>();
    SonyProtocol::StreamParser parser;

    while (input.remaining_bytes() > 0)
    {
        const bool toAtem = input.ConsumeBool();
        const auto length = input.ConsumeIntegralInRange<std::size_t> (0, toAtem ? 1500 : 2048);
        // An exact-size copy, so that any read past the end is caught.
        const auto bytes = input.ConsumeBytes<std::uint8_t> (length);

        if (toAtem)
        {
            const auto result = AtemProtocol::receive (link, bytes.data(), (int) bytes.size(), atem);
            check (! result.acknowledge || bytes.size() >= 12, "acknowledged a short packet");
            check (result.remotePacketNumber >= 0 && result.remotePacketNumber <= 65535, "remote number");
            const int session = AtemProtocol::sessionFromHelloAnswer (bytes.data(), (int) bytes.size());
            check (session == -1 || (bytes.size() == 20 && session == bytes[15]), "hello answer");
        }
        else
        {
            parser.feed (bytes.data(), (int) bytes.size(), sony);
            check (parser.buffered() >= 0 && parser.buffered() < 256, "Sony buffer unbounded");
        }
    }

    return 0;
}
