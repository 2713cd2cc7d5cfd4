#include "app/ProjectLifecycle.h"
#include "app/MachineStateSource.h"

#include "app/PreferencesFile.h"
#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "model/ProjectTreeStream.h"
#include "model/SharedHelpers.h"
#include "model/VTreeSync.h"
#include "tracks/QuelvoThumbnailCache.h"
#include "ui/DialogService.h"

namespace
{
/** The root the live tree becomes for a tree read from disk: that tree itself when it
    is a project root; otherwise a new root with its properties and children. */
juce::ValueTree liveRootFor (juce::ValueTree loaded)
{
    if (loaded.hasType (IDs::masterNode) && ! loaded.getParent().isValid())
        return loaded;

    juce::ValueTree root (IDs::masterNode);

    if (loaded.isValid())
    {
        root.copyPropertiesFrom (loaded, nullptr);

        while (loaded.getNumChildren() > 0)
        {
            auto child = loaded.getChild (0);
            loaded.removeChild (0, nullptr);
            root.appendChild (child, nullptr);
        }
    }

    return root;
}
} // namespace

//==============================================================================
ProjectLifecycle::ProjectLifecycle (juce::UndoManager& undoManagerToUse, Shell& shellToUse, juce::ValueTree loadedProject)
    : undoManager (undoManagerToUse),
      shell (shellToUse),
      liveTree (liveRootFor (loadedProject)),
      saver (std::make_unique<ProjectSaver> (liveTree, *this,
                                             ProjectSaver::Location { globalProjectFile, globalProjectFolder,
                                                                      globalProjectName, thumbnailCacheDirty }))
{
}

ProjectLifecycle::~ProjectLifecycle() = default;

void ProjectLifecycle::adoptProjectPath (const juce::String& projectPath)
{
    globalProjectFile = projectPath;
    globalProjectFolder = juce::File::isAbsolutePath (projectPath) ? juce::File (projectPath).getParentDirectory().getFullPathName()
                                                                    : juce::String();
    liveTree.setProperty (IDs::projectLocation, globalProjectFolder, nullptr);
}

bool ProjectLifecycle::createInNewFolder (const juce::File& folder)
{
    if (saver->saveProjectInNewFolder (folder).failed())
        created = false; // the saver has told the operator

    return created;
}

void ProjectLifecycle::readBackNewProject (std::function<void()> onRead)
{
    // The file just written is read back off the message thread; the continuation
    // copies it into the live tree, so the auto-save keeps following the project.
    projectReadTask = std::async (std::launch::async,
                                  [weakSelf = juce::WeakReference<ProjectLifecycle> (this), file = globalProjectFile, onRead = std::move (onRead)]
    {
        juce::ValueTree readBack;
        const juce::File projectFile (file);

        if (projectFile.existsAsFile())
        {
            juce::FileInputStream input (projectFile);
            if (input.openedOk())
                readBack = ProjectTreeStream::readTree (input);
        }

        juce::MessageManager::callAsync ([weakSelf, readBack, onRead]
        {
            auto* self = weakSelf.get();
            if (self == nullptr)
                return;

            if (readBack.hasType (IDs::masterNode))
                self->adoptTree (readBack);

            onRead();
        });
    });
}

void ProjectLifecycle::adoptTree (juce::ValueTree source)
{
    if (! source.isValid())
        return;

    copyTreeProperties (liveTree, source, nullptr);
    liveTree.removeAllChildren (nullptr);

    // The children are handed over, not copied: the source is the caller's own fresh
    // tree, and a project has hundreds of thousands of nodes.
    while (source.getNumChildren() > 0)
    {
        auto child = source.getChild (0);
        source.removeChild (0, nullptr);
        liveTree.appendChild (child, nullptr);
    }
}

// The mirror starts as a copy of the initialised project, made before the auto-save
// thread exists: nothing of a project of hundreds of thousands of nodes is moved,
// announced or encoded for the mirror, during the open or by the edits made then.
void ProjectLifecycle::startAutoSave (MirrorStart start)
{
    if (start == MirrorStart::copyOfLiveTree)
    {
        mirrorTree = vtree::independentCopy (liveTree);
        mirrorObject.tree = mirrorTree;
    }

    treeSync = std::make_unique<TreeSync> (liveObject, mirrorObject);
}

//==============================================================================
bool ProjectLifecycle::saveProject()
{
    // A project that was never saved gets a folder chosen first: that save finishes
    // later, if at all, so nothing is on disk yet when this returns.
    const bool needsFolder = liveTree[IDs::guid].toString().isEmpty();
    return saver->saveProject().wasOk() && ! needsFolder;
}

void ProjectLifecycle::saveProjectAs (std::function<void()> afterSave)
{
    saver->saveProjectAs (std::move (afterSave));
}

void ProjectLifecycle::consolidateMedia()
{
    saver->consolidateMedia();
}

void ProjectLifecycle::completeEarlySave()
{
    saver->completeEarlySave();
}

juce::String ProjectLifecycle::getProjectName() const
{
    return liveTree[IDs::projectName].toString();
}

juce::File ProjectLifecycle::getProjectFile() const
{
    return juce::File::isAbsolutePath (globalProjectFile) ? juce::File (globalProjectFile) : juce::File();
}

//==============================================================================
std::pair<int, int> ProjectLifecycle::undoPosition() const
{
    return { undoManager.getUndoDescriptions().size(), undoManager.getRedoDescriptions().size() };
}

void ProjectLifecycle::finishStartUp()
{
    undoManager.clearUndoHistory();
    undoPositionWhenClean = { 0, 0 };
    startUpFinished = true;
}

bool ProjectLifecycle::hasUnsavedChanges() const
{
    if (! documentClean)
        return true;

    // Until the start-up step clears it, the undo history holds the loading's own edits.
    if (! startUpFinished)
        return false;

    // The open transaction is closed by the next tick only: an edit of the last second
    // is unsaved already. An undo or redo after a save opens no transaction at all.
    return undoManager.getNumActionsInCurrentTransaction() > 0 || undoPositionWhenClean != undoPosition();
}

void ProjectLifecycle::closeUndoStep()
{
    // One undo step per second of editing; the first one after a save or load marks
    // the project edited (if the undo manager's change message has not done so yet).
    if (undoManager.getNumActionsInCurrentTransaction() > 0)
    {
        undoManager.beginNewTransaction();
        markEdited();
    }

    // An undo or redo after a save leaves the project unlike its file, though it opens
    // no transaction: marked edited too, so that closing asks before it is lost.
    if (undoPositionWhenClean != undoPosition())
        markEdited();
}

void ProjectLifecycle::markEditedIfChanged()
{
    if (documentClean && hasUnsavedChanges())
        markEdited();
}

void ProjectLifecycle::markEdited()
{
    // A backup that follows its main takes its operator's edits back (BackupEditGuard):
    // they leave the working copy as the main sent it.
    if (! documentClean || MachineStateSource::read().followsAMain())
        return;

    documentClean = false;
    shell.showDocumentEdited (true);
}

//==============================================================================
juce::AudioThumbnailCache* ProjectLifecycle::getThumbnailCache()
{
    return globalThumbnailCache.get();
}

void ProjectLifecycle::addToRecentProjects (const juce::File& projectFile)
{
    globalRecentProjects.removeFile (projectFile);
    globalRecentProjects.addFile (projectFile);

    if (! saveRecentProjects())
        reportPreferencesNotSaved();
}

void ProjectLifecycle::markSaved()
{
    documentClean = true;

    // Edits of the last second belong to the saved state, not to a later marker.
    if (undoManager.getNumActionsInCurrentTransaction() > 0)
        undoManager.beginNewTransaction();

    undoPositionWhenClean = undoPosition();
    shell.showDocumentEdited (false);
}

void ProjectLifecycle::chooseSaveAsDestination (const SaveAsRequest& request, std::function<void (const juce::File&)> onChosen)
{
    FileChoice choice;
    choice.title = request.title;
    choice.initialLocation = request.initialLocation;
    choice.patterns = request.patterns;
    choice.mode = FileChoice::Mode::saveFile;
    choice.warnAboutOverwriting = true;

    DialogService::getInstance().chooseFiles (choice, [weakSelf = juce::WeakReference<ProjectLifecycle> (this), onChosen = std::move (onChosen)] (const juce::Array<juce::File>& files)
    {
        if (weakSelf != nullptr && ! files.isEmpty())
            onChosen (files.getFirst());
    });
}

void ProjectLifecycle::showMessage (const juce::String& title, const juce::String& message)
{
    DialogService::getInstance().showWarning (title, message);
}
