#include "app/TimelineApplication.h"

#include "app/CommandLine.h"
#include "app/OpenFileLimit.h"
#include "app/PreferencesFile.h"
#include "jack/JackMessages.h"
#include "model/UserFolders.h"
#include "ui/KeyAutoRepeat.h"
#include "ui/DialogService.h"
#include "app/MachineStateSource.h"
#include "process/MachineCommands.h"

#if QUELVO_WITH_TEST_CONTROL
 #include "ui/ScriptedDialogService.h"
 #include "jack/JackServerProbe.h"
#endif

#include <iostream>

void TimelineApplication::initialise (const juce::String&)
{
    // main() has made sure of a display; a toolkit that still finds no screen on it
    // could not place a window, so the program says so and ends.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cerr << "quelvo-director: the X display reports no screen to show the window on." << std::endl;
        setApplicationReturnValue (CommandLine::statusNoDisplay);
        quit();
        return;
    }

    // First, so that a quit signal during start-up is a quit request, not a kill.
    quitSignals = std::make_unique<QuitSignalWatcher> ([this] { systemRequestedQuit(); });

    // Every loaded clip keeps its file open, beside the session server's clients.
    raiseOpenFileLimit();

   #if QUELVO_WITH_TEST_CONTROL
    ScriptedDialogService::installFromEnvironment();
    // The tests' machines may be crowded far beyond a show machine's: they give a
    // JACK server's answer longer than the program's own limit.
    JackServerProbe::setTimeoutMs (juce::SystemStats::getEnvironmentVariable ("QUELVO_TEST_JACK_PROBE_MS", {}).getIntValue());
   #endif
    JackMessages::routeToLog();

    UserFolders::createAll();

    mainWindow = nullptr;
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
    // A key trigger held down must read as held however late its repeats are read.
    reportKeyRepeatsWithoutReleases();
   #if QUELVO_WITH_TEST_CONTROL
    testControl = TestControlChannel::create (*mainWindow);
   #endif

    // Posted behind the window's own start-up step, as a desktop request would be.
    // The arguments as main() read them: "--" may stand before a file name.
    const auto reading = CommandLine::read (getCommandLineParameterArray());

    // The machine's role from its preferences (read by the main window), or from the
    // command line for this run.
    auto linkSettings = CommandLine::applyLinkOptions (reading, LinkSettings::fromPreferences (globalSettings));
   #if QUELVO_WITH_TEST_CONTROL
    // Two programs of a test on one machine: the main's port is one the system picks ("0").
    if (const auto port = juce::SystemStats::getEnvironmentVariable ("QUELVO_TEST_LINK_PORT", {}); port.isNotEmpty())
        linkSettings.port = port.getIntValue();
   #endif
    openProjectShow = std::make_unique<OpenProjectShow> (*mainWindow);
    machineLink = std::make_unique<MachineLink> (linkSettings);
    machineLink->attachShow (openProjectShow.get());
    machineLink->start();
   #if QUELVO_WITH_TEST_CONTROL
    if (testControl != nullptr)
        testControl->setMachineLink (machineLink.get());
   #endif
    MachineStateSource::set ([this] { return machineLink != nullptr ? machineLink->getState() : MachineState(); });
    MachineCommands::set ({ [this] { return machineLink != nullptr && machineLink->takeOver ("the operator took over"); },
                            [this] { return machineLink != nullptr && machineLink->handOver(); },
                            { linkSettings.takeOverNote.channel, linkSettings.takeOverNote.note },
                            { linkSettings.handOverNote.channel, linkSettings.handOverNote.note } });

    const auto document = reading.document;
    if (document.isNotEmpty())
        openDocument (juce::File::getCurrentWorkingDirectory().getChildFile (document).getFullPathName());
}

void TimelineApplication::shutdown()
{
   #if QUELVO_WITH_TEST_CONTROL
    testControl = nullptr;
   #endif
    MachineStateSource::set ({});
    MachineCommands::set ({});
    machineLink = nullptr;
    openProjectShow = nullptr;
    mainWindow = nullptr;
    quitSignals = nullptr;

    // Gone before the toolkit shuts down, with any chooser it still holds.
    DialogService::setInstance (nullptr);
}

void TimelineApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    openDocument (documentPathFromCommandLine (commandLine));
}

void TimelineApplication::openDocument (const juce::String& path)
{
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
