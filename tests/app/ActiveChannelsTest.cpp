// The output choices and the device's channel name lists: the naming rules alone, then
// a project on a real JACK dummy device of its own (4 outputs, 2 inputs), whose active
// channels change while the callback runs.

#include "jack/JackTestServer.h"

#include "app/ActiveChannels.h"
#include "app/MainComponent.h"
#include "process/ProcessWideState.h"
#include "model/UserFolders.h"
#include "jack/JackAudioDevice.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"
#include "ui/ZorAudioComboPropertyComponent.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
// Channels count from 0: { 0, 1, 3 } sets bits 0, 1 and 3, the value 11.
juce::BigInteger channelSet (std::initializer_list<int> channels)
{
    juce::BigInteger set;
    for (auto c : channels)
        set.setBit (c);
    return set;
}

// Keeps the list's order, so comparing the result checks the order as well as the names.
juce::StringArray namesOf (const std::vector<AudioOutputEntry>& list)
{
    juce::StringArray names;
    for (const auto& entry : list)
        names.add (entry.name);
    return names;
}

juce::StringArray namesOf (const juce::ValueTree& node)
{
    juce::StringArray names;
    for (const auto& child : node)
        names.add (child[IDs::name].toString());
    return names;
}

/** Counts "updateAudioConfig" on a list node, in the order the nodes were told. */
struct ConfigListener : public juce::ValueTree::Listener
{
    // Changes in child nodes arrive here too, hence the filter on the property. Two new entries,
    // one per list node, stand for one rebuild.
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        if (property == IDs::updateAudioConfig)
            order.add (tree.getType().toString());
    }

    // Grows for the whole test and is never cleared, so waits compare it with a size taken
    // beforehand.
    juce::StringArray order;
};
} // namespace

//==============================================================================
TEST (ActiveChannels, OutputChoicesArePairsOnOddBoundariesThenEveryActiveChannel)
{
    struct Case { std::initializer_list<int> active; int deviceOutputs; juce::StringArray names; };
    // With { 0, 1, 3 } on 4 outputs, channels 0 and 1 form a pair, while 3 lacks its partner 2 and
    // appears only as "Mono 4".
    const Case cases[] = {
        { { 0, 1 },       2, { "Stereo 1/2", "Mono 1", "Mono 2" } },
        { { 0, 1, 2 },    3, { "Stereo 1/2", "Mono 1", "Mono 2", "Mono 3" } },
        { { 1, 2 },       4, { "Mono 2", "Mono 3" } },                          // 2/3 is never a pair
        { { 0, 1, 3 },    4, { "Stereo 1/2", "Mono 1", "Mono 2", "Mono 4" } },
        { { 0, 1, 2, 3 }, 4, { "Stereo 1/2", "Stereo 3/4", "Mono 1", "Mono 2", "Mono 3", "Mono 4" } },
        { { 8, 9 },       10, { "Stereo 9/10", "Mono 9", "Mono 10" } },
        { { 0, 1, 4 },    3, { "Stereo 1/2", "Mono 1", "Mono 2" } },            // bits past the device's channels
        { {},             2, {} },
    };

    for (const auto& c : cases)
    {
        const auto list = buildAudioOutputList (channelSet (c.active), c.deviceOutputs);
        EXPECT_EQ (namesOf (list), c.names) << c.names.joinIntoString (", ");

        for (const auto& entry : list)
        {
            // The channels behind the name, and the framework's 64-bit hash of it.
            const auto first = entry.name.fromLastOccurrenceOf (" ", false, false).getIntValue() - 1;
            // Names count from 1 and channels from 0: "Stereo 3/4" leaves "3/4", which reads as 3,
            // so the first channel must be 2.
            EXPECT_EQ (entry.channels.front(), first);
            EXPECT_EQ (entry.channels.size(), entry.name.startsWith ("Stereo") ? 2u : 1u);
            EXPECT_EQ (entry.nameHash, entry.name.hashCode64());
        }
    }

    // h = 101 h + c from 0, wrapping.
    juce::int64 h = 0;
    // Works the hash out independently: 'M' gives 77, then 'o' gives 77 * 101 + 111 = 7888. The
    // product is unsigned because signed overflow is undefined.
    for (auto c : juce::String ("Mono 3"))
        h = (juce::int64) ((juce::uint64) h * 101u + (juce::uint64) c);
    EXPECT_EQ (buildAudioOutputList (channelSet ({ 2 }), 3).front().nameHash, h);
}

//==============================================================================
namespace
{
// Gives each test a server of its own, a project opened on that server's device, and one listener
// on both list nodes. Tests change channels through activate(), which returns after the nodes have
// been told.
class ActiveChannelsOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // FAIL() leaves SetUp at once; the test body is then skipped, but TearDown still runs on
        // whatever exists by then.
        if (! testing_support::JackTestServer::findJackd().existsAsFile())
            FAIL() << "jackd is not installed (jackd2, scripts/install-deps.sh)";

        server = std::make_unique<testing_support::JackTestServer> (512, 4, 2);
        // The server has to be running and named in JACK_DEFAULT_SERVER before the component is
        // built, so that a client opened without a server name reaches this one.
        ASSERT_TRUE (server->start()) << server->error;
        ::setenv ("JACK_DEFAULT_SERVER", server->name.toRawUTF8(), 1);

        UserFolders::createAll();
        juce::ValueTree root (IDs::masterNode);
        root.setProperty (IDs::projectName, "Channels", nullptr);
        root.setProperty (IDs::quelvoVersion, "1.5.1", nullptr);
        root.setProperty (IDs::quelvoMinVersion, "1.5.0", nullptr);
        root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);
        const auto path = testing_support::freshFolder ("Channels").getChildFile ("Channels.qvp").getFullPathName();
        component = std::make_unique<MainComponent> (root, path);

        // A listener belongs to the ValueTree object it was added to, not to the shared node
        // behind it. These members therefore have to stay alive, and TearDown removes the listener
        // through the same objects.
        outputsNode = globalActiveAudioOptions.getChildWithName (IDs::activeAudioOutputs);
        inputsNode = globalActiveAudioOptions.getChildWithName (IDs::activeAudioInputs);
        outputsNode.addListener (&listener);
        inputsNode.addListener (&listener);

        auto& manager = component->deviceManager;
        // The type is added only if the manager does not list it yet, which avoids a second "JACK"
        // entry.
        bool haveJack = false;
        for (auto* type : manager.getAvailableDeviceTypes())
            haveJack = haveJack || type->getTypeName() == "JACK";
        if (! haveJack)
            manager.addAudioDeviceType (JackAudio::createDeviceType());

        manager.setCurrentAudioDeviceType ("JACK", true);
        auto* jack = manager.getCurrentDeviceTypeObject();
        ASSERT_NE (jack, nullptr);
        // A device type has to be scanned before it can be asked for names.
        jack->scanForDevices();
        auto setup = manager.getAudioDeviceSetup();
        // With no device found, index 0 yields an empty string instead of failing; the check for
        // an open device below catches that.
        setup.outputDeviceName = jack->getDeviceNames (false)[0];
        setup.inputDeviceName = jack->getDeviceNames (true)[0];
        const auto error = manager.setAudioDeviceSetup (setup, true);
        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr) << "the JACK dummy device opens: " << error
                                                             << " / " << jack->getDeviceNames (false).joinIntoString (",");
    }

    void TearDown() override
    {
        // The listeners go first, so that closing the project adds no entries. The component goes
        // before the server because its device is a client of that server.
        outputsNode.removeListener (&listener);
        inputsNode.removeListener (&listener);
        component = nullptr;
        server = nullptr;
        ::unsetenv ("JACK_DEFAULT_SERVER");
    }

    /** Makes exactly these channels active and waits for the rebuild that follows. */
    void activate (std::initializer_list<int> outputs, std::initializer_list<int> inputs)
    {
        // Starting from the current setup keeps the device names. Both default flags must be off,
        // or the manager replaces the given channel sets with its own choice.
        auto setup = component->deviceManager.getAudioDeviceSetup();
        setup.useDefaultOutputChannels = false;
        setup.useDefaultInputChannels = false;
        setup.outputChannels = channelSet (outputs);
        setup.inputChannels = channelSet (inputs);
        // Taken before the change, so that nodes told during the call count too.
        const auto before = listener.order.size();
        // A failed ASSERT ends only this helper; the calling test carries on.
        ASSERT_EQ (component->deviceManager.setAudioDeviceSetup (setup, true), juce::String());
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return listener.order.size() >= before + 2; }));
        // Every further change message of this change is worked off too.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }

    // Declared before component, so that plain member destruction would also close the project
    // first.
    std::unique_ptr<testing_support::JackTestServer> server;
    std::unique_ptr<MainComponent> component;
    juce::ValueTree outputsNode, inputsNode;
    ConfigListener listener;
};
} // namespace

TEST_F (ActiveChannelsOnJack, ListsNodesAndTheRunningCallbackFollowTheActiveChannels)
{
    auto* device = component->deviceManager.getCurrentAudioDevice();
    ASSERT_EQ (device->getOutputChannelNames().size(), 4);
    ASSERT_EQ (device->getInputChannelNames().size(), 2);
    // The expected input names come from the device's full list, so each case can pick them by
    // channel index.
    const auto inputNames = device->getInputChannelNames();

    struct Case { std::initializer_list<int> outputs, inputs; juce::StringArray names; juce::StringArray inputsShown; };
    // The third case straddles two pairs, so it has no stereo entry, and it also covers having no
    // active input at all.
    const Case cases[] = {
        { { 0, 1, 2, 3 }, { 0, 1 }, { "Stereo 1/2", "Stereo 3/4", "Mono 1", "Mono 2", "Mono 3", "Mono 4" }, inputNames },
        { { 0, 1, 3 },    { 1 },    { "Stereo 1/2", "Mono 1", "Mono 2", "Mono 4" },                     { inputNames[1] } },
        { { 1, 2 },       {},       { "Mono 2", "Mono 3" },                                             {} },
        { { 2 },          { 0 },    { "Mono 3" },                                                       { inputNames[0] } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.names.joinIntoString (", "));
        activate (c.outputs, c.inputs);

        EXPECT_EQ (namesOf (component->audioOutputList), c.names);
        EXPECT_EQ (namesOf (outputsNode), c.names);
        EXPECT_EQ (namesOf (inputsNode), c.inputsShown);

        // Inputs are told first, then outputs.
        ASSERT_GE (listener.order.size(), 2);
        // Entries pile up over the cases, so only the last two are looked at.
        EXPECT_EQ (listener.order[listener.order.size() - 2], "activeAudioInputs");
        EXPECT_EQ (listener.order[listener.order.size() - 1], "activeAudioOutputs");

        // The running callback has taken the new routing over.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! component->engine.outputRoutesChanged.load(); }));
        // Compared only once the flag is down; until then outputRoutes may still hold the previous
        // case's routing.
        ASSERT_EQ (component->engine.outputRoutes.count, (int) component->audioOutputList.size());
        for (size_t i = 0; i < component->audioOutputList.size(); ++i)
            EXPECT_EQ (component->engine.outputRoutes.routes[i].key, component->audioOutputList[i].nameHash);

        // The inspector's output row offers the names.
        ZorAudioComboPropertyComponent row ("Audio output", juce::Value (juce::var ("Mono 3")), false);
        juce::StringArray offered;
        for (int i = 0; i < row.comboBox.getNumItems(); ++i)
            offered.add (row.comboBox.getItemText (i));
        // None of the row's arguments carries the list, so a match shows that it finds the current
        // choices by itself.
        EXPECT_EQ (offered, c.names);
    }
}

TEST_F (ActiveChannelsOnJack, WithoutADeviceTheListsAreEmptyButStillAnnounced)
{
    activate ({ 0, 1 }, { 0 });
    // The list must hold something first, or finding it empty after the close would prove nothing.
    ASSERT_FALSE (component->audioOutputList.empty());

    const auto before = listener.order.size();
    component->deviceManager.closeAudioDevice();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return listener.order.size() >= before + 2; }));
    EXPECT_TRUE (component->audioOutputList.empty());
    EXPECT_EQ (outputsNode.getNumChildren(), 0);
    EXPECT_EQ (inputsNode.getNumChildren(), 0);
    // With the device closed no callback runs to lower the flag, so the empty routing stays
    // pending.
    EXPECT_TRUE (component->engine.outputRoutesChanged.load()) << "the hand-over flag is raised all the same";
    EXPECT_EQ (component->engine.pendingOutputRoutes.count, 0);
}

TEST_F (ActiveChannelsOnJack, ABusyRoutingLockGivesOneLaterRebuild)
{
    activate ({ 0, 1 }, {});

    // Another thread (the callback's stand-in) holds the routing lock.
    std::mutex gate;
    std::condition_variable changed;
    bool holding = false, release = false;
    std::thread holder ([&]
    {
        // Waiting on the condition gives up only gate; the routing lock stays held until release
        // is set and the thread ends.
        std::lock_guard<std::mutex> routing (component->engine.outputRoutesLock);
        std::unique_lock<std::mutex> lock (gate);
        holding = true;
        changed.notify_all();
        changed.wait (lock, [&] { return release; });
    });
    {
        // Goes on only when the holder owns the routing lock. The predicate also covers a
        // notification sent before this wait began.
        std::unique_lock<std::mutex> lock (gate);
        changed.wait (lock, [&] { return holding; });
    }

    const auto before = listener.order.size();
    // The message is delivered asynchronously, by the loop run that follows.
    component->deviceManager.sendChangeMessage();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (350);
    // EXPECT rather than ASSERT: returning here would destroy a thread that has not been joined
    // and terminate the process.
    EXPECT_EQ (listener.order.size(), before) << "no rebuild while the lock is busy";

    {
        std::lock_guard<std::mutex> lock (gate);
        release = true;
    }
    changed.notify_all();
    // After the join the routing lock is certainly free, so the wait below measures only the
    // postponed rebuild.
    holder.join();

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return listener.order.size() > before; }, 2000));
    // The extra time lets a second rebuild show itself; it would push the count past before + 2.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    EXPECT_EQ (listener.order.size(), before + 2) << "exactly one rebuild once the lock is free";
}
