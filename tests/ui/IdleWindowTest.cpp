// A window with nothing to show lets the toolkit's timer thread sleep: its refresh
// timer runs only while a repaint waits or a vertical-blank listener is attached, and
// a repaint or a newly attached listener starts it again; its back-buffer image
// outlives a short pause.

#include "support/ThreadWakeUps.h"
#include "support/TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <set>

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
    // window's refresh timer at the display's rate woke it 200 times.
    EXPECT_LE (timerThreadWakeUpsOver (1000), 30);

    const auto paints = window.paints;
    window.repaint();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window.paints > paints; })) << "the repaint woke the refresh";

    testing_support::pump (300);
    EXPECT_LE (timerThreadWakeUpsOver (1000), 30) << "asleep again";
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
