#pragma once

#include <juce_core/juce_core.h>

/** Opens `url` in the desktop's default browser; false when it could not be started. */
bool launchInDefaultBrowser (const juce::URL& url);
