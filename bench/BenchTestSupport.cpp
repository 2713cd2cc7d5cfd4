// The folders the end-to-end helpers under tests/ ask for, in the benchmark program (the
// test programs have theirs in tests/support/TestMain.cpp): folders of a run's own under
// one temporary folder, removed at the end.

#include "support/TestSupport.h"

#include <juce_core/juce_core.h>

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

} // namespace testing_support
