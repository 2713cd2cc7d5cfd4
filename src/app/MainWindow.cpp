#include "app/MainWindow.h"

#include "app/PreferencesFile.h"
#include "ui/DialogService.h"

namespace
{
const juce::Colour windowBackground { 0xff0f0f0f };
} // namespace

MainWindow::MainWindow (const juce::String& name)
    : juce::DocumentWindow (name, windowBackground, juce::DocumentWindow::closeButton)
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

    setUsingNativeTitleBar (true);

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
    projectSelector = nullptr;
    deleteMainComponent();
    clearContentComponent();

    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

//==============================================================================
void MainWindow::setDocumentEdited (bool edited)
{
    documentEdited = edited;

    const auto projectName = mainComponent != nullptr ? mainComponent->getProjectName() : juce::String();
    setName (juce::String (applicationTitle) + (edited ? " ~ " : " - ") + projectName);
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

        if (button == yes && safe->mainComponent != nullptr && ! safe->mainComponent->saveProject())
        {
            DialogService::getInstance().showWarning ("Error", "The project could not be saved. It stays open so that no changes are lost.");
            return;
        }

        proceed();
    });
}

//==============================================================================
void MainWindow::checkForRestoreSaveFile()
{
    // Recovery copies of projects that were not closed are not looked for yet.
    openProjectSelector();
}

void MainWindow::openProjectSelector()
{
    // The start screen's own content (recent projects, open and create buttons) is
    // not built yet: the window shows its background.
    projectSelector = nullptr;

    setVisible (false);
    setName (applicationTitle);
    deleteMainComponent();

    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
    centreWithSize (750, 600);
}

void MainWindow::loadProject (const juce::File& file, bool isNew, const juce::String& projectPath)
{
    // Project files cannot be read yet: the start screen stays up.
    juce::ignoreUnused (file, isNew, projectPath);
    openProjectSelector();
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
    if (mainComponent != nullptr && getContentComponent() == mainComponent.get())
        clearContentComponent();

    mainComponent = nullptr;
}

//==============================================================================
void MainWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}
