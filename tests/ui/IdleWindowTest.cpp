// A window with nothing to show lets the toolkit's timer thread sleep: its refresh
// timer (watched by the message loop, not a timer of the toolkit's timer thread) runs
// only while a repaint waits or a vertical-blank listener is attached, and
// a repaint or a newly attached listener starts it again; its back-buffer image
// outlives a short pause.

#include "support/ThreadWakeUps.h"
#include "support/TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <set>
#include <unistd.h>

using testing_support::runMessageLoopUntil;

namespace
{
/** Wake-ups of the toolkit's timer thread while the message loop runs for `ms`. */
std::int64_t timerThreadWakeUpsOver (int ms)
{
    const auto before = testing_support::wakeUpsOfThreadNamed ("JUCE Timer");
    testing_support::pump (ms);
    return testing_support::wakeUpsOfThreadNamed ("JUCE Timer") - before;
}

/** The shared-memory segments this process has attached (by their ids): the
    windows' back-buffer images, each drawn into and handed to the X server in one. */
std::set<juce::String> sharedMemorySegmentsOfThisProcess()
{
    std::set<juce::String> ids;

    // "address perms offset device inode /SYSV<key> (deleted)": the inode is the id.
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/maps").loadFileAsString()))
        if (line.contains ("/SYSV"))
            ids.insert (juce::StringArray::fromTokens (line, " ", {})[4]);

    return ids;
}

/** The shortest period in milliseconds of this process's armed timerfds (the
    window's refresh is one), from their /proc/self/fdinfo; 0 when none is armed. */
double shortestArmedTimerPeriodMs()
{
    double shortest = 0.0;
    auto* folder = ::opendir ("/proc/self/fd");

    if (folder == nullptr)
        return -1.0;

    while (auto* entry = ::readdir (folder))
    {
        const juce::String fd (entry->d_name);
        char target[256] {};

        if (! fd.containsOnly ("0123456789")
            || ::readlink (("/proc/self/fd/" + fd).toRawUTF8(), target, sizeof (target) - 1) <= 0
            || juce::String (target) != "anon_inode:[timerfd]")
            continue;

        // "it_value: (sec, nsec)" is (0, 0) while disarmed; "it_interval: (sec, nsec)".
        double value = 0.0, interval = 0.0;

        for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/fdinfo/" + fd).loadFileAsString()))
        {
            const auto numbers = juce::StringArray::fromTokens (line.fromFirstOccurrenceOf ("(", false, false)
                                                                    .upToFirstOccurrenceOf (")", false, false), ",", {});
            const auto ms = numbers.size() == 2 ? numbers[0].trim().getDoubleValue() * 1000.0 + numbers[1].trim().getDoubleValue() / 1.0e6 : 0.0;

            if (line.startsWith ("it_value:"))
                value = ms;
            else if (line.startsWith ("it_interval:"))
                interval = ms;
        }

        if (value > 0.0 && interval > 0.0 && (shortest == 0.0 || interval < shortest))
            shortest = interval;
    }

    ::closedir (folder);
    return shortest;
}

struct PaintCounter final : public juce::Component
{
    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::darkgrey);
    }

    int paints = 0;
};

class IdleWindow : public ::testing::Test
{
protected:
    IdleWindow()
    {
        // The toolkit's timer thread starts with the first timer: the window's refresh
        // no longer starts one, so a timer of the case's own brings the thread up to
        // be watched.
        struct NoTimer final : public juce::Timer
        {
            void timerCallback() override {}
        } starter;
        starter.startTimer (60000);
        starter.stopTimer();

        window.setBounds (100, 100, 300, 200);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
    }

    /** Until the window painted, and then everything it set off settled. */
    void waitForFirstPaint()
    {
        ASSERT_TRUE (runMessageLoopUntil ([this] { return window.paints > 0; }));
        testing_support::pump (300);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    PaintCounter window;
};
} // namespace

TEST_F (IdleWindow, TheToolkitsTimerThreadSleepsAndARepaintIsStillPainted)
{
    ASSERT_NO_FATAL_FAILURE (waitForFirstPaint());
    ASSERT_GE (testing_support::wakeUpsOfThreadNamed ("JUCE Timer"), 0) << "the toolkit's timer thread runs";

    // With no timer due, the thread looks every 100 ms: 10 times in a second. The
    // window's refresh timer at the display's rate woke it 200 times. The refresh,
    // now watched by the message loop, is not armed at its rate either (a period of
    // a minute stays, which lets the back-buffer image go).
    EXPECT_LE (timerThreadWakeUpsOver (1000), 30);
    const auto idlePeriodMs = shortestArmedTimerPeriodMs();
    EXPECT_TRUE (idlePeriodMs == 0.0 || idlePeriodMs >= 1000.0) << "a timer armed every " << idlePeriodMs << " ms";

    const auto paints = window.paints;
    window.repaint();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window.paints > paints; })) << "the repaint woke the refresh";

    testing_support::pump (300);
    EXPECT_LE (timerThreadWakeUpsOver (1000), 30) << "asleep again";
    const auto periodAfterMs = shortestArmedTimerPeriodMs();
    EXPECT_TRUE (periodAfterMs == 0.0 || periodAfterMs >= 1000.0) << "a timer armed every " << periodAfterMs << " ms";
}

TEST_F (IdleWindow, ARepaintAfterAShortPauseDrawsIntoTheImageItDrewIntoBefore)
{
    // A window paints into a back-buffer image in shared memory, whose pages fault in
    // as they are first drawn; one made anew for every repaint after a pause of a few
    // seconds (a play after a short stop) pays for that each time. It is kept.
    ASSERT_NO_FATAL_FAILURE (waitForFirstPaint());
    const auto before = sharedMemorySegmentsOfThisProcess();
    ASSERT_FALSE (before.empty()) << "the window paints through shared memory (MIT-SHM)";

    testing_support::pump (4000); // the toolkit let its image go 3 s after its last use

    const auto paints = window.paints;
    window.repaint();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.paints > paints; }));
    EXPECT_EQ (sharedMemorySegmentsOfThisProcess(), before) << "the repaint made another image";
}
