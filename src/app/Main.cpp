#include "app/CommandLine.h"
#include "app/TimelineApplication.h"

#include <iostream>

JUCE_CREATE_APPLICATION_DEFINE (TimelineApplication)

// The toolkit's entry point, after what needs no window: help, the version and
// usage errors are answered without a display, and without one the program says
// why instead of starting a toolkit that cannot make its window.
extern "C" int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto reading = CommandLine::read (arguments);
    const auto versionLine = juce::String (ProjectFile::applicationName) + " " + TimelineApplication::version;
    const auto answered = CommandLine::answerWithoutStarting (reading, versionLine, std::cout, std::cerr);

    if (answered >= 0)
        return answered;

    juce::String why;
    if (! CommandLine::canOpenDisplay (why))
    {
        std::cerr << "quelvo-director: " << why << std::endl;
        return CommandLine::statusNoDisplay;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
