/*
 * Lets code that knows only the LinkedShow interface read and drive whatever project a MainWindow
 * has open, without holding on to that project.
 */
#pragma once

#include "app/LinkedShow.h"

class MainWindow;

//==============================================================================
/** The program's open project (in the main window) as the main/backup link sees it. */
class OpenProjectShow final : public LinkedShow
{
public:
    explicit OpenProjectShow (MainWindow& window) : window (window) {}

    juce::ValueTree getOpenProject() override;
    juce::File getOpenProjectFile() override;
    void openProject (const juce::File& file, bool replaceOpenOne) override;
    bool readTransport (LinkTransportReading& reading) override;
    double getSetStartSeconds (int setIndex) override;
    void followSource (TransportSource& source, bool playing) override;
    void locate (double seconds) override;
    void releaseSource (TransportSource& source) override;

private:
    // Not owned. Each override goes through it, so the window must outlive this object.
    MainWindow& window;
};
