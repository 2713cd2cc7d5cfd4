/*
 * Drives the OSC settings page as an operator would, with clicks and key presses in a window, and
 * checks the tree, the undo history, the dialogs and the published output table. The fixture owns
 * the tree, the undo manager and a table, and installs its undo manager and a scripted dialog
 * service process-wide for as long as it lives. Tests that need stored data fill the tree before
 * build(), since the page completes, corrects and converts settings when it is created. settle()
 * then lets pending work finish before results are read. The last test publishes to the
 * process-wide table and follows messages through the event thread to real sockets.
 */
#include "process/ProcessWideState.h"
#include "engine/DigitalCollectorThread.h"
#include "engine/MidiOutputSet.h"
#include "model/Identifiers.h"
#include "preferences/OscPreferences.h"
#include "support/OscTestReceiver.h"
#include "support/TestSupport.h"
#include "timeline/TriggerLog.h"
#include "tracks/TimelineTrack.h"
#include "ui/ScriptedDialogService.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

using testing_support::runMessageLoopUntil;

namespace
{
/** A project root with `settingsNode`/`oscSettings`, the page in a real window and
    the process-wide undo manager and dialog service of the test's own. */
class OscPageKeyboardTest : public ui_test::LookAndFeelTest
{
protected:
    OscPageKeyboardTest()
    {
        globalUndoManager = &undo;
        auto service = std::make_unique<ScriptedDialogService>();
        // The raw pointer is taken before ownership moves to DialogService, because the tests
        // still read the recorded requests through it.
        dialogs = service.get();
        previousService = DialogService::setInstance (std::move (service));
        root.appendChild (juce::ValueTree (IDs::settingsNode), nullptr);
        // The page only gets oscSettings, so the node has to hang in the project tree for the page
        // to belong to the same project as the triggers some tests add under root.
        root.getChildWithName (IDs::settingsNode).appendChild (oscSettings, nullptr);
    }

    ~OscPageKeyboardTest() override
    {
        // The window was built on the page, so it goes first. The undo manager and dialog service
        // stay in place until the page is gone.
        host = nullptr;
        page = nullptr;
        globalUndoManager = nullptr;
        DialogService::setInstance (std::move (previousService));
    }

    // The table is a parameter so that a test can pass the process-wide one. Before a second call,
    // host and then page must be reset; otherwise assigning page would destroy the old page while
    // the old window still refers to it.
    void build (OscOutputTable& t)
    {
        page = std::make_unique<OscPreferences> (oscSettings, &undo, t);
        page->setSize (500, 400);
        host = std::make_unique<ui_test::DesktopHost> (*page);
        settle();
    }

    // The condition is never true, so the message loop runs for the whole time limit. The flush
    // then carries out any update the page still has waiting. A page must exist.
    void settle() { runMessageLoopUntil ([] { return false; }, 30); page->flushPendingUpdate(); }

    // Buttons and labels sit inside rows, so their own coordinates are converted to those of the
    // page, which is what the window's click() is given.
    juce::Point<float> centreOf (juce::Component& c)
    {
        return page->getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
    }

    // The pause keeps two clicks in a row on one button from counting as a double click.
    void clickOn (juce::Component& c) { host->click (centreOf (c)); host->letTimePass (600); settle(); }

    /** Opens a label's editor by a click, types `text` and ends with Return. */
    void typeInto (juce::Label& label, const juce::String& text)
    {
        clickOn (label);
        // The editor may open only after the click has been handled. If it never does, the ASSERT
        // leaves just this helper and the calling test runs on.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return label.getCurrentTextEditor() != nullptr; }, 2000));
        auto* editor = label.getCurrentTextEditor();
        // With the old text selected, the first character replaces it instead of being added to
        // it.
        editor->selectAll();

        // Each character goes in as a key press of its own, so a field that filters its input gets
        // to refuse single characters, as with the "a" in "12a3".
        for (auto ch : text)
            host->key (juce::KeyPress (0, 0, ch));

        host->key (juce::KeyPress (juce::KeyPress::returnKey));
        settle();
    }

    // Looked up on each call, because the node may not exist before build() and one test removes
    // it and has it made again.
    juce::ValueTree outputs() { return oscSettings.getChildWithName (IDs::oscOutputs); }

    juce::ValueTree outputNamed (const juce::String& name)
    {
        for (auto o : outputs())
            if (o[IDs::name].toString() == name)
                return o;
        return {};
    }

    // Rows are found by id, since an index can change or be reused. The output must have a row at
    // this moment, and the reference ends with that row.
    OscOutputRow& rowOf (const juce::ValueTree& output) { return *page->findRow ((int) output[IDs::oscOutputId]); }

    // The undo manager, trees and table are declared before the page and window that use them, so
    // they are also destroyed after them.
    juce::UndoManager undo;
    juce::ValueTree root { IDs::masterNode };
    juce::ValueTree oscSettings { IDs::oscSettings };
    // Not owned: DialogService holds the object, and the pointer is good only while that service
    // is installed.
    ScriptedDialogService* dialogs = nullptr;
    std::unique_ptr<DialogService> previousService;
    OscOutputTable table;
    std::unique_ptr<OscPreferences> page;
    std::unique_ptr<ui_test::DesktopHost> host;
};
} // namespace

//==============================================================================
TEST_F (OscPageKeyboardTest, MissingInputValuesAreWrittenWithoutUndoAndTheFirstOutputGetsIdAndIndex)
{
    // The settings node is still empty here, so the values checked next are ones the page wrote
    // itself.
    build (table);

    EXPECT_EQ ((bool) oscSettings[IDs::oscEnabled], false);
    EXPECT_EQ (oscSettings[IDs::oscIp].toString(), "127.0.0.1");
    EXPECT_EQ ((int) oscSettings[IDs::oscPort], 9003);
    EXPECT_EQ (oscSettings[IDs::oscPrefix].toString(), "/quelvo");
    EXPECT_EQ ((int) outputs()[IDs::nextId], 256);
    EXPECT_FALSE (undo.canUndo());
    // A missing adapter is filled in silently. A stored but empty one is reported, as the next
    // test shows.
    EXPECT_TRUE (dialogs->getRequests().empty());
    EXPECT_EQ (page->adapterBox.getText(), "127.0.0.1");

    // Three clicks on the add button: names counted up, ids from nextId, indices from 0.
    for (int i = 0; i < 3; ++i)
        clickOn (page->addButton);

    ASSERT_EQ (outputs().getNumChildren(), 3);
    const char* names[] = { "New Output", "New Output 2", "New Output 3" };

    for (int i = 0; i < 3; ++i)
    {
        const auto o = outputs().getChild (i);
        EXPECT_EQ (o[IDs::name].toString(), names[i]);
        EXPECT_EQ ((int) o[IDs::oscOutputId], 256 + i);
        EXPECT_EQ ((int) o[IDs::oscOutputIndex], i);
        EXPECT_EQ (o[IDs::oscIp].toString(), "127.0.0.1");
        EXPECT_EQ ((int) o[IDs::oscPort], 9000);
        // Rows are stacked without gaps at a height of 30, so the third one starts at 60.
        EXPECT_EQ (page->findRow (256 + i)->getBounds(), juce::Rectangle<int> (0, 30 * i, page->rowContainer.getWidth(), 30));
    }

    EXPECT_FALSE (undo.canUndo()); // adding is no undo step

    // Removing the middle one frees index 1: the next output takes it with a new id.
    clickOn (rowOf (outputs().getChild (1)).removeButton);
    clickOn (page->addButton);
    const auto latest = outputs().getChild (2);
    // Ids are not reused: 256 to 258 have been given out, so 259 follows although 257 is gone.
    // Indices are reused, lowest free one first.
    EXPECT_EQ ((int) latest[IDs::oscOutputId], 259);
    EXPECT_EQ ((int) latest[IDs::oscOutputIndex], 1);
}

TEST_F (OscPageKeyboardTest, StoredInputAdapterOfAnotherMachineFallsBackToThisMachineAndTellsTheOperator)
{
    // kept is what both the tree and the box must hold afterwards, and told is whether a dialog
    // came up.
    struct Case { const char* stored; const char* kept; bool told; };
    const Case cases[] = {
        { "All adapters", "All adapters", false },
        { "127.0.0.1", "127.0.0.1", false },
        { "10.254.253.252", "127.0.0.1", true },
        { "", "127.0.0.1", true },
    };

    for (const auto& c : cases)
    {
        // The stored adapter is checked when the page is built, so each case needs a new page,
        // with the window taken down first.
        host = nullptr;
        page = nullptr;
        // Requests pile up over the cases. Only growth since this point counts, or the last case
        // would pass on the dialog of the one before it.
        const auto asked = dialogs->getRequests().size();
        oscSettings.setProperty (IDs::oscIp, c.stored, nullptr);
        build (table);

        EXPECT_EQ (oscSettings[IDs::oscIp].toString(), c.kept) << c.stored;
        EXPECT_EQ (page->adapterBox.getText(), c.kept) << c.stored;
        EXPECT_EQ (dialogs->getRequests().size() > asked, c.told) << c.stored;

        if (c.told)
        {
            EXPECT_EQ (dialogs->getRequests().back().title, "OSC input adapter not found");
        }
    }

    EXPECT_FALSE (undo.canUndo());
}

TEST_F (OscPageKeyboardTest, RowEditsAreCheckedAsTheyAreCommitted)
{
    build (table);
    clickOn (page->addButton);
    clickOn (page->addButton);
    auto first = outputs().getChild (0), second = outputs().getChild (1);

    struct Case { const char* field; const char* typed; juce::Identifier property; const char* stored; };
    // The cases run in order on one output, so a refused entry leaves the value of an earlier
    // case: both bad addresses end as 10.0.0.7. Ports are pulled into the range 1024 to 65535 from
    // either end.
    const Case cases[] = {
        { "name", "Stage", IDs::name, "Stage" },
        { "ip", "10.0.0.7", IDs::oscIp, "10.0.0.7" },
        { "ip", "300.1.1.1", IDs::oscIp, "10.0.0.7" },   // not an address: nothing stored
        { "ip", "10.0.0.08", IDs::oscIp, "10.0.0.7" },   // leading zero
        { "port", "80", IDs::oscPort, "1024" },
        { "port", "70000", IDs::oscPort, "65535" },
        { "port", "12a3", IDs::oscPort, "1024" },         // letters never enter: 123, clamped up
        { "port", "9100", IDs::oscPort, "9100" },
        { "prefix", "/show", IDs::oscPrefix, "/show" },
    };

    for (const auto& c : cases)
    {
        // Fetched anew for each case, so no reference to a row is held across a commit that may
        // change the rows.
        auto& row = rowOf (first);
        const juce::String field (c.field);
        auto& label = field == "name" ? row.nameLabel : field == "ip" ? row.ipLabel
                    : field == "port" ? row.portLabel : row.prefixLabel;
        typeInto (label, c.typed);

        const juce::String expected (c.stored);
        EXPECT_EQ (first[c.property].toString(), expected) << c.field << " " << c.typed;
        EXPECT_EQ (label.getText(), expected) << c.field << " " << c.typed;
    }

    // The second output renamed to the first's name gets the next free number.
    undo.beginNewTransaction();
    // The new transaction keeps this rename apart from the edits above, so one undo takes back
    // just the rename.
    typeInto (rowOf (second).nameLabel, "Stage");
    EXPECT_EQ (second[IDs::name].toString(), "Stage 2");

    // Typing is undoable; the correction is not a step of its own.
    undo.undo();
    settle();
    // A single undo goes straight back to the old name, without stopping at an uncorrected
    // "Stage".
    EXPECT_EQ (second[IDs::name].toString(), "New Output 2");
}

TEST_F (OscPageKeyboardTest, GrandMaChoiceIsOneOutputAtMostAndReachesTheTable)
{
    build (table);
    clickOn (page->addButton);
    clickOn (page->addButton);
    auto a = outputs().getChild (0), b = outputs().getChild (1);

    clickOn (rowOf (a).maButton);
    clickOn (rowOf (b).maButton);
    // The choice is stored as one id on the outputs node, so choosing b also clears a.
    EXPECT_FALSE (rowOf (a).maButton.getToggleState());
    EXPECT_TRUE (rowOf (b).maButton.getToggleState());
    EXPECT_EQ ((int) outputs()[IDs::oscUsedForMa], 257);
    ASSERT_NE (table.snapshot(), nullptr);
    // Index and id differ: the second output has id 257 but sits in slot 1. The snapshot is
    // fetched again for each check, because a click may have published a newer table.
    EXPECT_EQ (table.snapshot()->maOutput, (MaOutputRef { 1, 257 }));

    // A second click on the chosen output clears the choice, which is stored as -1.
    clickOn (rowOf (b).maButton);
    EXPECT_EQ ((int) outputs()[IDs::oscUsedForMa], -1);
    EXPECT_EQ (table.snapshot()->maOutput.slotIndex, -1);
    EXPECT_FALSE (undo.canUndo());

    // The block switch is a toggle of its own, no undo step either.
    clickOn (rowOf (a).blockButton);
    EXPECT_TRUE ((bool) a[IDs::oscOutputBlocked]);
    EXPECT_TRUE (table.snapshot()->slots[0].blocked);
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (OscPageKeyboardTest, RemoveButtonDeletesItsOwnRowAndUndoBringsItBackOffATakenIndex)
{
    // A trigger of the project names the output that will be removed.
    juce::ValueTree trigger (IDs::singleTrigger);
    trigger.setProperty (IDs::triggerType, 2, nullptr);
    juce::ValueTree timeline (IDs::timelineNode);
    timeline.appendChild (trigger, nullptr);
    root.appendChild (timeline, nullptr);

    build (table);
    clickOn (page->addButton);
    clickOn (page->addButton);
    auto removed = outputs().getChild (0);
    // The trigger stores both the id and the index of its output. The id stays the same, so the
    // index can be brought up to date from it later.
    trigger.setProperty (IDs::oscOutputId, removed[IDs::oscOutputId], nullptr);
    trigger.setProperty (IDs::oscOutputIndex, 0, nullptr);

    // The click deletes the very row whose button it is (AddressSanitizer watches this).
    clickOn (rowOf (removed).removeButton);
    EXPECT_EQ (outputs().getNumChildren(), 1);
    EXPECT_EQ (page->findRow (256), nullptr);
    EXPECT_TRUE (table.snapshot()->slots[0].host.isEmpty());

    // Undo brings it back with its index.
    undo.beginNewTransaction();
    // The removal is the only thing to undo, since adding outputs leaves no undo step.
    undo.undo();
    settle();
    // Nothing has taken index 0 in the meantime, so the output can keep it.
    EXPECT_EQ ((int) outputs().getChild (0)[IDs::oscOutputIndex], 0);
    ASSERT_NE (page->findRow (256), nullptr);
    EXPECT_EQ (table.snapshot()->slots[0].outputId, 256);

    // Remove, add (takes index 0), undo: the output brought back moves to the lowest
    // free index, and its trigger follows, outside the undo history.
    undo.beginNewTransaction();
    // Before this, id 256 has index 0 and id 257 has index 1. The added output becomes id 258 at
    // index 0. When 256 returns, 0 and 1 are taken, so it gets 2.
    clickOn (rowOf (outputs().getChild (0)).removeButton);
    clickOn (page->addButton);
    undo.beginNewTransaction();
    undo.undo();
    settle();

    const auto back = outputs().getChild (0);
    EXPECT_EQ ((int) back[IDs::oscOutputId], 256);
    EXPECT_EQ ((int) back[IDs::oscOutputIndex], 2);
    // Left at 0, the trigger's index would now point to output 258.
    EXPECT_EQ ((int) trigger[IDs::oscOutputIndex], 2);
    EXPECT_EQ (table.snapshot()->slots[2].outputId, 256);
    EXPECT_EQ (table.snapshot()->slots[0].outputId, 258);
    EXPECT_EQ (page->rows.size(), 3u);
}

TEST_F (OscPageKeyboardTest, AllIndicesTakenWarnsAndAddsNothing)
{
    // The list is filled before the page exists: ids 256 to 511 on indices 0 to 255, which leaves
    // no free index.
    auto node = oscSettings.getOrCreateChildWithName (IDs::oscOutputs, nullptr);

    for (int i = 0; i < 256; ++i)
        node.appendChild (juce::ValueTree (IDs::oscOutput, { { IDs::oscOutputId, 256 + i }, { IDs::oscOutputIndex, i },
                                                             { IDs::name, "O" + juce::String (i) } }), nullptr);

    node.setProperty (IDs::nextId, 512, nullptr);
    build (table);
    clickOn (page->addButton);

    EXPECT_EQ (outputs().getNumChildren(), 256);
    // A refused add must not use up an id either, so nextId stays at 512.
    EXPECT_EQ ((int) outputs()[IDs::nextId], 512);
    ASSERT_FALSE (dialogs->getRequests().empty());
    EXPECT_EQ (dialogs->getRequests().back().title, "OSC Outputs limit reached");
    EXPECT_EQ (dialogs->getRequests().back().message,
               "At most 256 OSC outputs can be created. Remove another output before creating a new one.");
}

TEST_F (OscPageKeyboardTest, ProjectsBefore143GetTheirTriggerDestinationsAsOutputs)
{
    // A trigger in the older form: it carries its own address and port and names no output.
    const auto trig = [] (const char* ip, int port)
    {
        return juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, 2 }, { IDs::oscIpAddress, ip }, { IDs::oscPort, port } });
    };

    // Puts a fresh timeline and an empty settings node into the same root. The returned handle
    // shares its nodes with the tree, so the test sees what the page writes into the triggers.
    auto makeProject = [&] (const char* version)
    {
        root.setProperty (IDs::quelvoVersion, version, nullptr);
        // On the first call there is no timeline yet, and removing an invalid child does nothing.
        root.removeChild (root.getChildWithName (IDs::timelineNode), nullptr);
        oscSettings.removeAllChildren (nullptr);
        juce::ValueTree triggers (IDs::triggersNode);
        triggers.appendChild (trig ("10.0.0.5", 8000), nullptr);
        triggers.appendChild (trig ("10.0.0.6", 8000), nullptr);
        triggers.appendChild (trig ("10.0.0.5", 8000), nullptr);
        // The triggers are buried in a note, a content set, a note track and the regular tracks,
        // so the page has to search down through the timeline to find them.
        juce::ValueTree note (IDs::noteNode);
        note.appendChild (triggers, nullptr);
        juce::ValueTree set (IDs::contentSet);
        set.appendChild (note, nullptr);
        juce::ValueTree sets (IDs::contentSets);
        sets.appendChild (set, nullptr);
        juce::ValueTree track (IDs::noteTrackNode);
        track.appendChild (sets, nullptr);
        juce::ValueTree regular (IDs::regularTracksNode);
        regular.appendChild (track, nullptr);
        juce::ValueTree timeline (IDs::timelineNode);
        timeline.appendChild (regular, nullptr);
        root.appendChild (timeline, nullptr);
        return triggers;
    };

    auto triggers = makeProject ("1.4.2");
    build (table);

    // Three triggers but two destinations: the first makes output 256, the second 257, and the
    // third has the same address and port as the first and is given 256.
    ASSERT_EQ (outputs().getNumChildren(), 2);
    EXPECT_EQ (outputs().getChild (0)[IDs::name].toString(), "New Output");
    EXPECT_EQ (outputs().getChild (0)[IDs::oscIp].toString(), "10.0.0.5");
    EXPECT_EQ (outputs().getChild (1)[IDs::name].toString(), "New Output 2");
    EXPECT_EQ (outputs().getChild (1)[IDs::oscIp].toString(), "10.0.0.6");

    const int expectedIds[] = { 256, 257, 256 };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ ((int) triggers.getChild (i)[IDs::oscOutputId], expectedIds[i]) << i;

    // The trigger an output was made from gives up its own address, because the output now holds
    // it.
    EXPECT_FALSE (triggers.getChild (0).hasProperty (IDs::oscIpAddress));
    EXPECT_TRUE (triggers.getChild (2).hasProperty (IDs::oscIpAddress)); // matched an output: kept
    EXPECT_FALSE (undo.canUndo());
    EXPECT_EQ (table.snapshot()->slots[1].host, "10.0.0.6");

    host = nullptr;
    page = nullptr;
    triggers = makeProject ("1.4.3");
    build (table);
    EXPECT_EQ (outputs().getNumChildren(), 0);
    // The same triggers under version 1.4.3 are left as they are: no outputs are made and no ids
    // written.
    EXPECT_FALSE (triggers.getChild (0).hasProperty (IDs::oscOutputId));
}

//==============================================================================
// Outputs made on the page by clicks and typing reach real sockets through the
// event thread's send path, with their prefix; a blocked output gets nothing.
TEST_F (OscPageKeyboardTest, OutputsMadeOnThePageReachRealSocketsThroughTheEventThread)
{
    TriggerLog log;
    // The log is a local object, so the global pointer must be cleared before the test returns,
    // and only after the event thread is gone.
    globalTriggerLog.store (&log);
    OscTestReceiver first, second;
    TrackListPublication<TimelineTrack> lanes;
    MidiOutputSet midiOutputs;
    auto eventThread = std::make_unique<DigitalCollectorThread> (lanes, midiOutputs);

    // The event thread is given no table of its own, so the page has to publish to the
    // process-wide one.
    build (oscOutputTable);
    clickOn (page->addButton);
    clickOn (page->addButton);
    auto a = outputs().getChild (0), b = outputs().getChild (1);
    typeInto (rowOf (a).portLabel, juce::String (first.getPort()));
    typeInto (rowOf (a).prefixLabel, "/stage");
    typeInto (rowOf (b).portLabel, juce::String (second.getPort()));
    // The edits must be in the table before the message is queued, or it could be sent with the
    // old port and prefix.
    page->flushPendingUpdate();

    juce::OSCMessage hello { juce::OSCAddressPattern ("/go") };
    hello.addInt32 (7);
    ASSERT_TRUE (eventThread->queueOscTestSend (0, (juce::int16) 256, hello));
    const auto got = first.receive();
    ASSERT_TRUE (got.has_value());
    // The output's prefix is put in front of the message's own address: "/stage" and "/go" give
    // "/stage/go".
    EXPECT_EQ (got->address, "/stage/go");
    ASSERT_EQ (got->arguments.size(), 1u);
    EXPECT_EQ ((int) got->arguments[0], 7);

    // Blocked: the marker sent after it to the second output arrives alone.
    clickOn (rowOf (a).blockButton);
    page->flushPendingUpdate();
    juce::OSCMessage blocked { juce::OSCAddressPattern ("/blocked") };
    juce::OSCMessage marker { juce::OSCAddressPattern ("/marker") };
    // Queueing succeeds even for a blocked output, so the block takes effect later, on the way to
    // the socket.
    ASSERT_TRUE (eventThread->queueOscTestSend (0, (juce::int16) 256, blocked));
    ASSERT_TRUE (eventThread->queueOscTestSend (1, (juce::int16) 257, marker));
    const auto m = second.receive();
    ASSERT_TRUE (m.has_value());
    EXPECT_EQ (m->address, "/marker");
    // By now the marker, queued later, has arrived. Silence on the first socket therefore means
    // the message was held back, not that the thread had yet to run.
    EXPECT_FALSE (first.receive (200).has_value());

    // The order matters: the thread ends before the log pointer is cleared and before the lanes
    // and MIDI outputs go out of scope. The page is gone before the shared table is emptied, so it
    // cannot publish into it again.
    eventThread = nullptr;
    globalTriggerLog.store (nullptr);
    host = nullptr;
    page = nullptr;
    oscOutputTable.setMaOutput ({ -1, 0 });
    oscOutputTable.publish (OscOutputTable::Slots {});
}
