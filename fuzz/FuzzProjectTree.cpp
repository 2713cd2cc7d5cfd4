// Feeds arbitrary bytes to the project tree reader, and to the mirror's block
// decoder.
//
// - A tree that comes out must survive writing and reading again unchanged: the
//   bytes written from the second reading equal those written from the first
//   (compared as bytes, so that NaN values still compare equal).
// - The same bytes, applied as a change block to a small mirror, must never crash
//   and must leave a tree that can be written.

#include "model/ProjectTreeStream.h"
#include "model/VTreeSync.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
juce::MemoryBlock written (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_project_tree: %s\n", what);
    std::abort();
}

void checkRoundTrip (const uint8_t* data, size_t size)
{
    const auto tree = ProjectTreeStream::readTree (data, size);

    if (! tree.isValid())
        return;

    const auto first = written (tree);
    const auto again = ProjectTreeStream::readTree (first.getData(), first.getSize());

    if (! again.isValid())
        fail ("a tree that was read could not be read again after writing");

    if (written (again) != first)
        fail ("a tree changed when written and read again");
}

// A juce::Thread that is never started: pushes only notify it, so nothing reaches
// the message thread and the block is applied here by doUpdate().
struct IdleOwner : juce::Thread
{
    IdleOwner() : juce::Thread ("fuzz") {}
    void run() override {}
};

void checkAsMirrorBlock (const uint8_t* data, size_t size)
{
    vtree::Object live ("masterNode", {});
    vtree::Object mirror ("masterNode", {});
    IdleOwner owner;
    vtree::Sync sync (live, mirror, &owner);

    juce::ValueTree timeline ("timelineNode");
    timeline.appendChild (juce::ValueTree ("regularTracksNode"), nullptr);
    timeline.appendChild (juce::ValueTree ("masterSets"), nullptr);
    live.tree.appendChild (timeline, nullptr);
    live.tree.setProperty ("projectName", "fuzz", nullptr);

    while (sync.getCount() > 0)
        sync.doUpdate();

    sync.pushUpdate (juce::MemoryBlock (data, size));
    sync.doUpdate();

    // Whatever the block did, the mirror is still a tree that can be written.
    if (mirror.tree.isValid())
        written (mirror.tree);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    checkRoundTrip (data, size);
    checkAsMirrorBlock (data, size);
    return 0;
}
