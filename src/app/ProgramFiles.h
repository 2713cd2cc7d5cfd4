#pragma once

#include <juce_core/juce_core.h>

/**
    The files installed beside the program: the executable's folder holds "Contents"
    (the browser client), "Resources" (the licences, the application icon) and the
    JACK probe helper.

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

/** folder() + "/Resources": files shipped for the operator and the desktop. */
juce::File resources();

/** The application icon, an SVG drawing in resources(). */
juce::File iconFile();
} // namespace ProgramFiles
