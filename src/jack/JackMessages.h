#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/*
    libjack prints its errors and notes on the terminal: with no JACK server
    running, every device scan writes five lines of connection failures. These
    calls send them to the program's log (juce::Logger) instead, and tell a
    missing server once, in words.
*/
namespace JackMessages
{
/** The line logged, once per process, when no JACK server could be reached. */
inline constexpr const char* noServerMessage =
    "JACK: no JACK server is running, so JACK devices are not offered. Start one (for example jackd, or PipeWire "
    "with its JACK layer: run the program under pw-jack) to use JACK.";

/** Logs noServerMessage, once per process: from libjack's own words (jackd's library),
    and from a probe that found no server (PipeWire's JACK layer says nothing). Any thread. */
void tellNoServer();

/** Installs the handlers in libjack, loading it the way the device scan does. Does
    nothing when libjack is not installed; calling it again changes nothing. */
void routeToLog();

/** Logs one libjack message as the installed handlers do (exposed for tests). */
void logMessage (const char* message);
} // namespace JackMessages
