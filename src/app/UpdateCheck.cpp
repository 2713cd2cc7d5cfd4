/*
 * Posts the version request from a worker thread and brings a newer version, if the reply names
 * one, back to the message thread. start launches run, which reads the reply into a fixed buffer,
 * has newerVersionIn judge it and posts finish through a weak reference. The worker and the
 * message thread share the cancelled flag and the request pointer, the latter under requestLock.
 * An object makes one check: nothing here sets the state back to idle.
 */
#include "app/UpdateCheck.h"

#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StrictUtf8.h"

#include <cstdlib>
#include <cstring>

namespace
{
bool isAsciiSpace (unsigned char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isHttpAddress (const juce::URL& url)
{
    const auto scheme = url.getScheme();
    return (scheme == "http" || scheme == "https")
           && url.toString (false).startsWith (scheme + "://")
           && url.getDomain().isNotEmpty();
}

bool loopbackOnly()
{
    // A variable that is present but empty counts as not set.
    const auto* value = std::getenv (UpdateCheck::loopbackOnlyVariable);
    return value != nullptr && *value != 0;
}
} // namespace

UpdateCheck::UpdateCheck() = default;

UpdateCheck::~UpdateCheck()
{
    // Cancelling first lets a request in progress end early, so the join is short. The join must
    // come before the members go, because run uses them.
    cancel();

    if (worker.joinable())
        worker.join();

    // A finish already posted but not yet delivered then finds a null reference and does nothing.
    masterReference.clear();
}

//==============================================================================
bool UpdateCheck::isThreePartVersion (const juce::String& text)
{
    int parts = 0, digitsInPart = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c >= '0' && c <= '9')
        {
            // Nine digits keep each part within a 32-bit int: 999999999 is below 2147483647.
            if (++digitsInPart > 9)
                return false;
        }
        else if (c == '.')
        {
            // Refuses a dot with no digits before it, as in ".5.1" or "1..5".
            if (digitsInPart == 0)
                return false;

            ++parts;
            digitsInPart = 0;
        }
        else
        {
            return false;
        }
    }

    // The last part has no dot after it, so three parts mean two dots: "1.6.0" passes, "1.6" has
    // one dot and "1.6." ends without digits.
    return digitsInPart > 0 && parts == 2;
}

juce::String UpdateCheck::newerVersionIn (const void* replyBytes, size_t numBytes)
{
    if (replyBytes == nullptr || numBytes > (size_t) maxReplyBytes)
        return {};

    const auto* bytes = static_cast<const unsigned char*> (replyBytes);
    size_t first = 0, end = numBytes;

    while (first < end && isAsciiSpace (bytes[first]))
        ++first;

    while (end > first && isAsciiSpace (bytes[end - 1]))
        --end;

    // Anything but digits and dots is refused before it becomes text.
    for (auto i = first; i < end; ++i)
        if (! ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == '.'))
            return {};

    if (first == end)
        return {};

    // Digits and dots only, so valid UTF-8; counted, so nothing past `end` is read.
    const auto version = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + first), (int) (end - first));

    // The format is checked first, so compareVersions sees only three numeric parts. A reply equal
    // to the running version gives an empty result.
    if (! isThreePartVersion (version) || compareVersions (runningVersion, version) != 1)
        return {};

    return version;
}

bool UpdateCheck::isLoopbackAddress (const juce::URL& url)
{
    const auto host = url.getDomain();

    if (host.equalsIgnoreCase ("localhost"))
        return true;

    // The address check comes first, so a host name that merely begins with "127." does not pass.
    return isValidIPv4Address (host) && host.upToFirstOccurrenceOf (".", false, false).getIntValue() == 127;
}

std::optional<juce::URL> UpdateCheck::endpointFrom (const juce::ValueTree& settings)
{
    // A text that is not well-formed UTF-8 is refused before anything reads it as
    // characters (JUCE's copies of overlong forms overrun their buffers).
    const auto setting = settings.getProperty (IDs::updateCheckUrl, builtInEndpoint).toString();
    const auto* bytes = setting.toRawUTF8();
    if (! StrictUtf8::isWellFormed (bytes, std::strlen (bytes)))
        return std::nullopt;

    const juce::URL url (setting.trim());

    if (! isHttpAddress (url))
        return std::nullopt;

    if (loopbackOnly() && ! isLoopbackAddress (url))
        return std::nullopt;

    return url;
}

juce::URL UpdateCheck::productPageFrom (const juce::ValueTree& settings)
{
    return juce::URL (settings.getProperty (IDs::productPageUrl, builtInProductPage).toString().trim());
}

//==============================================================================
void UpdateCheck::start (const juce::URL& endpoint, std::function<void (const juce::String&)> onNewerVersion)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (state != State::idle)
        return;

    state = State::running;
    onNewer = std::move (onNewerVersion);
    // The weak reference is made here on the message thread; the worker only carries it along and
    // never tests it.
    worker = std::thread ([this, endpoint, self = juce::WeakReference<UpdateCheck> (this)] { run (endpoint, self); });
}

void UpdateCheck::cancel()
{
    // The flag is raised before the lock is taken. Either run sees it and never registers its
    // request, or the request is already registered and is cancelled below.
    cancelled = true;

    const std::lock_guard<std::mutex> lock (requestLock);

    if (activeRequest != nullptr)
        activeRequest->cancel();
}

void UpdateCheck::run (juce::URL endpoint, juce::WeakReference<UpdateCheck> self)
{
    juce::String newerVersion;

    {
        // Exactly the body, no headers of our own; a query the operator wrote into the
        // address stays in the address.
        juce::WebInputStream request (endpoint.withPOSTData (juce::String (requestBody)), false);
        request.withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (maxRedirects);

        bool registered = false;
        {
            const std::lock_guard<std::mutex> lock (requestLock);

            if (! cancelled)
            {
                activeRequest = &request;
                registered = true;
            }
        }

        if (registered)
        {
            // The status is not consulted: after a redirect JUCE's curl stream still
            // reports the first response's. The reply check alone decides.
            if (request.connect (nullptr) && ! cancelled)
            {
                // One byte more than a reply may have tells a reply that is too long.
                char reply[maxReplyBytes + 1];
                int numRead = 0;

                // A read may deliver only part of the reply, so reading goes on until the buffer
                // is full, the stream ends or fails, or the check is cancelled.
                while (numRead < (int) sizeof (reply) && ! cancelled)
                {
                    const auto n = request.read (reply + numRead, (int) sizeof (reply) - numRead);

                    if (n <= 0)
                        break;

                    numRead += n;
                }

                // A reply cut off by an error could still look valid: "1.6.10" broken off as
                // "1.6.1" would pass the version check.
                if (! cancelled && ! request.isError())
                    newerVersion = newerVersionIn (reply, (size_t) numRead);
            }

            // Unregistered under the lock while the request still exists, so cancel never reaches
            // a destroyed stream.
            const std::lock_guard<std::mutex> lock (requestLock);
            activeRequest = nullptr;
        }
    }

    // Posted on every path, also after a failure or a cancel, so that the state reaches finished.
    // The reference is tested on the message thread, where the destructor runs too, so the object
    // cannot vanish between test and call.
    juce::MessageManager::callAsync ([self, newerVersion]
    {
        if (self != nullptr)
            self->finish (newerVersion);
    });
}

void UpdateCheck::finish (const juce::String& newerVersion)
{
    state = State::finished;

    // Cancelled is read again because cancel may have run after the worker posted its result.
    if (! cancelled && newerVersion.isNotEmpty() && onNewer != nullptr)
        onNewer (newerVersion);
}
