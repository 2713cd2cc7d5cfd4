/*
 * Turns command ids into operations on the main component: perform() holds the table, and the
 * helpers above it do the work that no single part owns. File choosers and the save question
 * answer through callbacks, which hold the component by a SafePointer and give up when it has
 * gone. An import goes from chooseImportFile to a dialog built by showInDialogWindow, which shares
 * one window slot with the export and the main-and-backup settings. Cleaning up media first
 * gathers the paths in use and then deletes the other files, so both sides must spell a path
 * through canonicalPath.
 */
#include "app/CommandActions.h"
#include "switchers/VideoSwitcherSettings.h"

#include "app/ApplicationCommands.h"
#include "ui/BrowserLauncher.h"
#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "app/PreferencesFile.h"
#include "process/ProcessWideState.h"
#include "model/UserFolders.h"
#include "ui/ZorDocumentWindow.h"
#include "timeline/MainTimeline.h"
#include "export/ExportWindow.h"
#include "import/MidiImporter.h"
#include "import/PartialProjectImporter.h"
#include "import/ReaperImporter.h"
#include "model/Identifiers.h"
#include "model/ProjectSaver.h"
#include "app/MachineLinkPreferences.h"
#include "process/MachineCommands.h"
#include "session/ClientMessagePanel.h"
#include "session/SessionConfiguration.h"
#include "session/SynchronizerClass.h"
#include "tempo/TempoEditor.h"
#include "tracks/ViewAxis.h"
#include "tracks/TimelineTrack.h"
#include "ui/DialogService.h"

#include <climits>
#include <cstdlib>
#include <map>
#include <sys/stat.h>

namespace CommandActions
{
namespace
{
//==============================================================================
/** "New": asks about unsaved changes first; a save that fails (it has told the
    operator why) keeps the project open. The new project's chooser is posted: it
    closes this component. */
void newProject (MainComponent& owner)
{
    // The window is looked up now, while the component is surely still in it, and held by a
    // SafePointer because the call below runs later from the message queue.
    auto createNew = [window = juce::Component::SafePointer<MainWindow> (owner.findParentComponentOfClass<MainWindow>())]
    {
        if (window != nullptr)
            window->createNewProject();
    };

    if (! owner.hasUnsavedChanges())
    {
        juce::MessageManager::callAsync (std::move (createNew));
        return;
    }

    DialogMessage question;
    question.icon = juce::MessageBoxIconType::InfoIcon;
    question.title = "The workspace has changed. Do you want to save?";
    question.message = "If you don't save, your changes will be lost.";
    question.buttons = { "Yes", "No", "Cancel" };

    DialogService::getInstance().showMessageBox (question, [safe = juce::Component::SafePointer<MainComponent> (&owner),
                                                            createNew = std::move (createNew)] (int button)
    {
        // These are positions in question.buttons, so the two must change together. Cancel gives 2
        // and, like any other answer, falls into the return below, which leaves the project open.
        constexpr int yes = 0, no = 1;

        if (safe == nullptr || (button != yes && button != no))
            return;

        // "No" skips the save through the short circuit and goes straight on to the new project.
        if (button == yes && ! safe->saveProject())
            return;

        juce::MessageManager::callAsync (createNew);
    });
}

/** "Consolidate media and save as": consolidation and the save follow only a save-as
    that wrote the new folder; a cancelled chooser ends it. */
void consolidateAndSaveAs (MainComponent& owner)
{
    owner.saveProjectAs ([safe = juce::Component::SafePointer<MainComponent> (&owner)]
    {
        if (safe == nullptr)
            return;

        // Consolidation runs before the second save, so that the file written last holds whatever
        // it changed in the project.
        safe->consolidateMedia();
        safe->saveProject();
    });
}

// Works on the current project's folder; without an absolute one there is no "Media" folder to
// look in, and nothing is deleted.
void cleanUpMedia (MainComponent& owner)
{
    if (! juce::File::isAbsolutePath (globalProjectFolder))
        return;

    // The list has to be complete before the first deletion: a file in use that is missing from it
    // would be removed from disk.
    const auto used = collectUsedMediaFiles (owner.mainTimeline.get(), owner.project, globalProjectFolder);
    cleanUpMediaFolder (juce::File (globalProjectFolder), used);
}

/** The chooser of an import: it starts in the last import folder (or the documents'
    "Quelvo" folder) and remembers the chosen file's folder before `onChosen` runs. */
void chooseImportFile (MainComponent& owner, const juce::String& title, const juce::String& patterns,
                       std::function<void (MainComponent&, const juce::File&)> onChosen)
{
    juce::ValueTree lastUsedPaths;
    juce::File startFolder;

    if (globalProjectSettings.isValid())
    {
        // No undo manager is passed, so remembering a folder never becomes an undo step of the
        // operator.
        lastUsedPaths = globalProjectSettings.getOrCreateChildWithName (IDs::lastUsedPaths, nullptr);
        const auto stored = lastUsedPaths[IDs::importPath].toString();

        // The text is tested before a juce::File is made from it, since that class expects an
        // absolute path. An empty entry fails the same test, and a folder deleted since the last
        // import fails exists().
        if (juce::File::isAbsolutePath (stored) && juce::File (stored).exists())
            startFolder = juce::File (stored);
    }

    // Reached with an empty File when there are no settings, no stored path, or a stored path that
    // no longer exists.
    if (startFolder == juce::File())
        startFolder = UserFolders::documentsRoot();

    FileChoice choice;
    choice.title = title;
    choice.initialLocation = startFolder;
    choice.patterns = patterns;
    choice.mode = FileChoice::Mode::openFile;

    // The tree is captured by value, but a ValueTree is a handle to shared data, so the write in
    // the callback reaches the project settings. The lambda is mutable because setProperty is not
    // const.
    DialogService::getInstance().chooseFiles (choice, [safe = juce::Component::SafePointer<MainComponent> (&owner),
                                                       lastUsedPaths, onChosen] (const juce::Array<juce::File>& files) mutable
    {
        // A cancelled chooser gives an empty list: the remembered folder stays as it was and
        // onChosen does not run.
        if (safe == nullptr || files.isEmpty())
            return;

        const auto file = files.getFirst();

        if (lastUsedPaths.isValid())
            lastUsedPaths.setProperty (IDs::importPath, file.getParentDirectory().getFullPathName(), nullptr);

        onChosen (*safe, file);
    });
}

/** Puts `content` into a new dialog window, which replaces (and deletes) the previous
    one, centred on the main component. */
void showInDialogWindow (MainComponent& owner, const juce::String& title, std::unique_ptr<juce::Component> content)
{
    // The old window is deleted before the new one is built. With the assignment below alone, the
    // new window would be constructed while the old one still existed.
    owner.dialogWindow = nullptr;
    owner.dialogWindow = std::make_unique<ZorDocumentWindow> (title, juce::Colour (0xff282828), juce::DocumentWindow::closeButton);
    auto& window = *owner.dialogWindow;
    // The window takes ownership of the content, hence release(). The true makes it resize to the
    // content, so this has to come before the centring, which depends on the window's size.
    window.setContentOwned (content.release(), true);
    window.setResizable (false, false);
    // In screen coordinates: a component at (100, 50) that is 1200 wide and 800 high puts the
    // window's centre at (700, 450).
    const auto centre = owner.getScreenPosition() + juce::Point<int> (owner.getWidth() / 2, owner.getHeight() / 2);
    window.setCentrePosition (centre);
    window.setVisible (true);
    window.toFront (true);
}

/** "Import MIDI": the importer opens once the chooser has answered. */
void importMidi (MainComponent& owner)
{
    chooseImportFile (owner, "Choose a MIDI file to import...", "*.mid", [] (MainComponent& o, const juce::File& file)
    {
        openMidiImporter (o, file);
    });
}

/** "Absolute Time mode" (1) and "Musical Time mode" (0). Before the main timeline
    exists there is no ruler to switch: nothing happens. */
void setGridMode (MainComponent& owner, int mode)
{
    if (owner.mainTimeline == nullptr)
        return;

    // Written without an undo manager, so undo does not switch the ruler back.
    if (owner.mainTimeline->timelineNode.isValid())
        owner.mainTimeline->timelineNode.setProperty (IDs::gridMode, mode, nullptr);

    // The node and the global both hold the new mode before the ruler is laid out, so a layout
    // that reads either one finds it.
    absoluteTimeMode = mode;

    if (auto* ruler = owner.mainTimeline->grid.get())
        ruler->resized();
}

// Stores a number in the project settings outside the undo history; without valid settings nothing
// is written.
void setProjectSetting (const juce::Identifier& property, int value)
{
    if (globalProjectSettings.isValid())
        globalProjectSettings.setProperty (property, value, nullptr);
}

// Places the marker at the play position read when the command runs. It acts only while the tempo
// editor is open.
void addTempoMarker (MainComponent& owner, const juce::Identifier& type)
{
    if (owner.tempoEditor != nullptr)
        owner.tempoEditor->addMarker (type, owner.engine.playPositionSeconds.load());
}

/** Runs `action` on the main timeline; nothing without one. */
template <typename Action>
void onTimeline (MainComponent& owner, Action&& action)
{
    if (owner.mainTimeline != nullptr)
        action (*owner.mainTimeline);
}

bool isLink (const struct stat& info) { return S_ISLNK (info.st_mode); }

// Walks `folder` depth first and appends each file it deleted to `deleted`. The names in
// `usedFiles` must come from canonicalPath, because the lookup compares whole strings.
void removeUnusedFiles (const juce::File& folder, const std::set<juce::String>& usedFiles, juce::Array<juce::File>& deleted)
{
    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                    juce::File::FollowSymlinks::no))
    {
        // An entry whose state cannot be read is kept, as a link is: deletion needs a positive
        // answer from every test.
        struct stat info {};

        // lstat: a link is looked at itself, never at what it points to.
        if (lstat (child.getFullPathName().toRawUTF8(), &info) != 0 || isLink (info))
            continue;

        if (S_ISDIR (info.st_mode))
        {
            // Only the contents are looked at: the folder itself stays, even when it ends up
            // empty. Links were sorted out above, so the walk cannot leave the media folder or run
            // in a circle through one.
            removeUnusedFiles (child, usedFiles, deleted);
            continue;
        }

        // Sockets, pipes and device nodes are kept too. The child's path is resolved before the
        // lookup because a folder above it may be reached through a link, which would give the
        // same file two spellings.
        if (! S_ISREG (info.st_mode) || usedFiles.count (canonicalPath (child.getFullPathName())) > 0)
            continue;

        // Checked again just before: an entry replaced by a link meanwhile stays.
        if (lstat (child.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
            continue;

        if (child.deleteFile())
            deleted.add (child);
    }
}
} // namespace

//==============================================================================
void openOnlineManual (const juce::File& procNet, std::function<void (bool opened)> onFinished)
{
    const juce::String address (ApplicationCommands::onlineManualAddress);

    // Looked at first, so that a machine without a network gets the reason instead of a browser
    // showing an error page.
    if (! machineReachesOutside (procNet))
    {
        DialogService::getInstance().showWarning ("No network connection",
            "The online manual is on the web, at " + address + ", and this computer has no network connection. "
            "Connect it to a network that reaches the internet, then open the manual again.");

        // On this path the callback runs before the function returns; on the other it runs when
        // the launch has reported back.
        if (onFinished != nullptr)
            onFinished (false);
        return;
    }

    // The address is captured by value because the callback may run after this function has
    // returned.
    launchInDefaultBrowserAsync (juce::URL (address), [address, onFinished = std::move (onFinished)] (bool launched)
    {
        if (! launched)
            DialogService::getInstance().showWarning ("The online manual could not be opened",
                "No web browser could be started for " + address + " (the desktop's xdg-open failed). "
                "Open that address in a web browser.");

        if (onFinished != nullptr)
            onFinished (launched);
    });
}

// The result says only that the id is known. What an action itself returns, such as saveProject()
// failing, is dropped here.
bool perform (MainComponent& owner, juce::CommandID commandID)
{
    namespace C = CommandIDs;

    switch (commandID)
    {
        // Both commands open the same window; the flag tells it which of the two was asked for.
        case C::preferences:               owner.showPreferencesWindow (false); break;
        case C::about:                     owner.showPreferencesWindow (true); break;
        case C::newProject:                CommandActions::newProject (owner); break;
        case C::cleanUpMediaFolder:        cleanUpMedia (owner); break;
        case C::consolidateMediaAndSave:   owner.consolidateMedia(); break;
        case C::consolidateMediaAndSaveAs: consolidateAndSaveAs (owner); break;
        case C::save:                      owner.saveProject(); break;
        case C::saveAs:                    owner.saveProjectAs(); break;

        case C::open:
            // Opening belongs to the window, as creating a project does; a component outside a
            // MainWindow does nothing.
            if (auto* window = owner.findParentComponentOfClass<MainWindow>())
                window->openProject();
            break;

        case C::importPartialProject:      CommandActions::importPartialProject (owner); break;
        case C::importMidi:                CommandActions::importMidi (owner); break;
        case C::importReaperCsv:           CommandActions::importReaperCsv (owner); break;
        case C::exportProject:             openExportWindow (owner); break;
        case C::absoluteTime:          setGridMode (owner, 1); break;
        case C::musicalTime:           setGridMode (owner, 0); break;
        case C::selectAll:                 onTimeline (owner, [] (MainTimeline& t) { t.selectAll(); }); break;
        // Cut and copy share one method, and the flag is true for cut.
        case C::cut:                       onTimeline (owner, [] (MainTimeline& t) { t.copySelection (true); }); break;
        case C::copy:                      onTimeline (owner, [] (MainTimeline& t) { t.copySelection (false); }); break;
        case C::paste:                     onTimeline (owner, [] (MainTimeline& t) { t.pasteClipboard(); }); break;
        case C::duplicate:                 onTimeline (owner, [] (MainTimeline& t) { t.duplicateSelection(); }); break;
        case C::splitSelected:             onTimeline (owner, [] (MainTimeline& t) { t.splitSelected(); }); break;
        case C::splitAll:                  onTimeline (owner, [] (MainTimeline& t) { t.splitAll(); }); break;
        case C::undo:                      owner.undoManager.undo(); break;
        case C::redo:                      owner.undoManager.redo(); break;
        case C::openOnlineManual:          openOnlineManual(); break;
        case C::insertAtCursor:            onTimeline (owner, [] (MainTimeline& t) { t.insertAtCursor(); }); break;
        case C::quantize:                  onTimeline (owner, [] (MainTimeline& t) { t.quantizeWithLatestSettings(); }); break;
        case C::autoZoomOnContent:         onTimeline (owner, [] (MainTimeline& t) { t.autoZoomOnContent(); }); break;
        case C::autoZoomOnSet:             onTimeline (owner, [] (MainTimeline& t) { t.autoZoomOnSet(); }); break;
        case C::zoomInTracks:              onTimeline (owner, [] (MainTimeline& t) { t.zoomTrackHeights (true); }); break;
        case C::zoomOutTracks:             onTimeline (owner, [] (MainTimeline& t) { t.zoomTrackHeights (false); }); break;
        // The marker types do not follow the command names one to one: "first beat" places a
        // nextBeatMarker and "first bar" a starBarMarker.
        case C::insertFirstBar:            addTempoMarker (owner, IDs::starBarMarker); break;
        case C::insertFirstBeat:           addTempoMarker (owner, IDs::nextBeatMarker); break;
        case C::insertNextBar:             addTempoMarker (owner, IDs::nextBarMarker); break;
        // These numbers are kept in the project settings, so they have to agree with whatever
        // reads gridMagnetMode.
        case C::magnetStandard:            setProjectSetting (IDs::gridMagnetMode, 0); break;
        case C::magnetContent:             setProjectSetting (IDs::gridMagnetMode, 1); break;
        case C::magnetFree:                setProjectSetting (IDs::gridMagnetMode, 2); break;
        // The stored zoom index runs 1 x, 0.5 x, 0.75 x, 1.5 x, 2 x.
        case C::waveformZoomHalf:          setProjectSetting (IDs::waveformZoomFactor, 1); break;
        case C::waveformZoomThreeQuarters: setProjectSetting (IDs::waveformZoomFactor, 2); break;
        case C::waveformZoomOne:           setProjectSetting (IDs::waveformZoomFactor, 0); break;
        case C::waveformZoomOneAndHalf:    setProjectSetting (IDs::waveformZoomFactor, 3); break;
        case C::waveformZoomTwo:           setProjectSetting (IDs::waveformZoomFactor, 4); break;

        case C::triggerTracking:
            // A toggle. A property that was never set reads as false, so the first use stores 1
            // and the next one 0.
            if (globalProjectSettings.isValid())
                setProjectSetting (IDs::triggerTracking, (bool) globalProjectSettings[IDs::triggerTracking] ? 0 : 1);
            break;

        // A null panel is allowed: showOverlay then keeps the present overlay and only lays the
        // component out.
        case C::videoSwitcherOptions:      showOverlay (owner, videoSwitcherSettingsContent()); break;
        case C::sessionOptions:            showOverlay (owner, sessionOptionsContent (owner)); break;

        // The same panel as a click on the session strip's lamp, beside the strip.
        case C::messageToClients:
            // The presets are a child of the synchronizer's settings; when there is none,
            // getChildWithName gives an invalid tree rather than a null pointer.
            if (auto* server = owner.getSynchronizer())
                ClientMessagePanel::show (*server, server->synchronizerSettings.getChildWithName (IDs::presets),
                                          server->getScreenBounds());
            break;

        // The machine's settings, saved at once; the link takes them at the next start.
        case C::mainAndBackup:
            // The dialog receives the saving as a function, so it can write the preferences
            // without knowing where they are kept.
            showInDialogWindow (owner, "Main and backup",
                                std::make_unique<MachineLinkPreferences> (globalSettings, [] { return savePreferences(); }));
            // The focus is set only now because a component must be showing to take it, and
            // showInDialogWindow has just made the window visible. The window pointer is set by
            // that same call.
            if (auto* content = dynamic_cast<MachineLinkPreferences*> (owner.dialogWindow->getContentComponent()))
                content->roleBox.grabKeyboardFocus();
            break;

        case C::takeOver:
            MachineCommands::takeOver();
            break;

        case C::handOver:
            MachineCommands::handOver();
            break;

        // Asks about unsaved changes as the close button does.
        case C::quit:
            if (auto* application = juce::JUCEApplicationBase::getInstance())
                application->systemRequestedQuit();
            break;

        // Returning here skips the `return true` below, so a new command needs a case of its own
        // that ends in break.
        default:
            return false;
    }

    return true;
}

//==============================================================================
juce::String canonicalPath (const juce::String& path)
{
    if (path.isEmpty())
        return {};

    // With a null buffer realpath allocates the result itself, so it has to be released with free,
    // after the text has been copied. A relative path that exists is resolved against the working
    // directory.
    if (char* resolved = realpath (path.toRawUTF8(), nullptr))
    {
        const auto result = juce::String::fromUTF8 (resolved);
        std::free (resolved);
        return result;
    }

    // Reached when the path cannot be resolved, for instance because the file is missing. A
    // relative path is returned unchanged, since a juce::File expects an absolute one.
    return juce::File::isAbsolutePath (path) ? juce::File (path).getFullPathName() : path;
}

// Joins two sources, the lanes' answers and the project tree. An entry found by both is stored
// once, while one found by neither is deleted by the clean-up, so a new kind of media must show up
// in at least one of them.
std::set<juce::String> collectUsedMediaFiles (MainTimeline* timeline, const juce::ValueTree& projectRoot,
                                              const juce::String& projectFolder)
{
    std::set<juce::String> used;

    if (timeline != nullptr)
    {
        std::map<juce::String, bool> files;

        for (const auto& lane : timeline->tracks)
            if (lane != nullptr)
                lane->collectMediaFiles (files);

        // A lane may list a file with false; such a path is not added here, though the tree walk
        // below can still add it.
        for (const auto& [path, inUse] : files)
            if (inUse)
                used.insert (canonicalPath (path));
    }

    // The tree walk also finds items of lanes that do not answer for themselves. Visual
    // media lanes answer for every item they keep (removed ones kept for undo too).
    const bool lanesAnswer = timeline != nullptr;

    // Without a timeline no lane has answered, so the tree is the only source and its video items
    // are counted as well.
    ProjectSaver::forEachMediaItem (projectRoot, [&used, &projectFolder, lanesAnswer] (juce::ValueTree& item)
    {
        if (lanesAnswer && item.hasType (IDs::videoFileNodeType))
            return;

        const auto path = ProjectSaver::resolveMediaPathIn (item[IDs::filePath].toString(), projectFolder);
        if (path.isNotEmpty())
            used.insert (canonicalPath (path));
    });

    // canonicalPath gives an empty string for an empty path, which a lane's answer may contain; it
    // names no file.
    used.erase (juce::String());
    return used;
}

juce::Array<juce::File> cleanUpMediaFolder (const juce::File& projectFolder, const std::set<juce::String>& usedFiles)
{
    juce::Array<juce::File> deleted;
    const auto media = projectFolder.getChildFile ("Media");

    struct stat info {};
    // lstat describes a link itself, so a linked "Media" is not a directory here and is left
    // alone, as is a missing one.
    if (lstat (media.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return deleted;

    removeUnusedFiles (media, usedFiles, deleted);
    return deleted;
}

//==============================================================================
void showOverlay (MainComponent& owner, juce::Component* content)
{
    if (content != nullptr)
    {
        // The old overlay goes before the new one is built, so content that is shown again, such
        // as the session options panel kept by the main component, is not held by two overlays at
        // once.
        owner.overlay = nullptr;
        owner.overlay = std::make_unique<OverlayComponent> (content);
        owner.overlay->setVisible (true);
        owner.addAndMakeVisible (*owner.overlay);
        owner.overlay->setBounds (owner.getLocalBounds());
    }

    // Runs in both cases, so the other children are laid out again even when there was nothing to
    // show.
    owner.resized();
}

//==============================================================================
void importPartialProject (MainComponent& owner)
{
    // The callback captures nothing and works on `o`, which chooseImportFile has found to be still
    // alive; capturing `owner` would go round that check.
    chooseImportFile (owner, "Choose a (partial) Quelvo project file to import...", "*.qpf,*.qvp",
                      [] (MainComponent& o, const juce::File& file)
    {
        const auto source = PartialProjectSource::read (file);

        if (! source.isValid())
        {
            DialogService::getInstance().showWarning ("Not a valid Quelvo project", "The selected file does not contain a valid Quelvo project.");
            return;
        }

        // The importer gets both sides: the root, timeline and media path read from the file, and
        // the open project's own timeline node with its undo manager.
        showInDialogWindow (o, "Partial project import",
                            std::make_unique<PartialProjectImporter> (source.root, source.timeline,
                                                                      o.project.getChildWithName (IDs::timelineNode), source.mediaPath,
                                                                      &o.undoManager));
    });
}
void importReaperCsv (MainComponent& owner)
{
    chooseImportFile (owner, "Choose a CSV file to import...", "*.csv", [] (MainComponent& o, const juce::File& file)
    {
        // Tested after the choice rather than before it, because the timeline may have gone while
        // the chooser was open.
        if (o.mainTimeline != nullptr)
            showInDialogWindow (o, "Import CSV", std::make_unique<ReaperImporter> (*o.mainTimeline, file));
    });
}

// The timeline is tested here and not in importMidi, so the check also holds for a caller that
// brings a file without the chooser.
void openMidiImporter (MainComponent& owner, const juce::File& file)
{
    if (owner.mainTimeline != nullptr)
        showInDialogWindow (owner, "Import MIDI", std::make_unique<MidiImporter> (*owner.mainTimeline, file));
}
void openExportWindow (MainComponent& owner)
{
    owner.showExporter();
}
// Hands out the global pointer as it is, which may be null.
juce::Component* videoSwitcherSettingsContent() { return globalVideoSwitcherSettings; }
juce::Component* sessionOptionsContent (MainComponent& owner)
{
    // Built at the first request and then reused, so the panel keeps its state between showings.
    // The main component owns it; the global and the returned pointer only borrow it.
    if (owner.sessionOptions == nullptr)
    {
        owner.sessionOptions = std::make_unique<SessionConfiguration> (owner.mainTimeline.get(), &owner.undoManager);
        globalPresetsViewport = owner.sessionOptions.get();
    }
    return owner.sessionOptions.get();
}
} // namespace CommandActions

// Defined here because showInDialogWindow is local to this source file. It returns true without a
// timeline too, so the result does not tell whether a window opened.
bool MainComponent::showExporter()
{
    if (mainTimeline != nullptr)
        CommandActions::showInDialogWindow (*this, "Export", std::make_unique<ExporterWizard> (mainTimeline->timelineNode, mainTimeline.get(),
                                                                                         mainTimeline->undoManager));

    return true;
}
