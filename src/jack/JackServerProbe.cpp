/*
 * Runs the probe helper as a child process, turns its exit code into a Result and keeps what was
 * last learnt about the server. Constructing a Running spawns the child and fixes its deadline;
 * poll() then checks on it, and probe() repeats that poll until there is a result. Exit codes that
 * tell of a server also update two atomics, which the note functions write and the query functions
 * read.
 */
#include "jack/JackServerProbe.h"

#include "jack/JackAudioDevice.h"

#include <atomic>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace JackServerProbe
{
namespace
{
std::atomic<int> probeLimitMs { defaultTimeoutMs };
}

int timeoutMs() noexcept
{
    return probeLimitMs.load();
}

void setTimeoutMs (int limitMs) noexcept
{
    if (limitMs >= 1000)
        probeLimitMs.store (limitMs);
}

Running::Running (const juce::File& helper, int limitMs, const juce::String& serverName)
    : deadline (juce::Time::getMillisecondCounterHiRes() + limitMs)
{
    if (! helper.existsAsFile())
    {
        // pid stays -1 and the result is already set, so poll() returns it at once and the
        // destructor has nothing to kill.
        result = Result::probeFailed;
        return;
    }

    const auto path = helper.getFullPathName().toStdString();
    const auto server = serverName.toStdString();
    // The pointers lead into path and server, which must outlive the spawn call. An empty server
    // name ends the list after the path, so the helper gets no argument.
    char* const arguments[] = { const_cast<char*> (path.c_str()),
                                server.empty() ? nullptr : const_cast<char*> (server.c_str()),
                                nullptr };

    // The child starts with no signal blocked, whatever this thread blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none;
    sigemptyset (&none);
    posix_spawnattr_setsigmask (&attributes, &none);
    // Without this flag the signal mask set above would be ignored.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK);

    const auto spawned = posix_spawn (&pid, path.c_str(), nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy (&attributes);

    if (spawned != 0)
    {
        pid = -1;
        result = Result::probeFailed;
    }
}

Running::~Running()
{
    // Once a result is stored the child may have been reaped and its pid given to another process,
    // so it must not be signalled.
    if (result.has_value() || pid <= 0)
        return;

    int status = 0;
    ::kill (pid, SIGKILL);
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
}

std::optional<Result> Running::poll()
{
    if (result.has_value())
        return result;

    int status = 0;
    const auto ended = ::waitpid (pid, &status, WNOHANG);

    if (ended == 0 || (ended < 0 && errno == EINTR))
    {
        // The deadline counts only while the child still runs: with a limit of 10000 ms, a child
        // that ended at 9990 and is first polled at 10200 still gives its own result.
        if (juce::Time::getMillisecondCounterHiRes() < deadline)
            return std::nullopt;

        ::kill (pid, SIGKILL);
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        result = Result::timedOut;
        return result;
    }

    if (ended != pid)
    {
        result = Result::probeFailed; // not ours to wait for (SIGCHLD ignored): no answer we can read
        return result;
    }

    if (! WIFEXITED (status))
    {
        result = Result::probeFailed;
        return result;
    }

    // Codes 0, 1 and 3 tell of a server and change the last look; the others leave it as it was.
    switch (WEXITSTATUS (status))
    {
        case 0:  noteNoServer (false); result = Result::answered; break;
        case 1:  noteNoServer (true);  result = Result::noServer; break;
        case 2:  result = Result::noLibrary; break;
        case 3:  noteRefusedClient(); result = Result::refused; break;
        default: result = Result::probeFailed; break;
    }

    return result;
}

Result probe (const juce::File& helper, int limitMs, const juce::String& serverName)
{
    Running running (helper, limitMs, serverName);

    for (;;)
    {
        if (const auto result = running.poll())
            return *result;

        ::usleep (2000);
    }
}

namespace
{
enum class Look
{
    none,
    answered,
    noServer,
    refused
};

std::atomic<Look> lastLook { Look::none };
std::atomic<int> refusals { 0 };
} // namespace

bool lastFoundNoServer() noexcept
{
    return lastLook.load() == Look::noServer;
}

void noteNoServer (bool noServer) noexcept
{
    // False also replaces an earlier refusal as the last look, while the count of refusals stays.
    lastLook.store (noServer ? Look::noServer : Look::answered);
}

void noteRefusedClient() noexcept
{
    lastLook.store (Look::refused);
    refusals.fetch_add (1);
}

bool lastFoundRefusal() noexcept
{
    return lastLook.load() == Look::refused;
}

int refusedClients() noexcept
{
    return refusals.load();
}

bool mayOfferJack (Result result) noexcept
{
    return result == Result::answered || result == Result::noServer || result == Result::refused;
}

void addDeviceTypes (juce::AudioDeviceManager& deviceManager, bool offerJack)
{
    // JUCE's own list and order on this platform (AudioDeviceManager::createAudioDeviceTypes),
    // with the program's own JACK type in place of JUCE's.
    deviceManager.addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_ALSA()));

    if (offerJack)
        deviceManager.addAudioDeviceType (JackAudio::createDeviceType());
}
} // namespace JackServerProbe
