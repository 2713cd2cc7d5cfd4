/*
 * Drives the input trigger page and the default values page through real clicks and key presses,
 * and compares three places after each step: the project tree, the process-wide records and the
 * buttons or fields on screen. A test prepares `projectSettings`, calls build() to make a page
 * that reads it, then acts on the page and lets the message loop run before checking. The tree and
 * the records can differ on purpose: the tree keeps what was stored, the records hold what is
 * used. As the records are process-wide, the fixture resets them after each test.
 */
#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "preferences/DefaultValuesPreferences.h"
#include "preferences/InputTriggerPreferences.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

using testing_support::runMessageLoopUntil;

namespace
{
/** A `projectSettings` node behind the process-wide handle, and a page of type P in a real window. */
template <typename Page>
class PageKeyboardTest : public ui_test::LookAndFeelTest
{
protected:
    // A ValueTree is a handle to a shared node, so what a page writes through the global handle
    // can be read back from `projectSettings` here.
    PageKeyboardTest() { globalProjectSettings = projectSettings; }

    ~PageKeyboardTest() override
    {
        // The host refers to the page and has to go first. The records are reset after both, so
        // that no later test starts from this one's modes or lengths.
        host = nullptr;
        page = nullptr;
        globalProjectSettings = {};
        inputTriggerModes = {};
        defaultNoteDuration = {};
        defaultTriggerDuration = {};
    }

    // Can be called again within a test. The new page is made before the assignment frees the old
    // one, so both exist for a moment; a test that needs the old page gone first has to reset
    // `page` itself.
    void build()
    {
        host = nullptr;
        page = std::make_unique<Page>();
        page->setSize (500, 400);
        host = std::make_unique<ui_test::DesktopHost> (*page);
        settle();
    }

    // The condition never holds, so the loop runs for the whole timeout and delivers what is
    // pending.
    void settle() { runMessageLoopUntil ([] { return false; }, 30); }

    void clickOn (juce::Component& c)
    {
        // The point is converted from the component's own coordinates to those of the page, which
        // fills the host. The time let pass afterwards keeps the next click from being taken as
        // the second half of a double click.
        host->click (page->getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat());
        host->letTimePass (600);
        settle();
    }

    juce::ValueTree projectSettings { IDs::projectSettings };
    std::unique_ptr<Page> page;
    std::unique_ptr<ui_test::DesktopHost> host;
};

// Counts property changes in the tree it listens to and in the nodes below it; added or removed
// children do not count. Setting a property to the value it already has sends no change, so such a
// write stays uncounted.
struct TreeChangeCounter : juce::ValueTree::Listener
{
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++changes; }
    int changes = 0;
};

using InputTriggersKeyboardTest = PageKeyboardTest<InputTriggerPreferences>;
using DefaultValuesKeyboardTest = PageKeyboardTest<DefaultValuesPreferences>;
} // namespace

//==============================================================================
TEST_F (InputTriggersKeyboardTest, MissingNodesGetPolyToggleAndThePreviousProjectsSwitchesDoNotLeak)
{
    // The previous project left its switches on.
    inputTriggerModes.onlineEnabled = inputTriggerModes.offlineEnabled = true;
    build();

    const auto prefs = projectSettings.getChildWithName (IDs::InputTriggerPreferences);
    ASSERT_TRUE (prefs.isValid());
    EXPECT_EQ (prefs.getNumChildren(), 6);
    // The switch is not written into the new node: a missing property reads as off, which is what
    // resets the record below.
    EXPECT_FALSE (prefs.hasProperty (IDs::onlineInputTriggerEnabled));

    for (const auto& child : prefs)
    {
        EXPECT_EQ ((int) child[IDs::InputTriggerPreferesPhonicMode], 1) << child.getType().toString();
        EXPECT_EQ ((int) child[IDs::InputTriggerPreferesPressMode], 1) << child.getType().toString();
    }

    EXPECT_FALSE (inputTriggerModes.onlineEnabled);
    EXPECT_FALSE (inputTriggerModes.offlineEnabled);
    EXPECT_EQ (inputTriggerModes.midiOnline.phonicMode, 1);
    EXPECT_EQ (inputTriggerModes.keyboardOffline.pressMode, 1);

    for (int node = 0; node < InputTriggerPreferences::numNodes; ++node)
    {
        // The second argument picks the row of buttons: false for the phonic modes, true for the
        // press modes.
        EXPECT_TRUE (page->findButton (node, false, "Poly")->getToggleState()) << node;
        EXPECT_TRUE (page->findButton (node, true, "Toggle")->getToggleState()) << node;
    }
}

TEST_F (InputTriggersKeyboardTest, StoredModesReachTheRecordAndTheButtons)
{
    auto prefs = projectSettings.getOrCreateChildWithName (IDs::InputTriggerPreferences, nullptr);
    prefs.setProperty (IDs::offlineInputTriggerEnabled, true, nullptr);

    // `index` is the node's position in the page's findButton(), for example 4 for OSC online. A
    // null `phonicOn` means that no phonic button may be lit.
    struct Case { juce::Identifier node; int phonic, press; int index; const char* phonicOn; const char* pressOn; };
    const Case cases[] = {
        { IDs::InputTriggerPreferencesOscOnline, 5, 0, 4, nullptr, "Fixed" },       // no button for 5
        { IDs::InputTriggerPreferencesKeyboardOnline, 2, 2, 2, "Mono", "Fixed" },    // no Hold on the keyboard
        { IDs::InputTriggerPreferencesMidiOffline, 0, 2, 1, "Off", "Hold" },
    };

    for (const auto& c : cases)
        prefs.appendChild (juce::ValueTree (c.node, { { IDs::InputTriggerPreferesPhonicMode, c.phonic },
                                                      { IDs::InputTriggerPreferesPressMode, c.press } }), nullptr);

    // A child of a type the page does not know. The handle is kept so that the node can be read
    // after the build, where it too has received the default phonic mode 1.
    juce::ValueTree stranger ("SomethingElse");
    prefs.appendChild (stranger, nullptr);

    TreeChangeCounter counter;
    projectSettings.addListener (&counter);
    build();

    EXPECT_TRUE (inputTriggerModes.offlineEnabled);
    // The record keeps the stored number even where no button stands for it: 5 stays 5, and press
    // mode 2 on the keyboard stays 2 although "Fixed" is lit.
    EXPECT_EQ (inputTriggerModes.oscOnline.phonicMode, 5);
    EXPECT_EQ (inputTriggerModes.keyboardOnline.pressMode, 2);
    EXPECT_EQ (inputTriggerModes.midiOffline.phonicMode, 0);
    EXPECT_EQ ((int) stranger[IDs::InputTriggerPreferesPhonicMode], 1);

    for (const auto& c : cases)
    {
        // For the keyboard case this expects Off and Poly unlit and Mono lit; for the OSC case all
        // three are unlit.
        for (auto text : { "Off", "Poly", "Mono" })
            EXPECT_EQ (page->findButton (c.index, false, text)->getToggleState(),
                       c.phonicOn != nullptr && juce::String (text) == c.phonicOn) << c.node.toString() << " " << text;

        EXPECT_TRUE (page->findButton (c.index, true, c.pressOn)->getToggleState()) << c.node.toString();
    }

    // Built again on a tree that holds every value: nothing is reported as changed.
    host = nullptr;
    page = nullptr;
    // The first build filled in missing values, which counted as changes, so the count starts over
    // here.
    counter.changes = 0;
    build();
    EXPECT_EQ (counter.changes, 0);
    projectSettings.removeListener (&counter);
}

TEST_F (InputTriggersKeyboardTest, ClickingAModeStoresItAndOnlyThatRowChanges)
{
    build();
    // Fetched after build(), because the page creates this node.
    auto midiOnline = projectSettings.getChildWithName (IDs::InputTriggerPreferences)
                          .getChildWithName (IDs::InputTriggerPreferencesMidiOnline);

    clickOn (*page->findButton (0, false, "Mono"));
    EXPECT_EQ ((int) midiOnline[IDs::InputTriggerPreferesPhonicMode], 2);
    EXPECT_EQ (inputTriggerModes.midiOnline.phonicMode, 2);
    EXPECT_FALSE (page->findButton (0, false, "Poly")->getToggleState());
    EXPECT_TRUE (page->findButton (1, false, "Poly")->getToggleState());
    EXPECT_EQ (inputTriggerModes.midiOffline.phonicMode, 1);

    // Clicking the button that is on changes nothing in the tree.
    TreeChangeCounter counter;
    projectSettings.addListener (&counter);
    clickOn (*page->findButton (0, false, "Mono"));
    EXPECT_EQ (counter.changes, 0);
    EXPECT_TRUE (page->findButton (0, false, "Mono")->getToggleState());
    projectSettings.removeListener (&counter);

    // The switches come from elsewhere (transport bar, OSC) and reach the record at once.
    projectSettings.getChildWithName (IDs::InputTriggerPreferences).setProperty (IDs::onlineInputTriggerEnabled, true, nullptr);
    // Read without settle(): the record has to be up to date when setProperty() returns.
    EXPECT_TRUE (inputTriggerModes.onlineEnabled);

    // The Keyboard tab shows only its panel.
    clickOn (page->keyboardTab);
    EXPECT_TRUE (page->keyboardPanel.isVisible());
    EXPECT_FALSE (page->midiPanel.isVisible());
    EXPECT_FALSE (page->oscPanel.isVisible());
    // findButton() gives null for a button that does not exist; index 2 is keyboard online, which
    // has no Hold.
    EXPECT_EQ (page->findButton (2, true, "Hold"), nullptr);
}

//==============================================================================
TEST_F (DefaultValuesKeyboardTest, MissingNodesGetOneQuarterNoteAndEditsAreClamped)
{
    build();
    const auto defaults = projectSettings.getChildWithName (IDs::TrackTypeDefaults);
    auto note = defaults.getChildWithName (IDs::TrackTypeDefaults_note);
    ASSERT_TRUE (note.isValid());
    EXPECT_EQ ((int) note[IDs::defaultDurationType], 1);
    EXPECT_EQ ((int) note[IDs::defaultDurationValue], 1);
    // The tree stores the unit as the combo box's id, counted from 1, while the record counts from
    // 0: a stored 1 is 0 here, and "seconds", id 2, becomes 1.
    EXPECT_EQ (defaultNoteDuration.durationType, 0);
    EXPECT_FLOAT_EQ (defaultNoteDuration.value, 1.0f);

    struct Case { const char* typed; const char* stored; float value; };
    const Case cases[] = {
        { "500", "100", 100.0f },
        { "0", "0.01", 0.01f },
        { ".001", "0.01", 0.01f },
        { "2.5", "2.5", 2.5f },
        { "-3ab", "3", 3.0f },          // no minus, no letters
        { "123456", "100", 100.0f },    // five characters at most: 12345, then clamped
    };

    for (const auto& c : cases)
    {
        clickOn (page->noteValueField);
        // The editor may open only after the click has been handled, and the next line
        // dereferences it.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return page->noteValueField.getCurrentTextEditor() != nullptr; }, 2000));
        // With everything selected, the first character typed replaces the previous case's text
        // instead of joining it.
        page->noteValueField.getCurrentTextEditor()->selectAll();

        // Sent one key at a time, so that the field's character filter and length limit apply as
        // they do to a user's typing.
        for (auto ch : juce::String (c.typed))
            host->key (juce::KeyPress (0, 0, ch));

        host->key (juce::KeyPress (juce::KeyPress::returnKey));
        settle();

        EXPECT_EQ (note[IDs::defaultDurationValue].toString(), c.stored) << c.typed;
        EXPECT_FLOAT_EQ (defaultNoteDuration.value, c.value) << c.typed;
        // Both lengths start at 1, so an edit of the note length that reached the trigger record
        // would show here.
        EXPECT_FLOAT_EQ (defaultTriggerDuration.value, 1.0f) << c.typed;
    }

    // Choosing "seconds" for triggers changes the trigger record only.
    page->triggerUnitBox.setSelectedId (2, juce::sendNotificationSync);
    settle();
    EXPECT_EQ ((int) defaults.getChildWithName (IDs::TrackTypeDefaults_trigger)[IDs::defaultDurationType], 2);
    EXPECT_EQ (defaultTriggerDuration.durationType, 1);
    EXPECT_EQ (defaultNoteDuration.durationType, 0);
}

TEST_F (DefaultValuesKeyboardTest, HandEditedLengthsAreClampedOnLoadingButStoredAsThey)
{
    struct Case { juce::var stored; float used; };
    // Numbers and texts are mixed, as a project file may hold either. "junk" reads as 0 and so
    // ends at the lower limit, 0.01.
    const Case cases[] = { { 0, 0.01f }, { -4, 0.01f }, { "250", 100.0f }, { "0.5", 0.5f }, { "junk", 0.01f } };

    for (const auto& c : cases)
    {
        auto defaults = projectSettings.getOrCreateChildWithName (IDs::TrackTypeDefaults, nullptr);
        defaults.getOrCreateChildWithName (IDs::TrackTypeDefaults_trigger, nullptr)
            .setProperty (IDs::defaultDurationValue, c.stored, nullptr);
        build();

        EXPECT_FLOAT_EQ (defaultTriggerDuration.value, c.used) << c.stored.toString();
        // Limiting applies to the record alone: for -4 the record holds 0.01 while the tree still
        // says -4.
        EXPECT_EQ (defaults.getChildWithName (IDs::TrackTypeDefaults_trigger)[IDs::defaultDurationValue].toString(),
                   c.stored.toString());
    }

    // A change of another node under the defaults leaves both records alone.
    projectSettings.getChildWithName (IDs::TrackTypeDefaults)
        .getOrCreateChildWithName ("TrackTypeDefaults_region", nullptr)
        .setProperty (IDs::defaultDurationValue, 7, nullptr);
    // 7 lies within the limits, so it would appear here unchanged if the page took the other node
    // for the note's.
    EXPECT_FLOAT_EQ (defaultNoteDuration.value, 1.0f);
}
