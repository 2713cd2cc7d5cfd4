// Arbitrary bytes as the main/backup link receives them: through the message decoder
// alone, and as a stream into either end of a connection (framing, handshake and
// frame authentication), cut into chunks of any size.
//
// - Nothing may crash or read beyond the bytes given (the sanitizers watch).
// - A decoded message encodes to bytes that decode to the same bytes again.
// - Without the key no input links a main's end nor makes it hand on a message;
//   a backup's end links only after a main proved the key, which no input can.
// - What an end queues to send stays small: a refusal at most.

#include "link/LinkChannel.h"
#include "link/LinkMessages.h"

#include <cstdio>
#include <cstdlib>

namespace
{
void check (bool ok, const char* what)
{
    if (! ok)
    {
        std::fprintf (stderr, "fuzz_link_messages: %s\n", what);
        std::abort();
    }
}

const std::vector<std::uint8_t>& fuzzLinkKey()
{
    static const std::vector<std::uint8_t> key { 'f', 'u', 'z', 'z', '-', 'l', 'i', 'n', 'k', '-', 'k', 'e', 'y', '-', '0', '1' };
    return key;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    const auto mode = data[0];
    const auto* rest = data + 1;
    const auto restSize = size - 1;

    if ((mode & 1) != 0)
    {
        juce::String reason;
        const auto message = decodeLinkMessage (rest, restSize, reason);
        check (message.has_value() || reason.isNotEmpty(), "refusal without a reason");
        if (message)
        {
            std::vector<std::uint8_t> once, twice;
            encodeLinkMessage (*message, once);
            const auto again = decodeLinkMessage (once.data(), once.size(), reason);
            check (again.has_value(), "an encoded message does not decode");
            encodeLinkMessage (*again, twice);
            check (once == twice, "encoding is not stable");
        }
        return 0;
    }

    const auto role = (mode & 2) != 0 ? LinkRole::main : LinkRole::backup;
    LinkChannel channel (role, fuzzLinkKey(), "fuzz");
    if (role == LinkRole::backup)
        channel.startHandshake ({ 1, 2 });

    const size_t chunk = static_cast<size_t> (mode >> 2) + 1;
    std::vector<LinkMessage> received;
    for (size_t at = 0; at < restSize; at += chunk)
    {
        const auto open = channel.receive (rest + at, std::min (chunk, restSize - at), received);
        check (open == (channel.getState() != LinkChannel::State::ended), "receive's answer and the state differ");
        if (! open)
            break;
    }

    check (! channel.isEstablished(), "linked without the key");
    check (received.empty(), "a message handed on without the key");
    check (channel.getOutputSize() < 2 * maxPlainFrameBytes, "too much queued to send");
    return 0;
}
