#pragma once

#include <cstring>
#include <pthread.h>

//==============================================================================
/** Linux keeps at most 15 bytes of a thread's name and refuses a longer one whole, so
    a juce::Thread with a longer name (JUCE asks with all of it) shows in top, perf and
    /proc under the program's name. For the calling thread: the system's name for it is
    the first 15 bytes of `name`. Never allocates; free of JUCE. */
inline void nameCallingThreadForTheSystem (const char* name) noexcept
{
    char shortName[16] {};
    std::strncpy (shortName, name, sizeof (shortName) - 1);
    ::pthread_setname_np (::pthread_self(), shortName);
}
