#pragma once

// A private home for the targets that read the user's files: HOME and the XDG
// folders point into a fresh folder under /tmp, removed at exit, so that a run never
// reads or writes the real preferences, recovery copies or click samples. JACK stays
// off (a server name that does not exist). Called once, before anything reads the
// environment.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzz_support
{
inline const std::string& usePrivateHome()
{
    static const std::string home = []
    {
        char pattern[] = "/tmp/quelvo-fuzz-XXXXXX";

        if (::mkdtemp (pattern) == nullptr)
        {
            std::perror ("mkdtemp");
            std::abort();
        }

        const std::string made = pattern;
        ::setenv ("HOME", made.c_str(), 1);
        ::setenv ("XDG_CONFIG_HOME", (made + "/.config").c_str(), 1);
        ::setenv ("XDG_STATE_HOME", (made + "/.local/state").c_str(), 1);
        ::setenv ("XDG_DATA_HOME", (made + "/.local/share").c_str(), 1);
        ::setenv ("XDG_CACHE_HOME", (made + "/.cache").c_str(), 1);
        ::setenv ("JACK_DEFAULT_SERVER", "quelvo-fuzz-without-jack", 1);
        std::filesystem::create_directories (made + "/.config/Quelvo");

        // Only the process that made it removes it (libFuzzer's -fork children share it).
        static const pid_t owner = ::getpid();
        std::atexit ([]
        {
            if (::getpid() == owner)
            {
                std::error_code ignored;
                std::filesystem::remove_all (std::getenv ("HOME"), ignored);
            }
        });
        return made;
    }();

    return home;
}
} // namespace fuzz_support
