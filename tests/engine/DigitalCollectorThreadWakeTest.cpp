// The running event thread between passes: it sleeps until the audio reaches the next
// moment on the clock the callback handed over, or until it is woken, and never polls.
// The callback is played by the test: it stores a block's timing as the engine does and
// wakes the thread, once; nothing else moves the thread but what each case names.

#include "engine/EventPassFixture.h"
#include "engine/WakeWord.h"

#include <mutex>

namespace
{
/** The counter's time at which each OSC message left, by its one text argument (the
    note's name). Event thread writes, the test reads. */
class FireClock final : public EventSendObserver
{
public:
    void midiSent (const juce::String&, const juce::MidiMessage&) override {}

    void oscSent (const OscOutputSlot&, const juce::OSCMessage& message, bool) override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const std::lock_guard<std::mutex> lock (mutex);
        if (message.size() == 1 && message[0].isString())
            fired.emplace_back (message[0].getString().toStdString(), now);
    }

    /** When the note `name` fired, or a negative time while it has not. */
    double firedAt (const std::string& name)
    {
        const std::lock_guard<std::mutex> lock (mutex);

        for (const auto& [n, t] : fired)
            if (n == name)
                return t;

        return -1.0;
    }

    int count()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return (int) fired.size();
    }

private:
    std::mutex mutex;
    std::vector<std::pair<std::string, double>> fired;
};

/** The action makers of the pass fixture. */
struct Actions : EventPassTest
{
    using EventPassTest::addLaneAction;
    using EventPassTest::oscAction;
};

class EventThreadWakeTest : public ItemLaneTest
{
protected:
    void SetUp() override
    {
        ItemLaneTest::SetUp(); // the timeline with its event thread running

        OscOutputTable::Slots slots;
        slots[0].host = "127.0.0.1";
        slots[0].port = (std::uint16_t) receiver.getPort();
        oscOutputTable.publish (slots);

        // Every note sends its name on its start.
        Actions::addLaneAction (noteTrack, Actions::oscAction (1, "/note, s, $notename"));
        ev().setSendObserver (&fires);
        settleLanes();
    }

    void TearDown() override
    {
        timeline.reset(); // the thread stops before the observer goes
        ItemLaneTest::TearDown();
        oscOutputTable.publish (OscOutputTable::Slots {});
    }

    DigitalCollectorThread& ev() { return timeline->getEventThread(); }

    void settleLanes()
    {
        for (int round = 0; round < 2; ++round)
        {
            timeline->publishTrackList();
            settle (notes());
            settle (triggers());
        }
    }

    /** A note named `name` at `startSeconds`, a tenth of a second long. */
    void addNote (const juce::String& name, double startSeconds)
    {
        addItemNode (noteTrack, IDs::noteNode, 0, (int) std::lround (startSeconds * 960.0), 96,
                     { { IDs::name, name } });
        settleLanes();
    }

    /** A locate to `position`, then, once the thread has taken it (it puts its own
        target there), one playing block from there as the audio callback hands it over:
        it started now, at real time, and ends `blockSeconds` later; then the wake.
        Returns the block's time on the counter. */
    double playBlockFrom (double position, double blockSeconds)
    {
        ev().target.targetPosition.store (-1.0);
        LocateTargets locate;
        locate.eventThread = &ev().seek;
        handOverLocate (locate, position, 0, juce::Time::getMillisecondCounter());
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ev().target.targetPosition.load() == position; }))
            << "the thread took the locate";

        const auto now = juce::Time::getMillisecondCounterHiRes();
        const TimingSlot timing { true, 1.0f, position, (std::uint32_t) now, ++blocks, now };
        ev().target.timing.store (timing);
        ev().target.targetPosition.store (position + blockSeconds);
        wakeEventThreads();
        return now;
    }

    /** Waits (the message loop running) until the note `name` fired, at most 5 s. */
    double waitForFire (const std::string& name)
    {
        testing_support::runMessageLoopUntil ([&] { return fires.firedAt (name) >= 0.0; }, 5000);
        return fires.firedAt (name);
    }

    OscTestReceiver receiver;
    FireClock fires;
    std::uint64_t blocks = 0;
};
} // namespace

//==============================================================================
TEST_F (EventThreadWakeTest, AMomentBetweenHandOversFiresAtItsTimeWithoutAnotherHandOver)
{
    // Each note is due a few milliseconds into a block of 10.7 ms (512 frames); the
    // only hand-over is the block's, so only the thread's own deadline can fire it,
    // and it may not fire before the audio plays it.
    const std::vector<std::pair<std::string, double>> notes { { "a", 1.0 + 0.004 }, { "b", 2.0 + 0.009 } };

    for (const auto& [name, start] : notes)
        addNote (name, start);

    for (const auto& [name, start] : notes)
    {
        const auto blockStart = std::floor (start);
        const auto handedOver = playBlockFrom (blockStart, 0.0107);
        const auto fired = waitForFire (name);

        ASSERT_GE (fired, 0.0) << name << " never fired: the thread slept through its due time";
        EXPECT_GE (fired, handedOver + (start - blockStart) * 1000.0 - 0.05) << name << " fired before the audio reached it";
    }
}

TEST_F (EventThreadWakeTest, AnEditAddingAMomentDueSoonWakesTheSleepingThread)
{
    // A long block handed over with nothing ahead in the lane: the thread has nothing
    // to sleep towards and no further block comes. The edit follows the block's pass.
    const auto passes = ev().getPassCount();
    const auto handedOver = playBlockFrom (10.0, 5.0);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ev().getPassCount() > passes; }, 5000));

    // A note a second ahead of where the audio plays now, well inside the block:
    // only the edit can tell the thread. The second is room for the edit's
    // publication, however slow the machine; a note the audio passed before the
    // thread took it would rightly never fire.
    const auto playingNow = 10.0 + (juce::Time::getMillisecondCounterHiRes() - handedOver) / 1000.0;
    const auto start = std::ceil ((playingNow + 1.0) * 960.0) / 960.0;
    addNote ("late", start);
    ASSERT_LT (10.0 + (juce::Time::getMillisecondCounterHiRes() - handedOver) / 1000.0, start)
        << "the edit was published before the audio reached the note";

    const auto fired = waitForFire ("late");
    ASSERT_GE (fired, 0.0) << "the edit did not wake the thread";
    EXPECT_GE (fired, handedOver + (start - 10.0) * 1000.0 - 0.05) << "fired before the audio reached it";
    EXPECT_EQ (fires.count(), 1);
}
