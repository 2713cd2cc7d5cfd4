#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

//==============================================================================
/** One argument of a received OSC message. Only int32, float32 and string arguments
    carry a value the remote commands read; every other type tag is kept as `other`. */
struct OscArgument
{
    enum class Type { int32, float32, string, other };

    Type type = Type::other;
    std::int32_t intValue = 0;
    float floatValue = 0.0f;
    juce::String stringValue;
    char typeTag = 0;

    static OscArgument ofInt (std::int32_t v)          { OscArgument a; a.type = Type::int32; a.intValue = v; a.typeTag = 'i'; return a; }
    static OscArgument ofFloat (float v)               { OscArgument a; a.type = Type::float32; a.floatValue = v; a.typeTag = 'f'; return a; }
    static OscArgument ofString (const juce::String& v){ OscArgument a; a.type = Type::string; a.stringValue = v; a.typeTag = 's'; return a; }
};

/** One received OSC message: its address pattern and arguments. */
struct OscInputMessage
{
    juce::String address;
    std::vector<OscArgument> arguments;
};

/** What a datagram held. */
enum class OscDatagramKind { message, bundle, malformed };

/**
    Decodes one UDP datagram as OSC 1.0. A message gives `message` and fills `out`;
    a datagram that starts with "#bundle" gives `bundle` (bundles are not read); a
    truncated datagram, a string without its terminator or padding, text that is not
    UTF-8, or an unknown type tag gives `malformed`. A message without a type tag
    string (older senders) has no arguments. Never reads outside `data`.
*/
OscDatagramKind decodeOscDatagram (const void* data, std::size_t size, OscInputMessage& out);

/** The OSC 1.0 bytes of a message with int32, float32 and string arguments (an
    `other` argument is written as the tag 'N', which carries no data). */
juce::MemoryBlock encodeOscMessage (const OscInputMessage& message);
