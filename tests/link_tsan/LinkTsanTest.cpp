// The link's threads under ThreadSanitizer: the main publishes from one thread while
// its network thread serves backups that link, leave and link again, each on a
// network thread of its own. The link's sources are instrumented; JUCE and OpenSSL
// are not.

#include "link/LinkTestRig.h"

#include <gtest/gtest.h>

#include <thread>

using namespace link_test;

namespace
{
/** The numbers of the changes a backup heard after its last snapshot, in order. */
std::vector<std::uint64_t> changesAfterLastSnapshot (const RecordedLinkEvents& events)
{
    std::vector<std::uint64_t> numbers;
    for (const auto& e : events.of ("message"))
    {
        if (const auto* snapshot = std::get_if<LinkProjectSnapshot> (&*e.message))
            numbers = { snapshot->mark.change };
        else if (const auto* change = std::get_if<LinkTreeChange> (&*e.message))
            numbers.push_back (change->mark.change);
    }
    return numbers;
}

bool waitUntilHeld (RunningBackup& backup, LinkChangeMark mark)
{
    // The held mark moves before each change is handed to the listener: the wait is
    // for the listener's message too.
    return backup.events.waitUntil ([&] { return backup.client.getHeld() == mark; })
        && backup.events.waitUntilHeard ([&] (const auto& events)
           {
               return std::any_of (events.begin(), events.end(), [&] (const auto& e)
               {
                   if (! e.message.has_value())
                       return false;
                   if (const auto* change = std::get_if<LinkTreeChange> (&*e.message))
                       return change->mark == mark;
                   const auto* snapshot = std::get_if<LinkProjectSnapshot> (&*e.message);
                   return snapshot != nullptr && snapshot->mark == mark;
               });
           });
}
} // namespace

// Every backup, whenever it linked, ends with every change once and in order after
// the snapshot it was given (or the changes it held), while the main published from
// another thread all along.
TEST (LinkTsanTest, ChangesPublishedWhileBackupsComeAndGoReachEachOnceInOrder)
{
    RunningMain main (showKey());
    main.server.publishSnapshot (7, linkBlockOf ("<show/>"));
    ASSERT_TRUE (main.start());
    const auto port = main.server.getPort();
    constexpr std::uint64_t lastChange = 400;

    std::thread publisher ([&main]
    {
        for (std::uint64_t i = 1; i < lastChange; ++i)
        {
            main.server.publishChange (linkBlockOf ("change " + juce::String ((juce::int64) i)));
            if (i % 50 == 0)
                main.server.sendToBackups (LinkHeartbeat {});
        }
    });

    auto first = std::make_unique<RunningBackup> (showKey(), port);
    auto leaving = std::make_unique<RunningBackup> (showKey(), port);
    ASSERT_TRUE (leaving->events.waitFor ("connected"));
    const auto heldWhenLeaving = leaving->client.getHeld();
    leaving = nullptr;
    auto returning = std::make_unique<RunningBackup> (showKey(), port, LinkRole::backup, 2000, heldWhenLeaving);

    publisher.join();
    main.server.publishChange (linkBlockOf ("last"));

    for (auto* backup : { first.get(), returning.get() })
    {
        ASSERT_TRUE (waitUntilHeld (*backup, { 7, lastChange }));
        const auto numbers = changesAfterLastSnapshot (backup->events);
        ASSERT_FALSE (numbers.empty());
        for (size_t i = 1; i < numbers.size(); ++i)
            ASSERT_EQ (numbers[i], numbers[i - 1] + 1) << "at " << i;
        EXPECT_EQ (numbers.back(), lastChange);
    }
}
