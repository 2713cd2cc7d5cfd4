// The main window's keys and menu bar, driven through the window's peer as the X
// server would: each default key runs its command (or none, where the command is
// greyed out), the space bar plays and stops only without a modifier, typing into a
// lane's name field or the inspector's runs nothing (a command key the field leaves
// runs its command), and clicks on the menu titles open the menus with the command
// table's names, greyed-out and ticked states, the recent projects and the visual
// media lanes; the right sidebar first opens on the marker table, the right-panel
// button's menu shows each panel, and Preferences and About show their window on the
// page they name.

#include "app/AppTestData.h"
#include "app/ApplicationCommands.h"
#include "app/MainComponent.h"
#include "ui/ZorDocumentWindow.h"
#include "app/MainWindow.h"
#include "app/MenuBar.h"
#include "app/PreferencesFile.h"
#include "process/ProcessWideState.h"
#include "app/ScopedScriptedDialogs.h"
#include "model/UserFolders.h"
#include "media/VideoTrack.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "app/MachineLinkPreferences.h"
#include "preferences/Preferences.h"
#include "tempo/TempoEditor.h"
#include "timeline/MarkerTableContainer.h"
#include "timeline/RegionsView.h"
#include "timeline/TimelineTrackInfo.h"
#include "timeline/TriggerLogComponentVp.h"
#include "tracks/AudioTrack.h"
#include "tracks/ClipTestFiles.h"
#include "tracks/TimelineTrack.h"
#include "tracks/TrackStrip.h"
#include "support/OpenMenus.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"
#include "ui/MutliLinePropertyComponent.h"
#include "ui/ZorPropertyComponent.h"
#include "model/ProjectFile.h"
#include "tracks/ContentBase.h"
#include "tracks/ItemLaneTrack.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using testing_support::findOpenMenu;
using testing_support::runMessageLoopUntil;

// Lays out the tree the tests rely on: the audio lane first, so it is the one tests reach through
// tracks.front(), then the video lanes in the order given, then the note lane. No undo manager is
// passed anywhere, so building the project leaves no undo step behind.
juce::ValueTree makeProject (const juce::File& audioFile, std::initializer_list<const char*> videoLaneNames, bool withNote = false)
{
    auto root = app_test::projectRoot ("Gala", "guid-1");

    juce::ValueTree timeline (IDs::timelineNode);
    juce::ValueTree special (IDs::specialTracksNode);
    special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    timeline.appendChild (special, nullptr);
    timeline.appendChild (juce::ValueTree (IDs::gridComponentNode), nullptr);

    juce::ValueTree regular (IDs::regularTracksNode);
    juce::ValueTree lane (IDs::audioTrackNode, { { IDs::name, "Audio" } });
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
    // The clip starts at tick 0 and lasts 960 ticks; its content runs from 0.0 to 6.0, which fits
    // the 6 * 44100 samples that SetUp asks for at 44.1 kHz.
    set.appendChild (juce::ValueTree (IDs::audioFileNode, { { IDs::startTicks, 0 }, { IDs::durationTick, 960 },
                                                            { IDs::contentStart, 0.0 }, { IDs::contentEnd, 6.0 },
                                                            { IDs::filePath, audioFile.getFullPathName() } }),
                     nullptr);
    // The lane is fresh, so this call creates the contentSets node and then puts set 0 into it.
    // The note lane below is filled the same way.
    lane.getOrCreateChildWithName (IDs::contentSets, nullptr).appendChild (set, nullptr);
    regular.appendChild (lane, nullptr);

    for (auto* name : videoLaneNames)
        regular.appendChild (juce::ValueTree (IDs::videoTrackNode, { { IDs::name, name } }), nullptr);

    // Only the test that edits a note's comment in the inspector needs this lane. It must hold
    // exactly one note, as that test checks for one and then reads the saved comment from the
    // first child of the first set.
    if (withNote)
    {
        juce::ValueTree notes (IDs::noteTrackNode, { { IDs::name, "Cues" } });
        juce::ValueTree noteSet (IDs::contentSet, { { IDs::setIndex, 0 } });
        // The note begins at tick 960, where the audio clip ends, and lasts 480 ticks, to tick
        // 1440.
        noteSet.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::startTicks, 960 }, { IDs::durationTick, 480 } }), nullptr);
        notes.getOrCreateChildWithName (IDs::contentSets, nullptr).appendChild (noteSet, nullptr);
        regular.appendChild (notes, nullptr);
    }

    timeline.appendChild (regular, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

/** Every command the command manager runs, in order. */
struct InvokedCommands : public juce::ApplicationCommandManagerListener
{
    // The ids pile up until someone clears them: press() does so before each key, and a test that
    // sends a key itself has to do it first.
    void applicationCommandInvoked (const juce::ApplicationCommandTarget::InvocationInfo& info) override { ids.push_back (info.commandID); }
    // The listener interface makes this one pure virtual too, so it has to be there; a changed
    // command list is of no interest here.
    void applicationCommandListChanged() override {}
    std::vector<juce::CommandID> ids;
};

/** An open menu's items as the operator sees them, top to bottom: "-" a separator,
    "[text]" greyed out, "* text" ticked, "text >" a submenu. */
juce::StringArray describeMenu (juce::Component& menu)
{
    std::vector<juce::Component*> items;
    for (auto* child : menu.getChildren())
        items.push_back (child);
    // Child order need not be the order on the screen, so the items are sorted by their top edge.
    // This reads properly for a menu of one column; in several columns, items at the same height
    // would come out mixed.
    std::sort (items.begin(), items.end(), [] (auto* a, auto* b) { return a->getY() < b->getY(); });

    juce::StringArray lines;

    for (auto* item : items)
    {
        auto* handler = item->getAccessibilityHandler();
        // Children without an accessibility handler are skipped, since the title, the role and the
        // state are all read from it.
        if (handler == nullptr)
            continue;

        const auto title = handler->getTitle();
        const auto state = handler->getCurrentState();

        // The order of these tests matters. An untitled item gives "-" whatever its role is, and
        // the greyed-out test comes before the submenu test, so a submenu that cannot be opened
        // reads "[Open Recent]" and not "Open Recent >".
        if (title.isEmpty())
            lines.add ("-");
        else if (handler->getRole() == juce::AccessibilityRole::ignored)
            lines.add ("[" + title + "]");
        else if (state.isExpandable())
            lines.add (title + " >");
        else
            lines.add ((state.isChecked() ? "* " : "") + title);
    }

    return lines;
}

// Looks at the direct children and wants the whole title to match, without the marks describeMenu
// adds: "Trigger tracking" finds the item whether it is ticked or not. With equal titles the first
// child wins; no match gives null.
juce::Component* findItem (juce::Component& menu, const juce::String& title)
{
    for (auto* child : menu.getChildren())
        if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == title)
            return child;

    return nullptr;
}

/** A submenu's items (from the menu the model builds): id, text, enabled and ticked. */
juce::StringArray describeSubMenu (const juce::PopupMenu& menu, const juce::String& title)
{
    juce::StringArray lines;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // An item counts only when it has both the title and a submenu. The result is an empty
        // list when no item matches, and also when the submenu has no entries.
        if (item.text != title || item.subMenu == nullptr)
            continue;

        for (juce::PopupMenu::MenuItemIterator inner (*item.subMenu); inner.next();)
        {
            const auto& entry = inner.getItem();
            // Item 39, enabled and ticked, with the text "Content" gives "39 * Content". A
            // disabled entry gets an opening bracket before its tick and text, with no closing
            // one.
            lines.add (juce::String (entry.itemID) + " " + (entry.isEnabled ? "" : "[") + (entry.isTicked ? "* " : "") + entry.text);
        }
    }

    return lines;
}

// The fixture prepares files and globals in SetUp but opens no window: each test calls open()
// itself, with the lanes it needs, and may set things up before that. Keys go in through press(),
// clicks through click() and the menu helpers built on it.
class MainMenuKeyboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserFolders::createAll();
        // The list of recent projects is global and outlives a single test, so entries left by an
        // earlier one would show up in the File menu.
        globalRecentProjects.clear();
        folder = testing_support::freshFolder ("Gala");
        audioFile = clip_test::writeTestWav (folder.getChildFile ("clicks.wav"), 1, 6 * 44100);
    }

    void TearDown() override
    {
        // Menus go first, and the loop runs until none is found, because a menu closes on a later
        // turn of the message loop and should not outlive the window it was opened from.
        juce::PopupMenu::dismissAllActiveMenus();
        runMessageLoopUntil ([] { return findOpenMenu() == nullptr; }, 2000);
        // The command manager holds a plain pointer to the listener, so it is taken off while the
        // component still exists. The pointer is null when open() did not get as far as making a
        // component, or when a test gave it up.
        if (component != nullptr)
            component->commandManager.removeListener (&invoked);
        // The window owns the main component, so this destroys both; the component pointer must
        // not be used after it.
        window.reset();
        // The current modifiers are a static of the toolkit; a test that stopped between setting
        // and clearing them would otherwise pass Ctrl or Shift on to the next test.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    }

    void open (std::initializer_list<const char*> videoLanes = {}, bool withNote = false)
    {
        window = std::make_unique<MainWindow> ("Quelvo Director");
        ASSERT_TRUE (runMessageLoopUntil ([this] { return window->isVisible(); }));
        // The path is only named here and no file is written, so a test can later tell by the
        // file's existence that a save took place.
        auto project = std::make_unique<MainComponent> (makeProject (audioFile, videoLanes, withNote),
                                                        folder.getChildFile ("Gala.qvp").getFullPathName());
        // The raw pointer is taken before the unique_ptr is moved into the window. From then on it
        // is valid as long as the window keeps this component.
        component = project.get();
        window->installMainComponent (std::move (project));
        window->setVisible (true);
        // Without a window manager each click would raise the window, and the X server's
        // configure event for that, arriving after a menu opened, closes the menu.
        window->setBroughtToFrontOnMouseClick (false);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return window->getMenuBarComponent() != nullptr; }));
        // Listening starts once the window is complete, so commands run while it was being set up
        // are not recorded.
        component->commandManager.addListener (&invoked);

        // The X server's focus arrives late and lands on the window, which hands it on.
        focusMainComponent();
        // The result of this wait is not checked: what counts is the component's own focus,
        // asserted after another 300 ms in which late focus events can still arrive and be
        // handled.
        runMessageLoopUntil ([this] { return window->getPeer()->isFocused(); }, 3000);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        ASSERT_TRUE (component->hasKeyboardFocus (false));
    }

    // Also needed in the middle of a test, after an editor or another window has taken the
    // keyboard. The helper returns void because ASSERT_TRUE leaves the function with a plain
    // return.
    void focusMainComponent()
    {
        component->grabKeyboardFocus();
        // The focus is asked for again at every check, since a focus event arriving from the X
        // server in between can take it away after the first request.
        ASSERT_TRUE (runMessageLoopUntil ([this] { component->grabKeyboardFocus(); return component->hasKeyboardFocus (false); }));
    }

    /** A key as the X server delivers it; the commands it runs. */
    std::vector<juce::CommandID> press (const juce::KeyPress& key)
    {
        invoked.ids.clear();
        // Code that asks for the current modifiers, and not for those of the key, must see the
        // same ones. They are cleared right after the key so that later clicks are plain ones.
        juce::ModifierKeys::currentModifiers = key.getModifiers();
        // The peer offers the key to the focused component first and then to its parents. That is
        // how a text field can use up a key before the command keys are looked at.
        window->getPeer()->handleKeyPress (key);
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        // A short run of the message loop handles what the key has posted, before the dialog is
        // looked for and the ids are read.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        // A dialog window that the command opened (Export) takes the keyboard focus:
        // closed, so that the next key reaches the main window again.
        if (component != nullptr && component->dialogWindow != nullptr)
        {
            // Dropping the window here means that a dialog is gone by the time press() returns. A
            // test that wants to look at the dialog has to send its key to the peer itself.
            component->dialogWindow = nullptr;
            window->toFront (true);
        }

        return invoked.ids;
    }

    void mouse (juce::Component& target, juce::Point<int> local, juce::ModifierKeys buttons)
    {
        ASSERT_TRUE (ui_test::mouseThroughPeer (target, local, buttons, time)) << "the window under the pointer has gone";
    }

    // Moves to the spot first, then presses and releases there, so the component has seen the
    // pointer enter before the button goes down.
    void click (juce::Component& target, juce::Point<int> local)
    {
        mouse (target, local, {});
        mouse (target, local, juce::ModifierKeys::leftButtonModifier);
        mouse (target, local, {});
    }

    /** Clicks the title of menu `index` on the menu bar; the menu that opened. */
    juce::Component* clickMenuTitle (int index)
    {
        // An open menu closes when the program loses the X input focus or when a
        // configure event of its window arrives, which the X server may still be
        // sending from the window's showing. A menu closed that way is opened again.
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            // Each attempt starts with no menu open, so the one found after the click is the one
            // the click opened.
            juce::PopupMenu::dismissAllActiveMenus();
            runMessageLoopUntil ([] { return findOpenMenu() == nullptr; }, 2000);
            // The menu bar hears of the dismissal on a later turn of the message loop.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }, 3000);

            auto* bar = window->getMenuBarComponent();
            auto* title = bar->getChildComponent (index);
            if (title == nullptr)
                return nullptr;

            click (*bar, title->getBounds().getCentre());
            runMessageLoopUntil ([] { return findOpenMenu() != nullptr; }, 2000);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

            // The menu is looked up again after the 300 ms and not kept from the wait above, so
            // one that closed by itself in that time leads to another attempt.
            if (auto* menu = findOpenMenu())
                return menu;
        }

        return nullptr;
    }

    /** Clicks a button of the window that opens a pop-up menu; the menu that opened
        (opened again when it closed on its own, as clickMenuTitle does). */
    juce::Component* clickMenuButton (juce::Component& button)
    {
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            // As with the menu bar, leftovers are closed first; a click while a menu is still open
            // could merely dismiss it.
            juce::PopupMenu::dismissAllActiveMenus();
            runMessageLoopUntil ([] { return findOpenMenu() == nullptr; }, 2000);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }, 3000);

            click (button, button.getLocalBounds().getCentre());
            time += 600; // the next click is no double click
            runMessageLoopUntil ([] { return findOpenMenu() != nullptr; }, 2000);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

            if (auto* menu = findOpenMenu())
                return menu;
        }

        return nullptr;
    }

    /** Clicks an item of the open menu, as an operator who moved onto it first; false
        when the menu closed (a late configure or focus event) before the click was
        made, so nothing was chosen. */
    bool clickItem (juce::Component& menuToClick, const juce::String& title)
    {
        // The menu can be deleted during each run of the message loop below. The safe pointer then
        // turns null, where a plain reference would dangle.
        juce::Component::SafePointer<juce::Component> menu (&menuToClick);
        auto* item = findItem (*menu, title);

        if (item == nullptr)
        {
            // This marks the test as failed without ending it; the false returned next makes a
            // calling loop open the menu again.
            ADD_FAILURE() << "no item \"" << title << "\"";
            return false;
        }

        // The menu ignores a release in its first quarter second (the title's click
        // already waited that long).
        const auto centre = item->getBounds().getCentre();
        // Three steps: move onto the item and wait 120 ms so that it is highlighted, press and
        // wait 60 ms, release. The menu is checked before each step, so a menu lost on the way
        // ends in false and not in a click on nothing.
        for (const auto& [buttons, thenWaitMs] : { std::pair (juce::ModifierKeys(), 120),
                                                   std::pair (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 60),
                                                   std::pair (juce::ModifierKeys(), 0) })
        {
            if (menu == nullptr)
                return false;

            mouse (*menu, centre, buttons);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (thenWaitMs);
        }
        // The choice is delivered through the message loop after the menu has closed, hence the
        // wait and the 50 ms on top. True says that the whole click was made, not that the command
        // has finished: callers wait for its effect themselves.
        runMessageLoopUntil ([] { return findOpenMenu() == nullptr; }, 2000);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        return true;
    }

    /** Opens menu `index` from its title and clicks its item `title`, again while the
        menu closes on its own before the click. */
    void chooseFromMenu (int index, const juce::String& title)
    {
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            // The menu is fetched anew for each attempt, because the pointer from the last one is
            // dead once that menu has closed.
            auto* menu = clickMenuTitle (index);
            ASSERT_NE (menu, nullptr);

            if (clickItem (*menu, title))
                return;
        }

        FAIL() << "the menu kept closing before \"" << title << "\" was clicked";
    }

    /** Opens the right-panel menu from its toolbar button and clicks `title`. */
    void chooseRightPanel (const juce::String& title)
    {
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            // The button toggles nothing by itself here: each attempt closes what is open and
            // opens a fresh menu, whose ticks reflect the project at that moment.
            auto* menu = clickMenuButton (*component->rightSidebarMenuButton);
            ASSERT_NE (menu, nullptr);

            if (clickItem (*menu, title))
                return;
        }

        FAIL() << "the menu kept closing before \"" << title << "\" was clicked";
    }

    juce::File folder, audioFile;
    std::unique_ptr<MainWindow> window;
    // Not owned: the window holds the component. Null before open(); a test that lets the window
    // open another project sets it back to null, so that TearDown leaves it alone.
    MainComponent* component = nullptr;
    InvokedCommands invoked;
    // The time in milliseconds given to the mouse events. Adding 600 between two clicks keeps them
    // from counting as a double click without the test having to wait.
    juce::int64 time = juce::Time::currentTimeMillis();
};

// key ('s') has the code and the character 's'; key ('s', shiftKey) keeps the code 's' but types
// 'S'; key ('s', ctrl) has the character 0, so a text field has nothing to insert.
juce::KeyPress key (int code, int mods = 0)
{
    // A plain or shifted letter also types its character, as the platform reports it.
    const bool typesText = (mods & ~juce::ModifierKeys::shiftModifier) == 0;
    // Upper case is all that Shift does here: a sign such as '=' stays '=', so a test that wants
    // '+' has to pass '+' as the code.
    const auto character = typesText ? (juce::juce_wchar) ((mods & juce::ModifierKeys::shiftModifier) != 0
                                                               ? juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) code)
                                                               : code)
                                     : 0;
    return juce::KeyPress (code, juce::ModifierKeys (mods), character);
}

// Plain ints, so that they can be combined with | and handed to key() or to ModifierKeys.
constexpr int ctrl = juce::ModifierKeys::ctrlModifier;
constexpr int shiftKey = juce::ModifierKeys::shiftModifier;
constexpr int alt = juce::ModifierKeys::altModifier;
} // namespace

TEST_F (MainMenuKeyboardTest, DefaultKeysRunTheirCommandsOnlyWhileEnabled)
{
    // Set up before the window opens and alive for the whole test, as several of the keys below
    // open a chooser that nobody would answer.
    ScopedScriptedDialogs dialogs; // choosers the commands open are dismissed
    open();

    struct Case
    {
        juce::KeyPress key;
        // Command ids in the order they ran. An empty list is a claim too: the key must run
        // nothing, either because it has no command or because its command is disabled at that
        // time.
        std::vector<juce::CommandID> runs;
    };

    // All cases share one window, so each key meets the state that the keys before it left. A new
    // case belongs before the last one, which gives the keyboard to another window.
    const Case cases[] = {
        { key ('s'), { 23 } },
        { key ('s', ctrl), { 8 } },
        { key ('s', shiftKey), { 24 } },
        { key ('e'), {} },              // "Insert next bar" belongs to the tempo editor
        { key ('e', ctrl), { 15 } },
        { key ('q'), {} },
        { key ('q', shiftKey), { 29 } },
        { key ('r', shiftKey), {} },       // no cursor lane
        { key ('=', ctrl), { 33 } },
        { key ('+', ctrl), { 33 } },
        { key ('-', ctrl), { 34 } },
        { key ('z', ctrl), { 25 } },
        { key ('z', ctrl | shiftKey), { 26 } },
        { key ('t', ctrl), { 16 } },
        { key ('b', ctrl), { 17 } },
        { key ('a', ctrl), { 18 } },
        { key ('d', ctrl), { 22 } },
        { key ('i', ctrl), { 31 } },
        { key ('u', ctrl), { 32 } },
        { key ('o', ctrl), { 10 } },
        { key ('s', alt), {} },
        { key ('b', ctrl | shiftKey), { 51 } },
        // Last: the preferences window it shows takes the keyboard focus.
        { key (',', ctrl), { 1 } },
    };

    // EXPECT and not ASSERT, so that one wrong key does not hide the results of the others; the
    // description says which key it was.
    for (const auto& c : cases)
        EXPECT_EQ (press (c.key), c.runs) << c.key.getTextDescription();
}

TEST_F (MainMenuKeyboardTest, WhileTheTempoEditorIsOpenOnlyItsLettersAndTheAlwaysEnabledKeysWork)
{
    ScopedScriptedDialogs dialogs;
    open();

    auto* audio = dynamic_cast<AudioTrack*> (component->mainTimeline->tracks.front().get());
    ASSERT_NE (audio, nullptr);
    // The lane's items are not there at once but appear while the message loop runs, so front() on
    // the next line needs this wait.
    ASSERT_TRUE (runMessageLoopUntil ([audio] { return ! audio->getItems (0).empty(); }));
    // The test holds its own reference to the clip while the editor, which gets a bare pointer, is
    // open. It is let go only after closeTempoEditor().
    auto clip = audio->getItems (0).front();
    component->openTempoEditor (clip.get());
    ASSERT_NE (component->tempoEditor, nullptr);
    // The keys have to start from the main component again, wherever opening the editor has left
    // the focus.
    focusMainComponent();

    // The count shows that the commands did their work and were not merely announced: three
    // letters, one new marker each, so the count must be three higher.
    const auto markersBefore = component->tempoEditor->markersNode.getNumChildren();
    EXPECT_EQ (press (key ('q')), std::vector<juce::CommandID> { 35 });
    EXPECT_EQ (press (key ('w')), std::vector<juce::CommandID> { 36 });
    EXPECT_EQ (press (key ('e')), std::vector<juce::CommandID> { 37 });
    EXPECT_EQ (component->tempoEditor->markersNode.getNumChildren(), markersBefore + 3);

    // With the editor closed these keys run 23, 15 and 16 (see the default keys above); here they
    // must run nothing, while Ctrl+Z still runs 25.
    EXPECT_TRUE (press (key ('s')).empty());
    EXPECT_TRUE (press (key ('e', ctrl)).empty());
    EXPECT_TRUE (press (key ('t', ctrl)).empty());
    EXPECT_EQ (press (key ('z', ctrl)), std::vector<juce::CommandID> { 25 });

    component->closeTempoEditor();
    clip.reset();
}

TEST_F (MainMenuKeyboardTest, SpacePlaysAndStopsOnlyWithoutAModifier)
{
    open();
    // State 1 is stopped and 0 is playing. The first space below takes it from 1 to 0, the second
    // from 0 back to 1.
    component->setTransportState (1, true);

    // The list is empty although playback starts: the space bar changes the transport directly and
    // not through a command, so this test reads the state as well.
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' ')).empty());
    EXPECT_EQ (transportState.load(), 0);
    press (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '));
    EXPECT_EQ (transportState.load(), 1);

    // The state is 1 on entry, so a press that got through would show as 0. Ctrl with Shift is
    // tried as well, not just the single modifiers.
    for (int mods : { ctrl, shiftKey, alt, ctrl | shiftKey })
    {
        press (juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys (mods), 0));
        EXPECT_EQ (transportState.load(), 1) << mods;
    }

    // Neither playing nor stopped: space changes nothing.
    transportState.store (2);
    press (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '));
    EXPECT_EQ (transportState.load(), 2);
    // The state lives outside the fixture, so it is put back to stopped before the test ends.
    component->setTransportState (1, true);
}

TEST_F (MainMenuKeyboardTest, TypingIntoALanesNameRunsNoCommand)
{
    open();
    component->setTransportState (1, true);

    auto* strip = component->mainTimeline->tracks.front()->getStrip();
    ASSERT_NE (strip, nullptr);
    strip->nameLabel.showEditor();
    auto* editor = strip->nameLabel.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    // The wait asks for the focus each time round, for the same reason as in focusMainComponent();
    // without it the keys would reach the main component and run commands.
    ASSERT_TRUE (runMessageLoopUntil ([editor] { editor->grabKeyboardFocus(); return editor->hasKeyboardFocus (false); }));
    // The old name is removed without telling the listeners, so the text compared at the end is
    // exactly what was typed.
    editor->setText ({}, false);

    // The mix is deliberate in its reach: outside the field, 's' runs 23, Shift+S 24 and Shift+Q
    // 29, and the space would start playback; 'e', 'q' and 'w' have commands in the tempo editor.
    for (const auto& k : { key ('s'), key ('e'), key ('q'), juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '), key ('s', shiftKey),
                           key ('q', shiftKey), key ('w') })
        EXPECT_TRUE (press (k).empty()) << k.getTextDescription();

    // Key by key: s, e, q, space, then S and Q with Shift, then w. The space has to arrive as
    // text, and the transport must still be stopped.
    EXPECT_EQ (editor->getText(), "seq SQw");
    EXPECT_EQ (transportState.load(), 1);
}

//==============================================================================
TEST_F (MainMenuKeyboardTest, ClickingEachTitleOpensItsMenu)
{
    open();
    // Cleared once more after opening, because the greyed-out "[Open Recent]" expected below
    // depends on an empty list.
    globalRecentProjects.clear();

    // One entry for each title, in menu bar order, since the loop uses the same index for the
    // title and for the expected items. The marks are those of describeMenu.
    const std::vector<juce::StringArray> expected {
        // An empty submenu is there, greyed out.
        { "New", "-", "Open", "[Open Recent]", "-", "Save as", "Save", "-", "Clean up media folder", "Consolidate media and save",
          "Consolidate media and save as", "-", "Import >", "Export", "-", "Quit" },
        { "Undo", "Redo", "-", "Cut", "Copy", "Paste", "-", "Select all", "[Insert at cursor]", "-",
          "Quantize (Start and end - Grid length)", "Duplicate", "Split selected", "Split all", "-", "[Insert first bar]",
          "[Insert first beat]", "[Insert next bar]" },
        { "[No visual media tracks]" },
        { "Absolute Time mode", "* Musical Time mode", "-", "Auto-zoom grid on content", "Auto-zoom grid on set", "Zoom in tracks",
          "Zoom out tracks", "-", "Grid Magnet Mode >", "-", "Waveform zoom factor >" },
        { "Preferences", "-", "* Trigger tracking", "Video switcher options", "Session options", "Message to clients",
          "Main and backup", "Take over", "Hand over" },
        { "Open online manual", "-", "About Quelvo Director" },
    };

    // The names come first and are asserted, as a changed order would make every comparison in the
    // loop meaningless.
    ASSERT_EQ (component->getMenuBarNames(), (juce::StringArray { "File", "Edit", "Window", "View", "Options", "Help" }));

    for (int i = 0; i < 6; ++i)
    {
        auto* menu = clickMenuTitle (i);
        ASSERT_NE (menu, nullptr) << i;
        // Both sides are joined into one line so that a failure prints the two whole menus and not
        // just the fact that they differ.
        EXPECT_EQ (describeMenu (*menu).joinIntoString (" | "), expected[(size_t) i].joinIntoString (" | "));
    }

    // With a recent project the submenu can be opened.
    const auto recent = testing_support::freshFolder ("Recent").getChildFile ("Recent.qvp");
    // Any content will do: the menu lists a project because its file exists and does not need to
    // read it.
    recent.replaceWithText ("x");
    globalRecentProjects.addFile (recent);
    auto* file = clickMenuTitle (0);
    ASSERT_NE (file, nullptr);
    // Index 3 because New, a separator and Open come before it.
    EXPECT_EQ (describeMenu (*file)[3], "Open Recent >");
}

TEST_F (MainMenuKeyboardTest, StatesAreTheCommandTablesAtTheMomentAMenuOpens)
{
    open();

    // Set after the window opened, and before the menu is built: getMenuForIndex must read the
    // settings at the time of the call and not keep ticks from an earlier one.
    globalProjectSettings.setProperty (IDs::gridMagnetMode, 1, nullptr);
    globalProjectSettings.setProperty (IDs::waveformZoomFactor, 4, nullptr);
    const auto view = component->getMenuForIndex (3, "View");
    // The settings count from 0 while the ids run on from the first entry: magnet mode 1 ticks 38
    // + 1 = 39, and zoom factor 4 ticks 41 + 4 = 45, "2 x".
    EXPECT_EQ (describeSubMenu (view, "Grid Magnet Mode"), (juce::StringArray { "38 Standard", "39 * Content", "40 Free" }));
    EXPECT_EQ (describeSubMenu (view, "Waveform zoom factor"),
               (juce::StringArray { "41 0.5 x", "42 0.75 x", "43 1 x", "44 1.5 x", "45 * 2 x" }));

    const auto file = component->getMenuForIndex (0, "File");
    EXPECT_EQ (describeSubMenu (file, "Import"),
               (juce::StringArray { "12 Import (partial) Project", "13 Import MIDI", "14 Import Reaper CSV" }));
    // The index is the one used for File, but the name is unknown, so the name decides which menu
    // is built and this one offers nothing to choose.
    EXPECT_TRUE (component->getMenuForIndex (0, "Unknown").containsAnyActiveItems() == false);

    // A real click on a command item runs it.
    chooseFromMenu (4, "Trigger tracking");
    EXPECT_TRUE (runMessageLoopUntil ([] { return (int) globalProjectSettings[IDs::triggerTracking] == 0; }, 2000));

    auto* options = clickMenuTitle (4);
    ASSERT_NE (options, nullptr);
    // Index 2, after Preferences and a separator; the missing "* " is what is being checked.
    EXPECT_EQ (describeMenu (*options)[2], "Trigger tracking");
}

TEST_F (MainMenuKeyboardTest, OpenRecentListsExistingProjectsByTheirListIndex)
{
    const auto first = folder.getChildFile ("One.qvp");
    // This file is never written, so it is in the list but does not exist on disk.
    const auto gone = folder.getChildFile ("Two.qvp");
    const auto third = testing_support::freshFolder ("Three").getChildFile ("Three.qvp");
    first.replaceWithText ("x");
    third.replaceWithText ("x");

    open();
    globalRecentProjects.clear();
    EXPECT_TRUE (describeSubMenu (component->getMenuForIndex (0, "File"), "Open Recent").isEmpty()) << "empty, but there";

    // The list holds the newest first.
    globalRecentProjects.addFile (third);
    globalRecentProjects.addFile (gone);
    globalRecentProjects.addFile (first);
    EXPECT_EQ (describeSubMenu (component->getMenuForIndex (0, "File"), "Open Recent"),
               (juce::StringArray { "100 One.qvp", "102 Three.qvp" }));

    // An index the list no longer has does nothing.
    component->menuItemSelected (103, 0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (window->getMainComponent(), component);

    // Needed from here on, since opening the file, which holds just "x", ends in a message that
    // somebody has to answer.
    ScopedScriptedDialogs dialogs;
    component->menuItemSelected (102, 0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return dialogs->getRequests().size() > 0; }, 5000));
    // The third project was asked for (it is no valid project: the operator is told).
    ASSERT_FALSE (dialogs->getRequests().empty());
    EXPECT_EQ (dialogs->getRequests()[0].title, "Not a valid Quelvo project");
    // The request to open another project went to the window that owns the component, so the test
    // gives up its pointer; TearDown then skips removing the listener.
    component = nullptr;
}

TEST_F (MainMenuKeyboardTest, WindowMenuShowsEachVisualMediaLaneAndForgetsOneThatIsGone)
{
    open ({ "Stage", "Screens" });
    ASSERT_EQ (component->mainTimeline->visualMediaTracks.size(), 2u);

    auto* menu = clickMenuTitle (2);
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (describeMenu (*menu), (juce::StringArray { "Show Stage", "Show Screens" }));

    auto* stage = dynamic_cast<VideoTrack*> (component->mainTimeline->visualMediaTracks[0]);
    ASSERT_NE (stage, nullptr);
    chooseFromMenu (2, "Show Stage");
    // The command table is not asked here: the lane itself must report that its video has moved to
    // the player window, and that window must be on view.
    EXPECT_TRUE (runMessageLoopUntil ([stage] { return stage->videoInPlayerWindow; }));
    ASSERT_NE (stage->playerWindow, nullptr);
    EXPECT_TRUE (stage->playerWindow->isVisible());

    // The lane leaves while its menu is open: its item does nothing. (A menu that
    // closed on its own before the click is opened again with the lane back.)
    auto regular = component->project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode);
    // The tree object keeps the lane's node alive after it has been removed from the project, so
    // the very same lane can be put back for another attempt.
    const auto screens = regular.getChildWithProperty (IDs::name, "Screens");
    bool clicked = false;

    for (int attempt = 0; attempt < 4 && ! clicked; ++attempt)
    {
        // Without a parent the lane was taken out by an earlier attempt whose menu closed too
        // soon. It goes back to the end, where it was, and the timeline has to notice before the
        // menu is opened.
        if (! screens.getParent().isValid())
        {
            regular.appendChild (screens, nullptr);
            ASSERT_TRUE (runMessageLoopUntil ([this] { return component->mainTimeline->visualMediaTracks.size() == 2; }));
        }

        juce::Component::SafePointer<juce::Component> staleMenu (clickMenuTitle (2));
        ASSERT_NE (staleMenu, nullptr);
        // Removed after the menu was built, so the open menu still offers "Show Screens" for a
        // lane that the timeline no longer has.
        regular.removeChild (screens, nullptr);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return component->mainTimeline->visualMediaTracks.size() == 1; }));
        // Waiting for the timeline has run the message loop, so the menu may be gone by now; the
        // null check comes before the click for that reason.
        clicked = staleMenu != nullptr && clickItem (*staleMenu, "Show Screens");
    }

    ASSERT_TRUE (clicked) << "the menu kept closing before its stale item was clicked";
    testing_support::pump();
    ASSERT_EQ (component->mainTimeline->visualMediaTracks.size(), 1u);
    // Choosing the stale item must neither bring the lane back nor act on the lane that is left:
    // Stage keeps its player window.
    EXPECT_TRUE (stage->videoInPlayerWindow);
}

//==============================================================================
TEST_F (MainMenuKeyboardTest, TheRightPanelMenuShowsEachViewItNamesAndTicksTheOneShown)
{
    open();
    // A copy of a ValueTree shares its data with the original, so later reads see what the
    // component writes.
    auto project = component->project;
    ASSERT_FALSE ((bool) project[IDs::rightSidebarVisible]);

    auto* menu = clickMenuButton (*component->rightSidebarMenuButton);
    ASSERT_NE (menu, nullptr);
    // Nothing is ticked, because the sidebar is hidden and no view has been chosen yet.
    EXPECT_EQ (describeMenu (*menu).joinIntoString (" | "), "Table | Region Player | Visual Media | TCNet | OSC/MIDI Log");

    // Dismissed: nothing changes.
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (runMessageLoopUntil ([] { return findOpenMenu() == nullptr; }, 2000));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (project.hasProperty (IDs::rightSidebarType));
    EXPECT_FALSE ((bool) project[IDs::rightSidebarVisible]);

    struct Case
    {
        const char* title;
        int type;
        juce::Component* panel;
    };

    // The pointers are read once, before the first choice, so each panel has to stay the same
    // object while the others are shown. Table comes last, which the final check makes use of.
    const Case cases[] = {
        { "Region Player", 2, component->regionsView.get() },
        { "Visual Media", 3, &component->mainTimeline->videoSidebar },
        { "OSC/MIDI Log", 5, component->triggerLogView.get() },
        { "Table", 1, component->markerTable.get() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        ASSERT_NE (c.panel, nullptr);
        chooseRightPanel (c.title);

        EXPECT_EQ ((int) project[IDs::rightSidebarType], c.type);
        EXPECT_TRUE ((bool) project[IDs::rightSidebarVisible]);
        EXPECT_EQ (component->rightSidebarContent, c.panel);
        EXPECT_TRUE (c.panel->isShowing());
        EXPECT_GE (c.panel->getWidth(), 300);

        auto* reopened = clickMenuButton (*component->rightSidebarMenuButton);
        ASSERT_NE (reopened, nullptr);
        // The list must hold this exact line, so a title without its tick does not pass.
        EXPECT_TRUE (describeMenu (*reopened).contains ("* " + juce::String (c.title)));
    }

    // The choice is the project's, and no undo step.
    juce::PopupMenu::dismissAllActiveMenus();
    // The sidebar's type and visibility were changed several times above, yet there must be
    // nothing to undo: they are set without the undo manager.
    EXPECT_FALSE (component->undoManager.canUndo());

    // While the table fills the main area the menu does not offer it.
    project.setProperty (IDs::viewMode, "table", nullptr);
    auto* withoutTable = clickMenuButton (*component->rightSidebarMenuButton);
    ASSERT_NE (withoutTable, nullptr);
    EXPECT_EQ (describeMenu (*withoutTable).joinIntoString (" | "), "Region Player | Visual Media | TCNet | OSC/MIDI Log");
}

TEST_F (MainMenuKeyboardTest, ANameTypedIntoTheInspectorStartsNoPlaybackAndRunsNoCommand)
{
    open();
    component->setTransportState (1, true);
    component->project.setProperty (IDs::leftSidebarVisible, true, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return component->trackInfo->isShowing(); }));

    // The set's name field, opened for typing by a click on it.
    ZorPropertyComponent* nameRow = nullptr;
    // The search calls itself for each child, which a lambda can do only through a named
    // std::function. It goes depth first and keeps the first name field it meets.
    std::function<void (juce::Component&)> find = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* row = dynamic_cast<ZorPropertyComponent*> (child); row != nullptr && row->isNameField && nameRow == nullptr)
                nameRow = row;
            find (*child);
        }
    };
    find (*component->trackInfo);
    ASSERT_NE (nameRow, nullptr);
    ASSERT_TRUE (nameRow->valueLabel.isShowing());

    click (nameRow->valueLabel, nameRow->valueLabel.getLocalBounds().getCentre());
    auto* editor = nameRow->valueLabel.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([editor] { return editor->hasKeyboardFocus (false); }));
    // With the old name selected, the first letter typed replaces it, and the text compared at the
    // end needs no knowledge of the old name.
    editor->selectAll();

    const juce::KeyPress space (juce::KeyPress::spaceKey, {}, ' ');
    // The keys spell "Big Band  seq", with two spaces before the last word. Among them are the
    // space bar, s, e and q, which do something outside a text field.
    for (const auto& k : { key ('b', shiftKey), key ('i'), key ('g'), space, key ('b', shiftKey), key ('a'), key ('n'), key ('d'),
                           space, space, key ('s'), key ('e'), key ('q') })
        EXPECT_TRUE (press (k).empty()) << k.getTextDescription();

    // The field keeps the command keys it uses itself (copy) and keys without the
    // command modifier; a command key it does not use ends the edit, as Return does,
    // and then runs its command.
    const auto projectFile = folder.getChildFile ("Gala.qvp");
    // The file must be missing now, or its existence after Ctrl+S would prove nothing.
    ASSERT_FALSE (projectFile.exists());
    EXPECT_TRUE (press (key ('c', ctrl)).empty());
    EXPECT_TRUE (press (key ('s', alt)).empty());
    EXPECT_TRUE (editor->hasKeyboardFocus (false));
    EXPECT_EQ (press (key ('s', ctrl)), std::vector<juce::CommandID> { 8 });

    EXPECT_TRUE (runMessageLoopUntil ([&] { return projectFile.existsAsFile(); }, 3000)) << "Ctrl+S saved the project";
    EXPECT_FALSE (nameRow->valueLabel.isBeingEdited());
    EXPECT_EQ (nameRow->valueLabel.getText(), "Big Band  seq");
    EXPECT_EQ (transportState.load(), 1) << "the transport stays stopped";
}

TEST_F (MainMenuKeyboardTest, WhatIsTypedIntoTheInspectorIsWhatCtrlSSavesWhileTypingAndAfterReturn)
{
    open ({}, true);
    component->project.setProperty (IDs::leftSidebarVisible, true, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return component->trackInfo->isShowing() && component->hasFinishedStartUp(); }, 5000));
    const auto projectFile = folder.getChildFile ("Gala.qvp");
    auto& timeline = *component->mainTimeline;
    // Kept as the lane's node and not as a track object; fieldFor looks the track up from it each
    // time.
    const auto noteLane = timeline.regularTracksNode.getChildWithName (IDs::noteTrackNode);

    // The field that shows a set's name or a note's comment, with the note selected
    // (or nothing) and the inspector built for it.
    const auto fieldFor = [&] (bool comment) -> juce::Component*
    {
        timeline.clearSelection();

        if (comment)
        {
            auto lane = std::dynamic_pointer_cast<ItemLaneTrack> (timeline.findTrack (noteLane));
            if (lane == nullptr || lane->getItemsByStart (0).size() != 1)
                return nullptr;
            timeline.selectedItems = { dynamic_cast<ContentBase*> (lane->getItemsByStart (0).front().get()) };
        }

        timeline.refreshTrackInfo();
        auto& inspector = *component->trackInfo;
        // The inspector is rebuilt on a later turn of the message loop. Both conditions are
        // needed: no update waiting, and the node shown being of the wanted kind, so that a field
        // left from the round before is not picked up.
        if (! runMessageLoopUntil ([&] { return ! inspector.isUpdatePending()
                                                && inspector.shownNode.hasType (comment ? IDs::noteNode : IDs::masterSet); }))
            return nullptr;

        juce::Component* found = nullptr;
        runMessageLoopUntil ([&]
        {
            std::function<void (juce::Component&)> find = [&] (juce::Component& c)
            {
                for (auto* child : c.getChildren())
                {
                    if (found != nullptr)
                        return;
                    // A set's name is edited in a label that opens an editor on a click, a note's
                    // comment in an editor that is always there. The caller has to tell the two
                    // apart in the same way.
                    if (auto* row = dynamic_cast<ZorPropertyComponent*> (child); ! comment && row != nullptr && row->isNameField)
                        found = &row->valueLabel;
                    if (auto* row = dynamic_cast<MutliLinePropertyComponent*> (child); comment && row != nullptr)
                        found = &row->getEditor();
                    find (*child);
                }
            };
            // Searched afresh each time, because a rebuild between two checks may have deleted the
            // component found before.
            found = nullptr;
            find (*component->trackInfo);
            return found != nullptr && found->isShowing();
        });
        return found;
    };

    // Reads the file from disk at each call. A node that is missing gives an invalid tree and in
    // the end an empty string, so an incomplete project compares as different and does not crash.
    const auto savedText = [&] (bool comment)
    {
        const auto saved = MainWindow::readProjectFile (projectFile);
        if (comment)
            return saved.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode)
                .getChildWithName (IDs::noteTrackNode).getChildWithName (IDs::contentSets).getChild (0).getChild (0)[IDs::contentComment]
                .toString();
        return saved.getChildWithName (IDs::timelineNode).getChildWithName (IDs::masterSets).getChild (0)[IDs::name].toString();
    };

    // Both fields, each saved once in the middle of typing and once after Return. The four texts
    // differ, so what an earlier round saved cannot satisfy a later one.
    const struct { bool comment, afterReturn; const char* text; } rounds[] = {
        { false, false, "Encore" },
        { false, true, "Finale" },
        { true, false, "Pyro" },
        { true, true, "Confetti" },
    };

    for (const auto& r : rounds)
    {
        SCOPED_TRACE (r.text);
        auto* field = fieldFor (r.comment);
        ASSERT_NE (field, nullptr);
        click (*field, field->getLocalBounds().getCentre());
        time += 600; // the next click is no double click
        juce::TextEditor* editor = r.comment ? dynamic_cast<juce::TextEditor*> (field)
                                             : static_cast<juce::Label*> (field)->getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (runMessageLoopUntil ([editor] { return editor->hasKeyboardFocus (false); }));
        editor->selectAll();

        // An upper-case letter is sent as its lower-case code with Shift: 'E' becomes key ('e',
        // shiftKey), which types 'E' again.
        for (const auto c : juce::String (r.text))
            press (key (juce::CharacterFunctions::toLowerCase (c), juce::CharacterFunctions::isUpperCase (c) ? shiftKey : 0));

        if (r.afterReturn)
        {
            EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::returnKey)).empty());
        }

        EXPECT_EQ (press (key ('s', ctrl)), std::vector<juce::CommandID> { 8 });
        // The existence test comes first, so the file is not read before there is one; after that
        // it is read at every check until the new text is in it.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return projectFile.existsAsFile() && savedText (r.comment) == r.text; }, 3000))
            << "the file holds " << savedText (r.comment);
        // The text must have reached the project before it was saved. If the edit were committed
        // only afterwards, the project would count as changed again.
        EXPECT_FALSE (component->hasUnsavedChanges());
        EXPECT_EQ (window->getName(), ProjectFile::windowTitle ("Gala", false));
    }
}

TEST_F (MainMenuKeyboardTest, ANewProjectsFirstClickOnTheRightSidebarButtonShowsTheMarkerTable)
{
    open();
    auto project = component->project;
    // No view has ever been chosen in this project, so the button itself has to settle on one; the
    // test is about that first choice.
    ASSERT_FALSE (project.hasProperty (IDs::rightSidebarType));
    ASSERT_FALSE ((bool) project[IDs::rightSidebarVisible]);

    auto& button = *component->rightSidebarButton;
    click (button, button.getLocalBounds().getCentre());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return (bool) project[IDs::rightSidebarVisible]; }, 3000));

    auto* table = component->markerTable.get();
    EXPECT_EQ (component->rightSidebarContent, table);
    EXPECT_TRUE (table->isShowing());
    EXPECT_GE (table->getWidth(), 300);
    // The table has to end flush with the right edge of the main component, not merely be visible.
    EXPECT_EQ (table->getRight(), component->getWidth());
}

TEST_F (MainMenuKeyboardTest, CtrlCommaShowsPreferencesAtOnceAndAboutTurnsToTheAboutPage)
{
    open();
    auto& preferences = *component->preferencesWindow;
    auto& tabs = *preferences.getPreferences()->tabs;
    ASSERT_FALSE (preferences.isVisible());
    // A page that is neither the first nor About, so that both keeping the page and turning to
    // another can be seen.
    tabs.setCurrentTabIndex (1); // "MIDI", as last used

    // The toolkit can call a window visible before the X server shows it, so both are asked. The
    // peer is fetched at each call, as it may be missing or replaced while the window is hidden.
    const auto mapped = [&preferences]
    {
        auto* peer = preferences.getPeer();
        return preferences.isVisible() && peer != nullptr && testing_support::isMappedOnXServer (peer->getNativeHandle());
    };

    EXPECT_EQ (press (key (',', ctrl)), std::vector<juce::CommandID> { 1 });
    ASSERT_TRUE (runMessageLoopUntil (mapped, 3000)) << "the first Ctrl+, shows the window";
    // The window is raised in steps over a few milliseconds: it stays on the screen.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_TRUE (mapped());
    EXPECT_EQ (tabs.getCurrentTabName(), "MIDI") << "Preferences keeps the page last used";

    preferences.closeButtonPressed();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! mapped(); }, 3000));
    // The preferences window had the keyboard; the main window needs it back before its menu is
    // opened.
    focusMainComponent();

    chooseFromMenu (5, "About Quelvo Director");
    ASSERT_TRUE (runMessageLoopUntil (mapped, 3000));
    // The window was left on MIDI, so the page has changed because of the menu item.
    EXPECT_EQ (tabs.getCurrentTabName(), "About");
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_TRUE (mapped());
    preferences.closeButtonPressed();
}

TEST_F (MainMenuKeyboardTest, CtrlShiftBShowsTheMainAndBackupWindowAndEscapeHidesIt)
{
    open();
    invoked.ids.clear();

    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (ctrl | shiftKey);
    // Sent to the peer directly and not with press(), which would drop the dialog window before it
    // could be looked at. Clearing the ids and setting the modifiers is therefore done here by
    // hand.
    window->getPeer()->handleKeyPress (key ('b', ctrl | shiftKey));
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();

    const auto mapped = [this]
    {
        // Read from the component at each call, since there is no dialog until the command has
        // made one.
        auto* dialog = component->dialogWindow.get();
        auto* peer = dialog != nullptr ? dialog->getPeer() : nullptr;
        return dialog != nullptr && dialog->isVisible() && peer != nullptr && testing_support::isMappedOnXServer (peer->getNativeHandle());
    };
    ASSERT_TRUE (runMessageLoopUntil (mapped, 3000));
    EXPECT_EQ (invoked.ids, std::vector<juce::CommandID> { 51 });

    auto& dialog = *component->dialogWindow;
    EXPECT_EQ (dialog.getName(), "Main and backup");
    auto* content = dynamic_cast<MachineLinkPreferences*> (dialog.getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getWidth(), MachineLinkPreferences::width);

    // From the keyboard on: the role is focused, Escape hides the window.
    ASSERT_TRUE (runMessageLoopUntil ([&] { content->roleBox.grabKeyboardFocus(); return content->roleBox.hasKeyboardFocus (false); }, 3000));
    // The dialog has a peer of its own, so the key goes there; sent to the main window's peer it
    // would not arrive as a key of this window.
    dialog.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    // Checked without running the message loop: Escape has to hide the window at once. It is
    // hidden and not deleted, so the reference is still valid here.
    EXPECT_FALSE (dialog.isVisible());
}
