#include "ui/BrowserLauncher.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace
{
/** Starts `xdg-open <address>`; -1 when it cannot be started. The child gets no
    signal blocked, default dispositions, a process group of its own (a Ctrl+C
    meant for this program does not close the browser), /dev/null as its input and
    output (a browser it starts keeps neither this program's terminal nor its
    pipes) and none of this program's other descriptors (sockets, open files).
*/
pid_t startXdgOpen (const juce::String& address)
{
    const std::string program = "xdg-open";
    const std::string argument = address.toStdString();
    char* const arguments[] = { const_cast<char*> (program.c_str()), const_cast<char*> (argument.c_str()), nullptr };

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init (&files);
    posix_spawn_file_actions_addopen (&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np (&files, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    for (auto signal : { SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT })
        sigaddset (&defaults, signal);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setpgroup (&attributes, 0);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const auto spawned = posix_spawnp (&pid, program.c_str(), &files, &attributes, arguments, environ);

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&files);

    return spawned == 0 ? pid : -1;
}

enum class ChildState
{
    running,
    succeeded,
    failed
};

/** One non-blocking look at the child. A child that cannot be waited for (SIGCHLD
    ignored, so the system reaped it) did start: counted as launched. */
ChildState pollChild (pid_t pid)
{
    int status = 0;
    const auto ended = ::waitpid (pid, &status, WNOHANG);

    if (ended == 0 || (ended < 0 && errno == EINTR))
        return ChildState::running;

    if (ended < 0)
        return ChildState::succeeded;

    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? ChildState::succeeded : ChildState::failed;
}

//==============================================================================
/** Waits for the launched children on one worker thread, which is joined at
    shutdown. A child that outlives the program is left running. */
class LaunchWaiter : public juce::DeletedAtShutdown
{
public:
    LaunchWaiter() = default;

    ~LaunchWaiter() override
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            exiting = true;
        }
        wake.notify_all();

        if (worker.joinable())
            worker.join();

        clearSingletonInstance();
    }

    void watch (pid_t pid, std::function<void (bool)> onFinished)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            children.push_back ({ pid, juce::Time::getMillisecondCounter(), std::move (onFinished) });

            if (! worker.joinable())
                worker = std::thread ([this] { run(); });
        }
        wake.notify_all();
    }

    JUCE_DECLARE_SINGLETON (LaunchWaiter, true)

private:
    struct Child
    {
        pid_t pid;
        juce::uint32 startedMs;
        std::function<void (bool)> onFinished; // emptied once the outcome is posted
    };

    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);

        while (! exiting)
        {
            if (children.empty())
            {
                wake.wait (lock);
                continue;
            }

            const auto now = juce::Time::getMillisecondCounter();

            for (auto child = children.begin(); child != children.end();)
            {
                const auto state = pollChild (child->pid);

                if (state == ChildState::running)
                {
                    if (child->onFinished != nullptr && now - child->startedMs >= (juce::uint32) stillRunningCountsAsLaunchedMs)
                        post (std::exchange (child->onFinished, nullptr), true);

                    ++child;
                    continue;
                }

                if (child->onFinished != nullptr)
                    post (std::exchange (child->onFinished, nullptr), state == ChildState::succeeded);

                child = children.erase (child);
            }

            wake.wait_for (lock, std::chrono::milliseconds (10));
        }
    }

    static void post (std::function<void (bool)> onFinished, bool launched)
    {
        juce::MessageManager::callAsync ([onFinished = std::move (onFinished), launched] { onFinished (launched); });
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Child> children;
    bool exiting = false;
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE (LaunchWaiter)
};

JUCE_IMPLEMENT_SINGLETON (LaunchWaiter)

/** Waits on the calling thread (never the message thread). */
bool waitHere (pid_t pid)
{
    const auto startedMs = juce::Time::getMillisecondCounter();

    for (;;)
    {
        const auto state = pollChild (pid);

        if (state != ChildState::running)
            return state == ChildState::succeeded;

        if (juce::Time::getMillisecondCounter() - startedMs >= (juce::uint32) stillRunningCountsAsLaunchedMs)
        {
            // Reaped later by the waiter, so it does not stay a zombie.
            juce::MessageManager::callAsync ([pid]
            {
                if (auto* waiter = LaunchWaiter::getInstance())
                    waiter->watch (pid, nullptr);
            });
            return true;
        }

        juce::Thread::sleep (10);
    }
}
} // namespace

//==============================================================================
bool isBrowsableAddress (const juce::URL& url)
{
    const auto address = url.toString (true);
    const auto scheme = url.getScheme();

    if (scheme != "http" && scheme != "https")
        return false;

    if (! address.startsWith (scheme + "://") || url.getDomain().isEmpty())
        return false;

    for (auto character : address)
        if (character <= ' ' || character == 0x7f)
            return false;

    return true;
}

namespace
{
/** Starts `xdg-open <argument>` and leaves the child to the waiter, which reaps it. */
bool startAndReap (const juce::String& argument)
{
    const auto pid = startXdgOpen (argument);

    if (pid < 0)
        return false;

    if (auto* waiter = LaunchWaiter::getInstance())
        waiter->watch (pid, nullptr);

    return true;
}
} // namespace

bool showInFileBrowser (const juce::File& fileOrFolder)
{
    const auto path = fileOrFolder.getFullPathName();

    if (! juce::File::isAbsolutePath (path))
        return false;

    const auto folder = fileOrFolder.isDirectory() ? fileOrFolder : fileOrFolder.getParentDirectory();
    return folder.isDirectory() && startAndReap (folder.getFullPathName());
}

namespace
{
/** What `xdg-open` is given for a target of openWithDesktopHandler; empty when the
    target is refused. */
juce::String desktopHandlerArgument (const juce::String& target)
{
    if (juce::File::isAbsolutePath (target) && target.startsWithChar ('/'))
        return juce::File (target).exists() ? juce::File (target).getFullPathName() : juce::String();

    const juce::URL url (target);
    return isBrowsableAddress (url) ? url.toString (true) : juce::String();
}

/** Starts `xdg-open <argument>` (nothing for an empty one) and has the waiter tell
    `onFinished` how it ended. */
void startAndWatch (const juce::String& argument, std::function<void (bool)> onFinished)
{
    const auto pid = argument.isNotEmpty() ? startXdgOpen (argument) : -1;
    auto* waiter = pid >= 0 ? LaunchWaiter::getInstance() : nullptr;

    if (waiter != nullptr)
        waiter->watch (pid, std::move (onFinished));
    else if (onFinished != nullptr)
        juce::MessageManager::callAsync ([onFinished = std::move (onFinished), started = pid >= 0] { onFinished (started); });
}
} // namespace

bool openWithDesktopHandler (const juce::String& target)
{
    const auto argument = desktopHandlerArgument (target);
    return argument.isNotEmpty() && startAndReap (argument);
}

void openWithDesktopHandlerAsync (const juce::String& target, std::function<void (bool opened)> onFinished)
{
    startAndWatch (desktopHandlerArgument (target), std::move (onFinished));
}

void launchInDefaultBrowserAsync (const juce::URL& url, std::function<void (bool)> onFinished)
{
    startAndWatch (isBrowsableAddress (url) ? url.toString (true) : juce::String(), std::move (onFinished));
}

bool launchInDefaultBrowser (const juce::URL& url)
{
    if (! isBrowsableAddress (url))
        return false;

    const auto pid = startXdgOpen (url.toString (true));

    if (pid < 0)
        return false;

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || ! messageManager->isThisTheMessageThread())
        return waitHere (pid);

    auto* waiter = LaunchWaiter::getInstance();

    if (waiter == nullptr)
        return true; // shutting down: started, and no longer waited for

    struct Outcome
    {
        bool known = false, launched = false;
    };
    auto outcome = std::make_shared<Outcome>();

    waiter->watch (pid, [outcome] (bool launched)
    {
        outcome->known = true;
        outcome->launched = launched;
    });

    while (! outcome->known)
        if (! messageManager->runDispatchLoopUntil (10))
            return true; // quitting: the child was started and its outcome is no longer shown

    return outcome->launched;
}

//==============================================================================
namespace
{
constexpr unsigned routeFlagUp = 0x0001;
constexpr unsigned routeFlagReject = 0x0200;

bool isUsableDefaultRoute (unsigned flags, const juce::String& interfaceName)
{
    return (flags & routeFlagUp) != 0 && (flags & routeFlagReject) == 0 && interfaceName != "lo";
}
} // namespace

bool routesReachOutside (const juce::String& ipv4Routes, const juce::String& ipv6Routes)
{
    // "Iface Destination Gateway Flags ...", hexadecimal, after a header line.
    auto ipv4Lines = juce::StringArray::fromLines (ipv4Routes);
    for (int i = 1; i < ipv4Lines.size(); ++i)
    {
        const auto fields = juce::StringArray::fromTokens (ipv4Lines[i], " \t", {});
        if (fields.size() >= 4 && fields[1] == "00000000"
            && isUsableDefaultRoute ((unsigned) fields[3].getHexValue32(), fields[0]))
            return true;
    }

    // "destination prefix-length source prefix-length next-hop metric references
    // use flags interface", no header.
    for (const auto& line : juce::StringArray::fromLines (ipv6Routes))
    {
        const auto fields = juce::StringArray::fromTokens (line, " \t", {});
        if (fields.size() >= 10 && fields[0] == juce::String::repeatedString ("0", 32) && fields[1] == "00"
            && isUsableDefaultRoute ((unsigned) fields[8].getHexValue32(), fields[9]))
            return true;
    }

    return false;
}

bool machineReachesOutside (const juce::File& procNet)
{
    return routesReachOutside (procNet.getChildFile ("route").loadFileAsString(),
                               procNet.getChildFile ("ipv6_route").loadFileAsString());
}
