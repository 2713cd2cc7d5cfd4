/*
 * Drives a timeline's keyboard triggers through a real window peer and checks which presses start
 * or end items on the lanes. Presses go in through the host window, while the timeline asks the
 * fixture for the time and for which keys are down, so auto-repeat and release are tested without
 * waiting. Results are read from the items on each lane, the recording state and the timeline's
 * record of held keys. The clock moves only when a test moves it, so the gap between two presses
 * decides whether the second counts as a repeat.
 */
#include "timeline/MainTimeline.h"

#include "app/MainComponent.h"
#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "tracks/ItemLaneTestFixture.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <set>

/** The item fixture's timeline in a real window, keys sent through its peer, with a
    millisecond clock and key-down state the test moves. */
class KeyTriggersTest : public ItemLaneTest
{
protected:
    void SetUp() override
    {
        ItemLaneTest::SetUp();
        timeline->millisecondClock = [this] { return now; };
        timeline->isKeyDown = [this] (int code) { return down.count (code) > 0; };
        host = std::make_unique<ui_test::DesktopHost> (*timeline);

        // The trigger modes and the transport state live outside the fixture, so both are set
        // here: keys enabled while stopped, the online settings left at their defaults.
        inputTriggerModes = {};
        inputTriggerModes.offlineEnabled = true;
        inputTriggerModes.keyboardOffline = { 1, 0 }; // per lane, "Fixed"
        transportState = 1;
    }

    void TearDown() override
    {
        // The window was built around the timeline, so it goes before the base fixture tears its
        // own state down.
        host.reset();
        inputTriggerModes = {};
        ItemLaneTest::TearDown();
    }

    // Creates just the key node on demand; the lane's inputTriggers node has to exist already.
    static void setKey (const juce::ValueTree& trackNode, int number)
    {
        trackNode.getChildWithName (IDs::inputTriggers).getOrCreateChildWithName (IDs::keyInputTrigger, nullptr)
            .setProperty (IDs::keyTriggerNumber, number, nullptr);
    }

    /** A press as the platform delivers it (first press, or an auto-repeat). */
    bool press (const juce::KeyPress& key)
    {
        // The code is marked down before delivery, so a handler that asks isKeyDown during the
        // press sees the key as held.
        down.insert (key.getKeyCode());
        return host->key (key);
    }

    void release (const juce::KeyPress& key)
    {
        down.erase (key.getKeyCode());
        // The false argument reports a key going up without saying which. The code is erased
        // first, so the timeline finds the released key by asking isKeyDown about those it holds.
        host->peer().handleKeyUpOrDown (false);
    }

    static juce::KeyPress ctrl (juce::juce_wchar c) { return juce::KeyPress (c, juce::ModifierKeys::ctrlModifier, c); }

    juce::uint32 now = 5000;
    std::set<int> down;
    std::unique_ptr<ui_test::DesktopHost> host;
};

TEST_F (KeyTriggersTest, CtrlThreePlaysTriggerThirtyFiveOnceWhileHeldAndAgainAfterRelease)
{
    setKey (noteTrack, 35);
    const auto key = ctrl ('3');

    EXPECT_TRUE (press (key));
    EXPECT_EQ (itemCount (noteTrack, 0), 1);

    for (int repeat = 0; repeat < 5; ++repeat)
    {
        // The five repeats span 4500 ms in all, far more than the 1000 ms window, so this passes
        // only if every repeat restarts the window.
        now += 900; // each repeat within 1000 ms of the one before
        press (key);
    }

    EXPECT_EQ (itemCount (noteTrack, 0), 1) << "auto-repeat does nothing";

    now += 1001;
    press (key);
    EXPECT_EQ (itemCount (noteTrack, 0), 2) << "held silent for more than a second, then repeated: plays again";

    // X's auto-repeat: a release and a press together, the release read on its own.
    release (key);
    EXPECT_TRUE (timeline->heldKeyCodes.empty());
    // The held record is already empty here, so what stops this press is the 2 ms gap. The 100 ms
    // gap further down is long enough to count as a new press.
    now += 2;
    press (key);
    EXPECT_EQ (itemCount (noteTrack, 0), 2) << "the press half of an auto-repeat plays nothing";

    release (key);
    EXPECT_TRUE (timeline->heldKeyCodes.empty());
    now += 100;
    press (key);
    EXPECT_EQ (itemCount (noteTrack, 0), 3) << "a new press after the release";
}

TEST_F (KeyTriggersTest, AReleaseReadsTheRealKeyState)
{
    setKey (noteTrack, 35);
    // Puts JUCE's own key query back in place of the scripted one. The key is sent straight to the
    // host, so no physical key is down when the release is handled.
    timeline->isKeyDown = [] (int code) { return juce::KeyPress::isKeyCurrentlyDown (code); };

    host->key (ctrl ('3'));
    ASSERT_EQ (timeline->heldKeyCodes.size(), 1u);

    host->peer().handleKeyUpOrDown (true);
    EXPECT_EQ (timeline->heldKeyCodes.size(), 1u) << "a key going down releases nothing";

    host->peer().handleKeyUpOrDown (false);
    EXPECT_TRUE (timeline->heldKeyCodes.empty()) << "no key of the display is down: the held key is forgotten";
}

TEST_F (KeyTriggersTest, TheRepeatWindowHoldsAcrossTheCounterWrapping)
{
    setKey (noteTrack, 35);
    // The counter wraps between the two presses: 0x100 - 0xffffff00 is 0x200, or 512 ms, in
    // unsigned 32-bit arithmetic. Comparing the raw values would make time appear to run
    // backwards.
    now = 0xffffff00u;
    press (ctrl ('3'));
    now = 0x00000100u; // 512 ms later
    press (ctrl ('3'));
    EXPECT_EQ (itemCount (noteTrack, 0), 1);
}

TEST_F (KeyTriggersTest, KeyNumbersFollowTheModifiersAndTheNumberPad)
{
    using KP = juce::KeyPress;
    const juce::ModifierKeys ctrlMod { juce::ModifierKeys::ctrlModifier }, alt { juce::ModifierKeys::altModifier },
                             shift { juce::ModifierKeys::shiftModifier };

    struct Case { KP key; int number; };
    // Ctrl adds 32 and Alt adds 64 to the key's own number, so Ctrl with number pad 7 gives 39.
    // Shift adds nothing, and Ctrl with Alt gives -1, as does a character without a number.
    for (const auto& c : { Case { KP ('7'), 7 }, Case { KP (KP::numberPad7), 7 }, Case { KP (':'), 10 },
                           Case { KP ('0', ctrlMod, 0), 32 }, Case { KP ('0', alt, 0), 64 },
                           Case { KP (KP::numberPad7, ctrlMod, 0), 39 }, Case { KP ('7', shift, 0), 7 },
                           Case { KP ('7', ctrlMod.withFlags (juce::ModifierKeys::altModifier), 0), -1 },
                           Case { KP ('#', shift, 0), -1 } })
        EXPECT_EQ (MainTimeline::keyTriggerNumberOf (c.key), c.number) << c.key.getTextDescription();

    setKey (triggerTrack, 7);
    press (KP (KP::numberPad7));
    EXPECT_EQ (itemCount (triggerTrack, 0), 1) << "the number pad reaches the same lane";
}

TEST_F (KeyTriggersTest, DisabledOrOffKeysAreNotHandled)
{
    setKey (noteTrack, 3);

    // The 2000 ms steps between these presses put each one outside the repeat window, so a refusal
    // comes from the settings and not from auto-repeat.
    inputTriggerModes.offlineEnabled = false;
    EXPECT_FALSE (press (juce::KeyPress ('3')));
    now += 2000;

    inputTriggerModes.offlineEnabled = true;
    inputTriggerModes.keyboardOffline.phonicMode = 0;
    EXPECT_FALSE (press (juce::KeyPress ('3')));
    now += 2000;

    inputTriggerModes.keyboardOffline.phonicMode = 1;
    transportState = 0; // playing: the online settings, which are off
    EXPECT_FALSE (press (juce::KeyPress ('3')));
    transportState = 1;
    EXPECT_EQ (itemCount (noteTrack, 0), 0);
}

TEST_F (KeyTriggersTest, PhonicModeTwoEndsTheRecordingLaneAndStartsTheNext)
{
    setKey (noteTrack, 1);    // A
    setKey (triggerTrack, 2); // B
    inputTriggerModes.keyboardOffline = { 2, 1 }; // one at a time, "Toggle"

    timeline->setPlayHeadPositionS (1.0, true); // tick 960
    press (juce::KeyPress ('1'));
    auto& a = notes();
    auto& b = triggers();
    EXPECT_TRUE (a.isRecording());

    // No key is released in this test, so the second press of 2 needs a gap of more than 1000 ms
    // to count as new. The same step is kept before each press.
    now += 2000;
    timeline->setPlayHeadPositionS (2.0, true); // tick 1920
    press (juce::KeyPress ('2'));
    EXPECT_FALSE (a.isRecording());
    EXPECT_TRUE (b.isRecording());
    EXPECT_EQ (nodeSpans (noteTrack, 0), (Spans { { 960, 1920 } })) << "A ends where B starts";

    now += 2000;
    press (juce::KeyPress ('2'));
    EXPECT_FALSE (b.isRecording()) << "B's own key ends it: no new press without Option";
    EXPECT_EQ (itemCount (triggerTrack, 0), 1);
}

TEST_F (KeyTriggersTest, PhonicModeOneEndsARecordingAndOptionStartsTheNextAtOnce)
{
    setKey (noteTrack, 64 + 1); // Alt+1: the control role and Option together
    inputTriggerModes.keyboardOffline = { 1, 1 };
    const juce::KeyPress altOne ('1', juce::ModifierKeys::altModifier, '1');

    press (altOne);
    EXPECT_TRUE (notes().isRecording());
    now += 2000;
    press (altOne);
    EXPECT_TRUE (notes().isRecording()) << "ended and started again";
    // The second press closes the first item and opens another in one go, hence two items with the
    // lane still recording.
    EXPECT_EQ (itemCount (noteTrack, 0), 2);
}

TEST_F (KeyTriggersTest, EscapeEmptiesClipboardAndSelectionsAndRefreshesTheInspector)
{
    const auto a = addItemNode (noteTrack, IDs::noteNode, 0, 0, 480);
    timeline->selectAll();
    ASSERT_FALSE (timeline->selectedItems.empty());
    timeline->copySelection (false);
    ASSERT_FALSE (timeline->clipboardItems.empty());

    // The counter may already have moved during set-up and selection, so the checks compare
    // against this starting value.
    const int refreshes = timeline->trackInfoRefreshRequests;
    EXPECT_TRUE (host->key (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (timeline->clipboardItems.empty());
    EXPECT_TRUE (timeline->selectedItems.empty());
    EXPECT_TRUE (timeline->selectedTempoPoints.empty());
    EXPECT_EQ (timeline->trackInfoRefreshRequests, refreshes + 1);

    EXPECT_TRUE (host->key (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (timeline->trackInfoRefreshRequests, refreshes + 2) << "also with nothing selected";
    // Escape drops the selection but not the item: its node still hangs in the lane's tree.
    EXPECT_TRUE (a.getParent().isValid());
}
