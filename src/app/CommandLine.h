#pragma once

#include "link/LinkSettings.h"

#include <juce_core/juce_core.h>

#include <iosfwd>
#include <optional>

//==============================================================================
/**
    The program's command line: the options it answers without starting (help,
    version), the usage errors it refuses, the one project file it opens, and the
    machine's main/backup role for this run.

    Read in `main` before the toolkit starts, so that `--help` and `--version` need
    no display, and an unknown option never opens a window.
*/
namespace CommandLine
{
/** What the program does with its arguments. */
enum class Action
{
    start,          // start the program, with `document` when it is not empty
    printHelp,      // usage on standard output, status 0
    printVersion,   // name and version on standard output, status 0
    refuse          // `problem` and the usage on standard error, status 2
};

struct Reading
{
    Action action = Action::start;
    /** The project file as given (not yet made absolute); empty for none. */
    juce::String document;
    /** Why the arguments were refused (Action::refuse). */
    juce::String problem;

    /** The main/backup role for this run (--main, --backup-of), when given; it
        overrides the machine's stored role without changing it. */
    std::optional<MachineRole> role;
    /** The main's host and port (--backup-of HOST[:PORT]). */
    juce::String mainHost;
    int mainPort = defaultLinkPort;
    /** The link key file for this run (--link-key-file FILE), as given. */
    juce::String linkKeyFile;
};

/** Reads the arguments that follow the program's name. A "-" alone, and anything
    after "--", is a file name; any other argument starting with "-" is an option.
    The first help or version option decides; an unknown option, or a second file,
    refuses the line. `--backup-of` and `--link-key-file` take the next argument (or
    the text after "="); a missing or ill-formed value, `--main` with `--backup-of`,
    a role without a key file, and a project file for a backup refuse the line. */
Reading read (const juce::StringArray& arguments);

/** The machine's stored link settings with what the command line sets for this run. */
LinkSettings applyLinkOptions (const Reading&, LinkSettings stored);

/** The text of `--help`, ending with a line break. */
juce::String usage();

/** Exit statuses. */
inline constexpr int statusDone = 0;
inline constexpr int statusNoDisplay = 1;
inline constexpr int statusUsageError = 2;

/** Answers what needs no window: prints help, the version, or a refusal with the
    usage, and gives the exit status; -1 when the program is to start. */
int answerWithoutStarting (const Reading& reading, const juce::String& versionLine, std::ostream& out, std::ostream& err);

/** Whether an X display can be opened (DISPLAY set, and the server answers). When
    not, `why` says so in a sentence for the operator. The X library is loaded as the
    toolkit loads it, at run time, so this asks nothing the toolkit would not. */
bool canOpenDisplay (juce::String& why);
} // namespace CommandLine
