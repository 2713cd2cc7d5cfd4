/*
 * Runs a small helper program in a child process to learn whether a JACK server answers, so that a
 * hang or crash in the attempt stays outside this process. probe() starts the helper, polls for
 * its end, kills it at the deadline and turns its exit status into a Result. Clear answers are
 * also kept in two atomics, which the lastFound functions and refusedClients() read later.
 * mayOfferJack() turns a Result into the choice that addDeviceTypes() takes as offerJack.
 */
#include "app/JackServerProbe.h"

#include "app/ProgramFiles.h"

#include <atomic>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace JackServerProbe
{
juce::File helperFile()
{
    return ProgramFiles::folder().getChildFile ("quelvo-jack-probe");
}

Result probe (const juce::File& helper, int timeoutMs, const juce::String& serverName)
{
    if (! helper.existsAsFile())
        return Result::probeFailed;

    const auto path = helper.getFullPathName().toStdString();
    const auto server = serverName.toStdString();
    // The list ends at the first null, so an empty server name leaves the helper with its own path
    // as the only argument. The strings above must outlive the spawn call.
    char* const arguments[] = { const_cast<char*> (path.c_str()),
                                server.empty() ? nullptr : const_cast<char*> (server.c_str()),
                                nullptr };

    // The child starts with no signal blocked, whatever this thread blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none;
    sigemptyset (&none);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const auto spawned = posix_spawn (&pid, path.c_str(), nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy (&attributes);

    if (spawned != 0)
        return Result::probeFailed;

    // The deadline is tested after each look at the child, so even a timeout of 0 looks once.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    int status = 0;

    for (;;)
    {
        const auto ended = ::waitpid (pid, &status, WNOHANG);

        if (ended == pid)
            break;

        if (ended < 0 && errno != EINTR)
            return Result::probeFailed; // not ours to wait for (SIGCHLD ignored): no answer we can read

        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            ::kill (pid, SIGKILL);
            // Collects the killed child, which would otherwise stay as a zombie; a signal that
            // interrupts the wait only repeats it.
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
            return Result::timedOut;
        }

        ::usleep (2000);
    }

    // A helper that died from a signal, such as a crash, has no exit status to read.
    if (! WIFEXITED (status))
        return Result::probeFailed;

    // Only 0, 1 and 3 say something about the server, so only they update the last look; the other
    // outcomes leave the earlier one standing.
    switch (WEXITSTATUS (status))
    {
        case 0:  noteNoServer (false); return Result::answered;
        case 1:  noteNoServer (true);  return Result::noServer;
        case 2:  return Result::noLibrary;
        case 3:  noteRefusedClient(); return Result::refused;
        default: return Result::probeFailed;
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

// Atomic because libjack's message handler also calls noteNoServer(), on whichever thread met the
// condition.
std::atomic<Look> lastLook { Look::none };
std::atomic<int> refusals { 0 };
} // namespace

bool lastFoundNoServer() noexcept
{
    return lastLook.load() == Look::noServer;
}

// Passing false records an answer, which also replaces an earlier refusal; the refusal count
// stays.
void noteNoServer (bool noServer) noexcept
{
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

// A missing server still allows JACK to be offered; a timeout, a missing library or a failed probe
// does not.
bool mayOfferJack (Result result) noexcept
{
    return result == Result::answered || result == Result::noServer || result == Result::refused;
}

void addDeviceTypes (juce::AudioDeviceManager& deviceManager, bool offerJack)
{
    // JUCE's own list and order on this platform (AudioDeviceManager::createAudioDeviceTypes).
    deviceManager.addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_ALSA()));

    if (offerJack)
        deviceManager.addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_JACK()));
}
} // namespace JackServerProbe
