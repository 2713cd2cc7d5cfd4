/*
 * Turns the argument list into a Reading, answers the cases that need no window, and tests whether
 * an X display can be opened. read() walks the arguments once: help or version ends it at once,
 * otherwise it gathers a project file, a role and a key file, or the first problem it meets.
 * answerWithoutStarting() prints what the Reading asks for, or returns -1 when the program is to
 * start. applyLinkOptions() lays the role and key file over the stored link settings. The
 * functions share no state; the Reading carries everything between them.
 */
#include "app/CommandLine.h"

#include <dlfcn.h>
#include <ostream>

namespace CommandLine
{
namespace
{
/** The value of an option that takes one: after "=", else the next argument (which
    is taken); empty when there is none or the next argument is an option. */
juce::String takeOptionValue (const juce::StringArray& arguments, int& index, const juce::String& argument, bool& given)
{
    // The first "=" splits the argument, so "--link-key-file=a=b" gives "a=b". A value that starts
    // with "-" can only be given this way. "--backup-of=" counts as given with an empty value, so
    // callers test for both.
    if (argument.containsChar ('='))
    {
        given = true;
        return argument.fromFirstOccurrenceOf ("=", false, false);
    }
    // A lone "-" is not taken as a value either, although read() accepts it as a file name
    // elsewhere.
    if (index + 1 < arguments.size() && ! arguments[index + 1].startsWith ("-"))
    {
        given = true;
        // index is the loop counter of read(): moving it on here keeps the value from being read
        // again as the project file.
        return arguments[++index];
    }
    given = false;
    return {};
}
} // namespace

Reading read (const juce::StringArray& arguments)
{
    Reading reading;
    bool optionsEnded = false;

    // Keeps the first problem only. Assigning a whole new Reading also drops the document, role
    // and key file gathered so far, so a refused Reading carries nothing but its problem.
    const auto refuse = [&reading] (const juce::String& problem)
    {
        if (reading.action != Action::refuse)
            reading = { Action::refuse, {}, problem };
    };

    for (int index = 0; index < arguments.size(); ++index)
    {
        const auto& argument = arguments[index];
        const bool isOption = ! optionsEnded && argument.startsWith ("-") && argument != "-";

        if (isOption)
        {
            if (argument == "--")
            {
                optionsEnded = true;
                continue;
            }

            // Wins even over an earlier refusal: "--link-key-file --help" first refuses the
            // missing value, then prints the help. The whole argument is compared, so "--help=x"
            // ends up as an unrecognised option.
            if (argument == "--help" || argument == "-h")
                return { Action::printHelp, {}, {} };

            if (argument == "--version" || argument == "-V")
                return { Action::printVersion, {}, {} };

            const auto name = argument.upToFirstOccurrenceOf ("=", false, false);

            // Compared with the whole argument, not with name, because this option takes no value:
            // "--main=x" is unrecognised. Repeating --main changes nothing.
            if (argument == "--main")
            {
                if (reading.role == MachineRole::backup)
                    refuse ("--main and --backup-of cannot be given together");
                else if (reading.action != Action::refuse)
                    reading.role = MachineRole::main;
                continue;
            }

            if (name == "--backup-of")
            {
                bool given = false;
                const auto address = takeOptionValue (arguments, index, argument, given);
                juce::String host, problem;
                int port = defaultLinkPort;

                if (! given || address.isEmpty())
                    refuse ("option '--backup-of' needs the main's address (HOST[:PORT])");
                else if (! parseLinkAddress (address, host, port, problem))
                    refuse ("option '--backup-of': " + problem);
                else if (reading.role == MachineRole::main)
                    refuse ("--main and --backup-of cannot be given together");
                else if (reading.role == MachineRole::backup && (host != reading.mainHost || port != reading.mainPort))
                    refuse ("--backup-of is given twice with different mains");
                else if (reading.action != Action::refuse)
                {
                    // Reached only while nothing has been refused, so a refused line does not gain
                    // a role again. Repeating the same host and port is accepted and lands here a
                    // second time.
                    reading.role = MachineRole::backup;
                    reading.mainHost = host;
                    reading.mainPort = port;
                }
                continue;
            }

            if (name == "--link-key-file")
            {
                bool given = false;
                const auto file = takeOptionValue (arguments, index, argument, given);
                // Two names are compared as text, before any path is resolved: "key" and "./key"
                // count as different files.
                if (! given || file.isEmpty())
                    refuse ("option '--link-key-file' needs a file name");
                else if (reading.linkKeyFile.isNotEmpty() && reading.linkKeyFile != file)
                    refuse ("--link-key-file is given twice with different files");
                else if (reading.action != Action::refuse)
                    reading.linkKeyFile = file;
                continue;
            }

            refuse ("unrecognised option '" + argument + "'");
            continue;
        }

        // After a refusal the loop goes on only so that a later help or version option can still
        // decide; file names no longer matter.
        if (reading.action == Action::refuse)
            continue;

        if (reading.document.isNotEmpty())
        {
            refuse ("only one project file can be opened ('" + reading.document + "' and '" + argument + "')");
            continue;
        }

        reading.document = argument;
    }

    if (reading.action == Action::refuse)
        return reading;

    // These checks wait for the end of the loop because options may come in any order: "--main
    // --link-key-file k" and the reverse are equal. A key file without a role passes, and then
    // applies to whatever role is stored.
    if (reading.role.has_value() && reading.linkKeyFile.isEmpty())
        refuse (juce::String (reading.role == MachineRole::main ? "--main" : "--backup-of") + " needs --link-key-file FILE");
    else if (reading.role == MachineRole::backup && reading.document.isNotEmpty())
        refuse ("a backup opens its main's project: no project file can be given with --backup-of ('" + reading.document + "')");

    return reading;
}

// settings is a copy, so the caller's stored settings stay as they are. Whatever the command line
// did not give keeps its stored value.
LinkSettings applyLinkOptions (const Reading& reading, LinkSettings settings)
{
    if (reading.role.has_value())
    {
        settings.role = *reading.role;
        // For --main the stored host and port are kept: the Reading then holds only an empty host
        // and the default port, which would wipe them.
        if (settings.role == MachineRole::backup)
        {
            settings.mainHost = reading.mainHost;
            settings.mainPort = reading.mainPort;
        }
    }
    // A relative name is resolved against the directory the program was started in: "link.key"
    // given in /home/op becomes "/home/op/link.key". An absolute name stays as it is.
    if (reading.linkKeyFile.isNotEmpty())
        settings.keyFile = juce::File::getCurrentWorkingDirectory().getChildFile (reading.linkKeyFile).getFullPathName();
    return settings;
}

juce::String usage()
{
    // The port comes from defaultLinkPort, so the help follows that constant. The rest is plain
    // text and has to be kept in step with the options read() knows.
    return "Usage: quelvo-director [OPTION]... [PROJECT-FILE]\n"
           "Plays and controls a live show. Opens PROJECT-FILE (a .qvp file) when one is\n"
           "given; without one, offers the recent projects.\n"
           "\n"
           "Options:\n"
           "  -h, --help       print this help and exit\n"
           "  -V, --version    print the version and exit\n"
           "  --main           run as the main of a main/backup rig, for this run\n"
           "  --backup-of HOST[:PORT]\n"
           "                   run as a backup that follows the main at HOST (port\n"
           "                   " + juce::String (defaultLinkPort) + " unless given), for this run; it opens the\n"
           "                   main's project, so no PROJECT-FILE is given\n"
           "  --link-key-file FILE\n"
           "                   the file holding the key both machines share (needed\n"
           "                   with --main and --backup-of)\n"
           "  --               take what follows as the project file, even when it\n"
           "                   starts with '-'\n"
           "\n"
           "The program needs a graphical (X) display.\n";
}

// The result can be used directly as an exit status; -1 lies outside the three statuses, so it can
// only mean "go on and start".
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

// Makes a real connection and closes it again, so a DISPLAY that is set but leads to no server is
// found here. `why` is written only when the result is false.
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
    // The Xlib headers are not included, so the signatures are spelled out by hand, with the
    // display connection passed as a plain pointer.
    auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (library, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<CloseDisplay> (::dlsym (library, "XCloseDisplay"));
    bool opened = false;

    // Both functions must be found before connecting, or a connection could be opened with no
    // means to close it. If one is missing, the display is reported as one that cannot be opened.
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
