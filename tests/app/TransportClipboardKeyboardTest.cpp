// Ctrl+C and Ctrl+V in the transport bar's position displays, with xclip as the other
// program on the X clipboard.

#include "app/MainComponent.h"
#include "app/AppTestData.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"
#include "sync/TransportComponent.h"
#include "timeline/MasterSets.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using testing_support::runMessageLoopUntil;

/** What `xclip -selection clipboard -o` reads; the message loop runs meanwhile, so
    that this program can answer as the clipboard's owner. */
juce::String clipboardThroughXclip()
{
    juce::ChildProcess xclip;
    EXPECT_TRUE (xclip.start (juce::StringArray { "xclip", "-selection", "clipboard", "-o" })) << "xclip is needed";
    // Reading an xclip still waiting for this program's answer would wait for ever: the
    // answer comes from the message loop that the read holds up.
    if (! runMessageLoopUntil ([&] { return ! xclip.isRunning(); }, 30000))
    {
        xclip.kill();
        ADD_FAILURE() << "xclip got no answer from the clipboard's owner";
        return {};
    }

    return xclip.readAllProcessOutput();
}

/** xclip takes the clipboard with `text` (and serves it until another owner takes it). */
void putOnClipboardWithXclip (const juce::String& text)
{
    juce::ChildProcess shell;
    ASSERT_TRUE (shell.start (juce::StringArray { "sh", "-c", "printf '%s' \"$1\" | xclip -selection clipboard -i", "sh", text }, 0));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! shell.isRunning(); }));
    ASSERT_EQ (shell.getExitCode(), 0u) << "xclip is needed";
    // xclip takes the clipboard in the child it leaves serving it, after the command
    // has ended; until that child's request reaches the X server, the clipboard still
    // holds the text before.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return clipboardThroughXclip() == text; }, 10000)) << "xclip did not take the clipboard";
}

/** Records the keys that reach it: keys the display did not consume. */
struct KeyProbe : juce::KeyListener
{
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        passedOn.add (key);
        return false;
    }
    juce::Array<juce::KeyPress> passedOn;
};

struct ClipboardFixture
{
    ClipboardFixture() : component (app_test::projectRoot ("Gala", "guid-1"), app_test::projectPath())
    {
        component.deviceManager.closeAudioDevice();
        component.setSize (1500, 700);
        host = std::make_unique<ui_test::DesktopHost> (component);
        EXPECT_TRUE (runMessageLoopUntil ([this] { return component.hasFinishedStartUp(); }));
        auto settings = component.project.getChildWithName (IDs::projectSettings);
        settings.setProperty (IDs::fpsType, 1, nullptr); // 25 fps
        settings.getChildWithName (IDs::transportView).setProperty (IDs::timeView, 1, nullptr);
        EXPECT_TRUE (runMessageLoopUntil ([this] { return component.transportBar->timeDisplay.isVisible(); }));
    }

    ~ClipboardFixture()
    {
        // Taking the clipboard back ends a serving xclip.
        juce::SystemClipboard::copyTextToClipboard ({});
        activeTransportSource = nullptr;
    }

    /** Clicks a display, which takes the keyboard focus. */
    void focus (TimecodeTransportDisplay& display)
    {
        host->click (component.getLocalPoint (&display, display.getLocalBounds().getCentre()).toFloat());
        EXPECT_TRUE (display.hasKeyboardFocus (true));
    }

    bool ctrl (char key) { return host->key (juce::KeyPress (key, juce::ModifierKeys::commandModifier, 0)); }

    MainComponent component;
    std::unique_ptr<ui_test::DesktopHost> host;
    MainTimeline& timeline = *component.mainTimeline;
    TimecodeTransportDisplay& timecode = component.transportBar->timecodeDisplay;
    TimecodeTransportDisplay& time = component.transportBar->timeDisplay;
};
} // namespace

//==============================================================================
TEST (TransportClipboardKeyboardTest, CtrlCCopiesThePlayheadAsTimecode)
{
    ClipboardFixture f;
    auto& set = f.timeline.getSetList()[viewedSetIndex.load()];
    ASSERT_TRUE (set.inUse.load());
    f.timeline.setPlayHeadPositionS (3723.16, true);

    // The project timecode carries the viewed set's offset; the clock time copies
    // timecode as well, without it.
    set.timecodeStart = set.startSeconds.load() + 3600.0;
    f.focus (f.timecode);
    EXPECT_TRUE (f.ctrl ('c'));
    EXPECT_EQ (clipboardThroughXclip(), "02:02:03:04");

    f.focus (f.time);
    EXPECT_TRUE (f.ctrl ('c'));
    EXPECT_EQ (clipboardThroughXclip(), "01:02:03:04");
    set.timecodeStart = set.startSeconds.load();

    // The focused display draws its focus line.
    EXPECT_TRUE (ui_test::colourNear (ui_test::render (f.time).getPixelAt (80, 0), juce::Colour (0xff787878)));
    EXPECT_TRUE (ui_test::colourNear (ui_test::render (f.timecode).getPixelAt (80, 0), juce::Colour (0xff2a2a2a)));
}

TEST (TransportClipboardKeyboardTest, CtrlVSeeksToAPastedTimeTakingTheTransport)
{
    ClipboardFixture f;
    auto& set = f.timeline.getSetList()[viewedSetIndex.load()];
    TransportSource external (TransportSource::masterTimeMode);
    // Keys reach the bar's listeners only when the focused display leaves them.
    KeyProbe probe;
    f.component.transportBar->addKeyListener (&probe);

    struct Case { TimecodeTransportDisplay* display; const char* text; double setOffset; double expected; };
    const Case cases[] = {
        { &f.time, "01:02:03:04", 3600.0, 3723.16 },     // the clock time ignores the set's offset
        { &f.timecode, "01:02:03:04", 3600.0, 123.16 },  // the timecode subtracts it
        { &f.timecode, "00:00:10:00", 3600.0, 0.0 },     // never before zero
        { &f.time, "02:03.250", 0.0, 123.25 },
        { &f.time, "02:03", 0.0, 123.25 },               // invalid: nothing happens
        { &f.time, "99999999999999999999:00:00:00", 0.0, 123.25 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        set.timecodeStart = set.startSeconds.load() + c.setOffset;
        activeTransportSource = &external;
        putOnClipboardWithXclip (c.text);
        f.focus (*c.display);
        EXPECT_TRUE (f.ctrl ('v')) << "consumed, valid or not";
        EXPECT_NEAR (f.timeline.positionSeconds.load(), c.expected, 1.0e-9);

        // A valid time takes the transport back to the own clock; an invalid one changes nothing.
        const bool valid = juce::String (c.text) != "02:03" && ! juce::String (c.text).startsWith ("9999");
        EXPECT_EQ (activeTransportSource.load(), valid ? &f.component.engine.ownTransportSource : &external);
    }

    set.timecodeStart = set.startSeconds.load();
    EXPECT_TRUE (probe.passedOn.isEmpty());

    // Other keys pass on.
    f.focus (f.time);
    f.host->key (juce::KeyPress ('b', juce::ModifierKeys::commandModifier, 0));
    f.host->key (juce::KeyPress ('v'));
    EXPECT_EQ (probe.passedOn.size(), 2);
    f.component.transportBar->removeKeyListener (&probe);
}
