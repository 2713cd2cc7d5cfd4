#pragma once

#include "app/ProjectDocument.h"
#include "ui/IosLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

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
        posts `quitApplication`. "Cancel", or a save that fails, keeps everything
        as it is and `quitApplication` is not called.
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
        not empty, is the file the project is saved to instead of `file`.
    */
    void loadProject (const juce::File& file, bool isNew, const juce::String& projectPath);

    //==============================================================================
    /** The open project's component, or null while none is open. */
    ProjectDocument* getMainComponent() const noexcept { return mainComponent.get(); }

    /** Replaces the open project's component (deleting the previous one) and shows
        it as the window's content, the window taking its size.
    */
    void installMainComponent (std::unique_ptr<ProjectDocument> component);

    /** The application's look and feel, the default one while this window exists. */
    IosLookAndFeel& getApplicationLookAndFeel() noexcept { return lookAndFeel; }

    //==============================================================================
    void closeButtonPressed() override;

    static constexpr const char* applicationTitle = "Quelvo Director";

private:
    /** Runs `proceed` once the open project may be closed: at once when nothing is
        unsaved, otherwise after the save question was answered "No", or "Yes" and
        the save succeeded.
    */
    void askToSaveChanges (std::function<void()> proceed);
    void deleteMainComponent();

    IosLookAndFeel lookAndFeel;
    bool documentEdited = false;
    std::unique_ptr<juce::Component> projectSelector;
    std::unique_ptr<ProjectDocument> mainComponent;
    bool saveQuestionOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
