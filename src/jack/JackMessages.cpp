#include "jack/JackMessages.h"

#include "jack/JackServerProbe.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>

namespace JackMessages
{
namespace
{
std::atomic<bool> noServerLogged { false };

/** The messages libjack gives when a client finds no server to connect to. */
bool tellsOfMissingServer (const char* message)
{
    for (const char* part : { "Cannot connect to server", "jack server is not running" })
        if (std::strstr (message, part) != nullptr)
            return true;

    return false;
}

/** libjack's note, after any failed open, that it tidies up a client never set up:
    it tells nothing of why the open failed. */
bool isCleanUpNote (const char* message)
{
    return std::strstr (message, "JackShmReadWritePtr") != nullptr;
}

/** "Cannot open <name> client": the server was reached and turned the client away. */
bool tellsOfRefusedClient (const char* message)
{
    const auto text = juce::String::fromUTF8 (message);
    return text.startsWith ("Cannot open ") && text.endsWith (" client");
}
} // namespace

void tellNoServer()
{
    if (! noServerLogged.exchange (true))
        juce::Logger::writeToLog (noServerMessage);
}

void logMessage (const char* message)
{
    if (message == nullptr)
        return;

    if (tellsOfMissingServer (message))
    {
        JackServerProbe::noteNoServer (true);
        tellNoServer();
        return;
    }

    if (isCleanUpNote (message))
        return;

    if (tellsOfRefusedClient (message))
        JackServerProbe::noteRefusedClient();

    juce::Logger::writeToLog ("JACK: " + juce::String::fromUTF8 (message));
}

void routeToLog()
{
    // The same library the device scan opens; the handle stays open for the process,
    // as the scan's does.
    static void* const library = []
    {
        void* handle = ::dlopen ("libjack.so.0", RTLD_LAZY);
        if (handle == nullptr)
            handle = ::dlopen ("libjack.so", RTLD_LAZY);
        return handle;
    }();

    if (library == nullptr)
        return;

    using SetHandler = void (*) (void (*) (const char*));

    // libjack calls the handler on the thread that met the condition; its own default
    // prints with fprintf there, so logging costs no more than what it replaces.
    for (const char* name : { "jack_set_error_function", "jack_set_info_function" })
        if (auto* set = reinterpret_cast<SetHandler> (::dlsym (library, name)))
            set (logMessage);
}
} // namespace JackMessages
