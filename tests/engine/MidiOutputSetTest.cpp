/*
 * Exercises the set of open MIDI outputs against fake devices and a clock that moves when a test
 * advances it. Each change follows the same path: the fixture edits the value tree, then tells the
 * set, which opens or closes devices. The tests then read the set's ordered list, with null for a
 * failed open, and the records the fake devices keep of what was opened, sent and closed. The last
 * test uses a second thread to check how a change and the sending side share one lock.
 */
#include "engine/MidiOutputSet.h"
#include "model/Identifiers.h"
#include "support/FakeMidiDevices.h"
#include "support/ManualSchedulerClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
/** Output set over in-process devices, two of them called "Synth". */
class MidiOutputSetTest : public testing::Test
{
protected:
    MidiOutputSetTest()
    {
        devices.addDevice ("id-a", "Synth");
        devices.addDevice ("id-b", "Synth");
        devices.addDevice ("id-c", "Drums");
        // A third device called "Synth", kept free so that a test can switch to a device that is
        // not yet open. The identifiers id-missing and id-x are left out of this list on purpose,
        // so opening them fails.
        devices.addDevice ("id-d", "Synth");
        // With this device an empty identifier opens successfully, which lets the removal test
        // tell a live output with an empty identifier from a null entry.
        devices.addDevice ("", "Nameless");
    }

    // The tree is changed before the set is told, so the set sees the node already in place with
    // both properties. The returned node shares its data with the tree and serves later as the
    // handle for changing or removing the output.
    juce::ValueTree addNode (const juce::String& name, const juce::String& identifier)
    {
        juce::ValueTree node (IDs::midiOutput);
        node.setProperty (IDs::name, name, nullptr);
        node.setProperty (IDs::midijuceIdentifier, identifier, nullptr);
        midiOutputs.appendChild (node, nullptr);
        outputs.outputAdded (node);
        return node;
    }

    // The node is taken by value, so it stays valid, with its identifier readable, after it has
    // left the tree.
    void removeNode (juce::ValueTree node)
    {
        midiOutputs.removeChild (node, nullptr);
        outputs.outputRemoved (node);
    }

    void changeIdentifier (juce::ValueTree node, const juce::String& identifier)
    {
        node.setProperty (IDs::midijuceIdentifier, identifier, nullptr);
        outputs.identifierChanged (node);
    }

    /** The identifiers of the open list in order, "null" for an entry that failed to open. */
    juce::StringArray openIdentifiers() const
    {
        juce::StringArray identifiers;

        for (const auto& output : outputs.getOpenOutputs())
            identifiers.add (output == nullptr ? "null" : output->getIdentifier());

        return identifiers;
    }

    // Counts successful opens in the order they happened, including outputs closed since. Failed
    // opens have no record, so these indexes can differ from positions in the open list.
    std::shared_ptr<FakeMidiPortRecord> opened (std::size_t index) const { return devices.opened().at (index); }

    // Declared first because the devices and the output set both refer to it; members are
    // destroyed in reverse order, so it outlives them.
    ManualSchedulerClock clock;
    FakeMidiDevices devices { [this] { return clock.nowMs(); } };
    juce::ValueTree midiOutputs { IDs::midiOutputs };
    MidiOutputSet outputs { clock };
};

// The cast picks the overload that takes a raw velocity, so the last byte sent is exactly 100.
juce::MidiMessage noteOn() { return juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100); }
} // namespace

//==============================================================================
TEST_F (MidiOutputSetTest, AddedOutputOpensOnceWithItsSenderRunning)
{
    addNode ("Synth", "id-a");
    addNode ("Synth", "id-a");

    EXPECT_EQ (devices.numOpenAttempts ("id-a"), 1) << "an identifier already open opens nothing new";
    ASSERT_EQ (openIdentifiers(), juce::StringArray ("id-a"));
    EXPECT_EQ (outputs.getOpenOutputs()[0]->getName(), "Synth");
    EXPECT_TRUE (outputs.getOpenOutputs()[0]->isSenderRunning());
}

TEST_F (MidiOutputSetTest, DeviceThatFailsToOpenLeavesANullEntryThatFindingSkips)
{
    addNode ("Gone", "id-missing");
    addNode ("Drums", "id-c");

    EXPECT_EQ (openIdentifiers(), juce::StringArray ("null", "id-c"));
    EXPECT_EQ (outputs.findOutput ("Gone"), nullptr);
    EXPECT_EQ (outputs.findOutput ("Drums"), outputs.getOpenOutputs()[1].get());
    EXPECT_EQ (outputs.findOutput ("drums"), nullptr) << "names match exactly";
}

TEST_F (MidiOutputSetTest, NewDeviceClosesOnlyTheFirstSameNamedOutputWithAnotherIdentifier)
{
    auto first = addNode ("Synth", "id-a");
    addNode ("Synth", "id-b");
    addNode ("Drums", "id-c");

    // The output to close is found by name and list order: id-a is the first "Synth" that is not
    // id-d. The new output goes to the end of the list.
    changeIdentifier (first, "id-d");

    EXPECT_EQ (openIdentifiers(), juce::StringArray ("id-b", "id-c", "id-d"));
    EXPECT_TRUE (opened (0)->isClosed());
    EXPECT_FALSE (opened (1)->isClosed());
    EXPECT_FALSE (opened (2)->isClosed());

    // Picking a device that cannot be opened still closes the old one and leaves a null entry.
    changeIdentifier (first, "id-missing");
    // Now id-b is the first "Synth" with another identifier, so it closes, although it was opened
    // for the second node.
    EXPECT_EQ (openIdentifiers(), juce::StringArray ("id-c", "id-d", "null"));
    EXPECT_TRUE (opened (1)->isClosed());
}

TEST_F (MidiOutputSetTest, RemovalClosesEveryOutputWithItsIdentifierButNoneWithAnEmptyOne)
{
    auto synth = addNode ("Synth", "id-a");
    auto nameless = addNode ("Nameless", "");
    addNode ("Gone", "id-missing");
    auto other = addNode ("Other", "id-x");
    changeIdentifier (other, "id-a"); // nothing called "Other" is open: opens id-a a second time
    addNode ("Drums", "id-c");
    ASSERT_EQ (openIdentifiers(), juce::StringArray ("id-a", "", "null", "null", "id-a", "id-c"));

    removeNode (synth);
    EXPECT_EQ (openIdentifiers(), juce::StringArray ("", "null", "null", "id-c"));
    // Records 0 and 2 are the two opens of id-a; record 1 is the nameless device, as the two
    // failed opens in between left none.
    EXPECT_TRUE (opened (0)->isClosed());
    EXPECT_TRUE (opened (2)->isClosed());

    removeNode (nameless);
    EXPECT_EQ (openIdentifiers(), juce::StringArray ("", "null", "null", "id-c"));
    EXPECT_FALSE (opened (1)->isClosed());
}

TEST_F (MidiOutputSetTest, EverythingSentGoesOutThroughTheSenderAtItsTime)
{
    addNode ("Synth", "id-a");
    auto* synth = outputs.findOutput ("Synth");
    ASSERT_NE (synth, nullptr);

    const auto now = synth->nowMs();
    const auto controller = juce::MidiMessage::controllerEvent (2, 7, 90);
    ASSERT_TRUE (synth->queueMessage (now + 10.0, noteOn()));
    // Queued second but sent first, since it is due at once while the note waits 10 ms. The status
    // byte 0xb1 is a controller on channel 2, as channels are stored from zero.
    ASSERT_TRUE (synth->sendMessageNow (controller));
    ASSERT_TRUE (clock.waitUntilIdle());

    ASSERT_EQ (opened (0)->numSent(), 1u);
    EXPECT_EQ (opened (0)->sent()[0].timeMs, now);
    EXPECT_EQ (opened (0)->sent()[0].bytes, (std::vector<juce::uint8> { 0xb1, 7, 90 }));

    clock.advanceTo (now + 10.0);
    ASSERT_TRUE (clock.waitUntilIdle());
    ASSERT_EQ (opened (0)->numSent(), 2u);
    EXPECT_EQ (opened (0)->sent()[1].timeMs, now + 10.0);
    EXPECT_EQ (opened (0)->sent()[1].bytes, (std::vector<juce::uint8> { 0x90, 60, 100 }));

    // Queued but not yet due when the output closes: discarded with it.
    ASSERT_TRUE (synth->queueMessage (now + 20.0, noteOn()));
    // The output closes here, so from now on the test reads the device record and no longer uses
    // the synth pointer.
    removeNode (midiOutputs.getChild (0));
    clock.advanceTo (now + 30.0);
    EXPECT_EQ (opened (0)->numSent(), 2u);
    EXPECT_EQ (opened (0)->numMisuses(), 0);
}

TEST_F (MidiOutputSetTest, EventThreadGivesTheLockUpWhileOutputsChange)
{
    // This thread plays the event thread and takes the lock first, so the change started below has
    // to wait for it.
    ASSERT_TRUE (outputs.tryAcquireForSending());
    ASSERT_TRUE (outputs.holdsLockForSending());

    std::thread messageThread ([this] { addNode ("Drums", "id-c"); });

    // Real time bounds this wait, because the manual clock stands still unless the test moves it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (! midiOutputsReconfiguring.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();

    ASSERT_TRUE (midiOutputsReconfiguring.load());
    EXPECT_TRUE (openIdentifiers().isEmpty()) << "nothing changes while the event thread holds the lock";

    // The next pass sees the flag and lets go; it does not take the lock again
    // until the change is done.
    EXPECT_FALSE (outputs.tryAcquireForSending());
    EXPECT_FALSE (outputs.holdsLockForSending());
    // Joining works only after the lock has been given up above; before that, addNode could not
    // finish and both threads would wait for each other.
    messageThread.join();
    EXPECT_FALSE (midiOutputsReconfiguring.load());

    ASSERT_TRUE (outputs.tryAcquireForSending());
    EXPECT_NE (outputs.findOutput ("Drums"), nullptr);
    outputs.releaseForSending();
    EXPECT_FALSE (outputs.holdsLockForSending());
}
