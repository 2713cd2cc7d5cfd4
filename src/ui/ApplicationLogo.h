#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The application's logo pictures, drawn once per process and shared. Message thread. */
namespace ApplicationLogo
{
/** The square mark (1024 x 1024, with alpha) of the progress window. */
juce::Image mark();

/** The wide logo (2213 x 590, with alpha) of the project selector's header. */
juce::Image banner();

/** The icon of the program's windows (256 x 256, with alpha), drawn from the
    application icon's SVG (ProgramFiles::iconFile), which the desktop shows too.
    Invalid when that file is missing or unreadable: the window then has none. */
juce::Image windowIcon();
} // namespace ApplicationLogo
