/*
 * Looks up each libjack function by name once, when get() is first called, and records whether all
 * of them were found.
 */
#include "jack/JackLibrary.h"

#include <dlfcn.h>

JackLibrary::JackLibrary()
{
    void* library = ::dlopen ("libjack.so.0", RTLD_LAZY);
    if (library == nullptr)
        library = ::dlopen ("libjack.so", RTLD_LAZY);
    if (library == nullptr)
        return;

    complete = true;
// One missing symbol leaves complete false, though the later ones are still looked up.
#define QUELVO_JACK_LOAD(function)                                                        \
    function = reinterpret_cast<decltype (function)> (::dlsym (library, "jack_" #function)); \
    complete = complete && function != nullptr;
    QUELVO_JACK_FUNCTIONS (QUELVO_JACK_LOAD)
#undef QUELVO_JACK_LOAD
}

const JackLibrary& JackLibrary::get()
{
    static const JackLibrary library;
    return library;
}
