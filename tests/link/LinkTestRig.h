#pragma once

// What the link's test programs share: the keys, a listener for the main's and a
// backup's ends that records what it heard and lets a case wait for it, and both
// ends started on 127.0.0.1.

#include "link/LinkClient.h"
#include "link/LinkServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace link_test
{
constexpr int eventWaitMs = 10000;   // a bound for a failing case, never a pace

inline LinkKeyFile showKey() { return LinkKeyFile::fromBytes ({ 's', 'h', 'o', 'w', '-', 'k', 'e', 'y', '-', '0', '1', '2', '3', '4', '5', '6', '7' }); }
inline LinkKeyFile otherKey() { return LinkKeyFile::fromBytes ({ 'o', 't', 'h', 'e', 'r', '-', 'k', 'e', 'y', '-', '0', '1', '2', '3', '4', '5', '6' }); }

inline juce::MemoryBlock linkBlockOf (const juce::String& text) { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); }
inline juce::String linkTextOf (const juce::MemoryBlock& block) { return block.toString(); }

//==============================================================================
/** What a server's or a client's listener heard, in order, waited for with a
    condition variable. */
class RecordedLinkEvents : public LinkServer::Listener, public LinkClient::Listener
{
public:
    struct Event
    {
        juce::String kind;   // "connected", "refused", "lost", "message"
        juce::String text;
        int backupId = 0;
        std::optional<LinkMessage> message;
    };

    void backupConnected (int id, const juce::String& name, const juce::String& address) override { add ({ "connected", name + " " + address, id, {} }); }
    void backupRefused (const juce::String&, const juce::String& text) override { add ({ "refused", text, 0, {} }); }
    void backupLost (int id, const juce::String& text) override { add ({ "lost", text, id, {} }); }
    void messageFromBackup (int id, const LinkMessage& m) override { add ({ "message", {}, id, m }); }

    void linkConnected (const juce::String& name, std::uint64_t generation) override { add ({ "connected", name + " " + juce::String ((juce::int64) generation), 0, {} }); }
    void linkRefused (const juce::String& text) override { add ({ "refused", text, 0, {} }); }
    void linkLost (const juce::String& text) override { add ({ "lost", text, 0, {} }); }
    void messageFromMain (const LinkMessage& m) override { add ({ "message", {}, 0, m }); }

    /** Waits until `count` events of `kind` were heard; false when they did not come in time. */
    bool waitFor (const juce::String& kind, size_t count = 1)
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, std::chrono::milliseconds (eventWaitMs), [&] { return countLocked (kind) >= count; });
    }

    /** Waits until `count` events of `kind` with `text` were heard. */
    bool waitFor (const juce::String& kind, const juce::String& text, size_t count)
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, std::chrono::milliseconds (eventWaitMs), [&]
        {
            return static_cast<size_t> (std::count_if (events.begin(), events.end(), [&] (const Event& e) { return e.kind == kind && e.text == text; })) >= count;
        });
    }

    /** Waits until `condition` holds, asked again after each event. */
    bool waitUntil (const std::function<bool()>& condition)
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, std::chrono::milliseconds (eventWaitMs), condition);
    }

    /** Waits until `condition` holds for the events heard, asked again after each event. */
    bool waitUntilHeard (const std::function<bool (const std::vector<Event>&)>& condition)
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, std::chrono::milliseconds (eventWaitMs), [&] { return condition (events); });
    }

    std::vector<Event> of (const juce::String& kind) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        std::vector<Event> found;
        for (const auto& e : events)
            if (e.kind == kind)
                found.push_back (e);
        return found;
    }

    size_t count (const juce::String& kind) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return countLocked (kind);
    }

    /** The messages heard, each as "type:text" for snapshots and changes. */
    std::vector<juce::String> projectMessages() const
    {
        std::vector<juce::String> texts;
        for (const auto& e : of ("message"))
        {
            if (const auto* s = std::get_if<LinkProjectSnapshot> (&*e.message))
                texts.push_back ("snapshot " + juce::String ((juce::int64) s->mark.epoch) + "/" + juce::String ((juce::int64) s->mark.change) + ":" + linkTextOf (s->project));
            else if (const auto* c = std::get_if<LinkTreeChange> (&*e.message))
                texts.push_back ("change " + juce::String ((juce::int64) c->mark.epoch) + "/" + juce::String ((juce::int64) c->mark.change) + ":" + linkTextOf (c->change));
        }
        return texts;
    }

private:
    void add (Event e)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            events.push_back (std::move (e));
        }
        changed.notify_all();
    }

    size_t countLocked (const juce::String& kind) const
    {
        return static_cast<size_t> (std::count_if (events.begin(), events.end(), [&] (const Event& e) { return e.kind == kind; }));
    }

    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<Event> events;
};

//==============================================================================
/** A main's end on 127.0.0.1, on a port of the system's choice unless given. */
struct RunningMain
{
    explicit RunningMain (const LinkKeyFile& key, int port = 0, std::uint64_t generation = 4)
        : server (key, settingsFor (port, generation), events)
    {
    }

    bool start()
    {
        juce::String error;
        const bool started = server.start (error);
        EXPECT_TRUE (started) << error;
        return started;
    }

    static LinkServer::Settings settingsFor (int port, std::uint64_t generation)
    {
        LinkServer::Settings s;
        s.bindAddress = "127.0.0.1";
        s.port = port;
        s.machineName = "main-host";
        s.generation = generation;
        return s;
    }

    RecordedLinkEvents events;
    LinkServer server;
};

/** A backup's end, started at once. */
struct RunningBackup
{
    RunningBackup (const LinkKeyFile& key, int port, LinkRole claimedRole = LinkRole::backup, int maxRetryMs = 2000, LinkChangeMark held = {})
        : client (key, settingsFor (port, claimedRole, maxRetryMs, held), events)
    {
        client.start();
    }

    static LinkClient::Settings settingsFor (int port, LinkRole claimedRole, int maxRetryMs, LinkChangeMark held)
    {
        LinkClient::Settings s;
        s.held = held;
        s.host = "127.0.0.1";
        s.port = port;
        s.machineName = "backup-host";
        s.claimedRole = claimedRole;
        s.firstRetryMs = 50;
        s.maxRetryMs = maxRetryMs;
        return s;
    }

    RecordedLinkEvents events;
    LinkClient client;
};
} // namespace link_test
