// The test support the end-to-end helpers under tests/ call, for the benchmark program
// (the test programs have theirs in tests/support/TestMain.cpp): folders of a run's own
// under one temporary folder, removed at the end, and a wait that runs the message loop.

#include "support/TestSupport.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

namespace
{
struct BenchWorkFolder
{
    BenchWorkFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("quelvo-bench-" + juce::String (::getpid()), {}, false))
    {
        folder.createDirectory();
    }

    ~BenchWorkFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

juce::File benchWorkFolder()
{
    static BenchWorkFolder work;
    return work.folder;
}
} // namespace

namespace testing_support
{
juce::File freshFolder (const juce::String& name)
{
    auto folder = benchWorkFolder().getNonexistentChildFile (name, {}, false);
    folder.createDirectory();
    return folder;
}

bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) timeoutMs)
            return done();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace testing_support
