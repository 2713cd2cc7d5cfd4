#include "app/CommandLine.h"

#include <dlfcn.h>
#include <ostream>

namespace CommandLine
{
Reading read (const juce::StringArray& arguments)
{
    Reading reading;
    bool optionsEnded = false;

    for (const auto& argument : arguments)
    {
        const bool isOption = ! optionsEnded && argument.startsWith ("-") && argument != "-";

        if (isOption)
        {
            if (argument == "--")
            {
                optionsEnded = true;
                continue;
            }

            if (argument == "--help" || argument == "-h")
                return { Action::printHelp, {}, {} };

            if (argument == "--version" || argument == "-V")
                return { Action::printVersion, {}, {} };

            if (reading.action != Action::refuse)
                reading = { Action::refuse, {}, "unrecognised option '" + argument + "'" };
            continue;
        }

        if (reading.action == Action::refuse)
            continue;

        if (reading.document.isNotEmpty())
        {
            reading = { Action::refuse, {}, "only one project file can be opened ('" + reading.document + "' and '" + argument + "')" };
            continue;
        }

        reading.document = argument;
    }

    return reading;
}

juce::String usage()
{
    return "Usage: quelvo-director [OPTION]... [PROJECT-FILE]\n"
           "Plays and controls a live show. Opens PROJECT-FILE (a .qvp file) when one is\n"
           "given; without one, offers the recent projects.\n"
           "\n"
           "Options:\n"
           "  -h, --help       print this help and exit\n"
           "  -V, --version    print the version and exit\n"
           "  --               take what follows as the project file, even when it\n"
           "                   starts with '-'\n"
           "\n"
           "The program needs a graphical (X) display.\n";
}

int answerWithoutStarting (const Reading& reading, const juce::String& versionLine, std::ostream& out, std::ostream& err)
{
    switch (reading.action)
    {
        case Action::start:
            return -1;

        case Action::printHelp:
            out << usage() << std::flush;
            return statusDone;

        case Action::printVersion:
            out << versionLine << "\n" << std::flush;
            return statusDone;

        case Action::refuse:
            err << "quelvo-director: " << reading.problem << "\n\n" << usage() << std::flush;
            return statusUsageError;
    }

    return -1;
}

bool canOpenDisplay (juce::String& why)
{
    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});

    if (display.isEmpty())
    {
        why = "no graphical display: DISPLAY is not set. Quelvo Director needs an X display "
              "(start it from a desktop session, or over SSH with X forwarding: ssh -X).";
        return false;
    }

    // The toolkit loads the same library by the same name.
    auto* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (library == nullptr)
    {
        why = "cannot load the X library (libX11.so.6), which the window needs.";
        return false;
    }

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (library, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<CloseDisplay> (::dlsym (library, "XCloseDisplay"));
    bool opened = false;

    if (openDisplay != nullptr && closeDisplay != nullptr)
    {
        if (auto* connection = openDisplay (display.toRawUTF8()))
        {
            closeDisplay (connection);
            opened = true;
        }
    }

    ::dlclose (library);

    if (! opened)
        why = "cannot open the X display '" + display + "'. Is an X server running there, "
              "and may this user connect to it?";

    return opened;
}
} // namespace CommandLine
