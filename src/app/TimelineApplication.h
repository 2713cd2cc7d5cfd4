#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The application object of Quelvo Director. */
class TimelineApplication : public juce::JUCEApplication
{
public:
    TimelineApplication() = default;

    const juce::String getApplicationName() override { return "Quelvo Director"; }
    const juce::String getApplicationVersion() override { return "1.5.1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

private:
    std::unique_ptr<juce::DocumentWindow> mainWindow;
};
