// Arbitrary bytes as the update check's reply, and arbitrary text as its endpoint
// setting.
//
// - Nothing may crash.
// - A version is offered only for a reply of at most 64 bytes whose trimmed text
//   is three dot-separated numbers higher than the running version, and the offered
//   text is exactly that trimmed reply.
// - An endpoint is only ever an http or https address with a host.

#include "app/UpdateCheck.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StrictUtf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_update_reply: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto offered = UpdateCheck::newerVersionIn (data, size);

    if (offered.isNotEmpty())
    {
        if (size > (std::size_t) UpdateCheck::maxReplyBytes)
            fail ("a reply longer than 64 bytes was offered");

        if (! UpdateCheck::isThreePartVersion (offered))
            fail ("an offered version is not three numbers");

        if (compareVersions (UpdateCheck::runningVersion, offered) != 1)
            fail ("an offered version is not newer");

        if (! StrictUtf8::isWellFormed (data, size))
            fail ("a reply that is not well-formed UTF-8 was offered");

        const auto reply = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
        if (reply.trim() != offered)
            fail ("the offered version is not the trimmed reply");
    }

    // The setting arrives as text from the preferences' reader, which replaces every
    // byte that starts no well-formed sequence: the same is done here, with the strict
    // check (JUCE's own lets overlong forms through, and its copies of them overrun).
    juce::ValueTree settings ("Settings");
    settings.setProperty (IDs::updateCheckUrl, StrictUtf8::toStringReplacingBadBytes (data, size), nullptr);

    if (const auto endpoint = UpdateCheck::endpointFrom (settings))
    {
        const auto scheme = endpoint->getScheme();
        if ((scheme != "http" && scheme != "https") || endpoint->getDomain().isEmpty())
            fail ("an endpoint that is not a web address");
    }

    return 0;
}
