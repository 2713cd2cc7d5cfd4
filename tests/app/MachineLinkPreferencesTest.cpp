// The "Main and backup" window's content in a real window under Xvfb, driven through
// its peer: the stored settings it opens with, the address and port typed into it
// (stored only when valid), the key file chosen with the dialog service (taken only
// when usable, its key never shown), the takeover time, the outputs a backup sends
// all the same, Tab through every field, the link's state and the media report.

#include "app/ScopedScriptedDialogs.h"
#include "link/LinkKeyFile.h"
#include "link/LinkSettings.h"
#include "app/MachineLinkPreferences.h"
#include "support/TestSupport.h"
#include "app/MachineBanner.h"
#include "app/MachineStateSource.h"
#include "process/MachineCommands.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using testing_support::runMessageLoopUntil;

namespace
{
// Drives a MachineLinkPreferences in a desktop host with clicks and key presses, then compares
// what its fields show with what LinkSettings reads back from the same settings tree. A test first
// writes its key file, sets any state or command hooks, and calls open(), which stores the
// settings before the content is built over them. Changes reach the tree directly or through
// posted messages, so the tests wait with settle() or runMessageLoopUntil before reading where a
// message is involved. The state and command hooks are static and outlive a window, so the fixture
// clears them when it goes.
const juce::String linkWindowKey = "the-show-key-of-this-tour-2026";

// Each name gets a fresh folder, so key files of different tests never meet. The mode decides
// whether the window accepts the file: the tests expect 0600 to be taken and 0644 to be refused.
juce::File keyFileWith (const juce::String& name, int mode)
{
    const auto file = testing_support::freshFolder ("link-window-" + name).getChildFile ("show.key");
    // Written as plain UTF-8 without a byte order mark, and the null line-ending argument leaves
    // the newline as it is.
    EXPECT_TRUE (file.replaceWithText (linkWindowKey + "\n", false, false, nullptr));
    ::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode);
    return file;
}

/** Every text the window shows, in all its parts. */
juce::StringArray shownTexts (juce::Component& c)
{
    // The casts are separate tests, not a chain, and the recursion also enters a control's inner
    // parts, so one text may be listed twice. That does no harm to callers that search for the
    // key. A new kind of component that shows text needs a branch of its own here.
    juce::StringArray texts;

    if (auto* label = dynamic_cast<juce::Label*> (&c))
        texts.add (label->getText());
    if (auto* editor = dynamic_cast<juce::TextEditor*> (&c))
        texts.add (editor->getText());
    if (auto* button = dynamic_cast<juce::Button*> (&c))
        texts.add (button->getButtonText());
    if (auto* box = dynamic_cast<juce::ComboBox*> (&c))
        texts.add (box->getText());

    for (auto* child : c.getChildren())
        texts.addArray (shownTexts (*child));

    return texts;
}

class MachineLinkWindowTest : public ui_test::LookAndFeelTest
{
protected:
    // The host was built on a reference to the content, so it goes first. The hooks are cleared
    // last, when no window is left to call them; those a test sets capture locals of its body by
    // reference and must not stay for the next test.
    ~MachineLinkWindowTest() override
    {
        host = nullptr;
        content = nullptr;
        MachineStateSource::set ({});
        MachineCommands::set ({});
    }

    // The settings must be in the tree before the content is constructed, since the tests expect
    // its fields to show them at once. Storing them here bypasses the save callback, so `saves` is
    // still 0 when the window opens.
    void open (const LinkSettings& stored)
    {
        stored.storeInPreferences (settings);
        // Counts the call before answering, so a save that fails is counted too. `saveWorks` is
        // read at each call, which lets a test change the outcome while the window is open.
        content = std::make_unique<MachineLinkPreferences> (settings, [this] { ++saves; return saveWorks; });
        host = std::make_unique<ui_test::DesktopHost> (*content);
        host->takeInDisplayEvents();
    }

    /** Gives `c` the keyboard focus, asking again until it holds. The test windows
        share one display, where another program's window may take the display's focus
        at any moment; a grab made while this window is without it does nothing, and
        when the window gets it back the toolkit returns it to the component that had
        it before. */
    bool focus (juce::Component& c)
    {
        // The argument false leaves out focus held by a child component, so this holds only when
        // `c` itself has it. The check after the grab lets a grab that worked end the wait in the
        // same pass.
        return runMessageLoopUntil ([&c] {
            if (! c.hasKeyboardFocus (false))
                c.grabKeyboardFocus();
            return c.hasKeyboardFocus (false);
        }, 10000);
    }

    // Parsed from the tree again at each call, so a result kept from before a change does not
    // follow it.
    LinkSettings storedNow() const { return LinkSettings::fromPreferences (settings); }

    // Gives the point in the content's coordinates, whatever parents lie between, because the
    // host's click is aimed within the content.
    juce::Point<float> centreOf (juce::Component& c)
    {
        return content->getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
    }

    // The 600 ms are longer than JUCE's default double-click time, so two clicks in a row on one
    // toggle count as two single clicks.
    void clickOn (juce::Component& c)
    {
        host->click (centreOf (c));
        host->letTimePass (600);
    }

    /** Waits until the message loop has handled what the keys so far posted (a text
        editor tells of its changes and of Return through posted messages). */
    void settle()
    {
        // Posted messages are handled in the order they were posted, so once this one runs, all
        // those posted before it are done. A message that one of their handlers posts in turn may
        // still be waiting.
        bool handled = false;
        juce::MessageManager::callAsync ([&handled] { handled = true; });
        ASSERT_TRUE (runMessageLoopUntil ([&handled] { return handled; }, 5000));
    }

    /** Replaces the editor's text by typing, key by key, after a click into it, and
        ends the edit with Return. */
    void typeInto (juce::TextEditor& editor, const juce::String& text)
    {
        // The click goes through the same path as a user's; focus() then makes sure the keys
        // arrive even if the display's focus was lost. A failed ASSERT here ends this helper, not
        // the test that called it.
        clickOn (editor);
        ASSERT_TRUE (focus (editor));
        // Select all and delete empty the editor first, so typing "" leaves it blank and the
        // Return below commits an empty value.
        host->key (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0));
        host->key (juce::KeyPress (juce::KeyPress::deleteKey));

        // Key code 0 with a text character inserts that character without naming any key, so no
        // shortcut can match it.
        for (auto ch : text)
            host->key (juce::KeyPress (0, 0, ch));

        host->key (juce::KeyPress (juce::KeyPress::returnKey));
        settle();
    }

    // A ValueTree is a shared handle, so storedNow() sees what the content writes without any save
    // having to succeed.
    juce::ValueTree settings { "Settings" };
    int saves = 0;
    bool saveWorks = true;
    // Declared before the host, so that the host, which refers to the content, is also the first
    // to go in the default order of destruction.
    std::unique_ptr<MachineLinkPreferences> content;
    std::unique_ptr<ui_test::DesktopHost> host;
};

// A baseline whose values show up in the checks: an IPv6 host needs brackets when a port follows
// it, and 750 ms lies between the takeover bounds, with room to step both ways. `port` is left
// alone and keeps its default.
LinkSettings backupSettings (const juce::File& key)
{
    LinkSettings s;
    s.role = MachineRole::backup;
    s.mainHost = "::1";
    s.mainPort = 28800;
    s.keyFile = key.getFullPathName();
    s.takeoverMs = 750;
    s.alwaysOnBackup = { LinkOutputKind::midiTimecode };
    return s;
}
} // namespace

TEST_F (MachineLinkWindowTest, OpensWithTheStoredSettingsWritesNothingAndNeverShowsTheKey)
{
    const auto key = keyFileWith ("open", 0600);
    open (backupSettings (key));

    EXPECT_EQ (content->roleBox.getText(), "Backup");
    // The stored host has no brackets. The window adds them because the address has colons of its
    // own, which would run into the one before the port.
    EXPECT_EQ (content->mainAddressEditor.getText(), "[::1]:28800");
    EXPECT_EQ (content->portEditor.getText(), juce::String (defaultLinkPort));
    EXPECT_EQ (content->keyFileName.getText(), key.getFullPathName());
    EXPECT_EQ (content->keyFileStatus.getText(), "The key file can be used (the key itself is never shown).");
    EXPECT_EQ (content->takeoverSlider.getValue(), 750.0);

    // The toggles and outputKinds() share one order, so index i names the same output in both.
    // Just the MIDI timecode toggle may be on.
    for (size_t i = 0; i < content->alwaysToggles.size(); ++i)
        EXPECT_EQ (content->alwaysToggles[i].getToggleState(), MachineLinkPreferences::outputKinds()[i] == LinkOutputKind::midiTimecode)
            << i;

    // A backup's fields are there to edit, the main's port is not.
    EXPECT_TRUE (content->mainAddressEditor.isEnabled());
    EXPECT_FALSE (content->portEditor.isEnabled());
    EXPECT_EQ (saves, 0);
    // Together with the zero save count this shows that filling the fields did not trigger their
    // own change handlers into writing something back.
    EXPECT_EQ (storedNow(), backupSettings (key));

    // The path of the key file may be shown and stored, its contents may not. The tree is searched
    // as well, because it is what gets saved.
    for (const auto& text : shownTexts (*content))
        EXPECT_FALSE (text.contains (linkWindowKey)) << text;
    EXPECT_FALSE (settings.toXmlString().contains (linkWindowKey));
}

// The rows run in order in one window, so a refused row expects what the last accepted one stored:
// after "main-host:29000", the next three still expect main-host and 29000.
TEST_F (MachineLinkWindowTest, TypedAddressesAreStoredOnlyWhenTheyAreAddresses)
{
    open (backupSettings (keyFileWith ("address", 0600)));

    struct Case
    {
        const char* typed;
        const char* storedHost;
        int storedPort;
        const char* problem;
    } cases[] {
        { "main-host:29000", "main-host", 29000, "" },
        { "main host", "main-host", 29000, "Not taken: 'main host' is not a host name or address." },
        { "10.0.0.5:70000", "main-host", 29000, "Not taken: '70000' is not a port (1-65535)." },
        { "[fe80::1", "main-host", 29000, "Not taken: '[fe80::1' opens a bracket it does not close." },
        { "10.0.0.5", "10.0.0.5", defaultLinkPort, "" },
        { "[::1]:28711", "::1", 28711, "" },
        { "", "", defaultLinkPort, "A backup needs the main's address." },
    };

    for (const auto& c : cases)
    {
        typeInto (content->mainAddressEditor, c.typed);
        // Refused text stays in the editor, so the user can correct it, while the stored values
        // keep the last good address.
        EXPECT_EQ (content->mainAddressEditor.getText(), c.typed);
        EXPECT_EQ (storedNow().mainHost, c.storedHost) << c.typed;
        EXPECT_EQ (storedNow().mainPort, c.storedPort) << c.typed;
        EXPECT_EQ (content->addressProblem.getText(), c.problem) << c.typed;
    }
}

// The role is main here because the port editor is disabled for a backup; the address editor is
// the other way round.
TEST_F (MachineLinkWindowTest, AMainsPortTakesDigitsWithinItsRange)
{
    auto stored = backupSettings (keyFileWith ("port", 0600));
    stored.role = MachineRole::main;
    open (stored);
    ASSERT_TRUE (content->portEditor.isEnabled());
    EXPECT_FALSE (content->mainAddressEditor.isEnabled());

    // The rows build on each other. "2a9b" stores 29, and 0 and 65536, just outside the range at
    // either end, leave that 29 in place while the editor still shows what was typed. The last row
    // loses its sixth digit and so ends on 65535, the highest valid port.
    struct Case { const char* typed; const char* shown; int stored; bool problem; } cases[] {
        { "29001", "29001", 29001, false },
        { "2a9b", "29", 29, false },           // digits only
        { "0", "0", 29, true },
        { "65536", "65536", 29, true },
        { "655351", "65535", 65535, false },   // five digits at most
    };

    for (const auto& c : cases)
    {
        typeInto (content->portEditor, c.typed);
        EXPECT_EQ (content->portEditor.getText(), c.shown) << c.typed;
        EXPECT_EQ (storedNow().port, c.stored) << c.typed;
        EXPECT_EQ (content->portProblem.getText().isNotEmpty(), c.problem) << c.typed;
    }
}

// Covers a file open to group and others (0644), a path where no file exists, a cancelled dialog
// and a good file. The first three must leave the kept file in use.
TEST_F (MachineLinkWindowTest, AKeyFileIsTakenOnlyWhenItCanBeUsed)
{
    const auto kept = keyFileWith ("kept", 0600);
    const auto readable = keyFileWith ("readable", 0644);
    const auto missing = kept.getSiblingFile ("missing.key");
    const auto chosen = keyFileWith ("chosen", 0600);
    open (backupSettings (kept));

    // The answers are used up in order, one for each click on the button below, so a click added
    // or removed shifts all that follow.
    ScopedScriptedDialogs dialogs ({ readable.getFullPathName(), missing.getFullPathName(), "<dismiss>", chosen.getFullPathName() });

    for (const auto& refused : { readable, missing })
    {
        // The reason is asked of LinkKeyFile itself, so this test fixes the prefix and not the
        // wording of each error.
        const auto expected = "Key file not taken: " + LinkKeyFile::read (refused).getError();
        clickOn (content->chooseKeyFileButton);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return content->keyFileStatus.getText() == expected; }, 5000))
            << content->keyFileStatus.getText();
        EXPECT_EQ (storedNow().keyFile, kept.getFullPathName());
        EXPECT_EQ (content->keyFileName.getText(), kept.getFullPathName());
    }

    // Cancelled: nothing changes.
    const auto requestsBefore = dialogs->getRequests().size();
    clickOn (content->chooseKeyFileButton);
    // A cancelled dialog changes nothing that could be waited for, so the count of requests tells
    // that the dialog was really asked.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return dialogs->getRequests().size() == requestsBefore + 1; }, 5000));
    EXPECT_EQ (storedNow().keyFile, kept.getFullPathName());

    clickOn (content->chooseKeyFileButton);
    // The answer arrives through the message loop, so the stored path is waited for; the texts
    // checked next are expected to be up to date by then.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return storedNow().keyFile == chosen.getFullPathName(); }, 5000));
    EXPECT_EQ (content->keyFileName.getText(), chosen.getFullPathName());
    EXPECT_EQ (content->keyFileStatus.getText(), "The key file can be used (the key itself is never shown).");
    EXPECT_EQ (dialogs->getRequests().back().title, "Choose the link key file...");

    for (const auto& text : shownTexts (*content))
        EXPECT_FALSE (text.contains (linkWindowKey)) << text;
}

// One arrow key moves the time by 10 ms: 750 goes to 760 with right, then two downs give 740.
TEST_F (MachineLinkWindowTest, TakeoverTimeMovesByKeysAndStaysWithinItsBounds)
{
    open (backupSettings (keyFileWith ("takeover", 0600)));

    ASSERT_TRUE (focus (content->takeoverSlider));
    host->key (juce::KeyPress (juce::KeyPress::rightKey));
    EXPECT_EQ (storedNow().takeoverMs, 760);
    host->key (juce::KeyPress (juce::KeyPress::downKey));
    host->key (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (storedNow().takeoverMs, 740);

    // Typed into its box, beyond either end: held at the end.
    auto* box = dynamic_cast<juce::Label*> (content->takeoverSlider.getChildComponent (0));
    // The slider's text box is looked up as its first child, so a different child order or type
    // stops the test here instead of crashing below.
    ASSERT_NE (box, nullptr);

    // 9000 and 20 lie outside the bounds and end on them. 1234 lies within them and is rounded to
    // the 10 ms step, giving 1230.
    for (auto [typed, stored] : { std::pair { "9000", LinkSettings::maxTakeoverMs }, std::pair { "20", LinkSettings::minTakeoverMs },
                                  std::pair { "1234", 1230 } })
    {
        clickOn (*box);
        // The label has a text editor only while it is being edited, so the click must have opened
        // it before it is used. Selecting everything then lets the typed digits replace the old
        // value.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return box->getCurrentTextEditor() != nullptr; }, 2000)) << typed;
        box->getCurrentTextEditor()->selectAll();
        for (auto ch : juce::String (typed))
            host->key (juce::KeyPress (0, 0, ch));
        host->key (juce::KeyPress (juce::KeyPress::returnKey));
        settle();
        EXPECT_EQ (storedNow().takeoverMs, stored) << typed;
    }
}

TEST_F (MachineLinkWindowTest, OutputsSentAllTheSameAreClickedOnAndOff)
{
    open (backupSettings (keyFileWith ("always", 0600)));
    auto& osc = content->alwaysToggles[0];
    auto& switcherCuts = content->alwaysToggles[5];
    // The toggles are picked by index, so their captions are checked first: a reordered list fails
    // here and not in a confusing way later.
    ASSERT_EQ (osc.getButtonText(), "OSC");
    ASSERT_EQ (switcherCuts.getButtonText(), "Switcher cuts");

    clickOn (osc);
    clickOn (switcherCuts);
    // The list follows the order of the kinds, not of the clicks: MIDI timecode was stored first,
    // yet OSC comes before it.
    EXPECT_EQ (storedNow().alwaysOnBackup,
               (std::vector<LinkOutputKind> { LinkOutputKind::osc, LinkOutputKind::midiTimecode, LinkOutputKind::switcherCuts }));

    clickOn (osc);
    EXPECT_EQ (storedNow().alwaysOnBackup, (std::vector<LinkOutputKind> { LinkOutputKind::midiTimecode, LinkOutputKind::switcherCuts }));

    // Taking over by itself, on by default, is switched the same way.
    EXPECT_TRUE (content->autoTakeoverToggle.getToggleState());
    clickOn (content->autoTakeoverToggle);
    EXPECT_FALSE (storedNow().autoTakeover);
    clickOn (content->autoTakeoverToggle);
    EXPECT_TRUE (storedNow().autoTakeover);

    // A main's machine that cannot be reached: held by default, taken over when chosen.
    EXPECT_EQ (content->unreachableBox.getSelectedId(), MachineLinkPreferences::holdItem);
    // A ComboBox tells of a new selection through a posted message by default, so the stored value
    // is waited for.
    content->unreachableBox.setSelectedId (MachineLinkPreferences::takeOverItem);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return storedNow().takeOverUnreachable; }, 2000));
    content->unreachableBox.setSelectedId (MachineLinkPreferences::holdItem);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! storedNow().takeOverUnreachable; }, 2000));

    // A main holds nothing back: the switches are greyed out and take no click.
    ASSERT_TRUE (focus (content->roleBox));
    host->key (juce::KeyPress (juce::KeyPress::upKey));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return storedNow().role == MachineRole::main; }, 2000));
    EXPECT_FALSE (osc.isEnabled());
    EXPECT_FALSE (content->autoTakeoverToggle.isEnabled());
    EXPECT_FALSE (content->unreachableBox.isEnabled());
    // A click on a disabled toggle must not change the list, which stays stored while the machine
    // is main.
    clickOn (osc);
    EXPECT_EQ (storedNow().alwaysOnBackup, (std::vector<LinkOutputKind> { LinkOutputKind::midiTimecode, LinkOutputKind::switcherCuts }));
}

TEST_F (MachineLinkWindowTest, TabReachesEveryFieldAndArrowsChooseTheRole)
{
    open (backupSettings (keyFileWith ("tab", 0600)));

    ASSERT_TRUE (focus (content->roleBox));

    // The port editor is missing on purpose, as it is disabled for a backup and Tab skips it.
    std::vector<juce::Component*> wanted { &content->roleBox, &content->mainAddressEditor, &content->chooseKeyFileButton,
                                           &content->takeoverSlider, &content->autoTakeoverToggle, &content->unreachableBox };
    for (auto& toggle : content->alwaysToggles)
        wanted.push_back (&toggle);

    std::vector<juce::Component*> reached;
    // 20 presses are meant to pass every wanted field at least once. Their order is not checked,
    // and an entry may be null or another component, since the pointers are just compared.
    for (int i = 0; i < 20; ++i)
    {
        host->key (juce::KeyPress (juce::KeyPress::tabKey));
        reached.push_back (juce::Component::getCurrentlyFocusedComponent());
    }

    for (auto* field : wanted)
        EXPECT_NE (std::find (reached.begin(), reached.end(), field), reached.end()) << field->getTitle() << field->getName();

    // The role by arrows: each step is stored.
    ASSERT_TRUE (focus (content->roleBox));
    // Up moves one item back in the role list: backup to main, then main to stand-alone. The wait
    // between the steps makes sure that each was stored by itself.
    host->key (juce::KeyPress (juce::KeyPress::upKey));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return storedNow().role == MachineRole::main; }, 2000));
    EXPECT_TRUE (content->portEditor.isEnabled());
    ASSERT_TRUE (focus (content->roleBox));
    host->key (juce::KeyPress (juce::KeyPress::upKey));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return storedNow().role == MachineRole::standAlone; }, 2000));
    EXPECT_FALSE (content->chooseKeyFileButton.isEnabled());
    // What the other roles use is kept for when they come back.
    EXPECT_EQ (storedNow().mainHost, "::1");
    // One save for each arrow step; walking through all fields with Tab saved nothing.
    EXPECT_EQ (saves, 2);
}

TEST_F (MachineLinkWindowTest, ShowsTheLinksStateAndABackupsMediaReport)
{
    MachineState state;
    // Captured by reference, so changing the local below changes what the window finds the next
    // time it asks. Nothing here calls refreshState(), so the waits also show that the window
    // looks by itself.
    MachineStateSource::set ([&state] { return state; });
    open (backupSettings (keyFileWith ("state", 0600)));

    // The stored role is backup, but the line follows the running state, whose default is
    // stand-alone.
    EXPECT_EQ (content->stateLine.getText(), "STAND-ALONE: this machine runs the show by itself");
    EXPECT_FALSE (content->mediaList.isVisible());

    state.role = MachineRole::backup;
    state.mainName = "main-host";
    state.linkedToMain = true;
    state.outputsHeld = true;
    const auto expected = MachineBanner::describe (state, juce::Time::getCurrentTime());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return content->stateLine.getText() == expected.text; }, 5000));
    EXPECT_EQ (content->stateLine.findColour (juce::Label::backgroundColourId), MachineBanner::backgroundOf (MachineBanner::Tone::backupHeld));
    EXPECT_TRUE (content->mediaList.isVisible());
    // No report yet and an empty report both give zero rows. The caption tells them apart: waiting
    // here, everything present at the end of the test.
    EXPECT_EQ (content->mediaList.getModel()->getNumRows(), 0);
    EXPECT_EQ (content->mediaCaption.getText(), "Media report: waiting for the main's list of media.");

    // Set directly, so the rows and caption can be checked without waiting. One missing and one
    // different file count together as 2.
    content->setMediaReport ({ { "Media/intro.wav", LinkMediaState::missing, 0, {} },
                               { "Media/loop.mov", LinkMediaState::different, 1234, "ab12" } });
    EXPECT_EQ (content->mediaList.getModel()->getNumRows(), 2);
    EXPECT_EQ (content->mediaCaption.getText(), "Media report: 2 missing or different on this machine");

    // The link's own check replaces the list; an empty one says everything is here.
    state.mediaReport = std::make_shared<const std::vector<LinkMediaEntry>> (
        std::vector<LinkMediaEntry> { { "Media/outro.wav", LinkMediaState::missing, 10, "cd" } });
    // The polled report takes the place of the two entries set by hand, so the count falls to 1
    // and is not 3.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return content->mediaList.getModel()->getNumRows() == 1; }, 5000));
    state.mediaReport = std::make_shared<const std::vector<LinkMediaEntry>>();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return content->mediaList.getModel()->getNumRows() == 0; }, 5000));
    EXPECT_EQ (content->mediaCaption.getText(), "Media report: every clip, video and still the main uses is here.");
}

TEST_F (MachineLinkWindowTest, ASaveThatFailsIsShownAndTheNextThatWorksClearsIt)
{
    saveWorks = false;
    open (backupSettings (keyFileWith ("save", 0600)));

    // Any change that is saved would do; a toggle needs just one click. The second click shows
    // that a failed save does not stop later ones from being tried.
    clickOn (content->alwaysToggles[0]);
    EXPECT_EQ (saves, 1);
    EXPECT_EQ (content->saveProblem.getText(), "These settings could not be saved: the preferences file cannot be written.");

    saveWorks = true;
    clickOn (content->alwaysToggles[0]);
    EXPECT_EQ (saves, 2);
    EXPECT_TRUE (content->saveProblem.getText().isEmpty());
}

// "Take over" and "Hand over": enabled while the machine can take over or hand over,
// and a click reaches the link's commands.
TEST_F (MachineLinkWindowTest, TakeOverAndHandOverButtonsFollowTheStateAndReachTheLink)
{
    MachineState state;
    MachineStateSource::set ([&state] { return state; });
    juce::StringArray commands;
    // These hooks play the link's part: each notes its call and flips `active`, so the buttons can
    // be seen to follow the result of a click.
    MachineCommands::set ({ [&] { commands.add ("take over"); state.active = true; return true; },
                            [&] { commands.add ("hand over"); state.active = false; return true; } });
    open (backupSettings (keyFileWith ("commands", 0600)));

    // The rows come down to two rules. Taking over needs a role other than stand-alone and a
    // machine that is not active; handing over needs an active main with at least one backup, so a
    // main alone offers neither.
    struct Case
    {
        const char* name;
        MachineRole role;
        bool active;
        int numBackups;
        bool takeOver, handOver;
    } cases[] {
        { "stand-alone", MachineRole::standAlone, false, 0, false, false },
        { "backup holding", MachineRole::backup, false, 0, true, false },
        { "backup active", MachineRole::backup, true, 0, false, false },
        { "main with a backup", MachineRole::main, true, 1, false, true },
        { "main alone", MachineRole::main, true, 0, false, false },
        { "main stood down", MachineRole::main, false, 1, true, false },
    };

    for (const auto& c : cases)
    {
        state.role = c.role;
        state.active = c.active;
        state.numBackups = c.numBackups;
        // Refreshes at once, so the buttons are checked without waiting for the window's own next
        // look.
        content->refreshState();
        EXPECT_EQ (content->takeOverButton.isEnabled(), c.takeOver) << c.name;
        EXPECT_EQ (content->handOverButton.isEnabled(), c.handOver) << c.name;
    }

    // The main with a backup hands over, then takes back.
    state.active = true;
    // The last row left a main with one backup, so setting `active` again makes handing over
    // possible.
    content->refreshState();
    clickOn (content->handOverButton);
    // Handing over made the machine inactive, which disables this button and enables "Take over"
    // for the next click.
    EXPECT_FALSE (content->handOverButton.isEnabled());
    clickOn (content->takeOverButton);
    EXPECT_EQ (commands.joinIntoString (","), "hand over,take over");
    EXPECT_TRUE (content->handOverButton.isEnabled());

}
