#pragma once

#include "app/ProjectDocument.h"
#include "model/ProjectFile.h"
#include "ui/DelayedCall.h"
#include "ui/IosLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <future>
#include <map>
#include <memory>

class ProjectSelectorWizard;
class ZorProgressLoader;

/**
    The program's only top-level window. It shows the start screen while no
    project is open, or the open project's main component, and owns both.

    Built hidden; a call it posts from its constructor decides what is shown
    first. Message thread only.
*/
class MainWindow : public juce::DocumentWindow
{
public:
    explicit MainWindow (const juce::String& name);
    ~MainWindow() override;

    //==============================================================================
    /** Marks whether the open project has unsaved changes: the title becomes
        "Quelvo Director ~ <name>" or "Quelvo Director - <name>". Needs an open project.
    */
    void setDocumentEdited (bool edited);

    /** Opens the document at `path`, as the desktop or the recent-projects menu asks:
        nothing when it is the open project; otherwise asks about unsaved changes,
        closes the open project and posts the load.
    */
    void anotherInstanceOpened (const juce::String& path);

    /** Asks about unsaved changes (when there are any), then hides the window and
        posts `quitApplication`. "Cancel", or a save that fails (the project has
        reported why), keeps everything as it is and `quitApplication` is not called.
    */
    void requestQuit (std::function<void()> quitApplication);

    //==============================================================================
    /** The start-up step: looks for a recovery copy of a project that was not closed,
        then shows the start screen.
    */
    void checkForRestoreSaveFile();

    /** Shows the start screen: closes the open project and shows the window at
        750 x 600, centred, titled "Quelvo Director".
    */
    void openProjectSelector();

    /** Makes `file` the open project (a new one when `isNew`); `projectPath`, when
        not empty, is the file the project is saved to instead of `file`. Hides the
        window and posts the load.
    */
    void loadProject (const juce::File& file, bool isNew, const juce::String& projectPath);

    /** Posts the creation of a new project in the folder `file`. */
    void loadNewFile (const juce::File& file);

    /** Reads an existing project file: at once when it is smaller than
        largeFileThreshold bytes, otherwise on a worker thread under the progress
        window. A file that cannot be read, or holds no project, is reported as
        "Not a valid Quelvo project" and the start screen comes back.
    */
    void loadLargeFile (const juce::File& file, const juce::String& projectPath);

    /** The Open command: a chooser for a project file or a ".qpf" package. */
    void openProject();

    /** The New command: closes the open project and asks for the new project's folder.
        Cancelling the chooser shows the start screen. */
    void createNewProject();

    /** Files of this size and more are read on a worker thread under a progress window. */
    static constexpr juce::int64 largeFileThreshold = 100001;

    /** Reads a project file: the root tree when it is a `masterNode`, otherwise an
        invalid tree. Any thread. */
    static juce::ValueTree readProjectFile (const juce::File& file);

    /** The start screen while it is shown; null otherwise. */
    ProjectSelectorWizard* getProjectSelector() const noexcept { return projectSelector.get(); }

    /** The progress window of a large load while it is held; null otherwise. */
    ZorProgressLoader* getProgressLoader() const noexcept { return progressLoader.get(); }

    /** Number of project reads still running on worker threads. */
    size_t getNumLoadTasks() const noexcept { return loadTasks.size(); }

    //==============================================================================
    /** The open project's component, or null while none is open. */
    ProjectDocument* getMainComponent() const noexcept { return mainComponent.get(); }

    /** Replaces the open project's component (deleting the previous one) and shows
        it as the window's content, the window taking its size.
    */
    void installMainComponent (std::unique_ptr<ProjectDocument> component);

    /** Sizes the window for content of `width` x `height` as far as the primary
        display's user area has room for the whole window, frame and title bar
        included, and centres it there. Nothing for a size that is not positive.
    */
    void setContentSizeInsideUserArea (int width, int height);

    /** Room kept for a native title bar and frame whose size the window system has
        not reported. Such a window system puts its frame's top-left corner where the
        window asks to be, so the room is kept from the window's top-left corner. */
    static inline const juce::BorderSize<int> assumedNativeFrame { 40, 8, 8, 8 };

    /** The application's look and feel, the default one while this window exists. */
    IosLookAndFeel& getApplicationLookAndFeel() noexcept { return lookAndFeel; }

    //==============================================================================
    void closeButtonPressed() override;

    /** Keyboard focus given to the window itself goes on to the open project, whose
        keys run the commands. */
    void focusGained (FocusChangeType cause) override;

    /** Gives each new peer of the window the application icon. */
    void parentHierarchyChanged() override;

    /** A key that reaches the window itself (a field that ended its edit left the
        keyboard focus with nobody) goes to the open project, which takes the focus
        back: its command keys work at once, without a click on the timeline first. */
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;

    /** Sets the title and sends it to the window system at once. */
    void setName (const juce::String& newName) override;

    /** After a large load, releases the progress window once this window's content
        has been drawn while the window is mapped on the display. */
    void paintOverChildren (juce::Graphics&) override;

    static constexpr const char* applicationTitle = ProjectFile::applicationName;

private:
    /** The open project's key handling, the project given the keyboard focus, when
        a key reached this window without passing through it; otherwise nullptr. */
    juce::KeyListener* projectTakingKeys();

    /** Runs `proceed` once the open project may be closed: at once when nothing is
        unsaved, otherwise after the save question was answered "No", or "Yes" and
        the save succeeded.
    */
    void askToSaveChanges (std::function<void()> proceed);
    juce::ComponentPeer::OptionalBorderSize getReportedFrame() const;
    void deleteMainComponent();
    void applyLoadedWindowSettings();
    void installLoadedProject (const juce::ValueTree& tree, const juce::String& projectPath);
    void reportInvalidProject();
    void failLargeLoad (std::shared_ptr<ZorProgressLoader> loader);
    void releaseProgressLoader();

    IosLookAndFeel lookAndFeel;
    bool documentEdited = false;
    std::unique_ptr<ProjectSelectorWizard> projectSelector;
    std::unique_ptr<ProjectDocument> mainComponent;
    std::shared_ptr<ZorProgressLoader> progressLoader;
    /** The project is shown; the progress window waits for its first paint on the screen. */
    bool progressLoaderAwaitsShow = false;
    DelayedCall progressRelease, newProjectSettings;
    std::map<juce::String, std::future<void>> loadTasks;
    juce::Array<juce::File> recoveryFoldersToDiscard;
    bool saveQuestionOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
