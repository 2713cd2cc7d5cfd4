/*
 * Checks how failed attempts to open a JACK client are reported. The test loads libjack at run
 * time, collects log lines in a logger of its own and diverts standard error to a file, then
 * compares both after two attempts. Logger and diversion must be in place before the messages are
 * routed.
 */
#include "jack/JackMessages.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{
struct CollectingLogger : juce::Logger
{
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

/** Everything written to the process's standard error while it lives goes to a file. */
struct CapturedStandardError
{
    CapturedStandardError()
    {
        // Text buffered earlier must go out before descriptor 2 changes, or it would land in the
        // file.
        std::fflush (stderr);
        saved = ::dup (2);
        const int fd = ::open (file.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2 (fd, 2);
        ::close (fd);
    }

    juce::String release()
    {
        std::fflush (stderr);
        ::dup2 (saved, 2);
        ::close (saved);
        // Marks the descriptor as restored, so the destructor does not release a second time.
        saved = -1;
        return file.getFile().loadFileAsString();
    }

    ~CapturedStandardError()
    {
        if (saved >= 0)
            release();
    }

    juce::TemporaryFile file;
    int saved = -1;
};
} // namespace

TEST (JackMessages, AMissingServerIsLoggedOnceInWordsAndNothingReachesTheTerminal)
{
    // The test main names a JACK server that never runs.
    void* library = ::dlopen ("libjack.so.0", RTLD_LAZY);
    if (library == nullptr)
        FAIL() << "libjack is not installed (libjack-jackd2-0, scripts/install-deps.sh)";

    using Open = void* (*) (const char*, int, int*, ...);
    using Close = int (*) (void*);
    const auto open = reinterpret_cast<Open> (::dlsym (library, "jack_client_open"));
    const auto close = reinterpret_cast<Close> (::dlsym (library, "jack_client_close"));
    ASSERT_NE (open, nullptr);

    CollectingLogger logger;
    juce::Logger::setCurrentLogger (&logger);
    CapturedStandardError standardError;

    JackMessages::routeToLog();
    // Keeps the open call from launching a server itself.
    constexpr int noStartServer = 0x01;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        int status = 0;
        if (auto* client = open ("quelvo-test", noStartServer, &status))
            close (client);
    }

    // Any other message is logged as it comes, marked as JACK's.
    JackMessages::logMessage ("port registration failed");

    const auto terminal = standardError.release();
    // The logger is local to the test, so JUCE must drop its pointer before it is destroyed.
    juce::Logger::setCurrentLogger (nullptr);
    ::dlclose (library);

    EXPECT_EQ (terminal, "");
    // Order and number count: two failed attempts leave one line, ahead of the prefixed message.
    EXPECT_EQ (logger.lines, juce::StringArray (JackMessages::noServerMessage, "JACK: port registration failed"));
}
