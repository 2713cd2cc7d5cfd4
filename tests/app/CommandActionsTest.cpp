// What the main component's commands do, on a real project in a real folder: every
// id of the table is handled, the settings and view commands write their values,
// the editing commands reach the main timeline and the tempo editor, "Import MIDI"
// remembers its folder, "Clean up media folder" deletes only files nothing uses and
// never touches a symbolic link, "Consolidate media and save (as)" and "New" act
// only once the step before them has succeeded.

#include "app/AppTestData.h"
#include "XdgOpenStandIn.h"
#include "app/ApplicationCommands.h"
#include "ui/BrowserLauncher.h"
#include "app/CommandActions.h"
#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "process/ProcessWideState.h"
#include "switchers/VideoSwitcherSettings.h"
#include "app/ScopedScriptedDialogs.h"
#include "model/UserFolders.h"
#include "ui/ZorDocumentWindow.h"
#include "timeline/MainTimeline.h"
#include "export/ExportWindow.h"
#include "import/PartialProjectImporter.h"
#include "timeline/TimelineTrackInfo.h"
#include "timeline/ZorSetListItemPropertyComponent.h"
#include "import/ReaperImporter.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "model/ProjectSaver.h"
#include "tempo/TempoEditor.h"
#include "tracks/ViewAxis.h"
#include "tracks/AudioFile.h"
#include "tracks/AudioTrack.h"
#include "tracks/ClipTestFiles.h"
#include "tracks/TimelineTrack.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Builds a lane in the layout the project uses: lane, then contentSets, then one contentSet with
// index 0, then one item. audioClipNode() walks this same path down, so a level added here must be
// added there too. The item spans ticks 0 to 960 and the first second of its file.
juce::ValueTree trackWithItem (const juce::Identifier& trackType, const juce::Identifier& itemType,
                               const juce::String& name, const juce::String& path)
{
    juce::ValueTree lane (trackType, { { IDs::name, name } });
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
    set.appendChild (juce::ValueTree (itemType, { { IDs::startTicks, 0 }, { IDs::durationTick, 960 },
                                                  { IDs::contentStart, 0.0 }, { IDs::contentEnd, 1.0 },
                                                  { IDs::filePath, path } }),
                     nullptr);
    // The lane is new, so this call creates the contentSets container and then hangs the set in
    // it. The null undo manager keeps the building of test data out of any undo history.
    lane.getOrCreateChildWithName (IDs::contentSets, nullptr).appendChild (set, nullptr);
    return lane;
}

/** A project with one audio lane holding one clip of `audioPath`, and a group holding a
    visual media lane with one item of `videoPath` (when given). */
juce::ValueTree projectWithMedia (const juce::String& audioPath, const juce::String& videoPath = {})
{
    auto root = app_test::projectRoot ("Gala", "guid-1");

    juce::ValueTree timeline (IDs::timelineNode);
    juce::ValueTree special (IDs::specialTracksNode);
    special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    timeline.appendChild (special, nullptr);
    timeline.appendChild (juce::ValueTree (IDs::gridComponentNode), nullptr);

    juce::ValueTree regular (IDs::regularTracksNode);
    // The audio lane goes in first, before the optional group, because audioClipNode() takes child
    // 0 of the regular tracks.
    regular.appendChild (trackWithItem (IDs::audioTrackNode, IDs::audioFileNode, "Audio", audioPath), nullptr);

    // With no video path the project has no group at all, so most tests see a single lane. An
    // empty audio path is different: the lane and its clip are still built, and the clip's file
    // path is just empty.
    if (videoPath.isNotEmpty())
    {
        juce::ValueTree group (IDs::groupTrackNode, { { IDs::name, "Group" } });
        // The visual item sits one level deeper than the audio clip, inside a group, so a search
        // for used media that looked at top-level lanes alone would miss it. The clean-up test
        // depends on that.
        group.appendChild (trackWithItem (IDs::videoTrackNode, IDs::videoFileNodeType, "Screens", videoPath), nullptr);
        regular.appendChild (group, nullptr);
    }

    timeline.appendChild (regular, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

// Creates the parent folders first, so a path such as "sub/shown.png" works in a folder that has
// no "sub" yet. Returning the file lets a caller create it and use it in one expression.
juce::File writeFile (const juce::File& file, const juce::String& text = "x")
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
    return file;
}

// The ASSERT inside returns from this helper alone: a link that cannot be made marks the test as
// failed, but the test's own body carries on. gtest's ASSERT macros also require the void return
// type.
void makeLink (const juce::File& target, const juce::File& link)
{
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
}

/** Every entry below `folder` (links listed, never followed), relative to it. */
std::set<juce::String> entriesBelow (const juce::File& folder)
{
    std::set<juce::String> entries;

    // The search covers one level, and the function calls itself for real folders instead of
    // asking JUCE to recurse. That keeps the decision about links in the lstat check below.
    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        entries.insert (child.getRelativePathFrom (folder));

        struct stat info {};
        // lstat describes the link itself and not its target, so a link to a folder fails S_ISDIR
        // and is not entered. For example "linkdir" gives the one entry "linkdir", while the real
        // folder "sub" gives "sub" and also "sub/shown.png".
        if (lstat (child.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode))
            for (const auto& inner : entriesBelow (child))
                entries.insert (child.getFileName() + "/" + inner);
    }

    return entries;
}

// Gives each test a project folder and the path Gala.qvp inside it. SetUp only prepares the paths;
// a test calls open() with the tree it wants before it uses component, perform() or
// audioClipNode(). No project file is on disk until something saves it.
class CommandActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserFolders::createAll();
        folder = testing_support::freshFolder ("Gala");
        projectFile = folder.getChildFile ("Gala.qvp");
    }

    void TearDown() override
    {
        // The host was built around a reference to the component, so it goes first. The other way
        // round it would hold a reference to a destroyed component for a moment.
        host.reset();
        component.reset();
    }

    // Builds the component on the given tree, sizes it and then puts it on a desktop host. The
    // undo history is cleared last, so that a later canUndo() reports what the command under test
    // did and not what opening left behind.
    void open (juce::ValueTree root)
    {
        component = std::make_unique<MainComponent> (root, projectFile.getFullPathName());
        component->setSize (1200, 800);
        host = std::make_unique<ui_test::DesktopHost> (*component);
        component->undoManager.clearUndoHistory();
    }

    // Calls CommandActions directly, without the component's own command target. The first test
    // takes the longer way through component->perform() for the whole table.
    bool perform (juce::CommandID id) { return CommandActions::perform (*component, id); }

    // Finds the one clip of the audio lane: first regular track, first set, first item. A
    // ValueTree is a handle to shared data, so the result shows later changes to the node. Where
    // the path breaks off, JUCE returns an invalid tree instead of crashing.
    juce::ValueTree audioClipNode() const
    {
        return component->project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode)
                   .getChild (0).getChildWithName (IDs::contentSets).getChild (0).getChild (0);
    }

    juce::File folder, projectFile;
    std::unique_ptr<MainComponent> component;
    std::unique_ptr<ui_test::DesktopHost> host;
};
} // namespace

TEST_F (CommandActionsTest, EveryCommandOfTheTableIsHandledAndNoOtherId)
{
    // Command 27 starts the desktop's opener: a stand-in that opens nothing.
    const auto bin = testing_support::freshFolder ("bin");
    writeFile (bin.getChildFile ("xdg-open"), "#!/bin/sh\nexit 0\n").setExecutePermission (true);
    // A copy of the old value, kept because setenv may overwrite or move the text getenv points
    // to. The last line of the test puts it back for the tests that run afterwards in the same
    // process.
    const juce::String oldPath (std::getenv ("PATH"));
    ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    ScopedScriptedDialogs dialogs; // every chooser and question is dismissed
    open (projectWithMedia (clip_test::writeTestWav (folder.getChildFile ("take.wav"), 1, 4410).getFullPathName()));

    juce::Array<juce::CommandID> ids;
    component->getAllCommands (ids);
    // Pins the size of the table. Without it a command missing from getAllCommands() would simply
    // be skipped by the loop below, and the test would still pass.
    ASSERT_EQ (ids.size(), 50);

    for (auto id : ids)
    {
        juce::ApplicationCommandTarget::InvocationInfo info (id);
        EXPECT_TRUE (component->perform (info)) << id;
        // Commands may answer on a later turn of the message loop. These 10 ms let such work run
        // while the scripted dialogs are still in place, before the next command starts.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    // Ids outside the table, among them 0 and numbers lying between and beyond the real ones.
    // perform() must return false for them, which tells JUCE that this target did not handle the
    // command.
    for (auto id : { 0, 3, 11, 30, 54, 99, 100, 102 })
        EXPECT_FALSE (component->perform (juce::ApplicationCommandTarget::InvocationInfo (id))) << id;

    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
}

TEST_F (CommandActionsTest, SettingsCommandsWriteTheProjectSettingsWithoutUndo)
{
    open (projectWithMedia ({}));

    // One row for each command: its id, the settings property it writes and the number stored
    // there. The numbers do not follow from the ids by a fixed offset: 41 stores 1 and 42 stores
    // 2, but 43 stores 0 and 44 stores 3.
    struct Case
    {
        juce::CommandID id;
        juce::Identifier property;
        int stored;
    };

    const Case cases[] = {
        { 38, IDs::gridMagnetMode, 0 }, { 39, IDs::gridMagnetMode, 1 }, { 40, IDs::gridMagnetMode, 2 },
        { 41, IDs::waveformZoomFactor, 1 }, { 42, IDs::waveformZoomFactor, 2 }, { 43, IDs::waveformZoomFactor, 0 },
        { 44, IDs::waveformZoomFactor, 3 }, { 45, IDs::waveformZoomFactor, 4 },
    };

    for (const auto& c : cases)
    {
        EXPECT_TRUE (perform (c.id));
        EXPECT_EQ ((int) globalProjectSettings[c.property], c.stored) << c.id;
        // open() emptied the history, so any undoable step found here would come from one of the
        // commands run so far.
        EXPECT_FALSE (component->undoManager.canUndo()) << c.id;

        // The process-wide mirrors follow, and with them the ticks.
        juce::ApplicationCommandInfo info (c.id);
        component->getCommandInfo (c.id, info);
        EXPECT_NE (info.flags & juce::ApplicationCommandInfo::isTicked, 0) << c.id;
    }

    // "Trigger tracking" alternates; a missing value reads as false.
    globalProjectSettings.removeProperty (IDs::triggerTracking, nullptr);
    // Starts from the removed property: missing reads as false, so the first run writes 1, the
    // second 0 and the third 1 again.
    for (int expected : { 1, 0, 1 })
    {
        perform (CommandIDs::triggerTracking);
        // The value must be stored as an int. A juce::var holding a bool would convert to the same
        // 1 or 0 in the next check, so the type needs a check of its own.
        EXPECT_TRUE (globalProjectSettings[IDs::triggerTracking].isInt());
        EXPECT_EQ ((int) globalProjectSettings[IDs::triggerTracking], expected);
    }

    // The time modes write the timeline node and the process-wide mode.
    auto timelineNode = component->mainTimeline->timelineNode;
    // Absolute, musical, absolute: the order makes both directions of the switch happen, whichever
    // mode the project was opened in. Mode 1 is absolute time and 0 is musical time, in the node
    // as well as in the global.
    for (int mode : { 1, 0, 1 })
    {
        perform (mode == 1 ? CommandIDs::absoluteTime : CommandIDs::musicalTime);
        EXPECT_EQ ((int) timelineNode[IDs::gridMode], mode);
        EXPECT_EQ (absoluteTimeMode, mode);
    }
    EXPECT_FALSE (component->undoManager.canUndo());
}

TEST_F (CommandActionsTest, EditingCommandsReachTheTimelineAndTheUndoManager)
{
    open (projectWithMedia (clip_test::writeTestWav (folder.getChildFile ("take.wav"), 1, 44100).getFullPathName()));
    auto& timeline = *component->mainTimeline;
    auto laneNode = timeline.tracks.front()->getTrackNode();

    // Track heights step by 5 px, without undo.
    laneNode.setProperty (IDs::height, 100, nullptr);
    // From 100 one step in gives 105, then two steps out give 100 and 95. Ending below the start
    // shows that zooming out does more than take back the step in.
    perform (CommandIDs::zoomInTracks);
    EXPECT_EQ ((int) laneNode[IDs::height], 105);
    perform (CommandIDs::zoomOutTracks);
    perform (CommandIDs::zoomOutTracks);
    EXPECT_EQ ((int) laneNode[IDs::height], 95);

    // Undo and redo run on the project's undo manager.
    laneNode.setProperty (IDs::name, "Renamed", &component->undoManager);
    // The rename above was recorded on component->undoManager. Getting back "Audio", the name
    // projectWithMedia() gave the lane, shows that the command works on that same manager.
    perform (CommandIDs::undo);
    EXPECT_EQ (laneNode[IDs::name].toString(), "Audio");
    perform (CommandIDs::redo);
    EXPECT_EQ (laneNode[IDs::name].toString(), "Renamed");

    // "Select all" selects the clip once it is built.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { timeline.clearSelection(); perform (CommandIDs::selectAll); return ! timeline.selectedItems.empty(); }));
    // The project holds one clip, so exactly one item may be selected. The wait above clears the
    // selection before each try, so repeated tries cannot add up to a larger count.
    EXPECT_EQ (timeline.selectedItems.size(), 1u);

    // "Duplicate" copies it behind itself (one undoable step).
    const auto itemsBefore = audioClipNode().getParent().getNumChildren();
    // Works on the selection left by the wait above. The copy must land in the same set as the
    // original, so the number of children of the clip's parent grows by one.
    perform (CommandIDs::duplicate);
    EXPECT_EQ (audioClipNode().getParent().getNumChildren(), itemsBefore + 1);
}

TEST_F (CommandActionsTest, TempoEditorMarkersGoAtThePlayPositionOnlyWhileTheEditorIsOpen)
{
    const auto take = clip_test::writeTestWav (folder.getChildFile ("take.wav"), 1, 6 * 44100);
    open (projectWithMedia (take.getFullPathName()));

    auto* audio = dynamic_cast<AudioTrack*> (component->mainTimeline->tracks.front().get());
    ASSERT_NE (audio, nullptr);
    // The lane's items are not there at once after opening; they are built while the message loop
    // runs. Taking front() before that would read an empty list.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([audio] { return ! audio->getItems (0).empty(); }));
    // Holds its own smart pointer to the clip for as long as the tempo editor works on it, since
    // openTempoEditor() is handed just the raw pointer.
    auto clip = audio->getItems (0).front();

    // Without the editor nothing happens.
    const auto before = audioClipNode().createCopy();
    // The commands still return true: they count as handled although they have no editor to act
    // on.
    for (auto id : { CommandIDs::insertFirstBar, CommandIDs::insertFirstBeat, CommandIDs::insertNextBar })
        EXPECT_TRUE (perform (id));
    // createCopy() made a detached deep copy, and isEquivalentTo() compares type, properties and
    // children. A marker added anywhere below the clip would therefore show up.
    EXPECT_TRUE (audioClipNode().isEquivalentTo (before));

    component->openTempoEditor (clip.get());
    ASSERT_NE (component->tempoEditor, nullptr);
    // Looks the node up through the component on each call, so the lambda keeps no handle of its
    // own to the editor's markers.
    auto markers = [this] { return component->tempoEditor->markersNode; };

    const struct { juce::CommandID id; juce::Identifier type; double at; } cases[] = {
        { CommandIDs::insertFirstBar, IDs::starBarMarker, 0.0 },
        { CommandIDs::insertFirstBeat, IDs::nextBeatMarker, 0.5 },
        { CommandIDs::insertNextBar, IDs::nextBarMarker, 2.25 },
    };

    for (const auto& c : cases)
    {
        // Sets the play position directly in the engine, so no playback is needed and the marker's
        // time can be foretold exactly. The three positions differ, which shows that each command
        // reads the position anew.
        component->engine.playPositionSeconds.store (c.at);
        const auto count = markers().getNumChildren();
        perform (c.id);
        ASSERT_EQ (markers().getNumChildren(), count + 1) << c.id;
        // The new marker is expected at the end: with count children before, it has index count
        // afterwards.
        const auto added = markers().getChild (count);
        EXPECT_TRUE (added.hasType (c.type)) << added.getType().toString();
        EXPECT_NEAR ((double) added[IDs::startTime], c.at, 1.0e-9);
    }

    // The editor is closed before the clip pointer is dropped, so it does not outlive the clip it
    // was opened on. Both happen before TearDown() destroys the component.
    component->closeTempoEditor();
    clip.reset();
}

TEST_F (CommandActionsTest, ImportMidiStartsInTheLastFolderAndRemembersTheChosenOne)
{
    open (projectWithMedia ({}));
    const auto midi = writeFile (testing_support::freshFolder ("Songs").getChildFile ("song.mid"));

    // The answers are used up in order: the first chooser gets the MIDI file, the second is
    // dismissed.
    ScopedScriptedDialogs dialogs ({ midi.getFullPathName(), "<dismiss>" });
    perform (CommandIDs::importMidi);
    // The chooser's answer comes on a later turn, and the importer's window after it.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return component->dialogWindow != nullptr; }));
    ASSERT_EQ (dialogs->getRequests().size(), 1u);

    const auto& first = dialogs->getRequests()[0];
    EXPECT_EQ (first.kind, "file");
    EXPECT_EQ (first.title, "Choose a MIDI file to import...");
    EXPECT_EQ (first.message, "*.mid");
    // This project has no remembered import folder yet, so the chooser falls back to the documents
    // root.
    EXPECT_EQ (first.startFolder, UserFolders::documentsRoot().getFullPathName());

    // Fetched after the first import, when the node is sure to exist if a path was remembered. As
    // a handle to the live node it also shows the value after the second command, which the last
    // check reads.
    const auto lastUsed = globalProjectSettings.getChildWithName (IDs::lastUsedPaths);
    EXPECT_EQ (lastUsed[IDs::importPath].toString(), midi.getParentDirectory().getFullPathName());

    // The importer takes the one dialog window, even for a file with nothing to import.
    ASSERT_NE (component->dialogWindow, nullptr);
    EXPECT_EQ (component->dialogWindow->getName(), "Import MIDI");
    EXPECT_TRUE (component->dialogWindow->isVisible());

    // Cancelled: the remembered folder stays.
    perform (CommandIDs::importMidi);
    // The dialog window of the first import is still there, so waiting for a window would succeed
    // at once. The number of requests is what tells that the second chooser was asked for.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return dialogs->getRequests().size() == 2; }));
    EXPECT_EQ (dialogs->getRequests()[1].startFolder, midi.getParentDirectory().getFullPathName());
    EXPECT_EQ (lastUsed[IDs::importPath].toString(), midi.getParentDirectory().getFullPathName());
}

TEST_F (CommandActionsTest, ImportPartialProjectRefusesWhatIsNoProjectAndOpensAnOldPackagesSets)
{
    open (projectWithMedia ({}));
    const auto imports = testing_support::freshFolder ("Imports");
    const auto junk = writeFile (imports.getChildFile ("junk.qvp"), "not a project");

    // A package holding a project from before sets: its note track holds its item directly.
    const auto package = imports.getChildFile ("Old.qpf");
    auto oldRoot = app_test::projectRoot ("Old", "guid-old");
    oldRoot.setProperty (IDs::quelvoVersion, "1.1.0", nullptr);
    // The guids "old-track" and "old-item" are the marks by which the end of the test finds this
    // track and its item again in the importing project.
    juce::ValueTree note (IDs::noteTrackNode, { { IDs::guid, "old-track" }, { IDs::name, "Cues" }, { IDs::track, true } });
    note.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::guid, "old-item" }, { IDs::startTicks, 960 } }), nullptr);
    juce::ValueTree oldTimeline (IDs::timelineNode), oldRegular (IDs::regularTracksNode);
    oldRegular.appendChild (note, nullptr);
    oldTimeline.appendChild (oldRegular, nullptr);
    oldRoot.appendChild (oldTimeline, nullptr);
    // The package is a folder whose name ends in .qpf, and the project file is written inside it.
    // The chooser is later answered with the folder, not with the file.
    ASSERT_TRUE (package.createDirectory());
    ASSERT_TRUE (ProjectFile::write (oldRoot, ProjectFile::projectFileInFolder (package)).wasOk());

    // Three answers for two runs of the command: the junk file and the "OK" to its error message
    // belong to the first run, the package to the second.
    ScopedScriptedDialogs dialogs ({ junk.getFullPathName(), "OK", package.getFullPathName() });
    perform (CommandIDs::importPartialProject);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return dialogs->getRequests().size() == 2; }));
    EXPECT_EQ (dialogs->getRequests()[0].title, "Choose a (partial) Quelvo project file to import...");
    EXPECT_EQ (dialogs->getRequests()[0].message, "*.qpf,*.qvp");
    EXPECT_EQ (dialogs->getRequests()[1].title, "Not a valid Quelvo project");
    // The refusal must come before any importer window is made. This also lets the wait after the
    // second run take the first window it sees as the new one.
    EXPECT_EQ (component->dialogWindow, nullptr);

    perform (CommandIDs::importPartialProject);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return component->dialogWindow != nullptr; }));
    EXPECT_EQ (component->dialogWindow->getName(), "Partial project import");
    auto* importer = dynamic_cast<PartialProjectImporter*> (component->dialogWindow->getContentComponent());
    ASSERT_NE (importer, nullptr);
    // The Media path follows from the package's location alone; the test creates no such folder.
    EXPECT_EQ (importer->sourceMediaPath, package.getChildFile ("Media").getFullPathName());
    ASSERT_EQ (importer->sets->rows.size(), 1u) << "the old file was given its one set";
    EXPECT_EQ (importer->sets->rows[0]->setName, "Main set");

    const auto masterSets = component->project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::masterSets);
    // The number of sets is read and not assumed, so the checks below compare with setsBefore and
    // setsBefore + 1 whatever the project starts with.
    const int setsBefore = masterSets.getNumChildren();
    // The rows of the inspector's set list.
    const auto listedSets = [this]
    {
        int rows = 0;
        // Walks the whole component tree below the inspector and adds one for each set row. It is
        // a std::function because a lambda cannot call itself by name.
        std::function<void (juce::Component&)> count = [&] (juce::Component& c)
        {
            for (auto* child : c.getChildren())
            {
                rows += dynamic_cast<ZorSetListItemPropertyComponent*> (child) != nullptr ? 1 : 0;
                count (*child);
            }
        };
        count (*component->trackInfo);
        return rows;
    };
    // The list follows the project on a later turn. Waiting until it shows the sets from before
    // the import makes the later increase the result of the import.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return listedSets() == setsBefore; }));
    // Past the start-up step, which clears the undo history that the undo below needs.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return component->hasFinishedStartUp(); }));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] {
        return importer->sets->rows[0]->targetBox.getSelectedId() == PartialImportTarget::insertNewSet; }));
    importer->importButton.triggerClick();
    // Finishing the import hides the window but leaves dialogWindow set, so visibility is tested
    // and not the pointer.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! component->dialogWindow->isVisible(); }));

    EXPECT_EQ (masterSets.getNumChildren(), setsBefore + 1);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return listedSets() == setsBefore + 1; })) << "the set list shows the new set";

    // Undone, the set leaves the list again.
    component->undoManager.beginNewTransaction();
    // One undo must take back the new set. The count in the tree is checked at once, while the
    // list on screen is given time to follow.
    ASSERT_TRUE (component->undoManager.undo());
    EXPECT_EQ (masterSets.getNumChildren(), setsBefore);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return listedSets() == setsBefore; })) << "the set list follows the undo";
    // Brings the import back, because the remaining checks look at the imported track and its
    // item.
    component->undoManager.redo();
    // The new set is the last child, at position setsBefore. Its index is read from the node
    // because position and setIndex are separate values.
    const int newIndex = masterSets.getChild (setsBefore)[IDs::setIndex];
    const auto cues = component->project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode)
                          .getChildWithProperty (IDs::guid, "old-track");
    ASSERT_TRUE (cues.isValid());
    // The old item had no set. After the import it must sit in a contentSet that carries the index
    // of the newly inserted set, not the index it was given while the old file was upgraded.
    EXPECT_EQ ((int) cues.getChildWithName (IDs::contentSets).getChild (0)[IDs::setIndex], newIndex);
    EXPECT_EQ (cues.getChildWithName (IDs::contentSets).getChild (0).getChild (0)[IDs::guid].toString(), "old-item");
}

TEST_F (CommandActionsTest, AReaperCsvWithoutAStartColumnFailsThroughTheDialogService)
{
    open (projectWithMedia ({}));
    // The header has "Begin" where a start column would have to be, while the row below it is
    // filled in. So the missing column is what makes the import fail, not an empty file.
    const auto csv = writeFile (testing_support::freshFolder ("Csv").getChildFile ("broken.csv"), "#,Name,Begin\n1,Intro,0:01\n");

    ScopedScriptedDialogs dialogs ({ csv.getFullPathName(), "OK" });
    perform (CommandIDs::importReaperCsv);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return component->dialogWindow != nullptr; }));
    EXPECT_EQ (dialogs->getRequests()[0].title, "Choose a CSV file to import...");
    EXPECT_EQ (component->dialogWindow->getName(), "Import CSV");

    auto* importer = dynamic_cast<ReaperImporter*> (component->dialogWindow->getContentComponent());
    ASSERT_NE (importer, nullptr);
    // Counted before the import so that the last check can show that the failure left no half-made
    // track behind.
    const int tracksBefore = component->project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode).getNumChildren();
    importer->importButton.triggerClick();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return dialogs->getRequests().size() == 2; }));
    EXPECT_EQ (dialogs->getRequests()[1].title, "Import failed");
    EXPECT_EQ (dialogs->getRequests()[1].message,
               "The .csv could not be imported. Please make sure the .csv is a correctly formatted Reaper .csv.");
    // The importer closes its window after a failure as well, once the message has been answered.
    EXPECT_FALSE (component->dialogWindow->isVisible());
    EXPECT_EQ (component->project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode).getNumChildren(), tracksBefore);
}

//==============================================================================
TEST_F (CommandActionsTest, CleanUpDeletesOnlyUnusedFilesAndNeverFollowsOrDeletesALink)
{
    const auto media = folder.getChildFile ("Media");
    const auto outside = testing_support::freshFolder ("Outside");
    const auto precious = writeFile (outside.getChildFile ("precious.txt"));
    // Lies behind "linkdir". If the clean-up went through that link, it would find this file,
    // which the project does not use.
    writeFile (outside.getChildFile ("inner/other.txt"));

    ASSERT_TRUE (media.createDirectory());
    ASSERT_TRUE (clip_test::writeTestWav (media.getChildFile ("used.wav"), 1, 4410).existsAsFile());
    writeFile (media.getChildFile ("sub/shown.png"));
    writeFile (media.getChildFile (".hidden"));
    writeFile (media.getChildFile ("sub/unused.txt"));
    writeFile (media.getChildFile ("unused.wav"));
    makeLink (precious, media.getChildFile ("link-out"));
    makeLink (outside.getChildFile ("inner"), media.getChildFile ("linkdir"));
    // This link's target is an unused file of the Media folder itself. The file is deleted and the
    // link stays behind, pointing at nothing.
    makeLink (media.getChildFile ("unused.wav"), media.getChildFile ("link-in"));
    // The visual item reaches its file through a linked folder: the same file.
    makeLink (media, folder.getChildFile ("alias"));

    // The audio clip names its file relative to the project folder; the visual item,
    // inside a group, through the alias.
    open (projectWithMedia ("[(media)]/Media/used.wav", folder.getChildFile ("alias/sub/shown.png").getFullPathName()));
    // The clean-up and the relative clip path both depend on this global. If it named another
    // folder, the check of the entries below would say nothing about the command.
    ASSERT_EQ (globalProjectFolder, folder.getFullPathName());

    EXPECT_TRUE (perform (CommandIDs::cleanUpMediaFolder));

    // Gone are ".hidden", "sub/unused.txt" and "unused.wav"; a hidden file is no exception. The
    // folder "sub" stays with the used image in it, and the three links stay whatever they point
    // to.
    EXPECT_EQ (entriesBelow (media), (std::set<juce::String> { "used.wav", "sub", "sub/shown.png", "link-out", "linkdir", "link-in" }));
    EXPECT_TRUE (precious.existsAsFile());
    EXPECT_TRUE (outside.getChildFile ("inner/other.txt").existsAsFile());
}

TEST_F (CommandActionsTest, CleanUpLeavesAMediaFolderThatIsALinkOrMissing)
{
    const auto elsewhere = testing_support::freshFolder ("Elsewhere");
    const auto file = writeFile (elsewhere.getChildFile ("a.wav"));

    // Calls the clean-up directly on the folder, with no project open. An empty result means that
    // there was nothing to report.
    EXPECT_TRUE (CommandActions::cleanUpMediaFolder (folder, {}).isEmpty()) << "no Media folder";

    makeLink (elsewhere, folder.getChildFile ("Media"));
    EXPECT_TRUE (CommandActions::cleanUpMediaFolder (folder, {}).isEmpty());
    // No project uses a.wav, so it would be deleted if the clean-up went through the link that
    // stands in place of Media.
    EXPECT_TRUE (file.existsAsFile());
}

TEST_F (CommandActionsTest, ConsolidateAndSaveAsActsOnlyAfterTheNewFolderWasWritten)
{
    const auto take = clip_test::writeTestWav (testing_support::freshFolder ("Recordings").getChildFile ("take.wav"), 1, 4410);
    open (projectWithMedia (take.getFullPathName()));
    // Puts the file on disk first. Its bytes are the measure for both parts below: neither the
    // cancelled nor the completed save-as may change them.
    ASSERT_TRUE (component->saveProject());
    const auto savedBytes = testing_support::fileBytes (projectFile);

    {
        SCOPED_TRACE ("save-as cancelled");
        ScopedScriptedDialogs dialogs ({ "<dismiss>" });
        perform (CommandIDs::consolidateMediaAndSaveAs);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return dialogs->getRequests().size() == 1; }));
        // The request is recorded before its answer has been dealt with. The extra 100 ms give a
        // wrong consolidation or save the time to happen, so that the checks below can see it.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        EXPECT_EQ (globalProjectFile, projectFile.getFullPathName());
        EXPECT_EQ (audioClipNode()[IDs::filePath].toString(), take.getFullPathName()) << "nothing consolidated";
        EXPECT_FALSE (folder.getChildFile ("Media/take.wav").exists());
        EXPECT_EQ (testing_support::fileBytes (projectFile), savedBytes) << "nothing saved";
    }

    {
        SCOPED_TRACE ("a new folder chosen");
        const auto copyFolder = UserFolders::projects().getChildFile ("GalaCopy");
        // Removes what an earlier run may have left. An old Media/take.wav would end the wait
        // below before the command had done anything.
        copyFolder.deleteRecursively();
        ScopedScriptedDialogs dialogs (juce::StringArray (copyFolder.getFullPathName()));
        perform (CommandIDs::consolidateMediaAndSaveAs);
        // The copied recording shows that the consolidation got as far as the media. The 100 ms
        // after it leave time for the save that follows.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return copyFolder.getChildFile ("Media/take.wav").existsAsFile(); }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        // The new folder's file was saved after consolidation: it names the copy.
        const auto newFile = juce::File (globalProjectFile);
        EXPECT_EQ (newFile.getParentDirectory(), copyFolder);
        // Reads the project back from disk instead of asking the open component, because the point
        // is what was written.
        const auto saved = MainWindow::readProjectFile (newFile);
        ASSERT_TRUE (saved.isValid());
        juce::String savedPath;
        // Each visited item overwrites savedPath, which is enough here because the project has one
        // media item.
        ProjectSaver::forEachMediaItem (saved, [&savedPath] (juce::ValueTree& item) { savedPath = item[IDs::filePath].toString(); });
        EXPECT_TRUE (savedPath.startsWith (ProjectSaver::mediaFolderMarker)) << savedPath;
        EXPECT_EQ (testing_support::fileBytes (projectFile), savedBytes) << "the old project stays as it was";
    }
}

TEST_F (CommandActionsTest, ConsolidateAndSaveLeavesTheFileOnDisk)
{
    const auto take = clip_test::writeTestWav (testing_support::freshFolder ("Recordings").getChildFile ("take.wav"), 1, 4410);
    open (projectWithMedia (take.getFullPathName()));
    ASSERT_TRUE (component->saveProject());
    const auto savedBytes = testing_support::fileBytes (projectFile);

    // The checks follow without running the message loop, so the copy and the new path must be in
    // place when the command returns. The open project then names the copied file, while the bytes
    // on disk are those of the save before.
    perform (CommandIDs::consolidateMediaAndSave);
    EXPECT_TRUE (folder.getChildFile ("Media/take.wav").existsAsFile());
    EXPECT_TRUE (audioClipNode()[IDs::filePath].toString().startsWith (ProjectSaver::mediaFolderMarker));
    EXPECT_EQ (testing_support::fileBytes (projectFile), savedBytes);
}

//==============================================================================
namespace
{
// Runs "New" in a real MainWindow that owns the project, so the tests can see whether the window
// still shows the same component afterwards. The component pointer is borrowed and is valid as
// long as the window keeps that project.
class NewCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserFolders::createAll();
        folder = testing_support::freshFolder ("Show");
        window = std::make_unique<MainWindow> ("Quelvo Director");
        // The window finishes showing itself on a later turn of the message loop, so the test
        // project is installed after that.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return window->isVisible(); }));
        auto project = std::make_unique<MainComponent> (projectWithMedia ({}), folder.getChildFile ("Show.qvp").getFullPathName());
        // Taken before the move below, which leaves the unique_ptr empty.
        component = project.get();
        window->installMainComponent (std::move (project));
    }

    void TearDown() override { window.reset(); }

    /** Runs "New" and lets every answer and its consequences run. */
    void runNew (const ScopedScriptedDialogs& dialogs, size_t expectedRequests)
    {
        CommandActions::perform (*component, CommandIDs::newProject);
        // The result of the wait is left unchecked on purpose of the callers: when a dialog fails
        // to appear within the limit, their comparison of kinds() fails and lists the dialogs that
        // did.
        testing_support::runMessageLoopUntil ([&] { return dialogs->getRequests().size() >= expectedRequests; }, 3000);
        // Gives a dialog that should not come the time to appear. Otherwise one request too many
        // could slip past the comparison in the tests.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }

    // Turns each request into "kind:title", for instance "file:Save as", so that one comparison
    // checks which dialogs came and in what order.
    static juce::StringArray kinds (const ScopedScriptedDialogs& dialogs)
    {
        juce::StringArray result;
        for (const auto& r : dialogs->getRequests())
            result.add (r.kind + ":" + r.title);
        return result;
    }

    juce::File folder;
    std::unique_ptr<MainWindow> window;
    MainComponent* component = nullptr;
};

const juce::String saveQuestionDialog = "message:The workspace has changed. Do you want to save?";
const juce::String newChooser = "file:Save as";
} // namespace

TEST_F (NewCommandTest, ACleanProjectGoesStraightToTheChooser)
{
    ScopedScriptedDialogs dialogs ({ "<dismiss>" });
    runNew (dialogs, 1);
    EXPECT_EQ (kinds (dialogs), juce::StringArray (newChooser));
}

TEST_F (NewCommandTest, AnEditedProjectAsksAndCancelKeepsEverything)
{
    // Setting the flag stands in for an edit; "New" looks at it to decide whether to ask.
    component->documentClean = false;
    ScopedScriptedDialogs dialogs ({ "Cancel" });
    runNew (dialogs, 1);
    EXPECT_EQ (kinds (dialogs), juce::StringArray (saveQuestionDialog));
    // The same address means that the window kept its project and did not open another one.
    EXPECT_EQ (window->getMainComponent(), component);
    EXPECT_EQ (dialogs->getRequests()[0].choices, (juce::StringArray { "Yes", "No", "Cancel" }));
}

TEST_F (NewCommandTest, YesSavesFirstAndAFailedSaveStopsIt)
{
    {
        SCOPED_TRACE ("the save fails");
        component->documentClean = false;
        // A plain file stands where the project's folder was: nothing can be written there.
        ASSERT_TRUE (folder.deleteRecursively());
        // With a file of that name in the way, neither the folder nor Show.qvp inside it can be
        // created, so the save must fail whatever rights the test runs with.
        ASSERT_TRUE (folder.replaceWithText ("in the way"));
        ScopedScriptedDialogs dialogs ({ "Yes", "<dismiss>" });
        runNew (dialogs, 2);
        // The list ends with the error: no chooser may follow a failed save, since going on would
        // put the unsaved project at risk.
        EXPECT_EQ (kinds (dialogs), (juce::StringArray { saveQuestionDialog, "message:Error" }));
        EXPECT_EQ (window->getMainComponent(), component) << "the project stays open";
        // A failed save must leave the project marked as edited. The second part relies on this
        // too, because it does not set the flag again before it expects the question.
        EXPECT_FALSE (component->documentClean);
    }

    {
        SCOPED_TRACE ("the save succeeds");
        ASSERT_TRUE (folder.deleteFile() && folder.createDirectory());
        ScopedScriptedDialogs dialogs ({ "Yes", "<dismiss>" });
        runNew (dialogs, 2);
        EXPECT_EQ (kinds (dialogs), (juce::StringArray { saveQuestionDialog, newChooser }));
        EXPECT_TRUE (folder.getChildFile ("Show.qvp").existsAsFile());
    }
}

TEST_F (NewCommandTest, NoGoesOnWithoutSaving)
{
    component->documentClean = false;
    ScopedScriptedDialogs dialogs ({ "No", "<dismiss>" });
    runNew (dialogs, 2);
    EXPECT_EQ (kinds (dialogs), (juce::StringArray { saveQuestionDialog, newChooser }));
    // The project was built in memory and not saved by the fixture, so a file here could have come
    // only from the command.
    EXPECT_FALSE (folder.getChildFile ("Show.qvp").exists());
}

TEST_F (CommandActionsTest, VideoSwitcherOptionsShowTheSwitcherPanelWhichOutlivesItsOverlay)
{
    open (projectWithMedia ({}));
    ASSERT_NE (globalVideoSwitcherSettings, nullptr);
    // Opening a project that lacks the switcher settings adds these nodes to it. The check that
    // follows makes sure that this leaves nothing to undo.
    EXPECT_TRUE (component->project.getChildWithName (IDs::projectSettings).getChildWithName (IDs::videoSwitcherSettings)
                     .getChildWithName (IDs::videoSwitcherConfiguration).isValid());
    EXPECT_FALSE (component->undoManager.canUndo());

    EXPECT_TRUE (perform (CommandIDs::videoSwitcherOptions));
    ASSERT_NE (component->overlay, nullptr);
    EXPECT_EQ (component->overlay->content.getComponent(), (juce::Component*) globalVideoSwitcherSettings);
    EXPECT_TRUE (globalVideoSwitcherSettings->isShowing());

    // A SafePointer turns null when its component is deleted, so it can tell whether the panel was
    // destroyed along with the overlay. A raw pointer would look the same in both cases.
    juce::Component::SafePointer<juce::Component> panel (globalVideoSwitcherSettings);
    component->overlay = nullptr;
    EXPECT_NE (panel.getComponent(), nullptr) << "the panel survives its overlay";
}

TEST_F (CommandActionsTest, ExportOpensTheExportWindowInTheDialogSlotAndItsRunEndsWithTheWindow)
{
    open (projectWithMedia ({}));
    perform (CommandIDs::exportProject);
    ASSERT_NE (component->dialogWindow, nullptr);
    EXPECT_EQ (component->dialogWindow->getName(), "Export");
    auto* wizard = dynamic_cast<ExporterWizard*> (component->dialogWindow->getContentComponent());
    ASSERT_NE (wizard, nullptr);
    EXPECT_EQ (wizard->getWidth(), 900);

    // The chooser starts in the exporter's folder under the exports folder; the window
    // is replaced before it answers, so the run writes and remembers nothing.
    const auto chosen = testing_support::freshFolder ("Out").getChildFile ("Show.csv");
    ScopedScriptedDialogs dialogs (juce::StringArray { chosen.getFullPathName() });
    // Asks for the file, but the answer comes on a later turn. The next line opens a new export
    // window before the message loop runs again, so the answer reaches a run whose window has been
    // replaced.
    wizard->pane->exportProject();
    perform (CommandIDs::exportProject);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return dialogs->getRequests().size() == 1; }));
    // Time for the chooser's answer to arrive. Without it the checks that nothing was written or
    // remembered would pass simply because nothing had happened yet.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    EXPECT_EQ (dialogs->getRequests()[0].title, "Save the .csv");
    EXPECT_TRUE (dialogs->getRequests()[0].startFolder.startsWith (UserFolders::exports().getChildFile ("CSV").getFullPathName()));
    EXPECT_TRUE (UserFolders::exports().getChildFile ("CSV").isDirectory());
    EXPECT_FALSE (chosen.exists());
    EXPECT_FALSE (globalProjectSettings.getChildWithName (IDs::lastUsedPaths).hasProperty (IDs::csvPath));
    EXPECT_NE (component->dialogWindow->getContentComponent(), wizard);
}

// "Open online manual" says why nothing opens: a machine whose routing tables reach no
// network is told so and no browser starts; a browser that cannot be started is said.
TEST (OnlineManualCommand, SaysWhenThereIsNoNetworkOrNoBrowser)
{
    const auto procNet = testing_support::freshFolder ("manual-procnet");
    const juce::String routeHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // A route whose destination and mask are both zero matches every address, which makes it the
    // default route. It is the one entry that separates a machine with a network from one without.
    const juce::String defaultRoute = "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";

    struct Case
    {
        const char* what;
        bool network;
        int xdgOpenStatus;
        juce::String warning; // empty: none
        bool browserStarted;
        bool opened;
    };

    const Case cases[] = {
        { "no network", false, 0, "No network connection", false, false },
        { "no browser", true, 3, "The online manual could not be opened", true, false },
        { "opened", true, 0, {}, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Without a network the table is written with its header alone, as a file that can be read
        // but holds no route.
        procNet.getChildFile ("route").replaceWithText (routeHeader + (c.network ? defaultRoute : juce::String()));
        XdgOpenStandIn xdgOpen (testing_support::freshFolder ("manual-xdg-open"), c.xdgOpenStatus);
        ScopedScriptedDialogs dialogs;

        // Empty until the callback has run, so the wait can tell "no answer yet" from the answer
        // false.
        std::optional<bool> opened;
        CommandActions::openOnlineManual (procNet, [&] (bool outcome) { opened = outcome; });
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return opened.has_value(); }, 10000));
        EXPECT_EQ (*opened, c.opened);

        if (c.warning.isNotEmpty())
        {
            // The outcome and the warning are waited for separately, so the test does not depend
            // on which of them comes first.
            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! dialogs->getRequests().empty(); }, 10000));
            EXPECT_EQ (dialogs->getRequests().front().title, c.warning);
            EXPECT_TRUE (dialogs->getRequests().front().message.contains (ApplicationCommands::onlineManualAddress))
                << dialogs->getRequests().front().message;
        }
        else
        {
            EXPECT_TRUE (dialogs->getRequests().empty());
        }

        const auto runs = xdgOpen.runs();
        // In the "no network" case this proves that the opener was not even tried. In the other
        // two it must have run once, with the manual's address as its sole argument.
        ASSERT_EQ (runs.size(), c.browserStarted ? 1 : 0);
        if (c.browserStarted)
        {
            EXPECT_EQ (runs[0], juce::StringArray (ApplicationCommands::onlineManualAddress));
        }
    }
}

