#include "app/MainWindow.h"

#include "ui/ApplicationLogo.h"
#include "app/MainComponent.h"
#include "app/PreferencesFile.h"
#include "app/ProjectSelectorWizard.h"
#include "model/UserFolders.h"
#include "app/ZorProgressLoader.h"
#include "media/MetalComponent.h"
#include "model/AtomicFileWrite.h"
#include "model/AutosaveRecovery.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "model/ProjectTreeStream.h"
#include "ui/DialogService.h"
#include "ui/WindowSystemFlush.h"

namespace
{
const juce::Colour windowBackground { 0xff0f0f0f };
const juce::String invalidProjectTitle ("Not a valid Quelvo project");
const juce::String invalidProjectMessage ("The selected file does not contain a valid Quelvo project.");

// Delays of a load, milliseconds.
constexpr int readStartDelayMs = 10;
constexpr int buildDelayMs = 100;
constexpr int showLargeDelayMs = 1000;
// The longest the progress window waits for the main window to reach the screen.
constexpr int progressReleaseLimitMs = 5000;
constexpr int showNewDelayMs = 100;
} // namespace

MainWindow::MainWindow (const juce::String& name)
    : juce::DocumentWindow (name, windowBackground, juce::DocumentWindow::closeButton, false)
{
    lookAndFeel.getCurrentColourScheme().setUIColour (juce::LookAndFeel_V4::ColourScheme::widgetBackground, windowBackground);

    globalRecentProjects.setMaxNumberOfItems (maxRecentProjects);
    loadPreferences();

    // Written at every start, which also drops recent projects whose files are gone.
    const auto preferencesSaved = saveRecentProjects();

    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    lookAndFeel.setColour (juce::PropertyComponent::backgroundColourId, juce::Colour (0xff0f0f14));
    lookAndFeel.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xffc0c0c0));
    lookAndFeel.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff3c3c3c));
    lookAndFeel.setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xff1e1e1e));
    lookAndFeel.setDefaultSansSerifTypefaceName (IosLookAndFeel::systemFontTypefaceName);

    // Switched before the window goes onto the desktop: switching a window that is
    // already there brings it to the front, and on X11 that maps it, so an empty
    // window would stand beside the restore question.
    setUsingNativeTitleBar (true);
    addToDesktop();

    if (! preferencesSaved)
        reportPreferencesNotSaved();

    juce::MessageManager::callAsync ([safe = SafePointer<MainWindow> (this)]
    {
        if (safe != nullptr)
            safe->checkForRestoreSaveFile();
    });
}

MainWindow::~MainWindow()
{
    clearContentComponent();
    projectSelector = nullptr;
    deleteMainComponent();
    progressLoader = nullptr;

    // Waits for reads still running; their posted results find no window.
    loadTasks.clear();

    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

//==============================================================================
void MainWindow::parentHierarchyChanged()
{
    juce::DocumentWindow::parentHierarchyChanged();

    // Called with each new peer: a change of the title bar's buttons or of
    // resizability makes the window anew, without the old one's icon.
    if (auto* peer = getPeer(); peer != nullptr && ApplicationLogo::windowIcon().isValid())
        peer->setIcon (ApplicationLogo::windowIcon());
}

void MainWindow::setName (const juce::String& newName)
{
    juce::DocumentWindow::setName (newName);

    // The title bar shows the change now, not at the next mouse move.
    flushWindowSystemRequests();
}

void MainWindow::setContentSizeInsideUserArea (int width, int height)
{
    if (width <= 0 || height <= 0)
        return;

    const auto border = getContentComponentBorder();
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

    if (display == nullptr)
    {
        setSize (width + border.getLeftAndRight(), height + border.getTopAndBottom());
        return;
    }

    const auto area = display->userArea;
    const auto reported = getReportedFrame();
    const auto frame = reported ? *reported : assumedNativeFrame;

    const auto windowWidth = juce::jlimit (1, juce::jmax (1, area.getWidth() - frame.getLeftAndRight()), width + border.getLeftAndRight());
    const auto windowHeight = juce::jlimit (1, juce::jmax (1, area.getHeight() - frame.getTopAndBottom()), height + border.getTopAndBottom());

    const auto outerWidth = windowWidth + frame.getLeftAndRight();
    const auto outerHeight = windowHeight + frame.getTopAndBottom();
    const juce::Rectangle<int> outer (area.getX() + juce::jmax (0, (area.getWidth() - outerWidth) / 2),
                                      area.getY() + juce::jmax (0, (area.getHeight() - outerHeight) / 2),
                                      outerWidth, outerHeight);

    // A window system that has reported its frame gets the window's own area (the
    // toolkit moves the frame around it); one that has not puts the frame where
    // the window asks to be.
    setBounds (reported ? frame.subtractedFrom (outer) : outer.withSize (windowWidth, windowHeight));
}

juce::ComponentPeer::OptionalBorderSize MainWindow::getReportedFrame() const
{
    // A title bar of our own lies inside the window's bounds: no frame around it.
    if (! isUsingNativeTitleBar())
        return juce::ComponentPeer::OptionalBorderSize (juce::BorderSize<int>());

    if (auto* peer = getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent(); frame && ! (*frame).isEmpty())
            return frame;

    return {};
}

void MainWindow::setDocumentEdited (bool edited)
{
    documentEdited = edited;

    const auto projectName = mainComponent != nullptr ? mainComponent->getProjectName() : juce::String();
    setName (ProjectFile::windowTitle (projectName, edited));
}

void MainWindow::anotherInstanceOpened (const juce::String& path)
{
    if (mainComponent != nullptr && path == mainComponent->getProjectFile().getFullPathName())
        return;

    auto load = [safe = SafePointer<MainWindow> (this), path]
    {
        if (safe != nullptr)
            safe->loadProject (juce::File (path), false, {});
    };

    if (mainComponent == nullptr)
    {
        juce::MessageManager::callAsync (std::move (load));
        return;
    }

    askToSaveChanges ([safe = SafePointer<MainWindow> (this), load]
    {
        if (safe != nullptr)
            safe->deleteMainComponent();

        juce::MessageManager::callAsync (load);
    });
}

void MainWindow::requestQuit (std::function<void()> quitApplication)
{
    askToSaveChanges ([safe = SafePointer<MainWindow> (this), quitApplication = std::move (quitApplication)]
    {
        if (safe != nullptr)
            safe->setVisible (false);

        // Posted, so that the event that asked (a key, the close button) finishes first.
        juce::MessageManager::callAsync (quitApplication);
    });
}

void MainWindow::askToSaveChanges (std::function<void()> proceed)
{
    if (mainComponent == nullptr || ! mainComponent->hasUnsavedChanges())
    {
        proceed();
        return;
    }

    // One question at a time: a second quit or open request while the operator is
    // still deciding is dropped, and the first answer decides.
    if (saveQuestionOpen)
        return;

    saveQuestionOpen = true;

    DialogMessage question;
    question.icon = juce::MessageBoxIconType::NoIcon;
    question.title = "The workspace has changed. Do you want to save?";
    question.message = "If you don't save, your changes will be lost.";
    question.buttons = { "Yes", "No", "Cancel" };

    DialogService::getInstance().showMessageBox (question, [safe = SafePointer<MainWindow> (this), proceed = std::move (proceed)] (int button)
    {
        if (safe == nullptr)
            return;

        safe->saveQuestionOpen = false;

        constexpr int yes = 0, no = 1;

        if (button != yes && button != no)
            return;

        // A failed save has told the operator why; the project stays open and edited.
        if (button == yes && safe->mainComponent != nullptr && ! safe->mainComponent->saveProject())
            return;

        proceed();
    });
}

//==============================================================================
void MainWindow::checkForRestoreSaveFile()
{
    const auto candidates = AutosaveRecovery::findRecoverableAutosaves();

    if (candidates.empty())
    {
        openProjectSelector();
        return;
    }

    const auto candidate = candidates.front();

    DialogMessage question;
    question.icon = juce::MessageBoxIconType::WarningIcon;
    question.title = "Quelvo quit unexpectedly";
    question.message = "Do you want to restore the auto-save of " + candidate.projectName + ", created at "
                     + candidate.projectModifyDate + "?";
    question.buttons = { "Restore", "Open Project Selector" };

    DialogService::getInstance().showMessageBox (question, [safe = SafePointer<MainWindow> (this), candidate] (int button)
    {
        if (safe == nullptr)
            return;

        // Kept until the next project closes normally, as a copy the operator may still want.
        safe->recoveryFoldersToDiscard.addIfNotAlreadyThere (candidate.instanceFolder);

        if (button == 0)
        {
            // The project's own file, so that the next save goes back to its folder. A
            // location that is not a full path gets a folder of its own among the projects.
            juce::File projectFolder = juce::File::isAbsolutePath (candidate.projectLocation)
                                         ? juce::File (candidate.projectLocation)
                                         : UserFolders::projects().getChildFile ("recovered project");
            const auto projectFile = ProjectFile::projectFileInFolder (projectFolder);

            juce::MessageManager::callAsync ([safe, recovery = candidate.recoveryFile, projectFile]
            {
                if (safe != nullptr)
                    safe->loadProject (recovery, false, projectFile.getFullPathName());
            });
        }

        safe->openProjectSelector();
    });
}

void MainWindow::openProjectSelector()
{
    auto selector = std::make_unique<ProjectSelectorWizard> (this);

    setVisible (false);
    setContentNonOwned (selector.get(), false);
    projectSelector = std::move (selector);
    setName (applicationTitle);
    deleteMainComponent();

    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
    resized();
    setBounds (getX(), getY(), 750, 600);
    centreWithSize (750, 600);
}

//==============================================================================
void MainWindow::loadProject (const juce::File& file, bool isNew, const juce::String& projectPath)
{
    setVisible (false);

    juce::MessageManager::callAsync ([safe = SafePointer<MainWindow> (this), file, isNew, projectPath]
    {
        if (safe == nullptr)
            return;

        if (isNew)
            safe->loadNewFile (file);
        else
            safe->loadLargeFile (file, projectPath);
    });
}

void MainWindow::loadNewFile (const juce::File& file)
{
    juce::MessageManager::callAsync ([safe = SafePointer<MainWindow> (this), file]
    {
        if (safe == nullptr)
            return;

        safe->deleteMainComponent();
        auto component = std::make_unique<MainComponent> (file.getFullPathName(), true);

        if (! component->wasCreated())
        {
            // The folder could not be made (already reported): nothing was opened.
            component = nullptr;
            safe->openProjectSelector();
            return;
        }

        component->setSize (1000, 600);
        safe->installMainComponent (std::move (component));

        safe->newProjectSettings.start (showNewDelayMs, [safe]
        {
            if (safe != nullptr && safe->mainComponent != nullptr)
                safe->applyLoadedWindowSettings();
        });
    });
}

juce::ValueTree MainWindow::readProjectFile (const juce::File& file)
{
    if (! isRegularFile (file))
        return {};

    juce::FileInputStream input (file);
    if (! input.openedOk())
        return {};

    auto tree = ProjectTreeStream::readTree (input);
    return tree.hasType (IDs::masterNode) ? tree : juce::ValueTree();
}

void MainWindow::reportInvalidProject()
{
    DialogService::getInstance().showWarning (invalidProjectTitle, invalidProjectMessage);
}

void MainWindow::installLoadedProject (const juce::ValueTree& tree, const juce::String& projectPath)
{
    // The previous project goes first: it holds the audio device and the process-wide handles.
    deleteMainComponent();

    // Whole copies a killed save left beside the project go when it is opened.
    if (juce::File::isAbsolutePath (projectPath))
        ProjectFile::removeStaleSaveCopies (juce::File (projectPath));
    installMainComponent (std::make_unique<MainComponent> (tree, projectPath));
}

void MainWindow::loadLargeFile (const juce::File& file, const juce::String& projectPath)
{
    setResizeLimits (1024, 600, 10000, 10000);

    const auto savePath = projectPath.isEmpty() ? file.getFullPathName() : projectPath;
    const bool restoring = projectPath.isNotEmpty();

    if (! (file.existsAsFile() && file.getSize() >= largeFileThreshold))
    {
        const auto tree = readProjectFile (file);

        // Nothing is opened from a file that holds no project, so no save can replace it.
        if (! tree.isValid())
        {
            reportInvalidProject();
            openProjectSelector();
            return;
        }

        installLoadedProject (tree, savePath);
        applyLoadedWindowSettings();

        if (projectPath.isNotEmpty())
            if (auto* restored = dynamic_cast<MainComponent*> (mainComponent.get()))
                restored->markRestored();
        return;
    }

    const auto name = projectPath.isEmpty() ? file.getFileNameWithoutExtension() : juce::String ("recovered project");
    const auto sizeInMegabytes = (float) (file.getSize() / 1000000);

    progressLoaderAwaitsShow = false;
    progressLoader = nullptr;
    progressLoader = std::make_shared<ZorProgressLoader> (name, sizeInMegabytes);
    std::weak_ptr<ZorProgressLoader> weakLoader = progressLoader;

    juce::MessageManager::callAsync ([safe = SafePointer<MainWindow> (this), weakLoader]
    {
        auto loader = weakLoader.lock();
        if (loader == nullptr)
            return;

        loader->onCancel = [safe, weakLoader]
        {
            if (safe == nullptr || safe->mainComponent != nullptr)
                return;

            if (auto shown = weakLoader.lock())
                shown->setVisible (false);

            safe->openProjectSelector();
        };
    });

    juce::Timer::callAfterDelay (readStartDelayMs, [safe = SafePointer<MainWindow> (this), loader = progressLoader, file, savePath, restoring]
    {
        if (safe == nullptr || loader->cancelled)
            return;

        const auto taskId = juce::Uuid().toString();
        std::weak_ptr<ZorProgressLoader> weak = loader;

        // The worker holds the progress window only weakly: the window must be
        // released on the message thread.
        safe->loadTasks[taskId] = std::async (std::launch::async, [safe, weak, file, savePath, taskId, restoring]
        {
            auto tree = readProjectFile (file);

            juce::MessageManager::callAsync ([safe, weak, tree, savePath, restoring]
            {
                auto loaderNow = weak.lock();
                if (safe == nullptr || loaderNow == nullptr || loaderNow->cancelled)
                    return;

                if (! tree.isValid())
                {
                    safe->failLargeLoad (loaderNow);
                    return;
                }

                loaderNow->stopAnimation();
                loaderNow->setProgress (0.82f);

                juce::Timer::callAfterDelay (buildDelayMs, [safe, loaderNow, tree, savePath, restoring]
                {
                    if (safe == nullptr || loaderNow->cancelled)
                        return;

                    safe->installLoadedProject (tree, savePath);
                    loaderNow->setProgress (0.88f);
                    loaderNow->setProgress (0.94f);

                    // Once the project is installed a late Cancel is ignored: the
                    // window is always shown again.
                    juce::Timer::callAfterDelay (showLargeDelayMs, [safe, restoring]
                    {
                        if (safe == nullptr || safe->mainComponent == nullptr)
                            return;

                        safe->applyLoadedWindowSettings();

                        if (restoring)
                            if (auto* component = dynamic_cast<MainComponent*> (safe->mainComponent.get()))
                                component->markRestored();
                    });
                });
            });

            juce::MessageManager::callAsync ([safe, taskId]
            {
                if (safe != nullptr)
                    safe->loadTasks.erase (taskId);
            });
        });
    });
}

void MainWindow::failLargeLoad (std::shared_ptr<ZorProgressLoader> loader)
{
    loader->setVisible (false);

    if (progressLoader == loader)
        progressLoader = nullptr;

    reportInvalidProject();
    openProjectSelector();
}

void MainWindow::applyLoadedWindowSettings()
{
    setResizable (true, false);
    setResizeLimits (1024, 600, 10000, 10000);

    if (auto* content = getContentComponent())
        setContentSizeInsideUserArea (content->getWidth(), content->getHeight());

    setVisible (true);
    setDocumentEdited (false);
    setTitleBarButtonsRequired (juce::DocumentWindow::allButtons, false);
    setName (ProjectFile::windowTitle (mainComponent != nullptr ? mainComponent->getProjectName() : juce::String()));

    // The progress window stays until this window is on the screen with its content
    // drawn (paintOverChildren), so that the display is never left empty in between.
    if (progressLoader != nullptr)
    {
        progressLoaderAwaitsShow = true;
        repaint();

        // A window system that never maps this window (one that starts it minimised)
        // does not keep the progress window up for ever.
        progressRelease.start (progressReleaseLimitMs, [safe = SafePointer<MainWindow> (this), weak = std::weak_ptr<ZorProgressLoader> (progressLoader)]
        {
            if (safe != nullptr && safe->progressLoaderAwaitsShow && safe->progressLoader == weak.lock())
                safe->releaseProgressLoader();
        });
    }
}

void MainWindow::releaseProgressLoader()
{
    progressLoaderAwaitsShow = false;
    progressLoader = nullptr;
}

void MainWindow::paintOverChildren (juce::Graphics& g)
{
    juce::DocumentWindow::paintOverChildren (g);

    // This paint reaches the screen only when the window is mapped there; once it has,
    // the progress window is released (posted: not while painting).
    if (! progressLoaderAwaitsShow || ! isVisible())
        return;

    if (auto* peer = getPeer(); peer == nullptr || ! isMappedOnDisplay (*peer))
        return;

    progressLoaderAwaitsShow = false;
    juce::MessageManager::callAsync ([safe = SafePointer<MainWindow> (this)]
    {
        if (safe != nullptr && ! safe->progressLoaderAwaitsShow)
            safe->progressLoader = nullptr;
    });
}

//==============================================================================
void MainWindow::openProject()
{
    FileChoice choice;
    choice.title = "Choose a Quelvo Workspace to open...";
    choice.initialLocation = UserFolders::projects();
    choice.patterns = "*.qpf,*.qvp";
    choice.mode = FileChoice::Mode::openFile;

    DialogService::getInstance().chooseFiles (choice, [safe = SafePointer<MainWindow> (this)] (const juce::Array<juce::File>& files)
    {
        if (safe == nullptr || files.isEmpty())
            return;

        const auto item = files.getFirst();

        if (item.getFileExtension() != ".qpf")
        {
            safe->anotherInstanceOpened (item.getFullPathName());
            return;
        }

        auto chosen = ProjectFile::projectFileInFolder (item);

        if (! chosen.existsAsFile())
        {
            chosen = item;
            // Hidden files are left out: they are temporary copies of interrupted saves.
            for (const auto& entry : juce::RangedDirectoryIterator (item, false, "*.qvp", juce::File::findFiles | juce::File::ignoreHiddenFiles))
            {
                chosen = entry.getFile();
                break;
            }
        }

        if (chosen.exists() && ! chosen.isDirectory())
        {
            safe->anotherInstanceOpened (chosen.getFullPathName());
            return;
        }

        DialogService::getInstance().showWarning (invalidProjectTitle, invalidProjectMessage);
    });
}

void MainWindow::createNewProject()
{
    deleteMainComponent();

    FileChoice choice;
    choice.title = "Save as";
    choice.initialLocation = UserFolders::projects();
    choice.patterns = "*.qpf";
    choice.mode = FileChoice::Mode::saveFile;
    choice.warnAboutOverwriting = true;

    DialogService::getInstance().chooseFiles (choice, [safe = SafePointer<MainWindow> (this)] (const juce::Array<juce::File>& files)
    {
        if (safe == nullptr)
            return;

        // Without a folder there is no project: back to the start screen.
        if (files.isEmpty())
        {
            safe->openProjectSelector();
            return;
        }

        safe->loadProject (files.getFirst(), true, {});
    });
}

void MainWindow::installMainComponent (std::unique_ptr<ProjectDocument> component)
{
    deleteMainComponent();
    mainComponent = std::move (component);

    if (mainComponent != nullptr)
        setContentNonOwned (mainComponent.get(), true);
}

void MainWindow::deleteMainComponent()
{
    if (mainComponent == nullptr)
        return;

    // The menu bar shows the closing project's menus.
    setMenuBar (nullptr);

    // Video pictures let go of their GL contexts while this window is still theirs.
    MetalComponentClass::detachAllWithin (*mainComponent);

    if (getContentComponent() == mainComponent.get())
        clearContentComponent();

    mainComponent = nullptr;

    // A project closed normally: recovery copies already offered are no longer needed.
    for (const auto& folder : recoveryFoldersToDiscard)
        AutosaveRecovery::discardAutosave (folder);

    recoveryFoldersToDiscard.clear();
}

//==============================================================================
void MainWindow::focusGained (FocusChangeType cause)
{
    juce::DocumentWindow::focusGained (cause);

    if (mainComponent != nullptr && getContentComponent() == mainComponent.get() && mainComponent->isShowing())
        mainComponent->grabKeyboardFocus();
}

juce::KeyListener* MainWindow::projectTakingKeys()
{
    // A key from a component inside the project has passed through it already.
    if (mainComponent == nullptr || getContentComponent() != mainComponent.get() || ! mainComponent->isShowing()
        || mainComponent->hasKeyboardFocus (true))
        return nullptr;

    // The project listens to its own keys.
    auto* keys = dynamic_cast<juce::KeyListener*> (mainComponent.get());

    if (keys != nullptr)
        mainComponent->grabKeyboardFocus();

    return keys;
}

bool MainWindow::keyPressed (const juce::KeyPress& key)
{
    if (auto* project = projectTakingKeys())
        return project->keyPressed (key, mainComponent.get());

    // The start screen has no commands of its own; Ctrl+Q quits there as well.
    if (mainComponent == nullptr && key == juce::KeyPress ('q', juce::ModifierKeys::commandModifier, 0))
    {
        closeButtonPressed();
        return true;
    }

    return juce::DocumentWindow::keyPressed (key);
}

bool MainWindow::keyStateChanged (bool isKeyDown)
{
    if (auto* project = projectTakingKeys())
        return project->keyStateChanged (isKeyDown, mainComponent.get());

    return juce::DocumentWindow::keyStateChanged (isKeyDown);
}

//==============================================================================
void MainWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}
