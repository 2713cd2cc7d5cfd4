/*
 * Runs the probe helper against a real jackd that answers, is stopped, is absent or turns the
 * client away, and checks each result and whether it still allows JACK to be offered. Cases that
 * need a server start a JackTestServer of their own, whose destructor ends it. timedProbe adds the
 * elapsed time, which tells a quick answer from a wait that ran to its limit. JackServerProbe
 * keeps its last finding between calls, so a case reads it before probing again.
 */
#include "jack/JackServerProbe.h"
#include "JackTestServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using testing_support::JackTestServer;
using Result = JackServerProbe::Result;

namespace
{
/** Milliseconds one probe takes, and its result. */
std::pair<Result, double> timedProbe (const juce::String& server, int timeoutMs)
{
    // The time covers the whole probe() call, not only the wait for the server, so an upper bound
    // needs slack: the stopped server case allows 1500 ms for a limit of 1000 ms.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto result = JackServerProbe::probe (JackTestServer::probeHelper(), timeoutMs, server);
    return { result, juce::Time::getMillisecondCounterHiRes() - start };
}

/** True when a child of this process has ended and was not reaped. */
bool hasZombieChildren()
{
    const auto self = juce::String (::getpid());

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        // "<pid> (<name>) <state> <ppid> ...": the name may hold spaces, the fields after it do not.
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});
        if (fields.size() > 1 && fields[1] == self && fields[0] == "Z")
            return true;
    }
    return false;
}
} // namespace

TEST (JackServerProbe, AStoppedServerIsGivenUpAtTheLimitAndAnsweredAgainOnceResumed)
{
    if (! JackTestServer::findJackd().existsAsFile())
        FAIL() << "jackd is not installed (jackd2, scripts/install-deps.sh)";

    JackTestServer server;
    ASSERT_TRUE (server.start()) << server.error;
    EXPECT_EQ (timedProbe (server.name, 2000).first, Result::answered);

    server.stop();
    const auto [stopped, elapsed] = timedProbe (server.name, 1000);
    // A silent server must not pass for a missing one: noServer would still allow JACK to be
    // offered, timedOut does not.
    EXPECT_EQ (stopped, Result::timedOut);
    EXPECT_GE (elapsed, 1000.0);
    EXPECT_LT (elapsed, 1500.0) << "the child is killed at the limit, not waited for";
    EXPECT_FALSE (hasZombieChildren()) << "the killed child was reaped";
    EXPECT_FALSE (JackServerProbe::mayOfferJack (stopped));

    server.resume();
    EXPECT_EQ (timedProbe (server.name, 2000).first, Result::answered) << "the killed client left the server usable";
    EXPECT_TRUE (JackServerProbe::mayOfferJack (Result::answered));
}

TEST (JackServerProbe, NoServerAnswersAtOnceAndAMissingHelperCountsAsFailed)
{
    // The test main names a server that never runs; no socket of that name exists.
    const auto [none, elapsed] = timedProbe ({}, 2000);
    if (none == Result::noLibrary)
        FAIL() << "libjack is not installed (libjack-jackd2-0, scripts/install-deps.sh)";

    EXPECT_EQ (none, Result::noServer);
    EXPECT_LT (elapsed, 2000.0) << "libjack fails at once without a server: the limit is never reached";
    EXPECT_TRUE (JackServerProbe::mayOfferJack (none)) << "offering JACK without a server cannot hang: the scan fails at once too";

    // A sibling of the real helper, so the folder exists and only the program is missing.
    const auto missing = JackTestServer::probeHelper().getSiblingFile ("no-such-probe");
    EXPECT_EQ (JackServerProbe::probe (missing, 2000), Result::probeFailed);
    EXPECT_FALSE (JackServerProbe::mayOfferJack (Result::probeFailed));
}

TEST (JackServerProbe, AClientTheRunningServerTurnsAwayCountsAsRefusedNotAsAMissingServer)
{
    if (! JackTestServer::findJackd().existsAsFile())
        FAIL() << "jackd is not installed (jackd2, scripts/install-deps.sh)";

    JackTestServer server;
    ASSERT_TRUE (server.start()) << server.error;

    // The probe under strace, its accept() held back 3 s: its thread answers the
    // server's first notification after the server stopped waiting (2 s), as on a
    // machine too busy to run it in time.
    const auto folder = testing_support::freshFolder ("held-back-probe");
    const auto helper = folder.getChildFile ("quelvo-jack-probe");
    // exec puts strace in the shell's place, so the process that probe() started is strace itself.
    // The delay is in microseconds, 3000000 being the 3 s; -f covers the helper's threads too, -o
    // /dev/null drops the trace, and "$@" hands on the arguments unchanged.
    ASSERT_TRUE (helper.replaceWithText ("#!/bin/sh\nexec strace -f -qq -o /dev/null -e inject=accept,accept4:delay_enter=3000000 \""
                                         + JackTestServer::probeHelper().getFullPathName() + "\" \"$@\"\n",
                                         false, false, "\n"));
    ASSERT_TRUE (helper.setExecutePermission (true));

    const auto refusedBefore = JackServerProbe::refusedClients();
    // The limit of 20 s leaves room for several delays of 3 s; the 2 s used elsewhere would run
    // out before the first delay ended.
    const auto refused = JackServerProbe::probe (helper, 20000, server.name);
    EXPECT_EQ (refused, Result::refused);
    EXPECT_TRUE (JackServerProbe::mayOfferJack (refused)) << "the server answers: a scan cannot hang";
    EXPECT_TRUE (JackServerProbe::lastFoundRefusal());
    EXPECT_FALSE (JackServerProbe::lastFoundNoServer());
    EXPECT_EQ (JackServerProbe::refusedClients() - refusedBefore, 1);

    // timedProbe uses the real helper again, without the delay. Its answer also clears the last
    // refusal, which the next line checks.
    EXPECT_EQ (timedProbe (server.name, 2000).first, Result::answered) << "the server takes the next client";
    EXPECT_FALSE (JackServerProbe::lastFoundRefusal());
}

TEST (JackServerProbe, TheDeviceTypesLeaveJackOutOnlyWhenAsked)
{
    for (const bool offerJack : { true, false })
    {
        // A fresh manager for each pass, since added types stay in it. JUCE creates its default
        // types only for a manager that has none, so the types must be added before the list is
        // first asked for.
        juce::AudioDeviceManager manager;
        JackServerProbe::addDeviceTypes (manager, offerJack);

        juce::StringArray names;
        for (auto* type : manager.getAvailableDeviceTypes())
            names.add (type->getTypeName());

        const auto expected = offerJack ? juce::StringArray ("ALSA", "JACK") : juce::StringArray ("ALSA");
        EXPECT_EQ (names, expected);
    }
}
