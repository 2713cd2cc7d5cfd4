#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

/**
    Puts a stand-in `xdg-open` first on PATH for the lifetime of the object. It
    logs its process id, its open descriptors and its arguments (their count, then
    one per line) and exits with the given status, after sleeping `sleepSeconds`
    when that is not zero. With `onPath` false, PATH names only an empty folder: no
    `xdg-open` can be found.
*/
class XdgOpenStandIn
{
public:
    XdgOpenStandIn (const juce::File& folderToUse, int exitStatus, int sleepSeconds = 0, bool onPath = true)
        : folder (folderToUse), previousPath (juce::SystemStats::getEnvironmentVariable ("PATH", {}))
    {
        const auto bin = folder.getChildFile ("bin");
        bin.createDirectory();
        log().deleteFile();
        pidLog().deleteFile();
        descriptorLog().deleteFile();
        recordedLog().deleteFile();

        if (onPath)
        {
            const auto script = bin.getChildFile ("xdg-open");
            script.replaceWithText ("#!/bin/sh\n"
                                    "exec >/dev/null 2>&1\n"
                                    "echo $$ >> '" + pidLog().getFullPathName() + "'\n"
                                    "ls -l /proc/$$/fd/ >> '" + descriptorLog().getFullPathName() + "'\n"
                                    "printf '%s\\n' \"$#\" \"$@\" >> '" + log().getFullPathName() + "'\n"
                                    "echo $$ >> '" + recordedLog().getFullPathName() + "'\n"
                                    + (sleepSeconds > 0 ? "sleep " + juce::String (sleepSeconds) + "\n" : juce::String())
                                    + "exit " + juce::String (exitStatus) + "\n",
                                    false, false, "\n");
            script.setExecutePermission (true);
            ::setenv ("PATH", (bin.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
        }
        else
        {
            ::setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);
        }
    }

    ~XdgOpenStandIn() { ::setenv ("PATH", previousPath.toRawUTF8(), 1); }

    /** Each run's arguments, one run per entry, once the run has written them all;
        empty when none has. A run still writing its arguments is left out: each run
        notes that it finished writing them after them, and that note is read first. */
    juce::Array<juce::StringArray> runs() const
    {
        juce::StringArray recorded;
        recorded.addLines (recordedLog().loadFileAsString());
        recorded.removeEmptyStrings();

        juce::StringArray lines;
        lines.addLines (log().loadFileAsString());
        lines.removeEmptyStrings (false);

        juce::Array<juce::StringArray> result;
        for (int i = 0; i < lines.size() && result.size() < recorded.size();)
        {
            const auto count = lines[i++].getIntValue();
            juce::StringArray arguments;
            for (int n = 0; n < count && i < lines.size(); ++n)
                arguments.add (lines[i++]);
            result.add (arguments);
        }
        return result;
    }

    /** The process id of each run, in order. */
    juce::Array<int> pids() const
    {
        juce::StringArray lines;
        lines.addLines (pidLog().loadFileAsString());
        lines.removeEmptyStrings();

        juce::Array<int> result;
        for (const auto& line : lines)
            result.add (line.getIntValue());
        return result;
    }

    /** What the runs had open ("ls -l" of /proc/<pid>/fd: "3 -> socket:[1234]"), all runs in one text. */
    juce::String openDescriptors() const { return descriptorLog().loadFileAsString(); }

private:
    juce::File log() const { return folder.getChildFile ("xdg-open.log"); }
    juce::File pidLog() const { return folder.getChildFile ("xdg-open.pids"); }
    juce::File descriptorLog() const { return folder.getChildFile ("xdg-open.fds"); }
    juce::File recordedLog() const { return folder.getChildFile ("xdg-open.recorded"); }

    juce::File folder;
    juce::String previousPath;
};
