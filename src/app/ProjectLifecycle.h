#pragma once

#include "model/ProjectSaver.h"
#include "model/TreeSync.h"
#include "model/VTreeObject.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <future>
#include <memory>
#include <utility>

//==============================================================================
/**
    The open project's life on disk: the live tree and its auto-save mirror, the
    project's file and folder, saving (save, save-as, media consolidation, a new
    project's first save into its folder and the read-back) and whether the project
    differs from its file.

    The unsaved-changes rule: from the first edit after a save or load until the next
    save. An edit of the undo transaction still open counts at once, and so does an
    undo or redo away from the saved state; edits made before the start-up step has
    run (the loading's own) do not.

    Message thread only, but for the read-back of a new project, which runs on a
    worker thread and continues on the message thread.
*/
class ProjectLifecycle final : public ProjectSaveHost
{
public:
    /** What the lifecycle needs of the component that shows the project. */
    struct Shell
    {
        virtual ~Shell() = default;
        /** True once every part of the project has been built: a save may write the
            snapshot and the recent list. */
        virtual bool hasFinishedInitialising() const = 0;
        virtual Layout getLayout() const = 0;
        /** The picture saved beside the project; null when there is nothing to show. */
        virtual juce::Image createSnapshot() = 0;
        /** Shows `title` as the window's title. */
        virtual void showTitle (const juce::String& title) = 0;
        /** Shows whether the project differs from its file (the title's "~"). */
        virtual void showDocumentEdited (bool edited) = 0;
    };

    /** `loadedProject` becomes the live tree: a project root itself, anything else
        copied into a new root (nothing, for a project still to be created). Edits
        go through `undoManager`. */
    ProjectLifecycle (juce::UndoManager& undoManager, Shell& shell, juce::ValueTree loadedProject = {});
    ~ProjectLifecycle() override;

    //==============================================================================
    /** Makes `projectPath` the project's file: the process-wide file and folder, and
        the project's `projectLocation`. */
    void adoptProjectPath (const juce::String& projectPath);

    /** A new project: saves it into the new folder `folder`; false (the operator told)
        when that failed, and `wasCreated` says so from then on. */
    bool createInNewFolder (const juce::File& folder);
    /** False when a new project's folder could not be made: nothing to show. */
    bool wasCreated() const noexcept { return created; }

    /** Reads the file just written back off the message thread; on the message thread
        the live tree takes its content over (the auto-save keeps following it) and
        `onRead` runs. Nothing runs once this object is gone. */
    void readBackNewProject (std::function<void()> onRead);

    /** How the auto-save mirror starts. */
    enum class MirrorStart
    {
        empty,          // the edits to come fill it
        copyOfLiveTree  // a copy of the live tree as it is, made before the thread exists
    };
    /** Starts the auto-save thread that follows the live tree into the mirror. */
    void startAutoSave (MirrorStart start);
    TreeSync* getTreeSync() noexcept { return treeSync.get(); }

    //==============================================================================
    /** Full save; false (the operator told) when the file could not be written, and
        for a project that was never saved, whose folder is asked for first. */
    bool saveProject();
    /** Save-as into a new folder; `afterSave` runs once that save has succeeded. */
    void saveProjectAs (std::function<void()> afterSave = {});
    /** Copies the media files of the project into its "Media" folder. */
    void consolidateMedia();
    /** Finishes a save made before the shell had finished initialising (a new
        project's first save): the snapshot and the recent list. */
    void completeEarlySave();

    juce::String getProjectName() const;
    juce::File getProjectFile() const;

    //==============================================================================
    /** The start-up step: the loading's own edits leave the undo history, and from
        here edits count as changes. */
    void finishStartUp();
    bool hasFinishedStartUp() const noexcept { return startUpFinished; }

    bool hasUnsavedChanges() const;
    /** The 1 Hz tick: closes the undo transaction that holds actions (edits within one
        tick are one undo step) and marks the project edited at the first such step, or
        after an undo or redo away from the saved state. */
    void closeUndoStep();
    /** Marks the project and the window edited (the title's "~"), once. */
    void markEdited();
    /** `markEdited` when `hasUnsavedChanges` says so. */
    void markEditedIfChanged();
    /** Marks a project loaded from a recovery copy as edited: it differs from its
        file on disk until it is saved. */
    void markRestored() { markEdited(); }

    //==============================================================================
    // ProjectSaveHost
    bool hasFinishedInitialising() const override { return shell.hasFinishedInitialising(); }
    void setTitle (const juce::String& title) override { shell.showTitle (title); }
    Layout getLayout() const override { return shell.getLayout(); }
    juce::AudioThumbnailCache* getThumbnailCache() override;
    juce::Image createSnapshot() override { return shell.createSnapshot(); }
    void addToRecentProjects (const juce::File& projectFile) override;
    void markSaved() override;
    void chooseSaveAsDestination (const SaveAsRequest& request, std::function<void (const juce::File&)> onChosen) override;
    void showMessage (const juce::String& title, const juce::String& message) override;

    //==============================================================================
    /** Calls `markEditedIfChanged` on every change of the undo manager, so that the
        title shows an edit at once rather than at the next tick. */
    struct UndoWatcher final : juce::ChangeListener
    {
        UndoWatcher (juce::UndoManager& m, std::function<void()> f) : manager (m), onChange (std::move (f)) { manager.addChangeListener (this); }
        ~UndoWatcher() override { manager.removeChangeListener (this); }
        void changeListenerCallback (juce::ChangeBroadcaster*) override { onChange(); }
        juce::UndoManager& manager;
        std::function<void()> onChange;
    };

private:
    /** Replaces the live tree's content with `source`'s, whose children move over. */
    void adoptTree (juce::ValueTree source);
    std::pair<int, int> undoPosition() const;

    juce::UndoManager& undoManager;
    Shell& shell;

public:
    /** The project's tree, the node every edit goes to and the auto-save follows. */
    juce::ValueTree liveTree;
    juce::ValueTree mirrorTree { "masterNode" };
    vtree::Object liveObject { "masterNode", liveTree }, mirrorObject { "masterNode", mirrorTree };
    std::unique_ptr<TreeSync> treeSync;

    bool documentClean = true;
    /** Undoable and redoable steps at the last save or load: an undo or redo since
        then changes the project without opening a transaction. */
    std::pair<int, int> undoPositionWhenClean { 0, 0 };
    UndoWatcher undoWatcher { undoManager, [this] { markEditedIfChanged(); } };
    std::future<void> projectReadTask;

private:
    /** Goes before the trees it saves. */
    std::unique_ptr<ProjectSaver> saver;
    bool created = true;
    bool startUpFinished = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProjectLifecycle)
    JUCE_DECLARE_NON_COPYABLE (ProjectLifecycle)
};
