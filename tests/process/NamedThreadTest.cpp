// The system keeps at most 15 bytes of a thread's name and refuses a longer one whole,
// which left such a thread under the program's name. The program's threads give it
// their name's first 15 bytes, cut between characters; their own name stays whole.

#include "process/NamedThread.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
/** The calling thread's name as the system keeps it (the task's "comm"). */
juce::String systemNameOfThisThread()
{
    char name[64] {};
    EXPECT_EQ (::pthread_getname_np (::pthread_self(), name, sizeof (name)), 0);
    return juce::String::fromUTF8 (name);
}

/** Reads both names from inside the running thread, then waits to be stopped. */
struct NameReader final : public NamedThread
{
    explicit NameReader (const juce::String& name) : NamedThread (name) {}
    ~NameReader() override { stopThread (-1); }

    void runThread() override
    {
        ownName = getThreadName();
        systemName = systemNameOfThisThread();
        named.signal();

        while (! threadShouldExit())
            wait (-1);
    }

    juce::String ownName, systemName;
    juce::WaitableEvent named;
};

struct NameCase
{
    const char* name;
    const char* expectedSystemName;
};

// The program's own threads over 15 bytes, one of exactly 15, and names whose 15th
// byte falls inside a character.
const NameCase nameCases[] = {
    { "sync", "sync" },
    { "JACK MIDI input", "JACK MIDI input" },
    { "digital_collector", "digital_collect" },
    { "MetalRenderThread", "MetalRenderThre" },
    { "videocontent worker", "videocontent wo" },
    { "Sony Switcher Thread", "Sony Switcher T" },
    { "timecodeReceiveThread", "timecodeReceive" },
    { "Lichtstellpult \xc3\xbc", "Lichtstellpult " },       // "ü" would need bytes 16 and 17
    { "Lichtstellpul\xc3\xbc" "ber", "Lichtstellpul\xc3\xbc" }, // "ü" ends on byte 15
    { "Lichtstellpu\xe2\x82\xac", "Lichtstellpu\xe2\x82\xac" }, // "€" ends on byte 15
    { "Lichtstellpult\xe2\x82\xac", "Lichtstellpult" },      // "€" from byte 15 on
};
} // namespace

TEST (NamedThread, TheSystemKeepsTheNamesFirstWholeCharactersWithinFifteenBytes)
{
    for (const auto& c : nameCases)
    {
        const auto name = juce::String::fromUTF8 (c.name);
        const auto expected = juce::String::fromUTF8 (c.expectedSystemName);

        NameReader thread (name);
        ASSERT_TRUE (thread.startThread());
        ASSERT_TRUE (thread.named.wait (10000)) << c.name;

        EXPECT_EQ (thread.systemName, expected) << c.name;
        EXPECT_EQ (thread.ownName, name) << "the thread keeps its whole name";
        EXPECT_EQ (juce::String::fromUTF8 (NamedThread::systemNameFor (name).data()), expected) << c.name;
    }
}

TEST (NamedThread, AThreadJuceDidNotStartNamesItself)
{
    juce::String systemName;

    std::thread thread ([&]
    {
        NamedThread::nameCurrentThread ("timecodeReceiveThread");
        systemName = systemNameOfThisThread();
    });
    thread.join();

    EXPECT_EQ (systemName, "timecodeReceive");
}
