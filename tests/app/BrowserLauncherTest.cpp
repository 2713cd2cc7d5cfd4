/*
 * Checks how web addresses, files and folders are handed to xdg-open, and how the kernel's route
 * tables tell whether the machine reaches outside. A fake xdg-open with a chosen exit status
 * records the arguments, process id and open descriptors of its runs, and the tests hold these
 * against what the launch functions return. It has to be set up before the launch it is to record.
 * Launched children run on their own, so several checks run the message loop until the record
 * appears. The route tests need no child and work on text in the kernel's format.
 */
#include "ui/BrowserLauncher.h"
#include "XdgOpenStandIn.h"
#include "preferences/AboutPreferences.h"
#include "support/TestSupport.h"
#include "tracks/AudioFile.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// Starts the asynchronous form and runs the message loop until its callback came. On a timeout the
// result stays empty, which equals neither true nor false, so a missing answer fails both kinds of
// expectation.
std::optional<bool> launchAsyncAndWait (const juce::URL& url, int timeoutMs = 10000)
{
    std::optional<bool> outcome;
    launchInDefaultBrowserAsync (url, [&outcome] (bool launched) { outcome = launched; });
    EXPECT_FALSE (outcome.has_value()) << "the outcome arrives through the message loop";
    testing_support::runMessageLoopUntil ([&] { return outcome.has_value(); }, timeoutMs);
    return outcome;
}

// The join blocks the calling thread without running its message loop, so the launch has to finish
// without help from that loop. It also makes the plain bool readable afterwards.
bool launchOnAnotherThread (const juce::URL& url)
{
    bool launched = false;
    std::thread other ([&] { launched = launchInDefaultBrowser (url); });
    other.join();
    return launched;
}
} // namespace

TEST (BrowserLauncher, TheChildsExitStatusIsTheOutcomeInEveryForm)
{
    const juce::URL page ("https://quelvo.example/manual?page=2&lang=en");

    // With no xdg-open on the path the exit status plays no part; the 0 in that row is only a
    // filler.
    const struct
    {
        const char* label;
        int exitStatus;
        bool onPath;
        bool launched;
    } cases[] = {
        { "xdg-open succeeds", 0, true, true },
        { "xdg-open finds no browser", 3, true, false },
        { "no xdg-open at all", 0, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A new fake for each row, so the count below covers this row's launches.
        XdgOpenStandIn standIn (testing_support::freshFolder ("launch"), c.exitStatus, 0, c.onPath);

        EXPECT_EQ (launchAsyncAndWait (page), std::optional<bool> (c.launched));
        EXPECT_EQ (launchInDefaultBrowser (page), c.launched);
        EXPECT_EQ (launchOnAnotherThread (page), c.launched);

        const auto runs = standIn.runs();
        // One run for each of the three forms above: asynchronous, blocking, and blocking on
        // another thread.
        ASSERT_EQ (runs.size(), c.onPath ? 3 : 0);
        for (const auto& arguments : runs)
            EXPECT_EQ (arguments, juce::StringArray (page.toString (true))); // one argument, the address as it is
    }
}

TEST (BrowserLauncher, OnlyWebAddressesReachTheChildAndNoShellReadsThem)
{
    XdgOpenStandIn standIn (testing_support::freshFolder ("addresses"), 0);

    // Besides other schemes, the refused rows hold a web address behind a leading dash, which a
    // command could take for an option, and one with no host.
    const struct
    {
        const char* address;
        bool opened;
    } cases[] = {
        { "http://127.0.0.1:8080/page", true },
        { "https://quelvo.example/a;b$(touch%20x)`id`", true },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "ftp://quelvo.example/", false },
        { "-https://quelvo.example/", false },
        { "https://", false },
        { "", false },
    };

    int expectedRuns = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        const juce::URL url { juce::String (c.address) };
        EXPECT_EQ (isBrowsableAddress (url), c.opened);
        // A refused address is still answered through the message loop, with false, so a caller
        // handles both outcomes in one place.
        EXPECT_EQ (launchAsyncAndWait (url), std::optional<bool> (c.opened));

        if (c.opened)
        {
            // Counts over all rows, as the fake is shared: 1 after the first address, 2 after the
            // second.
            ++expectedRuns;
            ASSERT_EQ (standIn.runs().size(), expectedRuns);
            EXPECT_EQ (standIn.runs().getLast(), juce::StringArray (url.toString (true)));
        }
    }

    // The refused rows come last and check no count of their own, so this is where a run they
    // caused would show: the total must still be 2.
    EXPECT_EQ (standIn.runs().size(), expectedRuns);
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("x").exists());
}

// The fake would end with status 1, a failure, if it were waited for. A true outcome therefore has
// to come from the time limit and not from the exit status.
TEST (BrowserLauncher, AnXdgOpenThatKeepsRunningHasLaunchedTheBrowser)
{
    // Some desktops' xdg-open runs the browser itself until it is closed.
    XdgOpenStandIn standIn (testing_support::freshFolder ("running"), 1, 8);

    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_EQ (launchAsyncAndWait (juce::URL ("https://quelvo.example/"), 20000), std::optional<bool> (true));
    // The answer may not come before the limit, with 100 ms of slack for timing. The unsigned
    // subtraction stays right when the millisecond counter wraps.
    EXPECT_GE (juce::Time::getMillisecondCounter() - started, (juce::uint32) stillRunningCountsAsLaunchedMs - 100);
}

//==============================================================================
namespace
{
/** What a descriptor of this process refers to ("pipe:[1234]", "socket:[5678]"). */
juce::String descriptorTarget (int fd)
{
    // The number in the brackets names the pipe or socket itself, so it can be found in a child
    // even under another descriptor number.
    return juce::File ("/proc/self/fd/" + juce::String (fd)).getLinkedTarget().getFileName();
}

/** True once `pid` is no longer a child of this process (ended and reaped). */
bool reaped (int pid)
{
    // WNOWAIT leaves an ended child unreaped; without it this check would clear away the very
    // zombie it looks for. A running child and a zombie both give 0; once the child is reaped the
    // call fails with ECHILD.
    siginfo_t info {};
    return ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}
} // namespace

TEST (BrowserLauncher, FoldersAndFilesReachXdgOpenAsOneArgumentInAReapedChildWithoutOurDescriptors)
{
    // A folder whose name a shell would run, and this process's own pipe and socket,
    // opened without close-on-exec as a library might.
    const auto base = testing_support::freshFolder ("reveal");
    // Run by a shell, this name would create the files pwned and pwned2, which the end of the test
    // looks for.
    const auto folder = base.getChildFile ("show $(touch pwned) `touch pwned2`; x");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto clip = folder.getChildFile ("take.wav");
    ASSERT_TRUE (clip.replaceWithText ("riff"));
    const auto licences = folder.getChildFile ("Licenses.html");
    ASSERT_TRUE (licences.replaceWithText ("<html/>"));

    int pipeEnds[2] = { -1, -1 };
    ASSERT_EQ (::pipe (pipeEnds), 0);
    const int socket = ::socket (AF_INET, SOCK_STREAM, 0);
    ASSERT_GE (socket, 0);
    // Both ends of a pipe have the same link target, so these three entries name two objects.
    const juce::StringArray ours { descriptorTarget (pipeEnds[0]), descriptorTarget (pipeEnds[1]), descriptorTarget (socket) };

    const auto previousDirectory = juce::File::getCurrentWorkingDirectory();
    // A shell started from here would create its files in `base`, where the last checks look. The
    // old directory is put back at the end.
    base.setAsCurrentWorkingDirectory();

    const struct
    {
        const char* label;
        // Each row goes through a different entry point. Revealing a clip opens the folder that
        // holds it, so the expected argument is the folder's path and not the clip's.
        std::function<void()> open;
        juce::String argument;
    } cases[] = {
        { "Show in Finder on a clip", [&] { AudioFile::revealFile (clip); }, folder.getFullPathName() },
        { "a folder", [&] { EXPECT_TRUE (showInFileBrowser (folder)); }, folder.getFullPathName() },
        { "the About page's licences link", [&]
          {
              DesktopLinkButton link ("licences", licences.getFullPathName());
              // triggerClick() only posts the click, so the loop has to run while the button still
              // exists.
              link.triggerClick();
              juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
          }, licences.getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        XdgOpenStandIn standIn (testing_support::freshFolder ("standin"), 0);

        c.open();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return standIn.runs().size() >= 1; }, 5000)) << "xdg-open never ran";

        // Comparing the whole list catches a second run as well as a path split at its spaces.
        EXPECT_EQ (standIn.runs(), juce::Array<juce::StringArray> { juce::StringArray (c.argument) });
        ASSERT_EQ (standIn.pids().size(), 1);
        // The child may still be ending after it logged its run, so reaping gets up to 5 s.
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return reaped (standIn.pids()[0]); }, 5000)) << "left a zombie";

        for (const auto& target : ours)
            EXPECT_FALSE (standIn.openDescriptors().contains (target)) << target << " reached the child:\n" << standIn.openDescriptors();
    }

    // Nothing ran beside xdg-open (a shell would have run the folder's name).
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_FALSE (base.getChildFile ("pwned").exists());
    EXPECT_FALSE (base.getChildFile ("pwned2").exists());

    previousDirectory.setAsCurrentWorkingDirectory();
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
    ::close (socket);
}

TEST (BrowserLauncher, OnlyExistingLocalPathsAndWebAddressesAreOpened)
{
    XdgOpenStandIn standIn (testing_support::freshFolder ("targets"), 0);
    const auto file = testing_support::freshFolder ("target").getChildFile ("Licenses.html");
    ASSERT_TRUE (file.replaceWithText ("<html/>"));

    // Refused in turn: an absolute path with nothing there, a relative path, an option and a file
    // URL. In the last call even the parent folder is missing, so there is nothing to show in its
    // place.
    EXPECT_FALSE (openWithDesktopHandler (file.getSiblingFile ("missing.html").getFullPathName()));
    EXPECT_FALSE (openWithDesktopHandler ("relative/Licenses.html"));
    EXPECT_FALSE (openWithDesktopHandler ("-v"));
    EXPECT_FALSE (openWithDesktopHandler ("file:///etc/passwd"));
    EXPECT_FALSE (showInFileBrowser (file.getSiblingFile ("no such folder").getChildFile ("take.wav")));
    EXPECT_TRUE (standIn.runs().isEmpty());

    EXPECT_TRUE (openWithDesktopHandler ("https://quelvo.example/"));
    EXPECT_TRUE (openWithDesktopHandler (file.getFullPathName()));
    // True means the launch was accepted; the children log later, so both records are awaited
    // before they are compared.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return standIn.runs().size() == 2; }));
    // The two children run side by side: either may log first.
    EXPECT_TRUE (standIn.runs().contains (juce::StringArray ("https://quelvo.example/")));
    EXPECT_TRUE (standIn.runs().contains (juce::StringArray (file.getFullPathName())));
}

TEST (BrowserLauncher, OnlyAnUpDefaultRouteOffTheLoopbackReachesOutside)
{
    // Columns as in /proc/net/route, in hexadecimal. A default route has destination and mask 0.
    // Flag bit 1 means up and bit 2 a gateway: 0003 is both, while 0002 has a gateway but is down.
    const juce::String ipv4Header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // Followed by prefix length 00 this is the IPv6 default destination; it also fills the source
    // and next hop columns.
    const juce::String v6Zero = "00000000000000000000000000000000";

    struct Case
    {
        const char* what;
        juce::String ipv4;
        juce::String ipv6;
        bool reaches;
    };

    // In the IPv6 rows flag bit 0x200 marks a reject route. 00000201 is up and rejecting, so
    // testing the up bit alone would wrongly count it as a way out.
    const Case cases[] = {
        { "an IPv4 default route through a gateway", ipv4Header + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                                     "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", {}, true },
        { "no route at all (a namespace with only the loopback)", ipv4Header, {}, false },
        { "only the local network's route", ipv4Header + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", {}, false },
        { "a default route that is down", ipv4Header + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", {}, false },
        { "a default route on the loopback", ipv4Header + "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", {}, false },
        { "an IPv6 default route", ipv4Header,
          v6Zero + " 00 " + v6Zero + " 00 fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n", true },
        { "the IPv6 unreachable default of the loopback", ipv4Header,
          v6Zero + " 00 " + v6Zero + " 00 " + v6Zero + " ffffffff 00000001 00000000 00200200       lo\n", false },
        { "an IPv6 default reject route on an interface", ipv4Header,
          v6Zero + " 00 " + v6Zero + " 00 " + v6Zero + " ffffffff 00000001 00000000 00000201     eth0\n", false },
        { "an IPv6 local network only", ipv4Header,
          "fd000000000000000000000000000000 40 " + v6Zero + " 00 " + v6Zero + " 00000100 00000001 00000000 00000001     eth0\n", false },
        { "empty files (no /proc)", {}, {}, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (routesReachOutside (c.ipv4, c.ipv6), c.reaches) << c.what;

    // The same read from the files of a folder, as from /proc/net.
    const auto procNet = testing_support::freshFolder ("procnet");
    // There is no ipv6_route file yet: an IPv4 default route is enough, and the absent file must
    // not spoil the result.
    procNet.getChildFile ("route").replaceWithText (cases[0].ipv4);
    EXPECT_TRUE (machineReachesOutside (procNet));
    procNet.getChildFile ("route").replaceWithText (ipv4Header);
    // Row 6 is the unreachable IPv6 default on the loopback. Rows 0 and 6 are picked by index, so
    // a row inserted before them changes what is tested here.
    procNet.getChildFile ("ipv6_route").replaceWithText (cases[6].ipv6);
    EXPECT_FALSE (machineReachesOutside (procNet));
}
