// The event thread's passes under a counting allocator: every malloc, calloc,
// realloc and aligned allocation of this program goes through the functions
// below, which count the calls made on a thread while it is counting. Operator
// new, JUCE's heap blocks and the standard containers all end up here.

#include "engine/EventPassFixture.h"
#include "engine_alloc/AllocationCounting.h"
#include "timeline/TriggerLog.h"

#include <atomic>
#include <cstddef>
#include <limits>

extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace
{
thread_local bool countingHere = false;
std::atomic<long> allocationsCounted { 0 };

void count() noexcept
{
    if (countingHere)
        allocationsCounted.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
void* malloc (std::size_t size)
{
    count();
    return __libc_malloc (size);
}

void* calloc (std::size_t n, std::size_t size)
{
    count();
    return __libc_calloc (n, size);
}

void* realloc (void* p, std::size_t size)
{
    count();
    return __libc_realloc (p, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    count();
    *out = __libc_memalign (alignment, size);
    return *out != nullptr ? 0 : 12; // ENOMEM
}

void free (void* p)
{
    __libc_free (p);
}
}

//==============================================================================
namespace
{
/** The pass fixture with nothing recording the sends (recording allocates) and a
    trigger log to see that something was sent; passes can be counted. */
class EventPassAllocationTest : public EventPassTest
{
protected:
    void SetUp() override
    {
        EventPassTest::SetUp();
        ev().setSendObserver (nullptr);
        log.ring.logMidi = true; // MIDI entries too: their append allocates nothing
        globalTriggerLog.store (&log);
    }

    void TearDown() override
    {
        globalTriggerLog.store (nullptr);
        EventPassTest::TearDown();
    }

    /** Allocations made by the passes `run` makes on this thread. */
    template <typename Run>
    long allocationsDuring (Run&& run)
    {
        allocationsCounted.store (0);
        countingHere = true;
        run();
        countingHere = false;
        return allocationsCounted.load();
    }

    /** Passes of 1 ms up to `to` (no helper that allocates between them), each followed
        by the lanes' next moments, which the running thread asks for before it sleeps. */
    void countedPlay (double to)
    {
        auto p = ev().target.targetPosition.load();

        while (p < to - 1.0e-9)
        {
            p = std::min (to, p + 0.001);
            ev().target.targetPosition.store (p);
            ev().runPass (++clockMs);

            for (const auto& lane : timeline->tracks)
                nextMoment = std::min (nextMoment, lane->nextEventMoment (p, 0).seconds);
        }
    }

    double nextMoment = std::numeric_limits<double>::infinity();

    void countedStop()
    {
        ev().target.moving.store (false);
        ev().runPass (++clockMs);
    }

    /** Actions on every moment of both lanes, of every kind, and 200 items from 10 s on. */
    void addBusyLanes()
    {
        for (auto lane : { triggerTrack, noteTrack })
        {
            for (int moment = 1; moment <= 8; ++moment)
            {
                addLaneAction (lane, oscAction (moment, "/a/$notename, f, $fadein, s,$setname"));
                addLaneAction (lane, midiAction (moment, 4, moment, 100, 10));
                addLaneAction (lane, specialAction (moment, 1 + moment % 2));
            }

            lane.setProperty (IDs::trackIsMa3, true, nullptr);
        }

        for (int i = 0; i < 100; ++i)
        {
            addItemAt (triggerTrack, 10.0 + i, 0.5, { { IDs::fadeIn, fadeTicks (0.1) } });
            auto note = addItemAt (noteTrack, 10.25 + i, 0.5, { { IDs::name, "N" + juce::String (i) } });
            addItemAction (note, oscAction (1, "/own, s,$notename"));
            addItemAction (note, midiAction (2, 1, 60, 100));
        }

        settleAll();
    }

    TriggerLog log;
};
} // namespace

//==============================================================================
TEST_F (EventPassAllocationTest, TheCounterSeesAllocationsOnThisThread)
{
    EXPECT_GT (allocationsDuring ([] { juce::String text ("counted"); text << " allocation"; }), 0);

    // A pass that fills and sends an OSC message does allocate (the one exception).
    addLaneAction (triggerTrack, oscAction (1, "/go, s,$setname"));
    addItemAt (triggerTrack, 0.5, 0.5);
    settleAll();
    EXPECT_GT (allocationsDuring ([this] { countedPlay (0.6); }), 0);
    EXPECT_EQ (log.getNumWritten(), 1u);
}

TEST_F (EventPassAllocationTest, TriggerLogAppendsAllocateNothing)
{
    // Messages built beforehand; the appends copy them into the ring, cut to fit.
    juce::OSCMessage osc { juce::OSCAddressPattern ("/show/cue") };
    osc.addFloat32 (0.5f);
    osc.addInt32 (7);
    osc.addString (juce::String::repeatedString ("long text ", 100));
    osc.addBlob (juce::MemoryBlock (16, true));
    const auto note = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
    std::vector<juce::uint8> bytes (2000, 0x22);
    const auto sysex = juce::MidiMessage::createSysExMessage (bytes.data(), (int) bytes.size());
    const juce::String output ("A MIDI output with a name longer than a record keeps of it, cut to fit");

    const juce::String address = juce::String::repeatedString ("/long", 100);

    // Round the ring and past it.
    EXPECT_EQ (allocationsDuring ([&]
    {
        for (int i = 0; i < 1200; ++i)
        {
            log.logMidiMessage (i % 2 == 0, true, 1000 + i, output, i % 3 == 0 ? sysex : note);
            log.logOscMessage (true, false, 1000 + i, address, 0x7F000001u, 9001);
        }
    }), 0);

    // A framework OSC message hands its address pattern out only as a copy (one
    // allocation); nothing else of its append allocates, however long the message.
    EXPECT_EQ (allocationsDuring ([&]
    {
        for (int i = 0; i < 1200; ++i)
            log.logOscMessage (false, true, 1000 + i, osc, 0x0A000005u, 9000);
    }), 1200);
    EXPECT_EQ (log.getNumWritten(), 3600u);
}

TEST_F (EventPassAllocationTest, PassesThatSendNothingAllocateNothing)
{
    addBusyLanes();

    // Stopped passes, a locate while stopped, the start, playing, the stop.
    EXPECT_EQ (allocationsDuring ([this]
    {
        for (int i = 0; i < 50; ++i)
            ev().runPass (++clockMs);

        locate (2.0);
        ev().runPass (++clockMs);
        countedPlay (5.0);
        countedStop();
        countedStop();
    }), 0);

    // Playing through the middle of items, after starting inside them without
    // tracking: their lists, names and records are walked, nothing is due.
    ev().triggerTracking.store (false);
    locate (20.3);
    passAt (20.3);

    EXPECT_EQ (allocationsDuring ([this]
    {
        countedPlay (20.45);
        countedStop();
    }), 0);

    EXPECT_EQ (log.getNumWritten(), 0u) << "nothing was sent";
}

TEST_F (EventPassAllocationTest, MidiSendsAllocateNothing)
{
    addLaneAction (triggerTrack, midiAction (1, 1, 60, 100));
    addLaneAction (triggerTrack, midiAction (2, 2, 60, 0));
    addLaneAction (triggerTrack, midiAction (6, 4, 7, 127, 0)); // fade-in ramp
    addLaneAction (triggerTrack, midiAction (5, 4, 8, 127, 0)); // value change
    addLaneAction (triggerTrack, specialAction (1, 2));        // previous item's special MIDI
    addLaneAction (triggerTrack, midiAction (8, 3, 5, 0));
    for (double start : { 0.5, 1.5, 2.5 })
        addItemAt (triggerTrack, start, 0.75, { { IDs::fadeIn, fadeTicks (0.25) } });
    settleAll();

    EXPECT_EQ (allocationsDuring ([this]
    {
        countedPlay (3.5);
        locate (0.75); // a jump into an item: its states
        ev().runPass (++clockMs);
        countedPlay (0.8);
    }), 0);

    EXPECT_GT (log.getNumWritten(), 100u) << "MIDI was sent";
}

//==============================================================================
long allocationsOnThisThreadDuring (const std::function<void()>& run)
{
    allocationsCounted.store (0);
    countingHere = true;
    run();
    countingHere = false;
    return allocationsCounted.load();
}
