// quelvo-jack-probe: opens and closes one JACK client on the server named by
// its argument, else by JACK_DEFAULT_SERVER (else the default one), never starting a server, and tells the
// result in its exit code. The application runs it with a time limit before its
// device scan touches JACK: a server that stops answering hangs libjack's calls,
// and only a child process can be abandoned when that happens.
//
// Exit codes: 0 the server answered; 1 no server could be reached; 2 libjack is not
// installed; 3 the server was reached but turned the client away. libjack is loaded
// the way the application's device scan loads it.

#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

namespace
{
constexpr int jackNoStartServer = 0x01;
constexpr int jackServerFailed = 0x10; // no server to connect to
constexpr int jackServerError = 0x20;  // the server answered, but with an error

void ignoreMessage (const char*) {}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 1)
        ::setenv ("JACK_DEFAULT_SERVER", argv[1], 1);

    void* library = ::dlopen ("libjack.so.0", RTLD_LAZY);
    if (library == nullptr)
        library = ::dlopen ("libjack.so", RTLD_LAZY);
    if (library == nullptr)
        return 2;

    using SetHandler = void (*) (void (*) (const char*));
    using Open = void* (*) (const char*, int, int*, ...);
    using Close = int (*) (void*);

    auto* open = reinterpret_cast<Open> (::dlsym (library, "jack_client_open"));
    auto* close = reinterpret_cast<Close> (::dlsym (library, "jack_client_close"));
    if (open == nullptr || close == nullptr)
        return 2;

    // The application logs what a failed scan means; the probe stays silent, unless
    // QUELVO_JACK_PROBE_VERBOSE asks for libjack's own words on standard error.
    if (std::getenv ("QUELVO_JACK_PROBE_VERBOSE") == nullptr)
        for (const char* name : { "jack_set_error_function", "jack_set_info_function" })
            if (auto* set = reinterpret_cast<SetHandler> (::dlsym (library, name)))
                set (ignoreMessage);

    int status = 0;
    void* client = open ("QuelvoProbe", jackNoStartServer, &status);
    if (client == nullptr)
        return (status & jackServerError) != 0 && (status & jackServerFailed) == 0 ? 3 : 1;

    close (client);
    return 0;
}
