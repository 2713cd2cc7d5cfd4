#pragma once

#include "support/TestSupport.h"
#include "support/UdpPorts.h"

#include <juce_osc/juce_osc.h>

namespace testing_support
{
/** oscdump (liblo-tools) on a free UDP port, writing what it receives to a file. */
class OscDump
{
public:
    explicit OscDump (const juce::File& outputFile) : port (reserveUdpPort()), output (outputFile)
    {
        // liblo takes a host in its URL for multicast only: the port alone binds it.
        process.start (juce::StringArray { "/bin/sh", "-c", "exec oscdump -L " + juce::String (port) + " > '"
                                                                + output.getFullPathName() + "' 2>&1" });
    }

    ~OscDump() { process.kill(); }

    static bool isInstalled() { return juce::File ("/usr/bin/oscdump").existsAsFile(); }

    /** Sends "/ready" until oscdump shows it. */
    bool waitUntilListening()
    {
        juce::OSCSender sender;

        if (! sender.connect ("127.0.0.1", port))
            return false;

        return testing_support::runMessageLoopUntil ([&]
        {
            sender.send (juce::OSCMessage ("/ready"));
            juce::Thread::sleep (50);
            return output.loadFileAsString().contains ("/ready");
        }, 10000);
    }

    /** Sends "/flushed" and waits until oscdump shows it: whatever reached its port
        before has been printed too. */
    bool flush()
    {
        juce::OSCSender sender;

        if (! sender.connect ("127.0.0.1", port) || ! sender.send (juce::OSCMessage ("/flushed")))
            return false;

        return testing_support::runMessageLoopUntil ([&] { return output.loadFileAsString().contains ("/flushed"); }, 10000);
    }

    /** The messages received after "/ready", but "/flushed": address, type tags and
        values as oscdump prints them, without its time tag. */
    juce::StringArray messages() const
    {
        juce::StringArray lines;
        lines.addLines (output.loadFileAsString());
        juce::StringArray result;

        for (const auto& line : lines)
        {
            const auto message = line.fromFirstOccurrenceOf (" ", false, false).trim();

            if (message.isNotEmpty() && ! message.startsWith ("/ready") && ! message.startsWith ("/flushed"))
                result.add (message);
        }

        return result;
    }

    int port = 0;

private:
    juce::File output;
    juce::ChildProcess process;
};
} // namespace testing_support
