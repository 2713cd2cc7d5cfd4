#include "app/TimelineApplication.h"

#include "app/UserFolders.h"
#include "ui/ScriptedDialogService.h"

void TimelineApplication::initialise (const juce::String& commandLine)
{
    // First, so that a quit signal during start-up is a quit request, not a kill.
    quitSignals = std::make_unique<QuitSignalWatcher> ([this] { systemRequestedQuit(); });

    ScriptedDialogService::installFromEnvironment();

    UserFolders::createAll();

    mainWindow = nullptr;
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
    testControl = TestControlChannel::create (*mainWindow);

    // Posted behind the window's own start-up step, as a desktop request would be.
    if (commandLine.trim().isNotEmpty())
        anotherInstanceStarted (commandLine);
}

void TimelineApplication::shutdown()
{
    testControl = nullptr;
    mainWindow = nullptr;
    quitSignals = nullptr;

    // Gone before the toolkit shuts down, with any chooser it still holds.
    DialogService::setInstance (nullptr);
}

void TimelineApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    const auto path = documentPathFromCommandLine (commandLine);

    if (mainWindow != nullptr && path.isNotEmpty())
        mainWindow->anotherInstanceOpened (path);
}

void TimelineApplication::systemRequestedQuit()
{
    if (mainWindow == nullptr)
    {
        quit();
        return;
    }

    mainWindow->requestQuit ([]
    {
        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->quit();
    });
}

juce::String TimelineApplication::documentPathFromCommandLine (const juce::String& commandLine)
{
    const auto path = commandLine.trim().unquoted().removeCharacters ("\"").trim();

    if (path.isEmpty())
        return {};

    if (juce::File::isAbsolutePath (path))
        return juce::File (path).getFullPathName();

    return juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName();
}
