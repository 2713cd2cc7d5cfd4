// Arbitrary OSC message texts through both readings: the editor's (address and rows,
// composed again and read back to the same rows) and the sender's (an OSC message
// or nothing), with every value normalised by its type on the way.

#include "triggers/OscMessageText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    auto parsed = OscMessageText::readForEditing (text);

    if (! parsed.address.startsWithChar ('/'))
        std::abort();

    for (auto& argument : parsed.arguments)
    {
        if (argument.type != "s" && argument.type != "i" && argument.type != "f")
            std::abort();

        // Canonical integers are fixed points. (Floats need not be: "0.0" reads again
        // as "0", and JUCE's number reading may land a neighbouring double.)
        const auto canonical = OscMessageText::normaliseValue (argument.type, argument.value);

        if (argument.type == "i" && OscMessageText::normaliseValue ("i", canonical) != canonical)
            std::abort();
    }

    // What the editor writes reads back to its own address and rows, the empty ones
    // left out (the editor's values come from split pieces, so hold no separator).
    const auto composed = OscMessageText::compose (parsed.address, parsed.arguments);
    const auto reread = OscMessageText::readForEditing (composed);
    std::vector<OscMessageText::Argument> kept;

    for (const auto& argument : parsed.arguments)
        if (argument.value.isNotEmpty())
            kept.push_back (argument);

    if (reread.address != parsed.address || reread.arguments != kept)
        std::abort();

    juce::OSCMessage message { juce::OSCAddressPattern ("/") };
    OscMessageText::readForSending (text, message);
    OscMessageText::readForSending (composed, message);
    return 0;
}
