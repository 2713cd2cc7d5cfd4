#pragma once

#include "app/MachineLink.h"
#include "app/MainWindow.h"
#include "app/OpenProjectShow.h"
#include "app/QuitSignalWatcher.h"

#if QUELVO_WITH_TEST_CONTROL
 #include "app/TestControlChannel.h"
#endif

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    The application object of Quelvo Director: makes the user folders, owns the
    main window and decides on quit requests.

    A document to open may be given on the command line (a desktop file manager
    passes it that way); it is handed to the main window after start-up. The
    options that need no window are answered before the toolkit starts (Main.cpp,
    CommandLine).
*/
class TimelineApplication : public juce::JUCEApplication
{
public:
    TimelineApplication() = default;

    const juce::String getApplicationName() override { return ProjectFile::applicationName; }
    /** The version `--version` and the toolkit report. */
    static constexpr const char* version = "1.5.1";

    const juce::String getApplicationVersion() override { return version; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** The document path in a command-line text: without surrounding quotes, without
        any double quote and trimmed; a relative path is taken from the current
        working directory. Empty when the text names nothing.
    */
    static juce::String documentPathFromCommandLine (const juce::String& commandLine);

private:
    /** Hands the document at the absolute `path` to the main window; nothing for an empty path. */
    void openDocument (const juce::String& path);

    std::unique_ptr<QuitSignalWatcher> quitSignals;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<OpenProjectShow> openProjectShow;   // the open project as the link sees it
    std::unique_ptr<MachineLink> machineLink;   // the main/backup link of this run
   #if QUELVO_WITH_TEST_CONTROL
    std::unique_ptr<TestControlChannel> testControl; // null unless QUELVO_TEST_CONTROL is set
   #endif
};
