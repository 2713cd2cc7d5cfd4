#pragma once

#include <juce_core/juce_core.h>

/**
    The folders the program keeps its user data in.

    Documents: the user's documents folder + "/Quelvo" (mode 0700), holding
    "Projects" and "Samples/Click". Application data: $XDG_CONFIG_HOME/Quelvo
    (~/.config/Quelvo when the variable is unset or not an absolute path),
    holding the preferences file and the audio-device file.
*/
namespace UserFolders
{
/** documents + "/Quelvo" */
juce::File documentsRoot();

/** documents + "/Quelvo/Projects": where the open and new-project choosers start. */
juce::File projects();

/** documents + "/Quelvo/Samples/Click": the click samples. */
juce::File clickSamples();

/** documents + "/Quelvo/Exports": each exporter's folder lies under it. */
juce::File exports();

/** The application-data folder: $XDG_CONFIG_HOME/Quelvo. */
juce::File applicationData();

/** Makes every folder above that is missing. Failures are not reported: start-up
    goes on, and whatever later needs a folder reports its own failure.
    An existing "Quelvo" documents folder keeps its mode.
*/
void createAll();
} // namespace UserFolders
