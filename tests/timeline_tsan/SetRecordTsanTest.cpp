// The set slots under ThreadSanitizer: the message thread renames, retimes and adds
// sets through the tree while two reader threads read every slot's timing and name,
// the order and the set at a master time. The slots and the set list are
// instrumented; JUCE (strings, trees, components) is linked uninstrumented.

#include "model/Identifiers.h"
#include "timeline/MasterSets.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Generation g of set s: its name and its timing are written as a matching set.
std::string fullName (int setIndex, int generation)
{
    static const char* const letters[] = { "a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb5" };
    std::string name = "s" + std::to_string (setIndex) + "g" + std::to_string (generation) + ":";

    for (int i = 0; i < 40 + generation % 90; ++i)
        name += letters[(generation + i) % 4];

    return name;
}

int startTicksOf (int generation)        { return generation; }
int durationTickOf (int generation)      { return 2 * generation; }
double timecodeStartOf (int generation)  { return 3.0 * generation; }

/** The name as other threads must see it: at most 255 bytes, cut before a character
    that would not fit whole. */
std::string seenName (const std::string& name)
{
    if (name.size() <= 255)
        return name;

    size_t length = 255;
    while (length > 0 && (static_cast<unsigned char> (name[length]) & 0xc0) == 0x80)
        --length;

    return name.substr (0, length);
}

/** The generation a record's name stands for, or -1 when the name is not one that
    was written for this slot. */
int generationOfName (const char* name, int setIndex)
{
    int s = -1, g = -1;

    if (std::sscanf (name, "s%dg%d:", &s, &g) != 2 || s != setIndex || g < 1)
        return -1;

    return seenName (fullName (s, g)) == name ? g : -1;
}

struct Counts
{
    std::atomic<long> recordsChecked { 0 };
    std::atomic<long> namesChecked { 0 };
    std::atomic<long> violations { 0 };
    std::atomic<long> busy { 0 };
};

/** Reads every slot in use again and again; counts records that were never written
    and generations that go back. */
void readUntil (const MasterSets& sets, const std::atomic<bool>& stop, Counts& counts, unsigned seed)
{
    std::array<int, MasterSets::numSets> lastGeneration {};
    std::mt19937 random (seed);

    while (! stop.load())
    {
        for (int i = 0; i < MasterSets::numSets; ++i)
        {
            const auto& slot = sets[i];

            if (! slot.inUse.load())
                continue;

            MasterSet::Record record;

            if (! slot.readRecord (record))
            {
                counts.busy++;
                continue;
            }

            // A record holds one name and timing of the generations the writer went
            // through: the name first, then ticks, length and start follow it.
            const auto n = generationOfName (record.name, i);
            const auto a = record.startTicks;
            const auto b = record.durationTick / 2;
            const auto c = static_cast<int> (record.timecodeStart / 3.0);
            const bool written = n >= 1 && n >= a && a >= b && b >= c && c >= n - 1
                              && record.durationTick == durationTickOf (b) && record.timecodeStart == timecodeStartOf (c)
                              && record.startSeconds == 0.0 && record.endSeconds == 0.0;

            if (! written || n < lastGeneration[(size_t) i])
                counts.violations++;

            lastGeneration[(size_t) i] = n;
            counts.recordsChecked++;
        }

        // The allocating name read, the order and the set at a master time.
        const auto i = static_cast<int> (random() % 8);

        if (sets[i].inUse.load())
        {
            const auto name = sets[i].getNameThreadSafe();

            if (generationOfName (name.toRawUTF8(), i) < 1)
                counts.violations++;

            counts.namesChecked++;
        }

        MasterSets::SetAtMasterTime found;

        if (sets.findSetAtMasterTime (static_cast<double> (random() % 30000), found) && ! sets[found.setIndex].inUse.load())
            counts.violations++;
    }
}
} // namespace

TEST (SetRecordTsan, ReadersSeeOnlyWrittenNamesAndTimingsWhileSetsAreRenamedRetimedAndAdded)
{
    juce::ScopedJuceInitialiser_GUI juce; // this thread is the message thread
    juce::ValueTree masterSets (IDs::masterSets);
    std::vector<int> generations (MasterSets::numSets, 0);

    const auto makeSet = [&] (int setIndex)
    {
        const auto g = ++generations[(size_t) setIndex];
        juce::ValueTree set (IDs::masterSet);
        set.setProperty (IDs::setIndex, setIndex, nullptr);
        set.setProperty (IDs::name, juce::String::fromUTF8 (fullName (setIndex, g).c_str()), nullptr);
        set.setProperty (IDs::startTicks, startTicksOf (g), nullptr);
        set.setProperty (IDs::durationTick, durationTickOf (g), nullptr);
        set.setProperty (IDs::timecodeStart, timecodeStartOf (g), nullptr);
        masterSets.appendChild (set, nullptr);
    };

    for (int i = 0; i < 8; ++i)
        makeSet (i);

    MasterSets sets (masterSets);
    std::atomic<bool> stop { false };
    Counts counts;
    std::thread readerA ([&] { readUntil (sets, stop, counts, 1); });
    std::thread readerB ([&] { readUntil (sets, stop, counts, 2); });

    std::mt19937 random (3);
    int nextNewSet = 8;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (3);

    for (int step = 0; std::chrono::steady_clock::now() < end || step < 2000; ++step)
    {
        if (step % 50 == 49 && nextNewSet < MasterSets::numSets)
        {
            makeSet (nextNewSet++);
        }
        else
        {
            // Rename, then retime, one property at a time as an editor does.
            const auto i = static_cast<int> (random() % static_cast<unsigned> (nextNewSet));
            const auto g = ++generations[(size_t) i];
            auto set = masterSets.getChild (i);
            set.setProperty (IDs::name, juce::String::fromUTF8 (fullName (i, g).c_str()), nullptr);
            set.setProperty (IDs::startTicks, startTicksOf (g), nullptr);
            set.setProperty (IDs::durationTick, durationTickOf (g), nullptr);
            set.setProperty (IDs::timecodeStart, timecodeStartOf (g), nullptr);
        }

        if (step % 10 == 0)
            sets.handleUpdateNowIfNeeded(); // re-sorts and republishes the order
    }

    stop = true;
    readerA.join();
    readerB.join();

    EXPECT_EQ (counts.violations.load(), 0);
    EXPECT_GT (counts.recordsChecked.load(), 1000);
    EXPECT_GT (counts.namesChecked.load(), 100);
    std::printf ("%ld records and %ld names checked, %ld reads gave up behind a writer\n",
                 counts.recordsChecked.load(), counts.namesChecked.load(), counts.busy.load());
}
