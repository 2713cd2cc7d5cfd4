#include "app/BrowserLauncher.h"

// Stand-in until the launcher that runs the desktop's opener lands: nothing is opened.
bool launchInDefaultBrowser (const juce::URL& url)
{
    juce::ignoreUnused (url);
    return false;
}
