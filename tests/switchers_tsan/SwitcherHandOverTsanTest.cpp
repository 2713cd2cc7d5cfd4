// The switcher hand-overs under ThreadSanitizer: an "event thread" reaches the
// configuration, its client and its source map through the snapshot hand-overs
// every millisecond and cuts through whichever wrapper is current, while the
// message thread changes the model, the address and the enable switch, republishes
// the map and replaces the configuration; a third thread cuts through wrappers of
// its own that the message thread connects and disconnects. Real ATEM and Sony
// clients talk to fakes on 127.0.0.1.

#include "switchers/ATEMSwitcherWrapper.h"
#include "switchers/SonySwitcherWrapper.h"
#include "switchers/VideoSwitcherConfiguration.h"
#include "model/Identifiers.h"

#include "switchers/FakeSwitchers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <thread>

namespace
{
struct Bound
{
    std::shared_ptr<VideoSwitcherConfiguration> configuration;
};

juce::ValueTree newConfigurationNode (int sonyPort)
{
    juce::ValueTree node (IDs::videoSwitcherConfiguration, { { IDs::ip, "127.0.0.1" }, { IDs::port, sonyPort } });
    juce::ValueTree sources (IDs::videoSwitcherCameraSources);
    for (int i = 0; i < 4; ++i)
        sources.appendChild (juce::ValueTree (IDs::videoSwitcherSource, { { IDs::videoSwitcherSourceIndex, i },
                                                                          { IDs::videoSwitcherDestinationIndex, i + 2 } }),
                             nullptr);
    node.appendChild (sources, nullptr);
    return node;
}
} // namespace

namespace
{
/** The framework is never shut down (below), so the program leaves without running
    static destructors, which would otherwise race its still-running timer thread and
    report its objects as leaked: the tests' result decides the exit code. */
struct LeaveWithoutStaticDestructors : ::testing::Environment
{
    void TearDown() override
    {
        std::fflush (nullptr);
        std::_Exit (::testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
    }
};

[[maybe_unused]] auto* const leaveWithoutStaticDestructors
    = ::testing::AddGlobalTestEnvironment (new LeaveWithoutStaticDestructors());
} // namespace

TEST (SwitcherLinkTsan, CutsWhileTheMessageThreadReplacesClientsMapsAndConfigurations)
{
    // Never shut down: the framework's timer thread ends with a polled wait that the
    // sanitizer cannot follow (it is not instrumented), which is not under test here.
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
    fake_switchers::FakeAtem atemFake;
    fake_switchers::FakeSony sonyFake;
    ASSERT_TRUE (atemFake.isBound());

    SnapshotHandOver<Bound, 1> binding;
    auto configuration = std::make_shared<VideoSwitcherConfiguration> (newConfigurationNode (sonyFake.port()), nullptr);
    binding.publish (std::make_shared<const Bound> (Bound { configuration }));

    ATEMSwitcherWrapper otherAtem;
    SonySwitcherWrapper otherSony;
    std::atomic<bool> running { true };

    std::thread eventThread ([&] {
        while (running.load())
        {
            {
                SnapshotHandOver<Bound, 1>::ScopedRead read (binding, 0);
                if (read && read->configuration != nullptr)
                {
                    auto& c = *read->configuration;
                    c.sources.refreshRealtimeMap();
                    if (auto* client = c.takeClient())
                    {
                        client->setPreview (1, c.sources.realtimeMap[2]);
                        client->setProgram (1, c.sources.realtimeMap[1]);
                        client->setTransitionPosition (1, 50.0f);
                        client->autoTransitionFor (1, 0.5);
                        client->setAux (2, c.sources.realtimeMap[3]);
                    }
                    c.dropClient();
                }
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    std::thread cutter ([&] {
        while (running.load())
        {
            otherAtem.cut (1);
            otherAtem.autoTransition (1);
            otherSony.cut (1);
            otherSony.autoTransition (2);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    const auto until = juce::Time::getMillisecondCounter() + 2500;
    for (int round = 0; juce::Time::getMillisecondCounter() < until; ++round)
    {
        auto node = configuration->node;
        switch (round % 6)
        {
            case 0: node.setProperty (IDs::videoSwitcherType, round % 12 == 0 ? "ATEM Mini" : "Sony XVS-G1", nullptr); break;
            case 1: node.setProperty (IDs::VideoSwitcherEnabled, ! (bool) node[IDs::VideoSwitcherEnabled], nullptr); break;
            case 2: node.setProperty (IDs::ip, round % 4 == 0 ? "127.0.0.1" : "127.0.0.2", nullptr); break;
            case 3: node.getChildWithName (IDs::videoSwitcherCameraSources).getChild (round % 4)
                        .setProperty (IDs::videoSwitcherDestinationIndex, round % 50 + 1, nullptr); break;
            case 4: otherAtem.initiate ("127.0.0.1", 0); otherSony.initiate ("127.0.0.1", sonyFake.port()); break;
            case 5:
                if (round % 4 == 1)
                {
                    otherAtem.disconnect();
                    otherSony.disconnect();
                }
                // A new configuration; the old one goes once the reader has left it.
                configuration = std::make_shared<VideoSwitcherConfiguration> (newConfigurationNode (sonyFake.port()), nullptr);
                configuration->node.setProperty (IDs::videoSwitcherType, "ATEM Mini", nullptr);
                configuration->node.setProperty (IDs::VideoSwitcherEnabled, true, nullptr);
                binding.publish (std::make_shared<const Bound> (Bound { configuration }));
                break;
            default: break;
        }

        binding.releaseRetired();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    running = false;
    eventThread.join();
    cutter.join();
    while (binding.releaseRetired())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}
