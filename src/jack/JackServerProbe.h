#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <optional>
#include <sys/types.h>

//==============================================================================
/*
    A JACK server that stops answering (stopped, or stuck) makes libjack's calls wait
    without end, and JUCE's device scan opens and closes a JACK client on the message
    thread. Before the scan, the server is probed from a child process,
    "quelvo-jack-probe" beside the executable, that opens and closes one client
    (never starting a server) under the environment's JACK_DEFAULT_SERVER; the child
    is killed when it has not answered within the time limit. JACK is offered for
    the device manager's life only when the probe answered (even by turning the
    client away) or quickly found no server at all.

    What stays unbounded: a server that stops answering after the probe, during the
    scan or later, while JUCE's JACK device runs, is rescanned or closed (closing a
    project or quitting calls jack_client_close).
*/
namespace JackServerProbe
{
/** What a probe found. */
enum class Result
{
    answered,      ///< a client opened and closed
    noServer,      ///< libjack found no server to connect to (fails at once)
    refused,       ///< the server runs and answered, but turned the client away (see noteRefusedClient)
    noLibrary,     ///< libjack is not installed
    timedOut,      ///< no answer within the limit: the child was killed
    probeFailed    ///< the helper is missing, could not start or ended abnormally
};

/** The time a probe may take before the server counts as not answering. A server
    that answers does so within its own 2 s wait for a new client (turning the
    client away when it is late), but on a crowded machine the helper's start, the
    server and the client's threads wait for the processor: a JACK client's open took
    up to 3.2 s beside 16 busy processes on 8 cores. Only a server that has stopped
    answering costs the whole limit, once, when a project opens. */
inline constexpr int defaultTimeoutMs = 10000;

/** The limit a probe takes when it is given none: defaultTimeoutMs, unless a test
    build's start-up set another (its machines are far more crowded than a show's). */
int timeoutMs() noexcept;

/** Sets what timeoutMs() returns; values below one second are ignored. Before the
    first probe. */
void setTimeoutMs (int limitMs) noexcept;

/** A probe run without waiting for it: the helper starts with the object, poll()
    tells its result once there is one. A helper still running when the object goes
    is killed and reaped. `helper` is the probe program ("quelvo-jack-probe", which
    the application finds beside its executable). Message thread (or any one thread). */
class Running
{
public:
    explicit Running (const juce::File& helper, int limitMs = timeoutMs(), const juce::String& serverName = {});
    ~Running();

    /** The result once the helper ended, or once the limit passed (then it is killed:
        timedOut); nothing while it runs within its limit. Blocks only to reap a
        killed helper. */
    std::optional<Result> poll();

private:
    pid_t pid = -1;
    double deadline = 0.0;
    std::optional<Result> result;

    JUCE_DECLARE_NON_COPYABLE (Running)
};

/** Runs `helper` on the server `serverName` (empty: the one the environment names)
    and waits for its answer, at most `limitMs` (then SIGKILL and reap). Blocks the
    calling thread for no longer than the limit plus the reaping of the killed child. */
Result probe (const juce::File& helper, int limitMs = timeoutMs(),
              const juce::String& serverName = {});

/** Whether the last look at the JACK server found none running: set by every probe
    that answered or found no server, and by libjack's own report of a missing server
    (JackMessages). False until then. Any thread. */
bool lastFoundNoServer() noexcept;

/** Records what a look at the server found (see lastFoundNoServer). Any thread. */
void noteNoServer (bool noServer) noexcept;

/** Records a client the running server turned away. A server waits a fixed 2 s for a
    new client to answer its first notification, whatever its client time-out: on a
    machine so busy that the client's thread does not run in that time, the open
    fails although the server is fine, and the next open normally succeeds. Set by a
    probe and by libjack's own report of a refused client (JackMessages). Any thread. */
void noteRefusedClient() noexcept;

/** Whether the last look at the JACK server found it turning the client away. */
bool lastFoundRefusal() noexcept;

/** Clients turned away since the process started. Any thread. */
int refusedClients() noexcept;

/** True when JACK may be offered after a probe with this result. */
bool mayOfferJack (Result result) noexcept;

/** Adds the device types of this platform to a manager whose types have not been
    created yet (nothing has asked it for devices), JACK only when `offerJack`. The
    order is JUCE's own, so the default device is chosen as it would be. */
void addDeviceTypes (juce::AudioDeviceManager& deviceManager, bool offerJack);
} // namespace JackServerProbe
