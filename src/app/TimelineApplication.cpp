#include "app/TimelineApplication.h"

namespace
{
class PlainWindow : public juce::DocumentWindow
{
public:
    explicit PlainWindow (const juce::String& name)
        : DocumentWindow (name, juce::Colours::black, DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        setResizable (true, true);
        centreWithSize (1280, 800);
        setVisible (true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
};
} // namespace

void TimelineApplication::initialise (const juce::String&)
{
    mainWindow = std::make_unique<PlainWindow> (getApplicationName());
}

void TimelineApplication::shutdown()
{
    mainWindow = nullptr;
}

void TimelineApplication::systemRequestedQuit()
{
    quit();
}

void TimelineApplication::anotherInstanceStarted (const juce::String&) {}
