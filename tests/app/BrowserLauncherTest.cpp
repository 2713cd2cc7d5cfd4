#include "app/BrowserLauncher.h"
#include "XdgOpenStandIn.h"
#include "support/TestSupport.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace
{
std::optional<bool> launchAsyncAndWait (const juce::URL& url, int timeoutMs = 10000)
{
    std::optional<bool> outcome;
    launchInDefaultBrowserAsync (url, [&outcome] (bool launched) { outcome = launched; });
    EXPECT_FALSE (outcome.has_value()) << "the outcome arrives through the message loop";
    testing_support::runMessageLoopUntil ([&] { return outcome.has_value(); }, timeoutMs);
    return outcome;
}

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
        XdgOpenStandIn standIn (testing_support::freshFolder ("launch"), c.exitStatus, 0, c.onPath);

        EXPECT_EQ (launchAsyncAndWait (page), std::optional<bool> (c.launched));
        EXPECT_EQ (launchInDefaultBrowser (page), c.launched);
        EXPECT_EQ (launchOnAnotherThread (page), c.launched);

        const auto runs = standIn.runs();
        ASSERT_EQ (runs.size(), c.onPath ? 3 : 0);
        for (const auto& arguments : runs)
            EXPECT_EQ (arguments, juce::StringArray (page.toString (true))); // one argument, the address as it is
    }
}

TEST (BrowserLauncher, OnlyWebAddressesReachTheChildAndNoShellReadsThem)
{
    XdgOpenStandIn standIn (testing_support::freshFolder ("addresses"), 0);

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
        EXPECT_EQ (launchAsyncAndWait (url), std::optional<bool> (c.opened));

        if (c.opened)
        {
            ++expectedRuns;
            ASSERT_EQ (standIn.runs().size(), expectedRuns);
            EXPECT_EQ (standIn.runs().getLast(), juce::StringArray (url.toString (true)));
        }
    }

    EXPECT_EQ (standIn.runs().size(), expectedRuns);
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("x").exists());
}

TEST (BrowserLauncher, AnXdgOpenThatKeepsRunningHasLaunchedTheBrowser)
{
    // Some desktops' xdg-open runs the browser itself until it is closed.
    XdgOpenStandIn standIn (testing_support::freshFolder ("running"), 1, 8);

    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_EQ (launchAsyncAndWait (juce::URL ("https://quelvo.example/"), 20000), std::optional<bool> (true));
    EXPECT_GE (juce::Time::getMillisecondCounter() - started, (juce::uint32) stillRunningCountsAsLaunchedMs - 100);
}
