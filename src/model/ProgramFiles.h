#pragma once

#include <juce_core/juce_core.h>

/**
    The files that come with the program.

    The program's own folder holds the executable and the JACK probe helper. The
    data it reads (Resources/ with the licences and the application icon, and
    "Contents/Quelvo Client/Build", the browser client) lies in the data folder:
    beside the executable when it runs from the build folder, and in
    <prefix>/share/quelvo-director when it is installed (the executable then lies in
    <prefix>/lib/quelvo-director, so the data folder is found from the executable's
    own place, and an installed tree that moves finds its data still).

    The folder is that of the executable's real file. The installed launcher
    (bin/quelvo-director) is a link into the program's own folder, and a program
    started through it, or by a bare name found on PATH, must still find its files:
    the path is read from /proc/self/exe, which the kernel gives with every link
    resolved, instead of from argv[0].
*/
namespace ProgramFiles
{
/** The running executable's real file. */
juce::File executable();

/** The folder of executable(). */
juce::File folder();

/** The JACK server probe helper, "quelvo-jack-probe" in folder(). */
juce::File jackProbeHelper();

/** Where the data folder of a program whose real file lies in `programFolder` is:
    `programFolder` when it holds "Resources" (the build folder), otherwise
    "share/quelvo-director" two levels above it (an installed program). */
juce::File dataFolderFor (const juce::File& programFolder);

/** dataFolderFor (folder()). */
juce::File dataFolder();

/** dataFolder() + "/Resources": files shipped for the operator and the desktop. */
juce::File resources();

/** The browser client that the session server serves: "Contents/Quelvo Client/Build"
    in dataFolder(). */
juce::File clientFolder();

/** The application icon, an SVG drawing in resources(). */
juce::File iconFile();
} // namespace ProgramFiles
