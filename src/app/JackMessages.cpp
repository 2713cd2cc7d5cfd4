#include "app/JackMessages.h"

#include "app/JackServerProbe.h"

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
    for (const char* part : { "Cannot connect to server", "jack server is not running", "JackShmReadWritePtr" })
        if (std::strstr (message, part) != nullptr)
            return true;

    return false;
}
} // namespace

void logMessage (const char* message)
{
    if (message == nullptr)
        return;

    if (tellsOfMissingServer (message))
    {
        JackServerProbe::noteNoServer (true);

        if (! noServerLogged.exchange (true))
            juce::Logger::writeToLog (noServerMessage);
        return;
    }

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
