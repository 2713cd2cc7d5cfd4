#pragma once

#include <algorithm>

#include "model/Identifiers.h"
#include "session/SynchronizerClass.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace session_test
{
/** A guid of the form the program hands out. */
inline juce::String guid (const char* tag)
{
    return juce::String (tag).paddedRight ('0', 32).substring (0, 32);
}

/** A small project: one shown note track with two notes in set 0, one set, the
    session settings (hosting as given) with one preset. */
struct FixtureProject
{
    explicit FixtureProject (bool hosting)
    {
        root.setProperty (IDs::guid, guid ("root"), nullptr);
        root.setProperty (IDs::projectName, "Show", nullptr);
        juce::ValueTree timeline (IDs::timelineNode), sets (IDs::masterSets);
        juce::ValueTree set (IDs::masterSet);
        set.setProperty (IDs::setIndex, 0, nullptr).setProperty (IDs::guid, guid ("set0"), nullptr)
           .setProperty (IDs::name, "Main set", nullptr).setProperty (IDs::timecodeStart, 3600, nullptr);
        sets.appendChild (set, nullptr);
        timeline.appendChild (sets, nullptr);
        timeline.appendChild (regular, nullptr);
        timeline.appendChild (juce::ValueTree (IDs::specialTracksNode), nullptr);
        root.appendChild (timeline, nullptr);

        track = noteTrack ("trackA", "Cues", { note ("noteA", "Intro"), note ("noteB", "Verse") });
        regular.appendChild (track, nullptr);

        juce::ValueTree settingsNode (IDs::settingsNode);
        settings.setProperty (IDs::synchronizerEnabled, hosting, nullptr);
        juce::ValueTree presets (IDs::presets), preset (IDs::preset);
        preset.setProperty (IDs::guid, guid ("preset1"), nullptr).setProperty (IDs::name, "FOH", nullptr)
              .setProperty (IDs::presetView2Enabled, true, nullptr);
        juce::Array<juce::var> tracks { juce::var (guid ("trackA")) };
        preset.setProperty (IDs::presetView1Tracks, tracks, nullptr);
        presets.appendChild (preset, nullptr);
        settings.appendChild (presets, nullptr);
        settingsNode.appendChild (settings, nullptr);
        root.appendChild (settingsNode, nullptr);
    }

    static juce::ValueTree note (const char* tag, const char* name, int setIndex = 0)
    {
        juce::ignoreUnused (setIndex);
        juce::ValueTree n (IDs::noteNode);
        n.setProperty (IDs::guid, guid (tag), nullptr).setProperty (IDs::name, name, nullptr)
         .setProperty (IDs::color, "ff112233", nullptr).setProperty (IDs::startSeconds, 1.5, nullptr)
         .setProperty (IDs::durationSeconds, 2, nullptr);
        return n;
    }

    static juce::ValueTree noteTrack (const char* tag, const char* name, std::initializer_list<juce::ValueTree> items,
                                      bool shown = true)
    {
        juce::ValueTree t (IDs::noteTrackNode), contentSets (IDs::contentSets), contentSet (IDs::contentSet);
        if (tag != nullptr)
            t.setProperty (IDs::guid, guid (tag), nullptr);
        t.setProperty (IDs::name, name, nullptr).setProperty (IDs::color, "ff00ff00", nullptr)
         .setProperty (IDs::trackInClient, shown, nullptr);
        contentSet.setProperty (IDs::setIndex, 0, nullptr);
        for (auto item : items)
            contentSet.appendChild (item, nullptr);
        contentSets.appendChild (contentSet, nullptr);
        t.appendChild (contentSets, nullptr);
        return t;
    }

    juce::ValueTree root { IDs::masterNode }, regular { IDs::regularTracksNode },
                    settings { IDs::synchronizerSettings }, track;
};

/** The 32-byte items key of a guid text. */
inline std::string itemKey (const juce::String& g)
{
    auto key = g.toStdString();
    key.resize (32, '\0');
    return key;
}

/** The items document that the items as rows (frame 37's payload, decoded) hold, read
    as the page reads them: a table's index gives its text, nil an absent member. */
inline nlohmann::json itemsOfRows (const nlohmann::json& rows)
{
    const auto& members = rows.at ("members");
    const auto& tables = rows.at ("tables");
    nlohmann::json items = nlohmann::json::object();
    for (const auto& row : rows.at ("rows"))
    {
        auto& entry = items[row.at (0).get<std::string>()] = nlohmann::json::object();
        for (std::size_t m = 0; m < members.size() && m + 1 < row.size(); ++m)
            if (! row[m + 1].is_null())
                entry[members[m].get<std::string>()] = tables[m].is_null() ? row[m + 1] : tables[m].at (row[m + 1].get<std::size_t>());
    }
    return items;
}

/** A copy of a keeper document, taken under its lock. */
inline nlohmann::json documentCopy (InterSynchronizerClass& keeper, const nlohmann::json& document)
{
    std::lock_guard<std::mutex> lock (keeper.documentMutex);
    return document;
}

/** The keeper's items document as JSON, taken under its lock. */
inline nlohmann::json documentCopy (InterSynchronizerClass& keeper, const ItemsDocument& document)
{
    std::lock_guard<std::mutex> lock (keeper.documentMutex);
    return itemsDocumentJson (document);
}

/** One member's text of an item in the keeper's items document ("" where it has none);
    documentMutex held. */
inline std::string itemMemberText (const ItemsDocument& document, const std::string& key, ItemField field)
{
    const auto entry = document.entries.find (key);
    const auto code = static_cast<std::uint8_t> (field);
    return entry != document.entries.end() && entry->second.has (code) ? entry->second.texts[code] : std::string();
}

/** A status source the test sets. */
struct FakeFeed : SessionFeedSource
{
    struct Values
    {
        std::atomic<double> position { 12.5 };
        std::atomic<int> set { 0 }, state { 1 }, fps { 1 };
        std::atomic<double> timecodeStart { 3600.0 }, start { 0.0 }, end { 240.0 };
        std::atomic<bool> inUse { true };
    };

    explicit FakeFeed (std::shared_ptr<Values> v) : values (std::move (v)) {}

    double playheadSeconds() override { return values->position; }
    int playedSet() override { return values->set; }
    int transportState() override { return values->state; }
    int fpsType() override { return values->fps; }
    std::optional<SetTiming> setTiming (int) override
    {
        if (! values->inUse)
            return SetTiming {};
        return SetTiming { values->timecodeStart, values->start, values->end };
    }

    std::shared_ptr<Values> values;
};

/** Waits, without running the message loop, until `done` returns true or `timeoutMs`
    passes; returns `done()`. */
inline bool waitUntil (const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return done();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

/** The number of file handles this process holds open. */
inline int openFileHandles()
{
    int open = -1;   // the folder's own
    auto* folder = ::opendir ("/proc/self/fd");
    while (const auto* entry = ::readdir (folder))
        open += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir (folder);
    return open;
}

/** The process's soft limit of open files, lowered for a case and then put back. */
struct LoweredFileLimit
{
    explicit LoweredFileLimit (rlim_t soft)
    {
        ::getrlimit (RLIMIT_NOFILE, &original);
        rlimit lowered = original;
        lowered.rlim_cur = soft;
        EXPECT_EQ (0, ::setrlimit (RLIMIT_NOFILE, &lowered));
    }
    ~LoweredFileLimit() { restore(); }
    void restore() { ::setrlimit (RLIMIT_NOFILE, &original); }

    rlimit original {};
};

/** The ids of this process's threads of that name. */
inline std::vector<int> threadsNamed (const juce::String& name)
{
    std::vector<int> ids;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trimEnd() == name)
            ids.push_back (task.getFileName().getIntValue());
    return ids;
}

/** How often a thread of this process was switched out (it slept, or was made to). */
inline long threadContextSwitches (int id)
{
    long count = 0;
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/task/" + juce::String (id) + "/status").loadFileAsString()))
        if (line.endsWith ("ctxt_switches") || line.contains ("ctxt_switches:"))
            count += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return count;
}

/** The CPU time a thread of this process has used. */
inline std::chrono::nanoseconds threadCpuTime (int id)
{
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/task/" + juce::String (id) + "/schedstat").loadFileAsString(), false);
    return std::chrono::nanoseconds (fields[0].getLargeIntValue());
}

/** Runs a program to its end and gives its standard output. */
inline juce::String runToEnd (const juce::StringArray& command, int* exitCode = nullptr)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut))
    {
        ADD_FAILURE() << "cannot start " << command[0];
        return {};
    }
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (20000);
    if (exitCode != nullptr)
        *exitCode = static_cast<int> (process.getExitCode());
    return output;
}

//==============================================================================
/** A browser-client stand-in (session_client.py under Debian's python3) driven by
    commands through a FIFO; each finished command gives one JSON line. The message
    loop runs while it waits. */
class PythonClient
{
public:
    /** Starts `script` from this folder: session_client.py (the WebSocket stand-in) or
        browser_client.py (headless Chromium), which share the command protocol. */
    explicit PythonClient (const char* script = "session_client.py")
    {
        folder = testing_support::freshFolder ("python-client-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        output = folder.getChildFile ("out.jsonl");
        output.create();
        // Kept open: the answers can be read while the process has no handle to spare.
        outputHandle = ::open (output.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE (outputHandle, 0);
        const auto fifo = folder.getChildFile ("commands");
        EXPECT_EQ (0, mkfifo (fifo.getFullPathName().toRawUTF8(), 0600));

        const auto program = juce::File (__FILE__).getSiblingFile (script);
        EXPECT_TRUE (process.start (juce::StringArray { "/usr/bin/python3", program.getFullPathName(),
                                                        output.getFullPathName(), fifo.getFullPathName() }, 0));
        commands = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY);   // returns once python opened it
        EXPECT_GE (commands, 0);
    }

    ~PythonClient()
    {
        send ("quit");
        ::close (commands);
        ::close (outputHandle);
        process.waitForProcessToFinish (10000);
        process.kill();
    }

    /** Sends a command and waits (running the message loop) for its answer. */
    nlohmann::json command (const juce::String& text, int timeoutMs = 15000)
    {
        return command (text, timeoutMs, true);
    }

    /** Sends a command and waits for its answer while the message loop stands still. */
    nlohmann::json commandWithoutMessageLoop (const juce::String& text, int timeoutMs = 15000)
    {
        return command (text, timeoutMs, false);
    }

    nlohmann::json command (const juce::String& text, int timeoutMs, bool runMessageLoop)
    {
        send (text);
        const auto wanted = ++answered;
        juce::StringArray lines;
        const auto done = [&]
        {
            // Whole lines only: a long answer can be read while python is still writing it.
            auto text = answers();
            const auto end = text.rfind ('\n');
            text.resize (end == std::string::npos ? 0 : end);
            lines = juce::StringArray::fromLines (juce::String::fromUTF8 (text.c_str()));
            return lines.size() >= wanted && lines[0].isNotEmpty();
        };
        const bool arrived = runMessageLoop ? testing_support::runMessageLoopUntil (done, timeoutMs)
                                            : waitUntil (done, timeoutMs);
        if (! arrived)
        {
            ADD_FAILURE() << "no answer to: " << text;
            return {};
        }
        auto answer = nlohmann::json::parse (lines[wanted - 1].toStdString(), nullptr, false);
        EXPECT_FALSE (answer.contains ("error")) << text << ": " << answer.dump();
        return answer;
    }

    /** Connects (the command's text, its client named `name`) and answers with the frames
        up to the first of `type`: what the server gives a client as it connects (a
        remembered client's preset) may come inside the opening, before the large
        documents that end it, or after it. */
    nlohmann::json connectExpecting (const juce::String& connectText, const juce::String& name, int type)
    {
        const auto opened = command (connectText);
        const auto got = types (opened);
        return std::find (got.begin(), got.end(), type) != got.end() ? opened
                                                                     : command ("expect " + name + " " + juce::String (type));
    }

    /** The frame types of an answer, in order. */
    static std::vector<int> types (const nlohmann::json& answer)
    {
        std::vector<int> result;
        if (answer.contains ("frames"))
            for (auto& frame : answer["frames"])
                result.push_back (frame.value ("type", -1));
        return result;
    }

    /** The payload of the first frame of `type` in an answer. */
    static nlohmann::json payload (const nlohmann::json& answer, int type)
    {
        for (auto& frame : answer["frames"])
            if (frame.value ("type", -1) == type)
                return frame["payload"];
        ADD_FAILURE() << "no frame " << type << " in " << answer.dump();
        return {};
    }

private:
    void send (const juce::String& text)
    {
        const auto line = (text + "\n").toStdString();
        EXPECT_EQ ((ssize_t) line.size(), ::write (commands, line.data(), line.size()));
    }

    std::string answers() const
    {
        std::string text;
        char block[4096];
        ssize_t got = 0;
        while ((got = ::pread (outputHandle, block, sizeof block, static_cast<off_t> (text.size()))) > 0)
            text.append (block, static_cast<std::size_t> (got));
        return text;
    }

    juce::File folder, output;
    int outputHandle = -1;
    juce::ChildProcess process;
    int commands = -1;
    int answered = 0;
};
} // namespace session_test
